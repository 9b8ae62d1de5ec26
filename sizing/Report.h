#pragma once
// Reading a saved sizing report back: the results text (as the window saves
// it and dirsize prints it), dirsize's tab-separated form, or its JSON form.
//
// The text form is read whatever locale wrote it: the thousands separator is
// whichever one byte the report's counts use (the same throughout), and
// counts of any width are taken, so lines whose counts pushed the columns
// out read like any other. A report must end with its separator and summary
// lines, so one cut short is always told from a whole one.
//
// The file is read in blocks and no line longer than kMaxReportLine is
// taken: memory grows with the parsed lines only, whatever the file holds
// (a JSON report's members that no comparison uses are passed over as they
// are parsed). The format is told by the first bytes past a byte-order mark
// and blanks, however many reads of a pipe bring them. A text line whose
// path holds a control character other than tab is refused: the lines show
// those escaped. Anything that is not a report raises EReportError, "FILE
// is not a sizing report: line N: why", where it is found, and gives
// nothing back; the message quotes at most 40 bytes of the input, as they
// are (whoever shows it escapes it).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Exceptions.h"
#include "ReportFormats.h"
#include "ResultLine.h"
#include "StringList.h"

namespace foldwise {

// A report that cannot be read, or that is not one.
class EReportError : public Exception {
 public:
  using Exception::Exception;
};

// How a report's paths are written. A text line shows its path as the line
// functions write it (control characters escaped); the tab-separated and
// JSON forms give the scanned path byte for byte. Paths compare only in the
// same form.
enum class TPathForm : uint8_t { Shown, Raw };

struct TReportLine {
  std::string path;
  int64_t bytes = 0;
  int64_t files = 0;
  std::optional<TLineKind> kind;  // unknown in the text form
};

struct TSizingReport {
  TReportFormat format = TReportFormat::Text;  // the form it was read in
  TPathForm pathForm = TPathForm::Shown;
  std::vector<TReportLine> lines;  // in the report's order
  int64_t totalBytes = 0;
  int64_t totalFiles = 0;
  // Only the JSON form tells these.
  std::optional<std::string> directory;
  // The options in force, each as its compact JSON text, in key order
  // (as ReportOptions gives them); empty when the report does not tell them.
  std::vector<std::pair<std::string, std::string>> options;
  bool knowsOptions = false;
  std::optional<bool> complete;
  // Whether a total stopped at the largest count, and whether anything
  // could not be read.
  std::optional<bool> saturated;
  std::optional<bool> unread;
};

// The longest line (and, in JSON, the longest string) a report may hold.
inline constexpr size_t kMaxReportLine = 4 * 1024 * 1024;
// The most blank lines after a report's last line, and blank bytes in a
// row in JSON or before a report, that are taken: endless input ends.
inline constexpr size_t kMaxReportBlank = 4 * 1024 * 1024;

// Reads the report in the file `path`. A file that cannot be opened or read
// raises EReportError "cannot read PATH: reason"; one that is not a report,
// "PATH is not a sizing report: line N: why".
TSizingReport ReadReportFile(const std::string& path);
// The same for a report held in memory; `name` stands for the file in the
// messages.
TSizingReport ReadReportText(std::string_view bytes, const std::string& name);

// The path of a directory line as the line shows it: what follows the
// first " Files  -  " after the first " Bytes in "; empty for another line.
std::string_view ShownPathOfLine(std::string_view line);
// `path` as a directory line shows it.
std::string ShownPath(std::string_view path);

// The lines and totals of a finished sizing as a report: the directory
// lines of `results` (those that carry a TResultEntry), with their paths in
// `form`, and the given totals.
TSizingReport ReportOfResults(const TStringList& results, TPathForm form, int64_t totalBytes,
                              int64_t totalFiles);

}  // namespace foldwise
