#pragma once
// What changed between an earlier sizing report and a newer one: for every
// directory in either, the change in bytes and in files, matched by path.
//
// A path only in the newer report is new, one only in the older gone, one
// in both with other counts changed; the rest are unchanged, left out and
// counted. A path a report lists more than once is matched in order of its
// occurrences. Lines of different kinds (the runs had different levels)
// still match by path, and the comparison counts them.
//
// Text form, one line per changed directory, largest growth first:
//
//   SIGNED BYTES (13) " Bytes in " SIGNED FILES (9) " Files  -  " PATH [" (new)" | " (gone)"]
//
// Signed counts carry "+" or "-" (zero is plain 0) and the locale's
// thousands separator, right-aligned in the widths of the result lines and
// pushing the rest right when wider, so the paths start in column 44 as in
// a sizing. Then the separator line and the summary:
//
//   OLD BYTES (13) " Bytes in " OLD FILES (9) " Files  -  before"
//   NEW BYTES (13) " Bytes in " NEW FILES (9) " Files  -  now"
//   CHANGE (13) " Bytes in " CHANGE (9) " Files  -  change: N new, N gone, N changed, N unchanged"
//
// and a line for each difference the reports tell of: options in force
// that differ, lines counted as another kind, a run of either that could
// not read everything or stopped a total at the largest count, and shown
// paths (text reports) that occur more than once, which may be names
// that only look the same.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Report.h"
#include "ReportFormats.h"

namespace foldwise {

enum class TChangeKind : uint8_t { New, Gone, Changed };

struct TChangeLine {
  std::string path;  // in the comparison's path form
  TChangeKind change = TChangeKind::Changed;
  int64_t oldBytes = 0, oldFiles = 0;  // 0 for a new line
  int64_t newBytes = 0, newFiles = 0;  // 0 for a gone line
  std::optional<TLineKind> oldKind, newKind;

  // Never overflow: counts run from 0 to the largest count.
  int64_t Bytes() const { return newBytes - oldBytes; }
  int64_t Files() const { return newFiles - oldFiles; }
};

struct TOptionChange {
  std::string name;
  std::string before, now;  // compact JSON text; empty where a report lacks it
};

struct TComparison {
  TPathForm pathForm = TPathForm::Shown;
  std::vector<TChangeLine> lines;  // largest growth first
  int64_t added = 0, gone = 0, changed = 0, unchanged = 0;
  int64_t oldBytes = 0, oldFiles = 0, newBytes = 0, newFiles = 0;
  // Paths in both whose lines have kinds the reports tell and that differ.
  int64_t kindsDiffer = 0;
  // The options in force that differ, when both reports tell them (the
  // sort field and direction left out: they change no count).
  std::vector<TOptionChange> options;
  std::optional<bool> oldComplete, newComplete;
  // Whether the reports tell that a total stopped at the largest count, and
  // (where they tell) that something could not be read.
  bool oldSaturated = false, newSaturated = false;
  std::optional<bool> oldUnread, newUnread;
  // In the shown form, the paths that occur more than once in each.
  int64_t oldRepeated = 0, newRepeated = 0;
};

// Compares `before` with `now`. Their paths must be in the same form (a
// text report's with a sizing's shown paths, the others' with raw ones).
TComparison Compare(const TSizingReport& before, const TSizingReport& now);

// `value` with "+" when above zero, "-" below, the locale's thousands
// separator, right-aligned in `width`.
std::string FormatChange(int64_t value, int width);

// The text form described above, one string per line.
std::vector<std::string> ComparisonLines(const TComparison& comparison);

// Tab-separated: the header "bytes<TAB>files<TAB>change<TAB>path", one line
// per changed directory with signed raw integers and new, gone or changed,
// then "before", "now" and "total" lines with an empty path. Tab, line
// feed, carriage return and "\" in paths are written \t, \n, \r, \\.
std::string ComparisonTsv(const TComparison& comparison);

// One JSON object: "before" and "now" totals, their "total_change", the counts of new,
// gone, changed and unchanged lines, "lines" (each with "path", "path_hex"
// where the path is not UTF-8, "bytes" and "files" changes, "change", and
// the two sides' counts and kinds where known), "kinds_differ",
// "options_differ", "before_complete" and "now_complete" where known, and
// "shown_paths_repeated" ({"before": N, "now": N}) where a shown path
// occurs more than once; on one line, ended by a line feed. Written to
// `sink` as it is made, in pieces of up to 64 KiB; false when the sink
// refused one.
bool WriteComparisonJson(const TComparison& comparison, const TReportSink& sink);
// The same as one string.
std::string ComparisonJson(const TComparison& comparison);

}  // namespace foldwise
