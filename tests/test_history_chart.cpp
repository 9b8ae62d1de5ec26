// The history chart's data: its points, the two points it compares and
// the directories that grew most between them, from a table of stored
// runs written as dirsize's JSON reports.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "FixtureTree.h"
#include "HistoryChart.h"

namespace foldwise {
namespace {

using std::chrono::seconds;

THistoryTime At(int64_t s) { return THistoryTime(seconds(s)); }
int64_t SecondsOf(THistoryTime t) { return std::chrono::duration_cast<seconds>(t.time_since_epoch()).count(); }

struct TLine {
  std::string name;
  int64_t bytes, files;
};

// A run's JSON report with a line per subdirectory of /d (as a tree).
std::string JsonReport(const std::vector<TLine>& lines, bool complete) {
  std::string text = "{\"directory\": \"/d\", \"options\": {\"levels\": 1, \"specs\": \"*.*\", \"types\": "
                     "[\"normal\"], \"sort\": \"size\", \"ascending\": true, \"hidden_dirs\": false, "
                     "\"disk_usage\": false, \"links_once\": false, \"one_file_system\": false}, \"lines\": [";
  int64_t bytes = 0, files = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    text += (i > 0 ? ", " : "") + std::string("{\"path\": \"/d/") + lines[i].name + "/\", \"bytes\": " +
            std::to_string(lines[i].bytes) + ", \"files\": " + std::to_string(lines[i].files) +
            ", \"kind\": \"tree\"}";
    bytes += lines[i].bytes;
    files += lines[i].files;
  }
  return text + "], \"totals\": {\"bytes\": " + std::to_string(bytes) + ", \"files\": " + std::to_string(files) +
         "}, \"unreadable\": [], \"unreadable_directories\": 0, \"unreadable_entries\": 0, \"left_out\": "
         "{\"loops\": 0, \"kernel_file_systems\": 0, \"other_file_systems\": 0}, \"saturated\": false, "
         "\"complete\": " + (complete ? "true" : "false") + "}\n";
}

// Twelve directories D00..D11 of 1,000 bytes, Shrinks and Gone; `changed`
// gives some of them (or new ones) other counts.
std::vector<TLine> Tree(const std::vector<TLine>& changed, bool gone = true) {
  std::vector<TLine> lines;
  for (int i = 0; i < 12; ++i) lines.push_back({(i < 10 ? "D0" : "D") + std::to_string(i), 1000, 1});
  lines.push_back({"Shrinks", 500, 5});
  if (gone) lines.push_back({"Gone", 300, 3});
  for (const TLine& line : changed) {
    bool found = false;
    for (TLine& l : lines) {
      if (l.name == line.name) l = line, found = true;
    }
    if (!found) lines.push_back(line);
  }
  return lines;
}

std::vector<TLine> LastTree() {
  std::vector<TLine> changed;
  for (int i = 0; i < 12; ++i) changed.push_back({(i < 10 ? "D0" : "D") + std::to_string(i), 1000 + 100 * i, 1 + i});
  changed.push_back({"Shrinks", 100, 1});
  changed.push_back({"New", 300, 2});
  return Tree(changed, false);
}

struct TGrown {
  std::string path;
  int64_t bytes, files;
  bool added;
  bool operator==(const TGrown&) const = default;
};

std::vector<TGrown> Grown(const std::vector<TGrowth>& growth) {
  std::vector<TGrown> out;
  for (const TGrowth& g : growth) out.push_back({g.path, g.Bytes(), g.Files(), g.added});
  return out;
}

TEST(HistoryChartTest, PointsAndTopGrowersOfStoredRuns) {
  test::TempTree tree;
  const THistory history(tree.Path("history"));
  THistoryKey key;
  key.directory = "/d";
  key.specs = "*.*";
  key.types = TFileType{ftNormal};
  // Stored out of time order; the third an incomplete run.
  const std::vector<std::pair<int64_t, std::string>> table = {
      {2000, JsonReport(Tree({{"D05", 1500, 2}}), true)},
      {4000, JsonReport(LastTree(), true)},
      {1000, JsonReport(Tree({}), true)},
      {3000, JsonReport(Tree({{"D05", 1400, 2}}), false)},
  };
  for (const auto& [time, text] : table) {
    history.Store(key, At(time), [&text](const TReportSink& sink) { return sink(text); });
  }

  const std::vector<THistoryPoint> points = HistoryPoints(history.List(key));
  ASSERT_EQ(points.size(), 4u);
  const int64_t first = 12 * 1000 + 500 + 300;
  const std::vector<std::tuple<int64_t, int64_t, int64_t, bool>> expected = {
      {1000, first, 20, true},
      {2000, first + 500, 21, true},
      {3000, first + 400, 21, false},
      {4000, 12 * 1000 + 6600 + 100 + 300, 12 + 66 + 1 + 2, true}};
  for (size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(std::make_tuple(SecondsOf(points[i].time), points[i].bytes, points[i].files, points[i].complete),
              expected[i])
        << i;
  }

  // First and last: ten of the twelve that grew (D00 stayed), the new
  // directory among them by its path at the same growth as D03; the
  // shrunk and the gone are left out.
  const TPointChoice choice = FirstAndLast(points.size());
  ASSERT_EQ(choice, (TPointChoice{0, 3}));
  const TSizingReport from = THistory::LoadRun({points[choice.from].file, {}, 0, 0, false});
  const TSizingReport to = THistory::LoadRun({points[choice.to].file, {}, 0, 0, false});
  EXPECT_EQ(Grown(TopGrowers(from, to)), (std::vector<TGrown>{{"/d/D11/", 1100, 11, false},
                                                              {"/d/D10/", 1000, 10, false},
                                                              {"/d/D09/", 900, 9, false},
                                                              {"/d/D08/", 800, 8, false},
                                                              {"/d/D07/", 700, 7, false},
                                                              {"/d/D06/", 600, 6, false},
                                                              {"/d/D05/", 500, 5, false},
                                                              {"/d/D04/", 400, 4, false},
                                                              {"/d/D03/", 300, 3, false},
                                                              {"/d/New/", 300, 2, true}}));
  EXPECT_EQ(Grown(TopGrowers(from, to, 3)).back().path, "/d/D09/");
  // A later point picked: what grew up to it; backwards, what shrank does not count.
  const TSizingReport second = THistory::LoadRun({points[1].file, {}, 0, 0, false});
  EXPECT_EQ(Grown(TopGrowers(from, second)), (std::vector<TGrown>{{"/d/D05/", 500, 1, false}}));
  EXPECT_EQ(Grown(TopGrowers(second, from)), std::vector<TGrown>{});
  EXPECT_EQ(Grown(TopGrowers(to, to)), std::vector<TGrown>{});
}

TEST(HistoryChartTest, AClickMovesTheNearerChosenPoint) {
  std::vector<THistoryPoint> points;
  for (const int64_t t : {1000, 2000, 3000, 4000}) points.push_back({At(t), 0, 0, true, {}});
  EXPECT_EQ(FirstAndLast(0), (TPointChoice{0, 0}));
  EXPECT_EQ(FirstAndLast(1), (TPointChoice{0, 0}));
  EXPECT_EQ(FirstAndLast(4), (TPointChoice{0, 3}));

  struct Case {
    TPointChoice choice;
    size_t clicked;
    TPointChoice after;
  };
  const Case cases[] = {
      {{0, 3}, 1, {1, 3}},  // nearer the first
      {{0, 3}, 2, {0, 2}},  // nearer the last
      {{0, 2}, 1, {0, 1}},  // as near to both: the last moves
      {{1, 2}, 0, {0, 2}},  // before the first
      {{1, 2}, 3, {1, 3}},  // after the last
      {{0, 3}, 0, {0, 3}},  // a chosen point
      {{0, 3}, 9, {0, 3}},  // no point
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PickPoint(points, c.choice, c.clicked), c.after) << c.choice.from << "," << c.choice.to << " " << c.clicked;
  }

  const std::pair<int64_t, size_t> nearest[] = {{0, 0}, {2400, 1}, {2500, 1}, {2600, 2}, {9999, 3}};
  for (const auto& [time, index] : nearest) EXPECT_EQ(NearestPoint(points, At(time)), index) << time;
  EXPECT_EQ(NearestPoint({}, At(5)), 0u);
}

}  // namespace
}  // namespace foldwise
