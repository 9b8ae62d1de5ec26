/*
 * Sizes a prepared directory tree under the counting options and compares totals, lines and the
 * tally of what was left out with the files that should count. Most checks go through Size, which
 * configures a new TDirectorySizing, runs it and returns the results as an Outcome. Runs on one
 * thread serve as the reference for runs on eight. The last test needs a mounted file system and
 * therefore does its sizing in a child process.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "DirectorySizing.h"
#include "FixtureTree.h"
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

}  // namespace
}  // namespace foldwise
