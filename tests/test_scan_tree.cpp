// The kept tree: its lines for other levels and sorts equal a fresh run's,
// an imported tree counted again by a run's rules equals that run, and the
// storage gives back every name and number it was given.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DirectorySizing.h"
#include "FixtureTree.h"
#include "ScanTree.h"
#include "ThousandSeparator.h"

namespace foldwise {
namespace {

using test::TempTree;

struct Run {
  std::vector<std::string> lines;
  int64_t bytes = 0;
  int64_t files = 0;
  std::string summary;
  bool operator==(const Run&) const = default;
};

Run RunOf(const TDirectorySizing& sizing) {
  return {test::ListLines(sizing.ResultList()), sizing.TotDirSizes(), sizing.TotDirFiles(), sizing.ResultString()};
}

void Configure(TDirectorySizing& sizing, const std::string& top, int32_t levels, TSortField field, bool ascending,
               int threads) {
  sizing.SetDirectory(top);
  sizing.SetLevelsToShow(levels);
  sizing.SetSortField(field);
  sizing.SetSortAscending(ascending);
  sizing.SetThreads(threads);
}

class ScanTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetThousandSeparator(',');
    test::MakeDataTree(tree_);
    test::MakeOptionsTree(tree_);
    // Siblings of equal size, so that the order of ties matters.
    for (const char* name : {"Data/Twins/x", "Data/Twins/y", "Data/Twins/z"}) tree_.MakeFile(std::string(name) + "/f", 7);
  }
  TempTree tree_;
};

// One kept run, then every other levels count, field and direction shown
// from its tree: each equals a fresh run of those settings, line for line,
// on one thread and reading ahead on eight.
TEST_F(ScanTreeTest, LinesForOtherLevelsAndSortsEqualAFreshRun) {
  const std::vector<int32_t> levels = {-1, 0, 1, 2, 3, 10, 2147483646};
  for (const std::string& top : {tree_.Path("Data"), tree_.Path("T"), tree_.Path("missing")}) {
    for (const int threads : {1, 8}) {
      TDirectorySizing kept;
      Configure(kept, top, 2, sfDirSize, false, threads);
      kept.SetKeepTree(true);
      kept.SetHiddenDirs(true);
      kept.SetStartSizing(true);
      ASSERT_NE(kept.Tree(), nullptr);
      const std::shared_ptr<TScanTree> tree = kept.Tree();
      for (const int32_t level : levels) {
        for (const TSortField field : {sfDirSize, sfDirFile, sfDirName}) {
          for (const bool ascending : {false, true}) {
            SCOPED_TRACE(top + " threads " + std::to_string(threads) + " levels " + std::to_string(level) +
                         " field " + std::to_string(field) + (ascending ? " ascending" : " descending"));
            TDirectorySizing fresh;
            Configure(fresh, top, level, field, ascending, threads);
            fresh.SetHiddenDirs(true);
            fresh.SetStartSizing(true);
            Configure(kept, top, level, field, ascending, threads);
            kept.ShowTree(tree);
            EXPECT_EQ(RunOf(kept), RunOf(fresh));
            EXPECT_EQ(kept.Tree(), tree);
          }
        }
      }
    }
  }
}

TEST_F(ScanTreeTest, OnlyACompleteKeptRunLeavesATree) {
  TDirectorySizing sizing;
  Configure(sizing, tree_.Path("Data"), 1, sfDirSize, false, 1);
  sizing.SetStartSizing(true);
  EXPECT_EQ(sizing.Tree(), nullptr) << "a run keeps no tree unless asked";
  sizing.SetKeepTree(true);
  sizing.SetStartSizing(true);
  ASSERT_NE(sizing.Tree(), nullptr);
  EXPECT_EQ(sizing.Tree()->DirCount(), 8u);  // Data, Docs, Old, Pics, Twins and its x, y, z
  EXPECT_EQ(sizing.Tree()->FileCount(), 11u);
  sizing.ResultList().OnChange = [](TStringList&) { InterruptSizing(); };
  sizing.SetStartSizing(true);
  EXPECT_EQ(sizing.ResultString(), kInterruptedText);
  EXPECT_EQ(sizing.Tree(), nullptr) << "an interrupted run keeps nothing";
}

// A tree holding every file (as an export does), counted again by a run's
// rules, gives that run's lines and totals.
TEST_F(ScanTreeTest, RecountByARunsRulesEqualsThatRun) {
  TDirectorySizing all;
  Configure(all, tree_.Path("T"), 5, sfDirSize, false, 1);
  all.SetKeepTree(true);
  all.SetHiddenDirs(true);
  all.SetFileType({ftNormal, ftHidden});
  all.SetStartSizing(true);
  const std::shared_ptr<TScanTree> tree = all.Tree();
  ASSERT_NE(tree, nullptr);

  struct Rules {
    const char* specs;
    TFileType type;
    unsigned options;  // bits: hidden dirs, disk usage, links once
  };
  const Rules table[] = {
      {"*.*", {ftNormal}, 0},          {"*.*", {ftNormal, ftHidden}, 1}, {"*.*", {ftNormal, ftHidden}, 7},
      {"*.*", {ftNormal}, 2},          {"h*;*", {ftNormal}, 1},          {"h*;*", {ftNormal}, 5},
      {"?", {ftNormal, ftHidden}, 3},  {"", {ftNormal}, 1},              {"*.*;", {ftHidden}, 1},
  };
  for (const Rules& rules : table) {
    TCountOptions options;
    options.hiddenDirs = (rules.options & 1) != 0;
    options.diskUsage = (rules.options & 2) != 0;
    options.linksOnce = (rules.options & 4) != 0;
    SCOPED_TRACE(std::string("specs '") + rules.specs + "' types " + std::to_string(rules.type.Bits()) +
                 " options " + std::to_string(rules.options));
    TDirectorySizing fresh;
    Configure(fresh, tree_.Path("T"), 5, sfDirName, true, 1);
    fresh.SetFileSpecs(rules.specs);
    fresh.SetFileType(rules.type);
    fresh.SetCountOptions(options);
    fresh.SetStartSizing(true);

    int mask = rules.type.Contains(ftHidden) ? faHidden : 0;
    Recount(*tree, TCountRules{rules.specs, mask, options});
    TDirectorySizing shown;
    Configure(shown, tree_.Path("T"), 5, sfDirName, true, 1);
    shown.ShowTree(tree);
    EXPECT_EQ(RunOf(shown), RunOf(fresh));

    // Each file is marked as this count left it, whatever an earlier one
    // marked: those it counted, once however often they matched.
    size_t marked = 0;
    size_t firsts = 0;
    for (size_t d = 0; d < tree->DirCount(); ++d)
      tree->ForEachFile(static_cast<TScanTree::Index>(d),
                        [&](TScanTree::Index, const TScanTree::File& f) { marked += f.counted ? 1 : 0; });
    ForEachCountedFile(*tree, TCountRules{rules.specs, mask, options},
                       [&](const TCountedFile& f) { firsts += f.first ? 1 : 0; });
    EXPECT_EQ(marked, firsts);
  }
}

// Names past a block of the arena, files that come after subdirectories,
// and numbers that do not fit the compact record all come back as given.
// While a tree is built, its open directories can show what they hold so
// far (a view of a run as it goes); taken back, the building goes on to the
// same counts as without.
TEST(ScanTreeStorageTest, OpenDirectoriesShowTheirCountsSoFar) {
  TScanTree tree;
  TScanTreeBuilder build(tree);
  build.BeginDir("/top", 1);
  build.Count(10, 1, 1, 100);
  build.BeginDir("done", 1);
  build.Count(7, 1, 1, 300);
  build.EndDir();
  build.BeginDir("a", 1);
  build.Count(5, 1, 1, 200);
  build.BeginDir("b", 1);
  build.Count(3, 1, 1, 400);
  const auto counts = [&](TScanTree::Index d) {
    return std::pair{tree.DirAt(d).bytes, tree.DirAt(d).files};
  };
  for (int twice = 0; twice < 2; ++twice) {  // shown again: not counted twice
    build.ShowOpenCounts();
    EXPECT_EQ(counts(3), std::pair(int64_t{3}, int64_t{1}));
    EXPECT_EQ(counts(2), std::pair(int64_t{8}, int64_t{2}));
    EXPECT_EQ(counts(1), std::pair(int64_t{7}, int64_t{1}));
    EXPECT_EQ(counts(0), std::pair(int64_t{25}, int64_t{4}));
    EXPECT_EQ(tree.DirAt(0).newest, 400);
  }
  build.TakeBackOpenCounts();
  EXPECT_EQ(counts(0), std::pair(int64_t{7}, int64_t{1}));
  build.EndDir();
  build.EndDir();
  build.EndDir();
  EXPECT_EQ(counts(0), std::pair(int64_t{25}, int64_t{4}));
  EXPECT_EQ(counts(2), std::pair(int64_t{8}, int64_t{2}));
}

TEST(ScanTreeStorageTest, EveryNameAndNumberComesBackAsGiven) {
  TScanTree tree;
  TScanTreeBuilder build(tree, true);
  build.BeginDir("/top", 5);
  std::vector<TScanTree::File> given;
  const auto add = [&](const std::string& name, int64_t size, int64_t blocks, int64_t mtime, uint32_t links) {
    TScanTree::File f;
    f.name = name;
    f.size = size;
    f.blocks = blocks;
    f.mtime = mtime;
    if (links > 1) {
      f.links = links;
      f.device = 5;
      f.inode = 1000 + given.size();
    }
    build.AddFile(f);
    given.push_back(f);
    given.back().name = {};
  };
  std::vector<std::string> names;
  for (int i = 0; i < 12000; ++i) names.push_back(std::string(100 + i % 150, 'a' + i % 26) + std::to_string(i));
  names.push_back("\xff\xfe not UTF-8\n");
  for (size_t i = 0; i < names.size(); ++i) {
    if (i == 5000) {
      build.BeginDir("sub", 9);
      build.EndDir();
    }
    add(names[i], static_cast<int64_t>(i) * 3, static_cast<int64_t>(i), 1700000000 + static_cast<int64_t>(i),
        i % 7 == 0 ? 3 : 1);
  }
  names.push_back("wide");
  add("wide", INT64_MAX, int64_t{1} << 40, -86400, 1);
  names.push_back("late");
  add("late", 1, 8, int64_t{1} << 33, 2);
  build.EndDir();

  ASSERT_EQ(tree.DirCount(), 2u);
  EXPECT_EQ(tree.DirPath(1), "/top/sub/");
  EXPECT_EQ(tree.DeviceOf(1), 9u);
  EXPECT_EQ(tree.DeviceOf(0), 5u);
  size_t k = 0;
  tree.ForEachFile(TScanTree::kTop, [&](TScanTree::Index, const TScanTree::File& f) {
    ASSERT_LT(k, names.size());
    EXPECT_EQ(f.name, names[k]) << k;
    EXPECT_EQ(f.size, given[k].size) << k;
    EXPECT_EQ(f.blocks, given[k].blocks) << k;
    EXPECT_EQ(f.mtime, given[k].mtime) << k;
    EXPECT_EQ(f.links, given[k].links) << k;
    EXPECT_EQ(f.inode, given[k].inode) << k;
    ++k;
  });
  EXPECT_EQ(k, names.size());
}

}  // namespace
}  // namespace foldwise
