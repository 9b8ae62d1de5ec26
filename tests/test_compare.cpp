/*
 * Checks that two sizing reports, parsed from text or built in memory, pair up by path into one
 * comparison, and that the comparison comes out right as text lines, tsv and JSON. Most tests run
 * the same chain: read or fill two reports, call Compare, render the result and match it whole.
 * The thousands separator is shared by the whole process, so the fixture sets it around each test.
 * The last test skips Compare and feeds a large hand-made comparison to the piecewise JSON writer,
 * measuring the peak memory held.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "AllocationCount.h"
#include "Compare.h"
#include "Report.h"
#include "ThousandSeparator.h"

namespace foldwise {
namespace {

// The separator is "Total: " and 88 equals signs. It stands both in the input reports and in the
// expected output, so it has to match what the reader and the writer use.
const std::string kSep = "Total: " + std::string(88, '=');

// SetThousandSeparator changes state that outlives a test. One test below switches to a full stop,
// so the comma is put back before and after each test, whichever way the test ends.
class CompareTest : public ::testing::Test {
 protected:
  void SetUp() override { SetThousandSeparator(','); }
  void TearDown() override { SetThousandSeparator(','); }
};

// Pics grew, Docs shrank, Data is unchanged, Old is gone and New is new.
const std::string kBefore =
    "       30,000 Bytes in         3 Files  -  /Data/Pics/\n"
    "        1,100 Bytes in         3 Files  -  /Data/Docs/\n"
    "          300 Bytes in         2 Files  -  /Data/\n"
    "          500 Bytes in         1 Files  -  /Data/Old/\n" +
    kSep + "\n       31,900 Bytes in         9 Files\n";
// These lines end in CR LF and those of kBefore in LF alone, so the reader has to take both. The
// summary agrees with the lines: 1,030,000 + 100 + 300 + 2,000 = 1,032,400 bytes and 4 + 1 + 2 + 2
// = 9 files.
const std::string kNow =
    "    1,030,000 Bytes in         4 Files  -  /Data/Pics/\r\n"
    "          100 Bytes in         1 Files  -  /Data/Docs/\r\n"
    "          300 Bytes in         2 Files  -  /Data/\r\n"
    "        2,000 Bytes in         2 Files  -  /Data/New/\r\n" +
    kSep + "\r\n    1,032,400 Bytes in         9 Files\r\n";

// Lines go by signed change, so losses come last and the largest loss at the end: Docs is 100 -
// 1,100 = -1,000, after Old with -500. The unchanged Data gets no line and shows only in the
// counts. The total is 1,032,400 - 31,900 = +1,000,500.
TEST_F(CompareTest, TextFormListsChangesLargestGrowthFirstThenTheSummary) {
  const TComparison c = Compare(ReadReportText(kBefore, "before.txt"), ReadReportText(kNow, "now.txt"));
  const std::vector<std::string> expected = {
      "   +1,000,000 Bytes in        +1 Files  -  /Data/Pics/",
      "       +2,000 Bytes in        +2 Files  -  /Data/New/ (new)",
      "         -500 Bytes in        -1 Files  -  /Data/Old/ (gone)",
      "       -1,000 Bytes in        -2 Files  -  /Data/Docs/",
      kSep,
      "       31,900 Bytes in         9 Files  -  before",
      "    1,032,400 Bytes in         9 Files  -  now",
      "   +1,000,500 Bytes in         0 Files  -  change: 1 new, 1 gone, 2 changed, 1 unchanged",
  };
  EXPECT_EQ(ComparisonLines(c), expected);

  // The same in a locale with a full stop.
  SetThousandSeparator('.');
  // The comparison holds plain numbers and the separator goes in when the lines are made, so the
  // same object can be rendered again without comparing anew.
  EXPECT_EQ(ComparisonLines(c)[0], "   +1.000.000 Bytes in        +1 Files  -  /Data/Pics/");
}

// Scripts read these two forms, so a gain has no plus sign and no form has a thousands separator.
// In tsv the last three rows, before, now and total, have an empty path, which tells them from
// directories.
TEST_F(CompareTest, TabSeparatedAndJsonFormsGiveSignedRawIntegers) {
  const TComparison c = Compare(ReadReportText(kBefore, "before.txt"), ReadReportText(kNow, "now.txt"));
  EXPECT_EQ(ComparisonTsv(c),
            "bytes\tfiles\tchange\tpath\n"
            "1000000\t1\tchanged\t/Data/Pics/\n"
            "2000\t2\tnew\t/Data/New/\n"
            "-500\t-1\tgone\t/Data/Old/\n"
            "-1000\t-2\tchanged\t/Data/Docs/\n"
            "31900\t9\tbefore\t\n"
            "1032400\t9\tnow\t\n"
            "1000500\t0\ttotal\t\n");

  const nlohmann::json j = nlohmann::json::parse(ComparisonJson(c));
  EXPECT_EQ(j["before"], (nlohmann::json{{"bytes", 31900}, {"files", 9}}));
  EXPECT_EQ(j["now"], (nlohmann::json{{"bytes", 1032400}, {"files", 9}}));
  EXPECT_EQ(j["total_change"], (nlohmann::json{{"bytes", 1000500}, {"files", 0}}));
  EXPECT_EQ(j["new"], 1);
  EXPECT_EQ(j["gone"], 1);
  EXPECT_EQ(j["changed"], 2);
  EXPECT_EQ(j["unchanged"], 1);
  ASSERT_EQ(j["lines"].size(), 4u);
  // A line carries the difference and both sides it came from: 1,030,000 - 30,000 = 1,000,000
  // bytes and 4 - 3 = 1 file. Comparing the whole object also fails on a member too many.
  EXPECT_EQ(j["lines"][0], (nlohmann::json{{"path", "/Data/Pics/"},
                                           {"bytes", 1000000},
                                           {"files", 1},
                                           {"change", "changed"},
                                           {"before", {{"bytes", 30000}, {"files", 3}}},
                                           {"now", {{"bytes", 1030000}, {"files", 4}}}}));
  EXPECT_EQ(j["lines"][2]["change"], "gone");
  // A side on which the directory does not exist is left out, not given as zeros, so a reader can
  // tell a missing directory from an empty one.
  EXPECT_FALSE(j["lines"][2].contains("now"));
  EXPECT_EQ(j["lines"][1]["change"], "new");
  EXPECT_FALSE(j["lines"][1].contains("before"));
}

TEST_F(CompareTest, RawPathsAreShownInTextAndGivenWholeInTheOtherForms) {
  TSizingReport before, now;
  before.pathForm = now.pathForm = TPathForm::Raw;
  // The path holds a tab and a lone byte E9, which is not valid UTF-8. Each output form treats
  // these two in its own way.
  now.lines.push_back({"/a\tcaf\xE9/", 10, 1, TLineKind::Subtree});
  now.totalBytes = 10;
  now.totalFiles = 1;
  const TComparison c = Compare(before, now);
  EXPECT_EQ(ComparisonLines(c)[0], "          +10 Bytes in        +1 Files  -  " + ShownPath("/a\tcaf\xE9/") + " (new)");
  // In tsv the tab must be escaped, since it would split the field, while the byte E9 passes
  // through as it is.
  EXPECT_NE(ComparisonTsv(c).find("10\t1\tnew\t/a\\tcaf\xE9/\n"), std::string::npos);
  const nlohmann::json j = nlohmann::json::parse(ComparisonJson(c));
  // JSON has to be valid UTF-8, so E9 turns into U+FFFD, the three bytes EF BF BD. The exact bytes
  // stay available in path_hex, where 09 is the tab and e9 the odd byte.
  EXPECT_EQ(j["lines"][0]["path"], "/a\tcaf\xEF\xBF\xBD/");
  EXPECT_EQ(j["lines"][0]["path_hex"], "2f6109636166e92f");
  EXPECT_EQ(j["lines"][0]["now"]["kind"], "tree");
}

// The n-th /x/ before pairs with the n-th /x/ now. The first pair is 100 bytes on both sides and
// unchanged, the second keeps 200 bytes but goes from 1 file to 3, and the third has no partner
// and is new. Equal byte changes then go by files, +2 ahead of 0, and equal files by path, /a/
// ahead of /b/.
TEST_F(CompareTest, RepeatedPathsPairInOrderAndTiesGoByFilesThenPath) {
  const std::string before = "          100 Bytes in         1 Files  -  /x/\n          200 Bytes in         1 Files  -  /x/\n" +
                             kSep + "\n          300 Bytes in         2 Files\n";
  const std::string now = "          100 Bytes in         1 Files  -  /x/\n          200 Bytes in         3 Files  -  /x/\n"
                          "          200 Bytes in         3 Files  -  /b/\n          200 Bytes in         3 Files  -  /a/\n"
                          "            0 Bytes in         0 Files  -  /x/\n" +
                          kSep + "\n          700 Bytes in        10 Files\n";
  const TComparison c = Compare(ReadReportText(before, "b"), ReadReportText(now, "n"));
  const std::vector<std::string> lines = ComparisonLines(c);
  const std::vector<std::string> changes(lines.begin(), lines.begin() + 4);
  EXPECT_EQ(changes, (std::vector<std::string>{
                         "         +200 Bytes in        +3 Files  -  /a/ (new)",
                         "         +200 Bytes in        +3 Files  -  /b/ (new)",
                         "            0 Bytes in        +2 Files  -  /x/",
                         "            0 Bytes in         0 Files  -  /x/ (new)",
                     }));
  // The note on repeated paths follows the change line, which is therefore last but one: 700 - 300
  // = +400 bytes and 10 - 2 = +8 files.
  EXPECT_EQ(lines[lines.size() - 2],
            "         +400 Bytes in        +8 Files  -  change: 3 new, 0 gone, 1 changed, 1 unchanged");
  // Paths that repeat may be names that only look alike in the lines.
  EXPECT_EQ(lines.back(),
            "Paths shown more than once: 1 in the report before, 1 in this sizing; names that only look the same "
            "pair in order (tsv and json reports give paths byte for byte)");
  // Paths are counted here, not their occurrences: /x/ stands three times in the new report and
  // still gives 1.
  EXPECT_EQ(nlohmann::json::parse(ComparisonJson(c))["shown_paths_repeated"],
            nlohmann::json::parse(R"({"before": 1, "now": 1})"));
}

TEST_F(CompareTest, SummarySaysWhenOptionsOrKindsDifferOrTheOldRunWasIncomplete) {
  const TSizingReport before = ReadReportText(R"({"options": {"levels": 1, "specs": "*.*"},
    "lines": [{"path": "/d/", "bytes": 5, "files": 1, "kind": "files"},
              {"path": "/d/e/", "bytes": 5, "files": 1, "kind": "tree"}],
    "totals": {"bytes": 10, "files": 2}, "complete": false})",
                                              "before.json");
  TSizingReport now;
  now.pathForm = TPathForm::Raw;
  now.knowsOptions = true;
  // Option values are held as JSON text, hence the quotes inside the string. So specs equals the
  // "*.*" read from the old report and is not listed as differing, while levels and threads are.
  now.options = {{"levels", "2"}, {"specs", "\"*.*\""}, {"threads", "4"}};
  // The old report gives /d/e/ as a whole subtree and this one as own files. Its numbers are
  // equal, so it counts as unchanged and yet as one differing kind.
  now.lines = {{"/d/", 5, 1, TLineKind::OwnFiles}, {"/d/e/", 5, 1, TLineKind::OwnFiles}};
  now.totalBytes = 10;
  now.totalFiles = 2;
  const TComparison c = Compare(before, now);
  const std::vector<std::string> lines = ComparisonLines(c);
  // With no changed directory the output is the separator, the before, now and change lines, and
  // then three notes: options, kinds and the incomplete old run.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], kSep);
  EXPECT_EQ(lines[3], "            0 Bytes in         0 Files  -  change: 0 new, 0 gone, 0 changed, 2 unchanged");
  EXPECT_EQ(lines[4], "Options differ: levels 1 before, 2 now; threads (none) before, 4 now");
  EXPECT_EQ(lines[5], "1 directory is counted differently (own files or whole subtree): the levels differ");
  EXPECT_EQ(lines[6], "The report before was made by a sizing that could not read everything");

  const nlohmann::json j = nlohmann::json::parse(ComparisonJson(c));
  EXPECT_EQ(j["options_differ"], nlohmann::json::parse(R"([{"option": "levels", "before": 1, "now": 2},
                                                             {"option": "threads", "before": null, "now": 4}])"));
  EXPECT_EQ(j["kinds_differ"], 1);
  EXPECT_EQ(j["before_complete"], false);
}

// The note on a run that was not complete names its cause, for the report
// before and for this sizing.
TEST_F(CompareTest, NotesOnIncompleteRunsNameTheirCause) {
  // Each of the three flags may be unset, which means that the report does not tell. That differs
  // from false, as the cases below show.
  const auto report = [](std::optional<bool> complete, std::optional<bool> unread, std::optional<bool> saturated) {
    TSizingReport r;
    r.pathForm = TPathForm::Raw;
    r.complete = complete;
    r.unread = unread;
    r.saturated = saturated;
    return r;
  };
  // These reports hold no directory lines, so the separator and the three summary lines take
  // indexes 0 to 3 and the notes start at 4.
  const auto notes = [](const TComparison& c) {
    const std::vector<std::string> lines = ComparisonLines(c);
    return std::vector<std::string>(lines.begin() + 4, lines.end());
  };
  const TSizingReport whole = report(true, false, false);
  // A report known to be incomplete but without a cause is described as one that could not read
  // everything. Where completeness is not told at all, no note appears.
  const struct {
    const char* name;
    TSizingReport before, now;
    std::vector<std::string> notes;
  } cases[] = {
      {"both complete", whole, whole, {}},
      {"not told", report({}, {}, {}), report({}, {}, {}), {}},
      {"before unread", report(false, true, false), whole,
       {"The report before was made by a sizing that could not read everything"}},
      {"before saturated", report(false, false, true), whole,
       {"The report before was made by a sizing that stopped a total at the largest count"}},
      {"before both", report(false, true, true), whole,
       {"The report before was made by a sizing that could not read everything and stopped a total at the largest "
        "count"}},
      {"before without its causes", report(false, {}, {}), whole,
       {"The report before was made by a sizing that could not read everything"}},
      {"now unread", whole, report(false, true, false), {"This sizing could not read everything"}},
      {"now saturated", whole, report(false, false, true), {"This sizing stopped a total at the largest count"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TComparison comparison = Compare(c.before, c.now);
    EXPECT_EQ(notes(comparison), c.notes);
    const nlohmann::json j = nlohmann::json::parse(ComparisonJson(comparison));
    // The member is written only when the new run knows whether it was complete, so a missing
    // member stands for "not told".
    EXPECT_EQ(j.contains("now_complete"), c.now.complete.has_value());
    if (c.now.complete) {
      EXPECT_EQ(j["now_complete"], *c.now.complete);
    }
  }
}

// The JSON form is written as it is made, in pieces, and reads as the dump
// of one whole document would.
TEST_F(CompareTest, JsonFormIsWrittenAsItIsMade) {
  TComparison c;
  c.pathForm = TPathForm::Raw;
  for (int i = 0; i < 100000; ++i) {
    TChangeLine line;
    // Every thousandth path, the first included, has a byte that is not UTF-8, so the replacement
    // and the path_hex member also go through the piecewise writer.
    line.path = "/data/folder number " + std::to_string(i) + (i % 1000 == 0 ? "/caf\xE9/" : "/");
    line.change = i % 3 == 0 ? TChangeKind::New : i % 3 == 1 ? TChangeKind::Gone : TChangeKind::Changed;
    line.oldBytes = line.change == TChangeKind::New ? 0 : i;
    line.newBytes = line.change == TChangeKind::Gone ? 0 : 2 * i;
    line.oldKind = TLineKind::OwnFiles;
    c.lines.push_back(std::move(line));
  }
  c.options = {{"levels", "1", "2"}};
  c.oldComplete = true;
  c.newComplete = false;
  std::string out;
  // The reserve must come before ResetPeak below. If the string grew during the writing, its own
  // buffers would count towards the peak that the test puts down to the writer.
  out.reserve(32'000'000);  // the test's own copy: no allocation while written
  size_t pieces = 0, largest = 0;
  const size_t before = test::ResetPeak();
  const bool written = WriteComparisonJson(c, [&](std::string_view piece) {
    ++pieces;
    largest = std::max(largest, piece.size());
    out += piece;
    return true;
  });
  const size_t peak = test::Peak() - before;
  ASSERT_TRUE(written);
  ASSERT_GT(out.size(), 8'000'000u);
  EXPECT_GT(pieces, 100u);
  // The bounds work together: more than 8 MB come out in pieces of at most 64 KiB, with less than
  // 1 MB held at any time. A writer that built the whole document first would break the last one.
  EXPECT_LE(largest, 64u * 1024);
  EXPECT_LT(peak, 1'000'000u) << "held while writing " << out.size() << " bytes";
  const nlohmann::json whole = nlohmann::json::parse(out);
  // nlohmann::json keeps object members sorted by key, so the texts are equal only if the writer
  // puts out its members in that order, without blanks and with one line feed at the end.
  EXPECT_EQ(out, whole.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  EXPECT_EQ(whole["lines"].size(), 100000u);
  EXPECT_TRUE(whole["lines"][0].contains("path_hex"));
  EXPECT_EQ(whole["now_complete"], false);

  // A sink that refuses a piece ends the writing.
  size_t calls = 0;
  // The sink takes the first piece and refuses the second. The count staying at 2 shows that no
  // further piece is offered after a refusal.
  EXPECT_FALSE(WriteComparisonJson(c, [&calls](std::string_view) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2u);
}

}  // namespace
}  // namespace foldwise
