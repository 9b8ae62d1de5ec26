/*
 * Checks the reader of sizing reports in its three forms (text, tab-separated, JSON): a whole
 * report comes out as one TSizingReport, anything else as an EReportError whose exact message is
 * compared. LinesOf and Message reduce those two outcomes to values that tables of cases can hold.
 * Later tests go through ReadReportFile for files and pipes, measure the memory held, and read
 * back what TDirectorySizing and WriteReport produce for random trees. The thousand separator is
 * state shared between tests and shapes the numbers written, so the fixture sets it to a comma
 * around each test.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/ioctl.h>

#include <csignal>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCount.h"

#include "DirectorySizing.h"
#include "FixtureTree.h"
#include "Report.h"
#include "ThousandSeparator.h"

namespace foldwise {
namespace {

using test::TempTree;

// The part of a report line that all three forms carry. The kind is left out because the text form
// has none; tests of the other forms compare it separately.
struct Line {
  std::string path;
  int64_t bytes, files;
  bool operator==(const Line&) const = default;
};

// Keeps the report's order, so comparing two results also checks the order of the lines, not just
// their contents.
std::vector<Line> LinesOf(const TSizingReport& report) {
  std::vector<Line> lines;
  for (const TReportLine& l : report.lines) lines.push_back({l.path, l.bytes, l.files});
  return lines;
}

// The text form's separator line without its line break, so that a case can end it with LF or CR
// LF, or stop right after it to stand for a report cut there.
const std::string kSep = "Total: " + std::string(88, '=');

// Expected messages hold limits such as 4,194,304, written with commas. SetUp makes that hold
// whatever ran before, and TearDown undoes the separators that the random tree test sets, even if
// that test stops early at an ASSERT.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override { SetThousandSeparator(','); }
  void TearDown() override { SetThousandSeparator(','); }
};

// Gives "(read)" when the text is accepted, so a report that should have been refused shows up as
// a plain mismatch against the expected message. The name r.txt passed here is the one the
// messages begin with. Exceptions of other types are not caught and fail the test.
std::string Message(const std::string& text) {
  try {
    ReadReportText(text, "r.txt");
  } catch (const EReportError& e) {
    return e.Message();
  }
  return "(read)";
}

// Here bytes and files are what the summary line says, checked apart from the counts of the
// directory lines.
struct ReadCase {
  const char* name;
  std::string text;
  std::vector<Line> lines;
  int64_t bytes, files;
};

// The grouping character is taken from the text itself: the separator in force stays a comma while
// full stops, spaces and apostrophes are read.
TEST_F(ReportTest, ReadsResultsTextFromAnyLocaleAndWidth) {
  const std::string data = "    1,234,567 Bytes in        42 Files  -  /Data/\n";
  // In "odd path" the words "Files  -  " come twice; the path starts after the first and keeps the
  // second, along with a byte that is not UTF-8. "wide counts" shows that fields are not found by
  // fixed columns: INT64_MAX with its commas takes 25 characters where the usual column has 13. A
  // summary line needs no line break after it, and a report without directory lines is still a
  // whole one.
  const std::vector<ReadCase> cases = {
      {"LF", data + kSep + "\n    1,234,567 Bytes in        42 Files\n", {{"/Data/", 1234567, 42}}, 1234567, 42},
      {"CR LF",
       "    1,234,567 Bytes in        42 Files  -  /Data/\r\n        1,000 Bytes in     1,000 Files  -  /Data/x/\r\n" +
           kSep + "\r\n    1,235,567 Bytes in     1,042 Files\r\n",
       {{"/Data/", 1234567, 42}, {"/Data/x/", 1000, 1000}},
       1235567,
       1042},
      {"German full stop",
       "    1.234.567 Bytes in     1.042 Files  -  /Daten/\r\n" + kSep + "\r\n    1.234.567 Bytes in     1.042 Files\r\n",
       {{"/Daten/", 1234567, 1042}},
       1234567,
       1042},
      {"French space",
       "    1 234 567 Bytes in     1 042 Files  -  /Données/\n" + kSep + "\n    1 234 567 Bytes in     1 042 Files\n",
       {{"/Données/", 1234567, 1042}},
       1234567,
       1042},
      {"Swiss apostrophe", "        9'999 Bytes in         1 Files  -  /a/\n" + kSep + "\n        9'999 Bytes in         1 Files\n",
       {{"/a/", 9999, 1}}, 9999, 1},
      // The largest count (19 digits) and a file count of ten characters
      // push the columns right.
      {"wide counts",
       "9,223,372,036,854,775,807 Bytes in 10,000,000 Files  -  /big/\n" + kSep +
           "\n9,223,372,036,854,775,807 Bytes in 10,000,000 Files\n",
       {{"/big/", INT64_MAX, 10000000}},
       INT64_MAX,
       10000000},
      {"odd path",
       "          100 Bytes in         2 Files  -  /a - b/12 Files  -  /x Bytes in y/caf\xE9/\n" + kSep +
           "\n          100 Bytes in         2 Files\n",
       {{"/a - b/12 Files  -  /x Bytes in y/caf\xE9/", 100, 2}},
       100,
       2},
      {"no directory lines", kSep + "\n            0 Bytes in         0 Files\n", {}, 0, 0},
      {"summary without its line break", data + kSep + "\n    1,234,567 Bytes in        42 Files",
       {{"/Data/", 1234567, 42}}, 1234567, 42},
      {"byte-order mark and empty lines at the end", "\xEF\xBB\xBF" + data + kSep + "\n    1,234,567 Bytes in        42 Files\n\n\n",
       {{"/Data/", 1234567, 42}}, 1234567, 42},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TSizingReport report = ReadReportText(c.text, "r.txt");
    EXPECT_EQ(report.format, TReportFormat::Text);
    // Shown means the path is as the lines display it, with control characters escaped, so it need
    // not equal the scanned name byte for byte.
    EXPECT_EQ(report.pathForm, TPathForm::Shown);
    EXPECT_EQ(LinesOf(report), c.lines);
    EXPECT_EQ(report.totalBytes, c.bytes);
    EXPECT_EQ(report.totalFiles, c.files);
    EXPECT_FALSE(report.knowsOptions);
    // The text form does not say whether a line counts a directory's own files or its whole
    // subtree, so the kind must stay empty rather than be given a default.
    for (const TReportLine& line : report.lines) EXPECT_FALSE(line.kind.has_value());
  }
}

TEST_F(ReportTest, RefusesWhatIsNotAWholeReportWithTheLineAndWhy) {
  // With `summary` and kSep this makes a whole report; the cases below leave out, cut or reorder
  // these pieces, so that each has one fault.
  const std::string data = "          100 Bytes in         2 Files  -  /a/\n";
  const std::string summary = "          100 Bytes in         2 Files\n";
  const std::string pre = "r.txt is not a sizing report: ";
  const struct {
    const char* name;
    std::string text, message;
  } cases[] = {
      {"empty", "", "line 1: the file is empty"},
      {"not a report", "hello world\n", "line 1: not a result line: \"hello world\""},
      {"cut in a path", data + "           50 Bytes in         1 Files  -  /a/b",
       "line 2: the report is cut short (its last line has no line break): the path \"/a/b\" does not end in /"},
      {"cut after a path's slash", data + "           50 Bytes in         1 Files  -  /a/",
       "line 2: the report is cut short (its last line has no line break) before its separator and summary lines"},
      {"cut in the summary", data + kSep + "\n          100 Bytes in       ",
       "line 3: the report is cut short (its last line has no line break): not a result line: \"          100 "
       "Bytes in       \""},
      {"cut after the separator", data + kSep,
       "line 2: the report is cut short (its last line has no line break) before its summary line"},
      {"no summary", data + kSep + "\n", "line 3: the report ends without its summary line"},
      {"no separator", data, "line 2: the report ends without its separator and summary lines"},
      {"a count of 20 digits", "99,999,999,999,999,999,999 Bytes in         2 Files  -  /a/\n",
       "line 1: the count \"99,999,999,999,999,999,999\" is larger than the largest count "
       "(9,223,372,036,854,775,807)"},
      {"two separators", "        1,000 Bytes in         2 Files  -  /a/\n        1.000 Bytes in         2 Files  -  /b/\n",
       "line 2: the count \"1.000\" is grouped with '.' where the lines before use ','"},
      {"badly grouped", "       12,34 Bytes in         2 Files  -  /a/\n", "line 1: \"12,34\" is not a count"},
      {"ungrouped", "         1234 Bytes in         2 Files  -  /a/\n", "line 1: \"1234\" is not a count"},
      {"negative", "           -5 Bytes in         2 Files  -  /a/\n", "line 1: the count \"-5\" is negative"},
      {"binary", std::string("\x7F" "ELF\x02\x01\x01\0\0\0", 10), "line 1: it holds a NUL byte (a binary file?)"},
      {"summary first", summary, "line 1: a summary line before the separator line"},
      {"line after the summary", data + kSep + "\n" + summary + data,
       "line 4: text after the summary line: \"          100 Bytes in         2 Files  ...\""},
      {"a comparison", "        +100 Bytes in        +2 Files  -  /a/ (new)\n",
       "line 1: \"+100\" is not a count"},
  };
  // The whole message is compared, so the line number and the quoted text are checked as well as
  // the reason.
  for (const auto& c : cases) EXPECT_EQ(Message(c.text), pre + c.message) << c.name;
}

TEST_F(ReportTest, LongLinesAndHugeFilesAreRefusedWithoutReadingThemWhole) {
  // One byte more than the limit, the shortest line that must be refused.
  EXPECT_EQ(Message(std::string(kMaxReportLine + 1, 'x') + "\n"),
            "r.txt is not a sizing report: line 1: longer than 4,194,304 bytes");
  // A JSON report may stand on a single line of any length, so here the limit holds for a single
  // value and the message says so.
  EXPECT_EQ(Message("{\"directory\": \"" + std::string(kMaxReportLine + 1, 'x') + "\"}"),
            "r.txt is not a sizing report: line 1: a value longer than 4,194,304 bytes");

  // A sparse 1 GB file: a report's first line, then nothing but zero bytes.
  TempTree tree;
  const std::string path = tree.Path("huge.txt");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string head = "          100 Bytes in         2 Files  -  /a/\n";
  ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  // Extends the file to 1,073,741,824 bytes without writing them; the added range reads as zeros
  // and takes hardly any disk space.
  ASSERT_EQ(ftruncate(fd, off_t{1} << 30), 0);
  close(fd);
  try {
    ReadReportFile(path);
    FAIL() << "read";
  } catch (const EReportError& e) {
    EXPECT_EQ(e.Message(), path + " is not a sizing report: line 2: it holds a NUL byte (a binary file?)");
  }
  // A named pipe that nobody writes to reads as an empty file, at once.
  ASSERT_EQ(mkfifo(tree.Path("fifo").c_str(), 0600), 0);
  // A plain blocking open of a pipe for reading waits until a writer opens it, so a reader that
  // opened it that way would hang here instead of failing.
  try {
    ReadReportFile(tree.Path("fifo"));
    FAIL() << "read";
  } catch (const EReportError& e) {
    EXPECT_EQ(e.Message(), tree.Path("fifo") + " is not a sizing report: line 1: the file is empty");
  }
  // Failures of the system have their own wording, "cannot read" and the error's text, so that
  // they are not mistaken for a file with wrong contents.
  try {
    ReadReportFile(tree.Path("missing.txt"));
    FAIL() << "read";
  } catch (const EReportError& e) {
    EXPECT_EQ(e.Message(), "cannot read " + tree.Path("missing.txt") + ": No such file or directory");
  }
  // On Linux a directory can be opened for reading and only the read fails, so the error has to be
  // caught at that step too.
  try {
    ReadReportFile(tree.Root());
    FAIL() << "read";
  } catch (const EReportError& e) {
    EXPECT_EQ(e.Message(), "cannot read " + tree.Root() + ": Is a directory");
  }
}

TEST_F(ReportTest, ReadsTheTabSeparatedForm) {
  // The lines add up to 1400 bytes and 5 files while the total line says 31400 and 8: the totals
  // must come from the total line, not from a sum.
  const TSizingReport report = ReadReportText(
      "bytes\tfiles\tkind\tpath\n300\t2\tfiles\t/Data/\n1100\t3\ttree\t/Data/a\\tb\\nc\\rd\\\\e/\n"
      "31400\t8\ttotal\t\n",
      "r.tsv");
  EXPECT_EQ(report.format, TReportFormat::Tsv);
  EXPECT_EQ(report.pathForm, TPathForm::Raw);
  EXPECT_EQ(LinesOf(report), (std::vector<Line>{{"/Data/", 300, 2}, {"/Data/a\tb\nc\rd\\e/", 1100, 3}}));
  EXPECT_EQ(report.lines[0].kind, TLineKind::OwnFiles);
  EXPECT_EQ(report.lines[1].kind, TLineKind::Subtree);
  EXPECT_EQ(report.totalBytes, 31400);
  EXPECT_EQ(report.totalFiles, 8);

  // This header is what tells the form from the others, so each bad text starts with it to be
  // judged by the tab-separated rules. Counts here are bare digits: "1,000" is refused, just as an
  // ungrouped "1234" is in the text form.
  const std::string head = "bytes\tfiles\tkind\tpath\n";
  const struct {
    std::string text, message;
  } bad[] = {
      {head + "1\t2\tfiles\t/a\\x/\n", "line 2: the path \"/a\\x/\" holds a \\ that is not \\t, \\n, \\r or \\\\"},
      {head + "1\t2\tdir\t/a/\n", "line 2: the kind \"dir\" is none of files, tree, total"},
      {head + "1,000\t2\tfiles\t/a/\n", "line 2: \"1,000\" is not a count"},
      {head + "1\t2\tfiles\n", "line 2: not four fields separated by tabs: \"1\t2\tfiles\""},
      {head + "1\t2\tfiles\t/a/\n", "line 3: the report ends without its total line"},
      {head + "1\t2\tfiles\t/a",
       "line 2: the report is cut short (its last line has no line break) before its total line"},
      {head + "1\t2\tfiles\t/a/\n3\t", "line 3: the report is cut short (its last line has no line break): not four "
                                       "fields separated by tabs: \"3\t\""},
  };
  for (const auto& c : bad) EXPECT_EQ(Message(c.text), "r.txt is not a sizing report: " + c.message) << c.text;
}

TEST_F(ReportTest, ReadsTheJsonFormAndItsOptions) {
  // The second line has both a path, with U+FFFD in place of a byte that is not UTF-8, and a
  // path_hex with the real bytes. The totals again differ from the sum of the lines.
  const TSizingReport report = ReadReportText(R"({
  "directory": "/Data",
  "options": {"levels": 1, "specs": "*.*", "sort": "size"},
  "lines": [
    {"path": "/Data/", "bytes": 300, "files": 2, "kind": "files"},
    {"path": "/Data/caf\ufffd/", "path_hex": "2f446174612f636166e92f", "bytes": 1100, "files": 3, "kind": "tree"}
  ],
  "totals": {"bytes": 31400, "files": 8},
  "unreadable": {"directories": 0, "entries": 0},
  "complete": true
}
)",
                                              "r.json");
  EXPECT_EQ(report.format, TReportFormat::Json);
  EXPECT_EQ(report.pathForm, TPathForm::Raw);
  // The byte E9 in the second path shows that path_hex wins over path when both are there.
  EXPECT_EQ(LinesOf(report), (std::vector<Line>{{"/Data/", 300, 2}, {"/Data/caf\xE9/", 1100, 3}}));
  EXPECT_EQ(report.lines[1].kind, TLineKind::Subtree);
  EXPECT_EQ(report.totalBytes, 31400);
  EXPECT_EQ(report.totalFiles, 8);
  EXPECT_EQ(report.directory, "/Data");
  EXPECT_TRUE(report.knowsOptions);
  // Options come out in order of name, not in the order of the text (levels, specs, sort), and
  // keep their JSON spelling: the number is 1, while strings still have their quotes.
  EXPECT_EQ(report.options, (std::vector<std::pair<std::string, std::string>>{
                                {"levels", "1"}, {"sort", "\"size\""}, {"specs", "\"*.*\""}}));
  EXPECT_EQ(report.complete, true);

  // A valid member without braces around it, for cases whose fault lies elsewhere.
  const std::string total = R"("totals": {"bytes": 1, "files": 1})";
  // Two texts have a bad line and no totals either; the message is about the line, so lines are
  // checked as they are reached and missing members only at the end. Line numbers count the line
  // feeds inside the JSON. The syntax errors repeat the JSON library's words, so a change of its
  // wording needs a change here.
  const struct {
    std::string text, message;
  } bad[] = {
      {"[1, 2]", "line 1: not a JSON object"},
      {"{" + total + "}", "line 1: no \"lines\" array"},
      {R"({"lines": []})", "line 1: no \"totals\" object"},
      {"{\"lines\": [\n{\"path\": \"/a/\", \"bytes\": -1, \"files\": 1}], " + total + "}",
       "line 2: a line of \"lines\": \"bytes\" is not a count from 0 to 9,223,372,036,854,775,807"},
      {R"({"lines": [{"bytes": 1, "files": 1}]})", "line 1: a line of \"lines\": no \"path\""},
      {R"({"lines": [7]})", "line 1: \"lines\" holds something other than objects"},
      {"{\"lines\": [\n{\"path\": \"/a/\", \"bytes\": 1, \"files\": 1},\n",
       "line 3: the report is cut short: syntax error while parsing value - unexpected end of input; expected '[', "
       "'{', or a literal"},
      {"{\"lines\": [] " + total + "}",
       "line 1: not valid JSON: syntax error while parsing object - unexpected string literal; expected '}'"},
  };
  for (const auto& c : bad) EXPECT_EQ(Message(c.text), "r.txt is not a sizing report: " + c.message) << c.text;
}

// What a hostile run tried: control bytes that the lines never show raw,
// NUL bytes in JSON, tokens of megabytes, text quoted in a message, and
// input that never ends.
TEST_F(ReportTest, HostileReportsAreRefusedInOneShortLine) {
  // A valid ending for the text cases, so that the control character in the path is the only thing
  // wrong with them.
  const std::string tail = kSep + "\n          100 Bytes in         2 Files\n";
  // A whole report by itself; what a case adds after it must still be looked at, not passed over
  // once the object is closed.
  const std::string json = R"({"lines": [], "totals": {"bytes": 1, "files": 1}})";
  const std::string pre = "r.txt is not a sizing report: ";
  const struct {
    const char* name;
    std::string text, message;
  } cases[] = {
      {"ESC", "          100 Bytes in         2 Files  -  /a\x1b[2J/\n" + tail,
       "line 1: the path \"/a\x1b[2J/\" holds the control character 0x1B, which the lines show escaped"},
      {"CR", "          100 Bytes in         2 Files  -  /a\rb/\n" + tail,
       "line 1: the path \"/a\rb/\" holds the control character 0x0D, which the lines show escaped"},
      {"BEL", "          100 Bytes in         2 Files  -  /\a/\n" + tail,
       "line 1: the path \"/\a/\" holds the control character 0x07, which the lines show escaped"},
      {"0x01", "          100 Bytes in         2 Files  -  /\x01/\n" + tail,
       "line 1: the path \"/\x01/\" holds the control character 0x01, which the lines show escaped"},
      {"DEL", "          100 Bytes in         2 Files  -  /\x7f/\n" + tail,
       "line 1: the path \"/\x7f/\" holds the control character 0x7F, which the lines show escaped"},
      {"NUL after the object", json + std::string("\0garbage", 8), "line 1: it holds a NUL byte (a binary file?)"},
      {"NUL inside", "{\"lines\": [],\n" + std::string("\0", 1) + "\"totals\": {}}",
       "line 2: it holds a NUL byte (a binary file?)"},
      {"a string token of 3 MB", "{\"a\": \"" + std::string(3000000, 'x') + "\x01\"}",
       "line 1: not valid JSON: syntax error while parsing value - invalid string: control character U+0001 (SOH) "
       "must be escaped to \\u0001; last read: \"\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\""},
      {"a word token", "{\"lines\": nonsense}",
       "line 1: not valid JSON: syntax error while parsing value - invalid literal; last read: \"\"lines\": no\""},
      {"quoted once", "a\\b\tc\n", "line 1: not a result line: \"a\\b\tc\""},
      {"blank lines without end", "          100 Bytes in         2 Files  -  /a/\n" + tail +
                                      std::string(kMaxReportBlank + 1, '\n'),
       "line 4194308: more than 4,194,304 blank lines after the summary line"},
      {"tsv blank lines without end", "bytes\tfiles\tkind\tpath\n1\t1\ttotal\t\n" + std::string(kMaxReportBlank + 1, '\n'),
       "line 4194307: more than 4,194,304 blank lines after the total line"},
      {"JSON blanks without end", "{" + std::string(kMaxReportBlank + 1, ' '),
       "line 1: more than 4,194,304 blank bytes in a row"},
      {"JSON blanks after the object", json + std::string(kMaxReportBlank + 1, '\n'),
       "line 4194305: more than 4,194,304 blank bytes in a row"},
      {"blanks without end before anything", std::string(kMaxReportBlank + 1, ' '),
       "line 1: more than 4,194,304 blank bytes in a row"},
  };
  for (const auto& c : cases) {
    // Compared in full first; the two checks after it hold for any case added later: no tag of the
    // JSON library in the message, and fewer than 300 bytes even when the offending token has 3
    // MB.
    const std::string message = Message(c.text);
    EXPECT_EQ(message, pre + c.message) << c.name;
    EXPECT_EQ(message.find("json.exception"), std::string::npos) << c.name;
    EXPECT_LT(message.size(), 300u) << c.name;
  }
}

// A report from a pipe whose writer hands over its start in pieces: the
// first read brings only the first piece.
TEST_F(ReportTest, APipedReportIsToldByItsStartWhateverTheWritesThatBringIt) {
  // Writing to a pipe without a reader then fails with an error instead of ending the test
  // program. The setting is for the whole process and is not put back afterwards.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string json = R"({"lines": [{"path": "/a/", "bytes": 5, "files": 1}], "totals": {"bytes": 5, "files": 1}})";
  const struct {
    const char* name;
    // The first piece never settles the form: "bytes\tfi" is only part of the header, a line feed
    // says nothing, and two bytes are not yet a byte-order mark. A reader that decided after one
    // read would choose wrongly.
    std::string first, rest;
    TReportFormat format;
  } cases[] = {
      {"tsv header in two writes", "bytes\tfi", "les\tkind\tpath\n5\t1\ttree\t/a/\n5\t1\ttotal\t\n", TReportFormat::Tsv},
      {"JSON after a lone line feed", "\n", json, TReportFormat::Json},
      {"JSON after a byte-order mark", "\xEF\xBB\xBF", json, TReportFormat::Json},
      {"JSON after half a byte-order mark", "\xEF\xBB", "\xBF" + json, TReportFormat::Json},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Writes from a second thread because the reader blocks this one. FIONREAD gives the bytes
    // still in the pipe, so the loop waits until the first piece is taken; otherwise both pieces
    // could arrive in a single read. The wait also keeps the write end open until the reader has
    // opened its side.
    std::thread writer([&] {
      ASSERT_EQ(write(fds[1], c.first.data(), c.first.size()), static_cast<ssize_t>(c.first.size()));
      // The rest only once the reader has taken the first piece.
      int unread = 1;
      while (ioctl(fds[1], FIONREAD, &unread) == 0 && unread > 0) std::this_thread::yield();
      (void)!write(fds[1], c.rest.data(), c.rest.size());
      // The reader sees the end of the report only when the last write descriptor is closed; left
      // open, ReadReportFile would wait for more.
      close(fds[1]);
    });
    try {
      // Opening this name under /proc gives the reader a descriptor of its own on the same pipe,
      // so fds[0] is still the test's to close.
      const TSizingReport report = ReadReportFile("/proc/self/fd/" + std::to_string(fds[0]));
      EXPECT_EQ(report.format, c.format);
      EXPECT_EQ(LinesOf(report), (std::vector<Line>{{"/a/", 5, 1}}));
    } catch (const EReportError& e) {
      // Records the failure and goes on, unlike FAIL, which would return here: the thread must be
      // joined before its destructor runs, or the program is terminated.
      ADD_FAILURE() << e.Message();
    }
    // Joined before the read end is closed, so that the writer has a reader until it is done.
    writer.join();
    close(fds[0]);
  }
}

// Members the comparison does not use are passed over as they are parsed:
// what the reader holds does not grow with them.
TEST_F(ReportTest, AJsonReportsUnusedMembersAreNotHeld) {
  // 100,000 entries of about 70 bytes each, which would take many megabytes if they were kept.
  std::string unreadable;
  for (int i = 0; i < 100000; ++i) {
    unreadable += (i ? "," : "") + std::string(R"({"path": "/data/some/deep/folder/)") + std::to_string(i) +
                  R"(/", "error": "Permission denied"})";
  }
  // The unused members come before "lines" and "totals", so the reader has to get past them,
  // nested arrays included, to reach what it needs.
  const std::string text = R"({"directory": "/data", "unreadable": [)" + unreadable +
                           R"(], "other": {"deep": [[[1, 2, {"x": "y"}]]]}, "lines": [{"path": "/data/", "bytes": 5,)"
                           R"( "files": 1}], "totals": {"bytes": 5, "files": 1}, "unreadable_directories": 100000,)"
                           R"( "unreadable_entries": 0, "saturated": false, "complete": false})";
  // Guards the test itself: with a small text the limit of 1,000,000 bytes below would prove
  // nothing.
  ASSERT_GT(text.size(), 7'000'000u);
  // Taken after the text is built, so that its own 7 MB are part of the starting level and only
  // what the reader adds is measured.
  const size_t before = test::ResetPeak();
  const TSizingReport report = ReadReportText(text, "r.json");
  // Comes right after the read, before LinesOf and the other checks allocate anything of their
  // own.
  EXPECT_LT(test::Peak() - before, 1'000'000u) << "held while reading a report of " << text.size() << " bytes";
  EXPECT_EQ(LinesOf(report), (std::vector<Line>{{"/data/", 5, 1}}));
  EXPECT_EQ(report.directory, "/data");
  EXPECT_EQ(report.complete, false);
  // The entries themselves are dropped, but the fact that something was unreadable is kept.
  EXPECT_EQ(report.unread, true);
  EXPECT_EQ(report.saturated, false);
}

// Names with what the columns, the separators and the path could be taken
// for, bytes that are not UTF-8, and control characters (which the lines
// show escaped).
std::string RandomName(std::mt19937& random) {
  // None holds a slash, so each stays a single path component. Line feed, tab, carriage return and
  // 0x01 are what make the shown and the raw path differ.
  static const char* const kNames[] = {"a", "Files", " - ", "x Bytes in y", "caf\xE9", "  two  spaces ",
                                       "1,234", "Total: ===", "\xFF\xFE", "ünï", "z", "new\nline",
                                       "tab\tcr\r", "back\\slash\x01"};
  std::string name = kNames[random() % std::size(kNames)];
  // A number from 0 to 99 makes it less likely that two siblings get the same name.
  name += std::to_string(random() % 100);
  return name;
}

// Makes 0 to 3 files of less than 5,000,000 bytes and 0 to 3 subdirectories, each of which goes
// one depth lower. The count is drawn once, when the loop starts. From depth 3 that is at most 1 +
// 3 + 9 + 27 = 40 directories.
void MakeRandomTree(TempTree& tree, std::mt19937& random, const std::string& relative, int depth) {
  tree.MakeDir(relative);
  for (unsigned i = random() % 4; i > 0; --i)
    tree.MakeFile(relative + "/f" + std::to_string(i) + ".txt", static_cast<int64_t>(random() % 5000000));
  // Returns before the number of subdirectories is drawn, which ends the recursion.
  if (depth == 0) return;
  for (unsigned i = random() % 4; i > 0; --i) MakeRandomTree(tree, random, relative + "/" + RandomName(random), depth - 1);
}

TEST_F(ReportTest, ReportsOfRandomTreesReadBackAsTheirLinesAndTotals) {
  // The seed is fixed and the standard defines the numbers mt19937 gives, so a failing round comes
  // back on each run. Trees and settings share the one generator: an added draw changes everything
  // after it.
  std::mt19937 random(20261219);
  const char separators[] = {',', '.', ' ', '\''};
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    // Eight rounds use each of the four separators twice; round 5, for example, has 5 % 4 = 1, the
    // full stop. It is set before the results are turned into text, and the reader has to find it
    // out from the text.
    SetThousandSeparator(separators[round % 4]);
    TempTree tree;
    MakeRandomTree(tree, random, "top", 3);
    TDirectorySizing sizing;
    sizing.SetDirectory(tree.Path("top"));
    // 0 to 3 levels, up to the full depth of the tree.
    sizing.SetLevelsToShow(static_cast<int32_t>(random() % 4));
    sizing.SetSortField(static_cast<TSortField>(random() % 3));
    sizing.SetSortAscending(random() % 2 == 0);
    sizing.SetThreads(1);
    // Comes after the settings, and the results are read right below, so the sizing has to be
    // finished when this returns.
    sizing.SetStartSizing(true);

    // The window's saved text (CR LF) and dirsize's (LF) both read back.
    const std::string saved = sizing.ResultList().Text();
    std::string printed;
    for (const std::string& line : test::ListLines(sizing.ResultList())) printed += line + "\n";
    // The expected report is built straight from the results, without going through text. It uses
    // the shown paths, because escaped names are all that the text form holds.
    const TSizingReport expected =
        ReportOfResults(sizing.ResultList(), TPathForm::Shown, sizing.TotDirSizes(), sizing.TotDirFiles());
    // Without any lines the comparisons below would pass while checking nothing.
    ASSERT_GT(expected.lines.size(), 0u);
    for (const std::string& text : {saved, printed}) {
      const TSizingReport report = ReadReportText(text, "saved.txt");
      EXPECT_EQ(LinesOf(report), LinesOf(expected));
      EXPECT_EQ(report.totalBytes, sizing.TotDirSizes());
      EXPECT_EQ(report.totalFiles, sizing.TotDirFiles());
    }

    // dirsize's other formats give the scanned paths byte for byte, with
    // the kinds, and the JSON form the options as ReportOptions has them.
    const TSizingReport raw =
        ReportOfResults(sizing.ResultList(), TPathForm::Raw, sizing.TotDirSizes(), sizing.TotDirFiles());
    // These forms are compared with the raw paths, so names with line feeds or bytes that are not
    // UTF-8 must survive the writer's escaping and the reader's decoding unchanged.
    for (const TReportFormat format : {TReportFormat::Tsv, TReportFormat::Json}) {
      std::string text;
      // The report arrives in pieces that are joined here; the sink returns true to say that the
      // piece was taken.
      ASSERT_TRUE(WriteReport(format, sizing, {}, [&text](std::string_view piece) {
        text += piece;
        return true;
      }));
      const TSizingReport report = ReadReportText(text, "report");
      EXPECT_EQ(report.format, format);
      EXPECT_EQ(LinesOf(report), LinesOf(raw));
      // Bounded by both sizes, since a mismatch in the check above does not stop the test and the
      // shorter list must not be read past its end.
      for (size_t i = 0; i < raw.lines.size() && i < report.lines.size(); ++i)
        EXPECT_EQ(report.lines[i].kind, raw.lines[i].kind) << i;
      EXPECT_EQ(report.totalBytes, sizing.TotDirSizes());
      EXPECT_EQ(report.totalFiles, sizing.TotDirFiles());
      // The tab-separated form has only lines and a total, so options, directory and completeness
      // can be compared for JSON alone.
      if (format == TReportFormat::Json) {
        EXPECT_EQ(report.options, ReportOptions(sizing));
        EXPECT_EQ(report.directory, tree.Path("top"));
        EXPECT_EQ(report.complete, true);
      }
    }
  }
}

}  // namespace
}  // namespace foldwise
