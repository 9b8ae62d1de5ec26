#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "DirectorySizing.h"
#include "FixtureTree.h"
#include "Report.h"
#include "ThousandSeparator.h"

namespace foldwise {
namespace {

using test::TempTree;

struct Line {
  std::string path;
  int64_t bytes, files;
  bool operator==(const Line&) const = default;
};

std::vector<Line> LinesOf(const TSizingReport& report) {
  std::vector<Line> lines;
  for (const TReportLine& l : report.lines) lines.push_back({l.path, l.bytes, l.files});
  return lines;
}

const std::string kSep = "Total: " + std::string(88, '=');

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override { SetThousandSeparator(','); }
  void TearDown() override { SetThousandSeparator(','); }
};

std::string Message(const std::string& text) {
  try {
    ReadReportText(text, "r.txt");
  } catch (const EReportError& e) {
    return e.Message();
  }
  return "(read)";
}

struct ReadCase {
  const char* name;
  std::string text;
  std::vector<Line> lines;
  int64_t bytes, files;
};

TEST_F(ReportTest, ReadsResultsTextFromAnyLocaleAndWidth) {
  const std::string data = "    1,234,567 Bytes in        42 Files  -  /Data/\n";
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
    EXPECT_EQ(report.pathForm, TPathForm::Shown);
    EXPECT_EQ(LinesOf(report), c.lines);
    EXPECT_EQ(report.totalBytes, c.bytes);
    EXPECT_EQ(report.totalFiles, c.files);
    EXPECT_FALSE(report.knowsOptions);
    for (const TReportLine& line : report.lines) EXPECT_FALSE(line.kind.has_value());
  }
}

TEST_F(ReportTest, RefusesWhatIsNotAWholeReportWithTheLineAndWhy) {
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
  for (const auto& c : cases) EXPECT_EQ(Message(c.text), pre + c.message) << c.name;
}

TEST_F(ReportTest, LongLinesAndHugeFilesAreRefusedWithoutReadingThemWhole) {
  EXPECT_EQ(Message(std::string(kMaxReportLine + 1, 'x') + "\n"),
            "r.txt is not a sizing report: line 1: longer than 4,194,304 bytes");
  EXPECT_EQ(Message("{\"directory\": \"" + std::string(kMaxReportLine + 1, 'x') + "\"}"),
            "r.txt is not a sizing report: line 1: a value longer than 4,194,304 bytes");

  // A sparse 1 GB file: a report's first line, then nothing but zero bytes.
  TempTree tree;
  const std::string path = tree.Path("huge.txt");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string head = "          100 Bytes in         2 Files  -  /a/\n";
  ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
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
  try {
    ReadReportFile(tree.Path("fifo"));
    FAIL() << "read";
  } catch (const EReportError& e) {
    EXPECT_EQ(e.Message(), tree.Path("fifo") + " is not a sizing report: line 1: the file is empty");
  }
  try {
    ReadReportFile(tree.Path("missing.txt"));
    FAIL() << "read";
  } catch (const EReportError& e) {
    EXPECT_EQ(e.Message(), "cannot read " + tree.Path("missing.txt") + ": No such file or directory");
  }
  try {
    ReadReportFile(tree.Root());
    FAIL() << "read";
  } catch (const EReportError& e) {
    EXPECT_EQ(e.Message(), "cannot read " + tree.Root() + ": Is a directory");
  }
}

TEST_F(ReportTest, ReadsTheTabSeparatedForm) {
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
  EXPECT_EQ(LinesOf(report), (std::vector<Line>{{"/Data/", 300, 2}, {"/Data/caf\xE9/", 1100, 3}}));
  EXPECT_EQ(report.lines[1].kind, TLineKind::Subtree);
  EXPECT_EQ(report.totalBytes, 31400);
  EXPECT_EQ(report.totalFiles, 8);
  EXPECT_EQ(report.directory, "/Data");
  EXPECT_TRUE(report.knowsOptions);
  EXPECT_EQ(report.options, (std::vector<std::pair<std::string, std::string>>{
                                {"levels", "1"}, {"sort", "\"size\""}, {"specs", "\"*.*\""}}));
  EXPECT_EQ(report.complete, true);

  const std::string total = R"("totals": {"bytes": 1, "files": 1})";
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

// Names with what the columns, the separators and the path could be taken
// for, bytes that are not UTF-8, and control characters (which the lines
// show escaped).
std::string RandomName(std::mt19937& random) {
  static const char* const kNames[] = {"a", "Files", " - ", "x Bytes in y", "caf\xE9", "  two  spaces ",
                                       "1,234", "Total: ===", "\xFF\xFE", "ünï", "z", "new\nline",
                                       "tab\tcr\r", "back\\slash\x01"};
  std::string name = kNames[random() % std::size(kNames)];
  name += std::to_string(random() % 100);
  return name;
}

void MakeRandomTree(TempTree& tree, std::mt19937& random, const std::string& relative, int depth) {
  tree.MakeDir(relative);
  for (unsigned i = random() % 4; i > 0; --i)
    tree.MakeFile(relative + "/f" + std::to_string(i) + ".txt", static_cast<int64_t>(random() % 5000000));
  if (depth == 0) return;
  for (unsigned i = random() % 4; i > 0; --i) MakeRandomTree(tree, random, relative + "/" + RandomName(random), depth - 1);
}

TEST_F(ReportTest, ReportsOfRandomTreesReadBackAsTheirLinesAndTotals) {
  std::mt19937 random(20261219);
  const char separators[] = {',', '.', ' ', '\''};
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    SetThousandSeparator(separators[round % 4]);
    TempTree tree;
    MakeRandomTree(tree, random, "top", 3);
    TDirectorySizing sizing;
    sizing.SetDirectory(tree.Path("top"));
    sizing.SetLevelsToShow(static_cast<int32_t>(random() % 4));
    sizing.SetSortField(static_cast<TSortField>(random() % 3));
    sizing.SetSortAscending(random() % 2 == 0);
    sizing.SetThreads(1);
    sizing.SetStartSizing(true);

    // The window's saved text (CR LF) and dirsize's (LF) both read back.
    const std::string saved = sizing.ResultList().Text();
    std::string printed;
    for (const std::string& line : test::ListLines(sizing.ResultList())) printed += line + "\n";
    const TSizingReport expected =
        ReportOfResults(sizing.ResultList(), TPathForm::Shown, sizing.TotDirSizes(), sizing.TotDirFiles());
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
    for (const TReportFormat format : {TReportFormat::Tsv, TReportFormat::Json}) {
      std::string text;
      ASSERT_TRUE(WriteReport(format, sizing, {}, [&text](std::string_view piece) {
        text += piece;
        return true;
      }));
      const TSizingReport report = ReadReportText(text, "report");
      EXPECT_EQ(report.format, format);
      EXPECT_EQ(LinesOf(report), LinesOf(raw));
      for (size_t i = 0; i < raw.lines.size() && i < report.lines.size(); ++i)
        EXPECT_EQ(report.lines[i].kind, raw.lines[i].kind) << i;
      EXPECT_EQ(report.totalBytes, sizing.TotDirSizes());
      EXPECT_EQ(report.totalFiles, sizing.TotDirFiles());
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
