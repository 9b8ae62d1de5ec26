#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Compare.h"
#include "Report.h"
#include "ThousandSeparator.h"

namespace foldwise {
namespace {

const std::string kSep = "Total: " + std::string(88, '=');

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
const std::string kNow =
    "    1,030,000 Bytes in         4 Files  -  /Data/Pics/\r\n"
    "          100 Bytes in         1 Files  -  /Data/Docs/\r\n"
    "          300 Bytes in         2 Files  -  /Data/\r\n"
    "        2,000 Bytes in         2 Files  -  /Data/New/\r\n" +
    kSep + "\r\n    1,032,400 Bytes in         9 Files\r\n";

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
  EXPECT_EQ(ComparisonLines(c)[0], "   +1.000.000 Bytes in        +1 Files  -  /Data/Pics/");
}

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
  EXPECT_EQ(j["lines"][0], (nlohmann::json{{"path", "/Data/Pics/"},
                                           {"bytes", 1000000},
                                           {"files", 1},
                                           {"change", "changed"},
                                           {"before", {{"bytes", 30000}, {"files", 3}}},
                                           {"now", {{"bytes", 1030000}, {"files", 4}}}}));
  EXPECT_EQ(j["lines"][2]["change"], "gone");
  EXPECT_FALSE(j["lines"][2].contains("now"));
  EXPECT_EQ(j["lines"][1]["change"], "new");
  EXPECT_FALSE(j["lines"][1].contains("before"));
}

TEST_F(CompareTest, RawPathsAreShownInTextAndGivenWholeInTheOtherForms) {
  TSizingReport before, now;
  before.pathForm = now.pathForm = TPathForm::Raw;
  now.lines.push_back({"/a\tcaf\xE9/", 10, 1, TLineKind::Subtree});
  now.totalBytes = 10;
  now.totalFiles = 1;
  const TComparison c = Compare(before, now);
  EXPECT_EQ(ComparisonLines(c)[0], "          +10 Bytes in        +1 Files  -  " + ShownPath("/a\tcaf\xE9/") + " (new)");
  EXPECT_NE(ComparisonTsv(c).find("10\t1\tnew\t/a\\tcaf\xE9/\n"), std::string::npos);
  const nlohmann::json j = nlohmann::json::parse(ComparisonJson(c));
  EXPECT_EQ(j["lines"][0]["path"], "/a\tcaf\xEF\xBF\xBD/");
  EXPECT_EQ(j["lines"][0]["path_hex"], "2f6109636166e92f");
  EXPECT_EQ(j["lines"][0]["now"]["kind"], "tree");
}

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
  EXPECT_EQ(lines[lines.size() - 2],
            "         +400 Bytes in        +8 Files  -  change: 3 new, 0 gone, 1 changed, 1 unchanged");
  // Paths that repeat may be names that only look alike in the lines.
  EXPECT_EQ(lines.back(),
            "Paths shown more than once: 1 in the report before, 1 in this sizing; names that only look the same "
            "pair in order (tsv and json reports give paths byte for byte)");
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
  now.options = {{"levels", "2"}, {"specs", "\"*.*\""}, {"threads", "4"}};
  now.lines = {{"/d/", 5, 1, TLineKind::OwnFiles}, {"/d/e/", 5, 1, TLineKind::OwnFiles}};
  now.totalBytes = 10;
  now.totalFiles = 2;
  const TComparison c = Compare(before, now);
  const std::vector<std::string> lines = ComparisonLines(c);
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

}  // namespace
}  // namespace foldwise
