#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "DirectorySizing.h"
#include "FixtureTree.h"
#include "Messages.h"
#include "ScanTree.h"
#include "ThousandSeparator.h"

namespace foldwise {
namespace {

using test::DirLine;
using test::TempTree;

std::vector<std::string> Lines(const TDirectorySizing& sizing) { return test::ListLines(sizing.ResultList()); }

// Maps each of the values 0 to 15 to its own combination, so a plain loop covers them all; 5, for
// example, is bits 1 and 4, hiddenDirs with linksOnce.
TCountOptions OptionsOf(unsigned bits) {
  TCountOptions o;
  o.hiddenDirs = (bits & 1) != 0;
  o.diskUsage = (bits & 2) != 0;
  o.linksOnce = (bits & 4) != 0;
  o.oneFileSystem = (bits & 8) != 0;
  return o;
}

std::string Label(const TCountOptions& o) {
  std::string label;
  if (o.hiddenDirs) label += "hidden-dirs ";
  if (o.diskUsage) label += "disk-usage ";
  if (o.linksOnce) label += "links-once ";
  if (o.oneFileSystem) label += "one-file-system ";
  return label.empty() ? "none" : label;
}

struct Outcome {
  int64_t bytes = 0, files = 0;
  std::vector<std::string> lines;
};

// SetStartSizing(true) runs the whole sizing before it returns, so the settings must come before
// it and the results can be read directly after it.
Outcome Size(const std::string& top, const TCountOptions& options, int threads, int32_t levels) {
  TDirectorySizing sizing;
  sizing.SetDirectory(top);
  sizing.SetLevelsToShow(levels);
  sizing.SetCountOptions(options);
  sizing.SetThreads(threads);
  sizing.SetStartSizing(true);
  return {sizing.TotDirSizes(), sizing.TotDirFiles(), Lines(sizing)};
}

// While it lives, a run reading ahead is held up at its first message
// call (once the top's subdirectories are handed over when the top holds
// no file of its own), so that the workers read them meanwhile and the
// scan takes their counts.
class HeldOnce {
 public:
  explicit HeldOnce(int threads) {
    calls_ = 0;
    if (threads > 1) SetMessageHandler(&Hold);
  }
  ~HeldOnce() { SetMessageHandler(nullptr); }
  HeldOnce(const HeldOnce&) = delete;
  HeldOnce& operator=(const HeldOnce&) = delete;

 private:
  static void Hold() {
    if (calls_++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  static inline int calls_ = 0;
};

// GoogleTest builds a new fixture for each test, so what one test adds to tree_, such as a mount
// point, is not seen by the others.
class CountOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetThousandSeparator(',');
    test::MakeOptionsTree(tree_);
  }
  std::string P(const std::string& relative) const { return tree_.Path(relative); }
  TempTree tree_;
};

TEST(CountOptionsDefaultsTest, AllOffAfterConstruction) {
  const TDirectorySizing sizing;
  EXPECT_FALSE(sizing.HiddenDirs());
  EXPECT_FALSE(sizing.DiskUsage());
  EXPECT_FALSE(sizing.LinksOnce());
  EXPECT_FALSE(sizing.OneFileSystem());
  EXPECT_FALSE(sizing.CountOptions().Any());
}

// Every combination, against the files it should count, on one thread and
// reading ahead on eight; the lines of both must be the same, byte for byte.
TEST_F(CountOptionsTest, EveryCombinationCountsItsFilesAndReadsAheadAlike) {
  // The loop includes oneFileSystem, though the expected list ignores it: nothing is mounted
  // inside this tree, so that option must change nothing.
  for (unsigned bits = 0; bits < 16; ++bits) {
    const TCountOptions options = OptionsOf(bits);
    SCOPED_TRACE(Label(options));
    // The names in the tree's order: the top's own files, then below.
    std::vector<std::string> counted = {"T/a", "T/sparse", "T/h1", "T/sub/o2", "T/vis/v"};
    // h1, h2 and h3 are names of one linked file. With linksOnce only T/h1 counts, since the scan
    // meets it first. That makes 6 files with no option, 9 with hiddenDirs, 5 with linksOnce and 7
    // with both.
    if (!options.linksOnce) counted.push_back("T/sub/h2");
    if (options.hiddenDirs) {
      counted.insert(counted.end(), {"T/.cache/x", "T/.cache/deep/y"});
      if (!options.linksOnce) counted.push_back("T/.cache/h3");
    }
    int64_t bytes = 0;
    for (const auto& name : counted) bytes += test::CountedBytes(P(name), options.diskUsage);

    // The number of levels changes which lines are shown but must not change the totals, so both
    // depths are held to the same sums.
    for (const int32_t levels : {0, 5}) {
      const Outcome one = Size(P("T"), options, 1, levels);
      EXPECT_EQ(one.bytes, bytes);
      EXPECT_EQ(one.files, static_cast<int64_t>(counted.size()));
      // The lines are compared unsorted, so reading ahead must not change their order either. They
      // end with the summary, which covers the totals of this run.
      const Outcome eight = Size(P("T"), options, 8, levels);
      EXPECT_EQ(eight.lines, one.lines) << "levels " << levels;
    }
  }
}

TEST_F(CountOptionsTest, EachNameOfALinkedFileCountsWhereTheScanMeetsItFirst) {
  TCountOptions options;
  options.hiddenDirs = true;
  options.linksOnce = true;
  const Outcome run = Size(P("T"), options, 1, 5);
  // The 300 bytes are the linked file, counted here under T/h1. T/sub/ is therefore left with the
  // 700 bytes of o2, and T/.cache/ with the 2000 of x.
  const int64_t top = test::CountedBytes(P("T/a"), false) + test::CountedBytes(P("T/sparse"), false) + 300;
  // The last two lines, separator and summary, are cut off, and sorting keeps the check to what
  // each directory is credited with.
  EXPECT_EQ(test::Sorted({run.lines.begin(), run.lines.end() - 2}),
            test::Sorted({DirLine(top, 3, P("T/")), DirLine(700, 1, P("T/sub/")), DirLine(10, 1, P("T/vis/")),
                          DirLine(2000, 1, P("T/.cache/")),
                          DirLine(40, 1, P("T/.cache/deep/"))}));
}

TEST_F(CountOptionsTest, HiddenFilesInHiddenDirectoriesStillNeedTheHiddenType) {
  TDirectorySizing sizing;
  sizing.SetDirectory(P("T/.cache"));
  sizing.SetHiddenDirs(true);
  sizing.SetFileType({ftNormal, ftHidden});
  sizing.SetStartSizing(true);
  // In order: x, a hidden file, the linked file h3 and deep/y. The 50 bytes are what drops out
  // below once ftHidden is no longer among the types.
  EXPECT_EQ(sizing.TotDirSizes(), 2000 + 50 + 300 + 40);
  sizing.SetFileType({ftNormal});
  // The same object is run again, so this also shows that a new run starts its totals from zero.
  sizing.SetStartSizing(true);
  EXPECT_EQ(sizing.TotDirSizes(), 2000 + 300 + 40);
  // A hidden top directory is sized whatever the option says.
  sizing.SetHiddenDirs(false);
  sizing.SetStartSizing(true);
  EXPECT_EQ(sizing.TotDirSizes(), 2000 + 300 + 40);
}

// A tmpfs mounted in the tree: entered unless OneFileSystem, which counts it
// as left out on purpose, not as unreadable.
TEST_F(CountOptionsTest, OneFileSystemLeavesOutAMountedFileSystem) {
  const std::string top = P("T");
  tree_.MakeDir("T/mnt");
  // The mount is made in a child so that it disappears with the child's mount namespace. The
  // results come back as text, and the exit code 77 means that the environment does not allow the
  // mount.
  const test::ChildResult child = test::InChild([&](std::string& out) {
    if (unshare(CLONE_NEWNS) != 0) return 77;
    // Must come before the mount: in a shared mount tree the tmpfs could otherwise propagate out
    // of the new namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (mount("tmpfs", (top + "/mnt").c_str(), "tmpfs", 0, "size=1m") != 0) return 77;
    TempTree inside(top + "/mnt");
    inside.WriteFile("m/f", 3000);
    std::vector<std::string> results;
    for (const bool x : {false, true}) {
      for (const int threads : {1, 8}) {
        TDirectorySizing sizing;
        sizing.SetDirectory(top);
        sizing.SetLevelsToShow(0);
        sizing.SetOneFileSystem(x);
        sizing.SetThreads(threads);
        sizing.SetStartSizing(true);
        const TSkipTally& tally = sizing.Skipped();
        // A file system left out on purpose has its own counter and must leave the tally complete,
        // with no first skipped entry recorded.
        results.push_back(std::to_string(sizing.TotDirFiles()) + " files, " + std::to_string(tally.otherFileSystems) +
                          " left out" + (tally.Complete() && tally.first.empty() ? ", complete" : ", partial"));
      }
    }
    out = test::JoinLines(results);
    return 0;
  });
  // Has to precede the check for 0, or a machine without the right to mount would fail the test
  // instead of skipping it.
  if (child.code == 77) GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace here";
  ASSERT_EQ(child.code, 0);
  // The rows follow the loops: not limited on 1 and 8 threads, then limited on 1 and 8. Without
  // limits the 6 visible names of the tree and m/f on the tmpfs make 7 files.
  EXPECT_EQ(test::SplitLines(child.output),
            (std::vector<std::string>{"7 files, 0 left out, complete", "7 files, 0 left out, complete",
                                      "6 files, 1 left out, complete", "6 files, 1 left out, complete"}));
}

// Files modified on each side of a cut-off P, in five directories below
// the top, none in the top itself (so that, with the scan held up once it
// has handed them over, the read-ahead counts them): one
// second before (1 byte), a moment before (P - 1 s + 999,999,999 ns: 2
// bytes), at P (4) and a second after (8); and, hard-linked in two places,
// one at P (16).
class AgeFilterTest : public ::testing::Test {
 protected:
  static constexpr int64_t kCut = 1767225600;  // 2026-01-01T00:00:00Z
  void SetUp() override {
    SetThousandSeparator(',');
    for (const std::string dir : {"A/s1", "A/s2", "A/s3", "A/s3/deep", "A/s4"}) {
      const struct {
        const char* name;
        int64_t bytes, seconds;
        long nanoseconds;
      } files[] = {{"before", 1, kCut - 1, 0}, {"just-before", 2, kCut - 1, 999999999},
                   {"at", 4, kCut, 0},         {"after", 8, kCut + 1, 0}};
      for (const auto& f : files) {
        tree_.WriteFile(dir + "/" + f.name, f.bytes);
        tree_.SetModified(dir + "/" + f.name, f.seconds, f.nanoseconds);
      }
    }
    tree_.WriteFile("A/s1/linked", 16);
    tree_.MakeHardLink("A/s1/linked", "A/s2/linked");
    tree_.SetModified("A/s1/linked", kCut);
  }
  Outcome Run(std::optional<int64_t> older, std::optional<int64_t> newer, int threads, int32_t levels,
              bool linksOnce = false) {
    TCountOptions options;
    options.olderThan = older;
    options.newerThan = newer;
    options.linksOnce = linksOnce;
    const HeldOnce hold(threads);
    return Size(tree_.Path("A"), options, threads, levels);
  }
  TempTree tree_;
};

TEST_F(AgeFilterTest, CountsEachSideOfItsCutOffsAtEveryThreadCount) {
  struct Case {
    std::optional<int64_t> older, newer;
    bool linksOnce;
    int64_t bytes, files;  // of the five directories
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, 5 * 15 + 32, 22},
      {kCut, std::nullopt, false, 5 * 3, 10},             // before P, however little
      {std::nullopt, kCut, false, 5 * 12 + 32, 12},       // at P or after
      {kCut + 1, kCut, false, 5 * 4 + 32, 7},             // exactly P
      {kCut + 1, kCut, true, 5 * 4 + 16, 6},              // the second name of the linked file counts nothing
      {kCut - 1, std::nullopt, false, 0, 0},
      {std::nullopt, kCut + 2, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("older " + (c.older ? std::to_string(*c.older - kCut) : std::string("-")) + " newer " +
                 (c.newer ? std::to_string(*c.newer - kCut) : std::string("-")) + (c.linksOnce ? " links once" : ""));
    for (const int32_t levels : {0, 5}) {
      const Outcome one = Run(c.older, c.newer, 1, levels, c.linksOnce);
      EXPECT_EQ(one.bytes, c.bytes);
      EXPECT_EQ(one.files, c.files);
      EXPECT_EQ(Run(c.older, c.newer, 8, levels, c.linksOnce).lines, one.lines) << "levels " << levels;
    }
  }
}

// A tree kept without a filter, counted again with one, gives the lines of
// a run with that filter (as an imported tree is counted).
TEST_F(AgeFilterTest, RecountHonoursTheFilter) {
  TDirectorySizing all;
  all.SetDirectory(tree_.Path("A"));
  all.SetLevelsToShow(5);
  all.SetKeepTree(true);
  all.SetStartSizing(true);
  const std::shared_ptr<TScanTree> tree = all.Tree();
  ASSERT_NE(tree, nullptr);
  for (const auto& [older, newer] : {std::pair<std::optional<int64_t>, std::optional<int64_t>>{kCut, std::nullopt},
                                     {std::nullopt, kCut},
                                     {kCut + 1, kCut}}) {
    TDirectorySizing filtered;
    filtered.SetDirectory(tree_.Path("A"));
    filtered.SetLevelsToShow(5);
    filtered.SetOlderThan(older);
    filtered.SetNewerThan(newer);
    filtered.SetStartSizing(true);
    Recount(*tree, filtered.CountRules());
    TDirectorySizing shown;
    shown.SetDirectory(tree_.Path("A"));
    shown.SetLevelsToShow(5);
    shown.ShowTree(tree);
    EXPECT_EQ(Lines(shown), Lines(filtered));
  }
}

// Every count of a file reaches OnFile, at every thread count (the scan
// then counts each file itself): they add up to the totals, and are the
// counts ForEachCountedFile finds in a kept tree of the same run by its
// rules (what the window's tables use).
TEST_F(CountOptionsTest, OnFileGetsEveryCountThatTheKeptTreeGives) {
  tree_.SetModified("T/vis/v", 1000000000);
  // From the root, which holds no file of its own, so that a held run
  // reads ahead.
  const std::string top = tree_.Root();
  const auto record = [](std::vector<std::string>& into, const TCountedFile& f) {
    into.push_back(std::string(f.directory) + std::string(f.name) + " " + std::to_string(f.bytes) + " " +
                   std::to_string(f.mtime) + (f.first ? " first" : " again"));
  };
  for (unsigned bits = 0; bits < 16; ++bits) {
    TCountOptions options = OptionsOf(bits);
    const bool filter = bits % 4 == 1 || bits % 4 == 2;
    if (filter) options.newerThan = 1000000001;  // all but T/vis/v
    const char* specs = bits % 2 == 0 ? "*.*" : "h*;*;?";
    SCOPED_TRACE(Label(options) + specs + (filter ? " newer" : ""));
    const auto configure = [&](TDirectorySizing& sizing, int threads) {
      sizing.SetDirectory(top);
      sizing.SetLevelsToShow(5);
      sizing.SetFileSpecs(specs);
      sizing.SetCountOptions(options);
      sizing.SetThreads(threads);
    };
    TDirectorySizing kept;
    configure(kept, 1);
    kept.SetKeepTree(true);
    kept.SetStartSizing(true);
    ASSERT_NE(kept.Tree(), nullptr);
    std::vector<std::string> fromTree;
    ForEachCountedFile(*kept.Tree(), kept.CountRules(), [&](const TCountedFile& f) { record(fromTree, f); });
    EXPECT_EQ(std::count_if(fromTree.begin(), fromTree.end(), [](const std::string& s) { return s.ends_with(" first"); }),
              static_cast<std::ptrdiff_t>(kept.Tree()->FileCount()));
    for (const int threads : {1, 8}) {
      TDirectorySizing sizing;
      configure(sizing, threads);
      std::vector<std::string> seen;
      int64_t bytes = 0;
      sizing.OnFile = [&](const TCountedFile& f) {
        record(seen, f);
        bytes += f.bytes;
      };
      {
        const HeldOnce hold(threads);
        sizing.SetStartSizing(true);
      }
      EXPECT_EQ(sizing.TotDirSizes(), kept.TotDirSizes());
      EXPECT_EQ(sizing.TotDirFiles(), kept.TotDirFiles());
      EXPECT_EQ(bytes, sizing.TotDirSizes());
      EXPECT_EQ(test::Sorted(seen), test::Sorted(fromTree)) << "threads " << threads;
    }
  }
}

}  // namespace
}  // namespace foldwise
