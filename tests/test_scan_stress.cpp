// The scan under stress: any depth, few descriptors, a tree changing under
// it, counts at their limit, and the tally of what could not be read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "DirSearch.h"
#include "DirectorySizing.h"
#include "Exceptions.h"
#include "FixtureTree.h"
#include "Messages.h"
#include "ReadAhead.h"
#include "ResultLine.h"
#include "SortableList.h"
#include "ThousandSeparator.h"

namespace foldwise {
namespace {

using test::DirLine;
using test::InChild;
using test::kSeparatorText;
using test::SummaryText;
using test::TempTree;

constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();

// A message handler that holds the scan up at its first call, after it has
// handed over the top's subdirectories, so that the workers read ahead
// what lies below meanwhile.
int g_held = 0;
void HoldTheScanOnce() {
  if (g_held++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

std::vector<std::string> Lines(const TDirectorySizing& sizing) { return test::ListLines(sizing.ResultList()); }

std::vector<std::string> RunLines(const std::string& top, int32_t levels, int threads = 1) {
  TDirectorySizing sizing;
  sizing.SetThreads(threads);
  sizing.SetDirectory(top);
  sizing.SetLevelsToShow(levels);
  sizing.SetStartSizing(true);
  return Lines(sizing);
}

class ScanStressTest : public ::testing::Test {
 protected:
  void SetUp() override { SetThousandSeparator(','); }
  std::string P(const std::string& relative) const { return tree_.Path(relative); }
  TempTree tree_;
};

// A chain far deeper than any stack would take level by level.
TEST_F(ScanStressTest, HundredThousandLevelChainSizesExactly) {
  constexpr int kDepth = 100000;
  // On a memory file system where there is one: a disk's journal makes
  // 100,000 removals take many seconds.
  struct stat shm{};
  TempTree fast(stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                                                                    : "");
  const std::string top = fast.Path("chain");
  ASSERT_TRUE(test::MakeChain(top, "d", kDepth, /*everyLevel=*/false));
  struct Remove {
    std::string top;
    ~Remove() { EXPECT_TRUE(test::RemoveChain(top, "d")); }
  } remove{top};

  // Reading ahead too: its walks up a node's ancestors stay short however
  // deep the tree (a walk the depth of the chain would take minutes here).
  for (const int threads : {1, 4}) {
    EXPECT_EQ(RunLines(top, 0, threads),
              (std::vector<std::string>{DirLine(1, 1, top + "/"), kSeparatorText, SummaryText(1, 1)}))
        << "threads " << threads;
  }
  // Own-files lines for depths 0 to 2, then the subtree line of depth 3
  // holding the rest of the chain.
  std::vector<std::string> lines = RunLines(top, 3);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], kSeparatorText);
  EXPECT_EQ(lines[5], SummaryText(1, 1));
  lines.resize(4);
  EXPECT_EQ(test::Sorted(lines), test::Sorted({DirLine(0, 0, top + "/"), DirLine(0, 0, top + "/d/"),
                                               DirLine(0, 0, top + "/d/d/"), DirLine(1, 1, top + "/d/d/d/")}));
}

// Takes every descriptor from 3 up to 7, then limits the process to
// `limit` descriptors: limit 10 leaves two free.
bool CrowdDescriptors(rlim_t limit) {
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0) return false;
  for (int fd = 3; fd <= 7; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && dup2(null, fd) != fd) return false;
  }
  if (null > 7) close(null);
  rlimit low{};
  getrlimit(RLIMIT_NOFILE, &low);
  low.rlim_cur = limit;
  return setrlimit(RLIMIT_NOFILE, &low) == 0;
}

TEST_F(ScanStressTest, TwoFreeDescriptorsLoseNoFile) {
  tree_.MakeDir("t");
  const std::string top = P("t/deep");
  ASSERT_TRUE(test::MakeChain(top, "d", 300));
  tree_.MakeFile("t/deep/side/a", 10);
  tree_.MakeFile("t/deep/d/d/side/b", 20);
  const std::vector<std::string> unlimited = RunLines(top, 5);
  ASSERT_EQ(unlimited.back(), SummaryText(301 + 30, 303));

  for (const int threads : {1, 4})
  for (const int32_t levels : {0, 5, 400}) {
    SCOPED_TRACE("levels " + std::to_string(levels) + ", threads " + std::to_string(threads));
    const std::vector<std::string> expected = RunLines(top, levels);
    const test::ChildResult child = InChild([&](std::string& out) {
      RunLines(top, levels, threads);  // the checker's types first, as below
      if (!CrowdDescriptors(10)) return 77;
      try {
        out = test::JoinLines(RunLines(top, levels, threads));
      } catch (const std::exception& e) {
        out = e.what();
        return 1;
      }
      return 0;
    });
    ASSERT_NE(child.code, 77);
    ASSERT_EQ(child.code, 0) << child.output;
    EXPECT_EQ(test::SplitLines(child.output), expected);
  }
}

TEST_F(ScanStressTest, TooFewDescriptorsToGoOnIsAnErrorNotAShortTotal) {
  tree_.MakeFile("t/a/f", 1);
  tree_.MakeFile("t/a/b/g", 2);
  const std::string top = P("t");
  for (const rlim_t limit : {8, 9}) {  // none free; one free
    SCOPED_TRACE("limit " + std::to_string(limit));
    const test::ChildResult child = InChild([&](std::string& out) {
      // A first run and failure with descriptors to spare: the undefined-
      // behaviour checker needs a pipe to check a type it has not met yet,
      // which it cannot have once none is free.
      RunLines(top, 1);
      try {
        throw Exception("warm-up");
      } catch (const Exception& e) {
        out = e.Message();
      }
      if (!CrowdDescriptors(limit)) return 77;
      try {
        RunLines(top, 1);
      } catch (const Exception& e) {
        out = e.Message();
        return 1;
      }
      return 0;
    });
    ASSERT_NE(child.code, 77);
    EXPECT_EQ(child.code, 1);
    EXPECT_EQ(child.output.rfind("Too few file descriptors to go on: cannot open " + top + "/", 0), 0u)
        << child.output;
    EXPECT_NE(child.output.find("Too many open files"), std::string::npos);
  }
}

// A reserve of descriptors for the rest of the process (a window's
// toolkit): the run never takes those, at any thread count; with too few
// beyond them it stops with its error.
int g_reserve_full = 0;
int g_reserve_checks = 0;
void CheckTheReserveIsFree() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  ++g_reserve_checks;
  const int fd = fcntl(0, F_DUPFD_CLOEXEC, static_cast<int>(limit.rlim_cur) - 3);
  if (fd < 0) ++g_reserve_full;
  else close(fd);
}

TEST_F(ScanStressTest, DescriptorReserveIsLeftFree) {
  const std::string top = P("t");
  for (int i = 0; i < 40; ++i) tree_.MakeFile("t/d" + std::to_string(i % 8) + "/e" + std::to_string(i) + "/f", i);
  const std::vector<std::string> expected = RunLines(top, 2);
  const auto run = [&](rlim_t limit, int threads, std::string& out) {
    RunLines(top, 2, threads);  // the checkers' first needs, as above
    if (!CrowdDescriptors(limit)) return 77;
    g_reserve_full = g_reserve_checks = 0;
    SetMessageHandler(&CheckTheReserveIsFree);
    try {
      TDirectorySizing sizing;
      sizing.SetThreads(threads);
      sizing.SetDescriptorReserve(3);
      sizing.SetDirectory(top);
      sizing.SetLevelsToShow(2);
      sizing.SetStartSizing(true);
      out = Lines(sizing) == expected ? "same" : "different";
    } catch (const Exception& e) {
      out = e.Message();
    }
    SetMessageHandler(nullptr);
    if (g_reserve_checks == 0) out += ", not checked";
    if (g_reserve_full > 0) out += ", reserve taken";
    return 0;
  };
  for (const int threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    // Limit 13: five free, two beyond the reserve; 12: one beyond it.
    const test::ChildResult enough = InChild([&](std::string& out) { return run(13, threads, out); });
    ASSERT_EQ(enough.code, 0);
    EXPECT_EQ(enough.output, "same");
    const test::ChildResult few = InChild([&](std::string& out) { return run(12, threads, out); });
    ASSERT_EQ(few.code, 0);
    EXPECT_EQ(few.output.rfind("Too few file descriptors to go on: cannot open " + top + "/", 0), 0u) << few.output;
    EXPECT_EQ(few.output.find("reserve taken"), std::string::npos) << few.output;
  }
}

// An entry listed as a file that is a directory by the time it is looked
// at is no file; and one listed that way is entered as the directory it is.
TEST_F(ScanStressTest, AfterAStatTheStatsKindIsTheOneUsed) {
  tree_.MakeFile("s/x", 5);
  tree_.MakeFile("s/y", 7);
  TDirListing listing;
  ASSERT_TRUE(listing.Open(AT_FDCWD, P("s").c_str(), false));
  // The tree changes between the read of the names and their stats.
  ASSERT_EQ(unlink(P("s/x").c_str()), 0);
  ASSERT_EQ(mkdir(P("s/x").c_str(), 0755), 0);

  TSearchRec rec;
  std::vector<std::string> files;
  for (int found = FindFirst(listing, "*.*", 0, rec); found == 0; found = FindNext(rec)) {
    files.push_back(rec.Name);
    EXPECT_EQ(rec.Attr & faDirectory, 0);
  }
  EXPECT_EQ(files, std::vector<std::string>{"y"});
  std::vector<std::string> dirs;
  for (int found = FindFirst(listing, "*.*", faDirectory, rec, false); found == 0; found = FindNext(rec)) {
    if (rec.Attr & faDirectory) dirs.push_back(rec.Name);
  }
  EXPECT_EQ(dirs, std::vector<std::string>{"x"});
}

// No count passes the largest value: it stops there and the run says so.
TEST_F(ScanStressTest, CountsStopAtTheLargestValue) {
  tree_.MakeFile("c/f", 100);
  tree_.MakeFile("c/g", 100);
  TDirectorySizing sizing;
  sizing.SetTotDirSizes(kLargest - 150);
  sizing.SetTotDirFiles(kLargest - 1);
  SubTotalSize = kLargest - 50;
  SubTotalFiles = 0;
  sizing.SizeDirectory(P("c"), 1);  // a count of 1 never resets the subtotals
  EXPECT_EQ(sizing.TotDirSizes(), kLargest);
  EXPECT_EQ(sizing.TotDirFiles(), kLargest);
  EXPECT_EQ(SubTotalSize, kLargest);
  EXPECT_EQ(SubTotalFiles, 2);
  EXPECT_TRUE(sizing.Skipped().saturated);
  EXPECT_FALSE(sizing.Skipped().Complete());

  // A new run starts its tally afresh.
  sizing.SetDirectory(P("c"));
  sizing.SetStartSizing(true);
  EXPECT_TRUE(sizing.Skipped().Complete());
  EXPECT_EQ(sizing.TotDirSizes(), 200);
}

// The same where the subdirectories are read ahead, their files counted
// by the thread that read them.
TEST_F(ScanStressTest, CountsStopAtTheLargestValueWhereverTheDirectoriesAreRead) {
  tree_.MakeFile("c/a/f", 100);
  tree_.MakeFile("c/a/g", 100);
  tree_.MakeFile("c/b/h", 1);
  for (const int threads : {1, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    TDirectorySizing sizing;
    sizing.SetThreads(threads);
    sizing.SetTotDirSizes(kLargest - 150);
    sizing.SetTotDirFiles(kLargest - 2);
    SubTotalSize = SubTotalFiles = 0;
    g_held = 0;
    SetMessageHandler(&HoldTheScanOnce);
    sizing.SizeDirectory(P("c"), 1);
    SetMessageHandler(nullptr);
    EXPECT_EQ(sizing.TotDirSizes(), kLargest);
    EXPECT_EQ(sizing.TotDirFiles(), kLargest);
    EXPECT_EQ(SubTotalSize, 201);
    EXPECT_EQ(SubTotalFiles, 3);
    EXPECT_TRUE(sizing.Skipped().saturated);
  }
}

// Bytes past the largest count in one directory leave its files counted
// one by one, whichever thread read it: a sum that passed the largest
// count once stopped the count of files at it too.
TEST(ScanSaturationTest, BytesPastTheLargestCountLeaveTheFilesCounted) {
  if (access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no /dev/shm";
  test::TempTree tree("/dev/shm");  // a tmpfs takes sparse files of 2^62 bytes
  try {
    for (const char* name : {"c/a/f", "c/a/g", "c/a/h"}) tree.MakeFile(name, int64_t{1} << 62);
  } catch (const std::runtime_error& e) {
    GTEST_SKIP() << e.what();
  }
  tree.MakeFile("c/b/x", 1);
  for (const int threads : {1, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    TDirectorySizing sizing;
    sizing.SetThreads(threads);
    sizing.SetDirectory(tree.Path("c"));
    sizing.SetLevelsToShow(1);
    g_held = 0;
    SetMessageHandler(&HoldTheScanOnce);
    sizing.SetStartSizing(true);
    SetMessageHandler(nullptr);
    EXPECT_EQ(sizing.TotDirSizes(), kLargest);
    EXPECT_EQ(sizing.TotDirFiles(), 4);
    EXPECT_TRUE(sizing.Skipped().saturated);
    const std::vector<std::string> lines = test::ListLines(sizing.ResultList());
    EXPECT_NE(std::find(lines.begin(), lines.end(), DirectoryLine(kLargest, 3, tree.Path("c/a/"))), lines.end());
  }
}

std::string Describe(const TSkipped& s) {
  static const char* const kKinds[] = {"dir", "entry", "loop", "virtual"};
  return std::string(kKinds[static_cast<int>(s.kind)]) + " " + s.path + " " + std::to_string(s.error);
}

// What could not be read is counted, listed (the first few) and reported
// as it is met; the lines stay as they are.
TEST_F(ScanStressTest, UnreadableDirectoriesAndEntriesAreTallied) {
  ASSERT_EQ(chmod(tree_.Root().c_str(), 0755), 0);
  tree_.MakeFile("u/ok/f", 5);
  tree_.MakeFile("u/locked/secret", 100);
  tree_.MakeFile("u/names/a", 1);  // readable names, no stat of them
  tree_.MakeFile("u/names/b", 1);
  for (int i = 0; i < 12; ++i) tree_.MakeDir("u/many/m" + std::to_string(i));
  ASSERT_EQ(chmod(P("u/locked").c_str(), 0000), 0);
  ASSERT_EQ(chmod(P("u/names").c_str(), 0444), 0);
  for (int i = 0; i < 12; ++i) ASSERT_EQ(chmod(P("u/many/m" + std::to_string(i)).c_str(), 0000), 0);
  const std::string top = P("u");

  const test::ChildResult child = InChild([&](std::string& out) {
    if (!test::GiveUpRoot()) return 77;
    TDirectorySizing sizing;
    std::vector<std::string> reported;
    sizing.OnSkip = [&reported](const TSkipped& s) { reported.push_back(Describe(s)); };
    sizing.SetDirectory(top);
    sizing.SetLevelsToShow(1);
    sizing.SetStartSizing(true);
    const TSkipTally& tally = sizing.Skipped();
    std::vector<std::string> listed;
    for (const TSkipped& s : tally.first) listed.push_back(Describe(s));
    out = test::JoinLines({std::to_string(tally.unreadableDirectories), std::to_string(tally.unreadableEntries),
                           std::to_string(tally.first.size()), tally.Complete() ? "complete" : "partial",
                           std::to_string(reported.size()), SummaryText(sizing.TotDirSizes(), sizing.TotDirFiles())});
    out += test::JoinLines(reported);
    return 0;
  });
  ASSERT_NE(child.code, 77) << "cannot give up root";
  ASSERT_EQ(child.code, 0);
  const std::vector<std::string> got = test::SplitLines(child.output);
  ASSERT_GE(got.size(), 6u);
  EXPECT_EQ(got[0], "13");  // locked and the twelve
  EXPECT_EQ(got[1], "2");   // a and b
  EXPECT_EQ(got[2], std::to_string(TSkipTally::kListed));
  EXPECT_EQ(got[3], "partial");
  EXPECT_EQ(got[4], "15");
  EXPECT_EQ(got[5], SummaryText(5, 1));
  const std::vector<std::string> reported(got.begin() + 6, got.end());
  const auto has = [&reported](const std::string& line) {
    return std::find(reported.begin(), reported.end(), line) != reported.end();
  };
  EXPECT_TRUE(has("dir " + top + "/locked/ " + std::to_string(EACCES)));
  EXPECT_TRUE(has("entry " + top + "/names/a " + std::to_string(EACCES)));
  EXPECT_TRUE(has("dir " + top + "/many/m11/ " + std::to_string(EACCES)));
}

}  // namespace
}  // namespace foldwise

// ---------------------------------------------------------------------------
// Reading ahead on worker threads gives what the plain read gives.

namespace foldwise {
namespace {

struct Outcome {
  std::vector<std::string> lines;
  int64_t bytes = 0, files = 0;
  std::string summary;
  std::string tally;
};

Outcome Size(const std::string& top, int32_t levels, int threads, TSortField field = sfDirSize,
             bool ascending = true, const std::string& specs = "*.*", TFileType types = TFileType{ftNormal}) {
  TDirectorySizing sizing;
  sizing.SetThreads(threads);
  sizing.SetDirectory(top);
  sizing.SetLevelsToShow(levels);
  sizing.SetSortField(field);
  sizing.SetSortAscending(ascending);
  sizing.SetFileSpecs(specs);
  sizing.SetFileType(types);
  std::vector<std::string> skipped;
  sizing.OnSkip = [&skipped](const TSkipped& s) { skipped.push_back(s.path + " " + std::to_string(s.error)); };
  sizing.SetStartSizing(true);
  Outcome out{Lines(sizing), sizing.TotDirSizes(), sizing.TotDirFiles(), sizing.ResultString(), {}};
  for (const std::string& s : skipped) out.tally += s + "\n";
  return out;
}

void ExpectSame(const Outcome& a, const Outcome& b) {
  EXPECT_EQ(a.lines, b.lines);
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_EQ(a.files, b.files);
  EXPECT_EQ(a.summary, b.summary);
  EXPECT_EQ(a.tally, b.tally);
}

// A tree of `dirs` directories with files of varied sizes, some hidden, some
// links, a few empty directories; the same every time.
void MakeWideTree(TempTree& tree, const std::string& top, int dirs) {
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  std::vector<std::string> made = {top};
  tree.MakeDir(top);
  for (int i = 1; i < dirs; ++i) {
    const std::string parent = made[next() % made.size()];
    const std::string dir = parent + "/d" + std::to_string(i) + (next() % 7 == 0 ? ".x" : "");
    tree.MakeDir(dir);
    made.push_back(dir);
    for (uint32_t f = next() % 6; f > 0; --f)
      tree.MakeFile(dir + "/f" + std::to_string(f) + (f % 3 == 0 ? ".txt" : ".dat"), next() % 100000);
    if (next() % 11 == 0) tree.MakeFile(dir + "/.hidden", 7);
    if (next() % 13 == 0) tree.MakeLink(dir + "/link", "..");
  }
}

class ReadAheadTest : public ScanStressTest {};

TEST_F(ReadAheadTest, EveryFixtureTreeGivesTheSameResultsBothWays) {
  foldwise::test::MakeDataTree(tree_);
  MakeWideTree(tree_, "wide", 600);
  ASSERT_TRUE(test::MakeChain(P("chain"), "d", 300));
  tree_.MakeFile("odd/with space/a b.txt", 3);
  tree_.MakeFile("odd/caf\xc3\xa9/\xff\xfe.bin", 4);
  tree_.MakeFile("odd/new\nline/f", 5);
  // Deeper than the levels that keep their descriptor, with two leaves
  // read ahead at every level (a leaf comes without its descriptor).
  std::string comb = "comb";
  for (int level = 0; level < 50; ++level) {
    tree_.MakeFile(comb + "/a/f", level);
    tree_.MakeFile(comb + "/b/g", 1);
    comb += "/d";
  }
  // Directories big enough for their stats to be shared out among the
  // workers: the top one, which the scan reads itself, and those below it,
  // which workers read.
  for (int i = 0; i < 1000; ++i) tree_.MakeFile("big/f" + std::to_string(i) + (i % 3 ? ".dat" : ".txt"), i * 37);
  for (int d = 0; d < 6; ++d) {
    for (int i = 0; i < 300; ++i)
      tree_.MakeFile("big/s" + std::to_string(d) + "/g" + std::to_string(i) + (i % 5 ? "" : ".txt"), i);
  }
  tree_.MakeFile("big/.hidden", 9);
  tree_.MakeLink("big/link", "s0");
  struct Case {
    std::string top;
    int32_t levels;
    TSortField field;
    bool ascending;
    std::string specs;
    TFileType types;
  };
  const std::vector<Case> cases = {
      {P("Data"), 0, sfDirSize, true, "*.*", {ftNormal}},
      {P("Data"), 2, sfDirName, false, "*.txt;*.jpg", {ftNormal}},
      {P("wide"), 1, sfDirSize, true, "*.*", {ftNormal}},
      {P("wide"), 3, sfDirFile, false, "*.dat", {ftNormal}},
      {P("wide"), 10, sfDirName, true, "*.*", {ftNormal, ftHidden}},
      {P("wide"), -1, sfDirSize, true, "f?.*;*", {ftNormal}},
      {P("chain"), 400, sfDirSize, false, "*.*", {ftNormal}},
      {P("comb"), 60, sfDirName, true, "*.*", {ftNormal}},
      {P("odd"), 5, sfDirName, true, "*", {ftNormal}},
      {P("big"), 1, sfDirSize, true, "*.*", {ftNormal}},
      {P("big"), 2, sfDirFile, false, "*.txt;g1*", {ftNormal, ftHidden}},
      {P("no-such-dir"), 1, sfDirSize, true, "*.*", {ftNormal}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top + " levels " + std::to_string(c.levels) + " specs " + c.specs);
    const Outcome plain = Size(c.top, c.levels, 1, c.field, c.ascending, c.specs, c.types);
    for (const int threads : {2, 4, 8}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      ExpectSame(Size(c.top, c.levels, threads, c.field, c.ascending, c.specs, c.types), plain);
    }
  }
}

// The list's sort made step by step through Compare and Exchange, as a
// descendant of the list always has it: the order a run's lines must end
// in, from the lines in the scan's order.
struct StepwiseSort : TSortableList {
  StepwiseSort() : TSortableList(false) {}
};

// Changes the separator at the first message call after the scan's first
// lines, and notes how many entries there were then.
const TDirectorySizing* g_switching = nullptr;
size_t g_switched_at = 0;
void SwitchSeparatorMidway() {
  if (g_switched_at == 0 && !g_switching->Entries().empty()) {
    g_switched_at = g_switching->Entries().size();
    SetThousandSeparator('.');
  }
}

TEST_F(ReadAheadTest, LinesAndTheirOrderAreThoseOfTheScanSortedStepByStep) {
  MakeWideTree(tree_, "w", 3000);
  // Counts wider than their column, two of them equal.
  for (const char* big : {"w/big/f", "w/big/g/f", "w/big2/f"}) tree_.MakeFile(big, 50'000'000'000);
  const std::string top = P("w");
  // Each entry's line, in the scan's order; checks that the lines stand in
  // the list as the stepwise sort puts them.
  const auto run = [&](TSortField field, bool ascending, int threads, bool watched, bool switched) {
    SetThousandSeparator(',');
    TDirectorySizing sizing;
    g_switching = &sizing;
    g_switched_at = 0;
    if (switched) SetMessageHandler(&SwitchSeparatorMidway);
    sizing.SetThreads(threads);
    sizing.SetDirectory(top);
    sizing.SetLevelsToShow(12);
    sizing.SetSortField(field);
    sizing.SetSortAscending(ascending);
    // A list with a handler gets each line as the scan reaches it.
    if (watched) sizing.ResultList().OnChange = [](TStringList&) {};
    sizing.SetStartSizing(true);
    SetMessageHandler(nullptr);
    SetThousandSeparator(',');

    const TStringList& list = sizing.ResultList();
    std::map<const TObject*, std::string> lineOf;
    for (int i = 0; i < list.Count(); ++i) lineOf[list.Objects(i)] = list.StringAt(i);
    std::vector<std::string> scanned;
    StepwiseSort expected;
    for (const TResultEntry& entry : sizing.Entries()) {
      scanned.push_back(lineOf[&entry]);
      expected.AddObject(scanned.back(), const_cast<TResultEntry*>(&entry));
    }
    EXPECT_GT(scanned.size(), 2000u);
    expected.SetSortKey(SortKeyOf(field));
    expected.SetAscending(ascending);
    expected.Sort();
    EXPECT_EQ(list.Count(), expected.Count() + 2);
    for (int i = 0; i < expected.Count() && i < list.Count(); ++i) {
      if (list.StringAt(i) != expected.StringAt(i) || list.Objects(i) != expected.Objects(i)) {
        ADD_FAILURE() << "line " << i << " differs: " << list.StringAt(i);
        break;
      }
    }
    return scanned;
  };
  for (const TSortField field : {sfDirSize, sfDirFile, sfDirName}) {
    for (const bool ascending : {false, true}) {
      for (const int threads : {1, 8}) {
        SCOPED_TRACE("field " + std::to_string(SortKeyOf(field)) + (ascending ? " ascending" : " descending") +
                     ", threads " + std::to_string(threads));
        const std::vector<std::string> scanned = run(field, ascending, threads, false, false);
        EXPECT_EQ(scanned, run(field, ascending, threads, true, false));
        if (field == sfDirFile) continue;
        // A handler changes the separator in the middle of the run: the
        // lines the scan reached before have the old one, the others the
        // new one. (Message calls come at most every few milliseconds: a
        // run that ends first is made again.)
        std::vector<std::string> switched;
        for (int attempt = 0; attempt < 5 && (g_switched_at == 0 || g_switched_at >= switched.size()); ++attempt)
          switched = run(field, ascending, threads, false, true);
        ASSERT_GT(g_switched_at, 0u);
        ASSERT_LT(g_switched_at, switched.size());
        for (size_t i = 0; i < switched.size(); ++i) {
          const std::string old = scanned[i];
          std::string shown = old;
          // The counts stand before the path, which keeps its own dots.
          if (i >= g_switched_at)
            std::replace(shown.begin(), shown.begin() + static_cast<ptrdiff_t>(old.find(kFilesDash)), ',', '.');
          ASSERT_EQ(switched[i], shown) << "line " << i << " of the scan, switched after " << g_switched_at;
        }
      }
    }
  }
}

TEST_F(ReadAheadTest, UnreadablePartsAreTalliedTheSameBothWays) {
  ASSERT_EQ(chmod(tree_.Root().c_str(), 0755), 0);
  MakeWideTree(tree_, "u", 200);
  tree_.MakeFile("u/locked/f", 1);
  tree_.MakeFile("u/names/a", 1);
  ASSERT_EQ(chmod(P("u/locked").c_str(), 0000), 0);
  ASSERT_EQ(chmod(P("u/names").c_str(), 0444), 0);
  const std::string top = P("u");
  const test::ChildResult child = InChild([&](std::string& out) {
    if (!test::GiveUpRoot()) return 77;
    const Outcome plain = Size(top, 2, 1);
    const Outcome ahead = Size(top, 2, 4);
    out = plain.lines == ahead.lines && plain.tally == ahead.tally && !plain.tally.empty() ? "same" : "different";
    return 0;
  });
  ASSERT_NE(child.code, 77);
  ASSERT_EQ(child.code, 0);
  EXPECT_EQ(child.output, "same");
}

// The entries of a /proc/self directory: the process's threads or its
// open descriptors.
int CountEntries(const char* path) {
  int count = 0;
  if (DIR* d = opendir(path)) {
    while (const dirent* e = readdir(d)) count += e->d_name[0] != '.';
    closedir(d);
  }
  return count;
}

int Threads() { return CountEntries("/proc/self/task"); }

// The threads once those that are ending are gone: a joined thread can
// still be listed for a moment.
int SettledThreads() {
  int last = Threads();
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int now = Threads();
    if (now == last && i >= 5) break;
    last = now;
  }
  return last;
}

// The threads once no more are left than `before`, looked at until then
// (for a minute at the most): a joined thread can still be listed for a
// moment, longer on a busy machine, and one listed at the count before may
// have gone since. More than `before` at the end are threads left behind.
int ThreadsDownTo(int before) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int now = Threads();
  while (now > before && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    now = Threads();
  }
  return now;
}

// Less the one the count itself has open.
int OpenDescriptors() { return CountEntries("/proc/self/fd") - 1; }

// Message processing runs at most every few milliseconds: the second call
// comes part way through a run of some milliseconds.
int g_calls = 0;
void InterruptAtTheSecondCall() {
  if (++g_calls == 2) InterruptSizing();
}

TEST_F(ReadAheadTest, InterruptedRunStopsItsWorkers) {
  MakeWideTree(tree_, "w", 2000);
  // A first threaded run, so that a checker's own helper thread, which
  // starts with the first thread made, is there before the count.
  Size(P("w"), 0, 4);
  const int threadsBefore = SettledThreads();
  const int descriptorsBefore = OpenDescriptors();
  g_calls = 0;
  SetMessageHandler(&InterruptAtTheSecondCall);
  TDirectorySizing sizing;
  sizing.SetThreads(4);
  sizing.SetDirectory(P("w"));
  sizing.SetLevelsToShow(2);
  bool interrupted = false;
  for (int attempt = 0; attempt < 20 && !interrupted; ++attempt) {
    g_calls = 0;
    sizing.SetStartSizing(true);
    interrupted = sizing.ResultString() == kInterruptedText;
  }
  SetMessageHandler(nullptr);
  ASSERT_TRUE(interrupted) << "every run ended before the second message call";
  EXPECT_EQ(sizing.ResultList().Count(), 0);
  EXPECT_FALSE(StopSizing);
  EXPECT_LE(ThreadsDownTo(threadsBefore), threadsBefore);
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

// The read-ahead's timings forced for a scope, the defaults again after it
// (also when a check throws).
struct ForcedTimings {
  ForcedTimings(std::chrono::microseconds patience, std::chrono::microseconds slowRead) {
    SetReadAheadTimings(patience, slowRead);
  }
  ~ForcedTimings() { SetReadAheadTimings(std::chrono::microseconds(2), std::chrono::microseconds(200)); }
  ForcedTimings(const ForcedTimings&) = delete;
  ForcedTimings& operator=(const ForcedTimings&) = delete;
};

// Timings that the machine's speed decides, forced either way: a scan that
// sleeps at once on every directory being read waits for each worker's
// wake-up; reads all taken for disk reads bring in the workers for the
// disk, one directory at a time.
TEST_F(ReadAheadTest, ForcedTimingsGiveTheSameResults) {
  MakeWideTree(tree_, "h", 1500);
  const Outcome plain = Size(P("h"), 3, 1);
  Size(P("h"), 0, 8);  // see InterruptedRunStopsItsWorkers
  const int threadsBefore = SettledThreads();
  const int descriptorsBefore = OpenDescriptors();
  using std::chrono::microseconds;
  struct Case {
    const char* what;
    microseconds patience, slowRead;
  };
  for (const Case& c : {Case{"scan sleeps at once", microseconds(0), microseconds(200)},
                        Case{"every read slow", microseconds(2), microseconds(0)}}) {
    SCOPED_TRACE(c.what);
    std::vector<Outcome> ahead;
    {
      ForcedTimings forced(c.patience, c.slowRead);
      for (int run = 0; run < 5; ++run) ahead.push_back(Size(P("h"), 3, 8));
    }
    for (const Outcome& out : ahead) ExpectSame(out, plain);
    EXPECT_LE(ThreadsDownTo(threadsBefore), threadsBefore);
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
  }
}

// Reads that take long but wait for nothing (from the cache, on busy
// processors), and reads all taken for ones that waited for the disk (which
// bring in its workers), give the results of a plain run and leave no thread
// behind. How many threads come is the machine's business, so it is not
// looked at here.
TEST_F(ReadAheadTest, ReadsTakenForDiskWaitsOrNotGiveTheSameResults) {
  MakeWideTree(tree_, "k", 1500);
  const Outcome plain = Size(P("k"), 3, 1);
  Size(P("k"), 0, 8);  // see InterruptedRunStopsItsWorkers
  const int threadsBefore = SettledThreads();
  using std::chrono::microseconds;
  struct Case {
    const char* what;
    microseconds slowRead;  // reads at least this long are looked at
  };
  for (const Case& c : {Case{"every read long", microseconds(1)}, Case{"every read slow", microseconds(0)}}) {
    SCOPED_TRACE(c.what);
    Outcome ahead;
    {
      ForcedTimings forced(microseconds(2), c.slowRead);
      ahead = Size(P("k"), 3, 8);
    }
    ExpectSame(ahead, plain);
    EXPECT_LE(ThreadsDownTo(threadsBefore), threadsBefore);
  }
}

// The workers for the disk started before a run, and a handler that holds
// the scan at its first message call until more have started (a minute at
// the most), so that the workers have read enough to bring them in however
// loaded the machine.
uint64_t g_disk_workers_before = 0;
void HoldTheScanUntilDiskWorkers() {
  if (g_held++ != 0) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (DiskWorkersStarted() == g_disk_workers_before && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Workers for the disk, counted as they start: reads all taken for ones
// that waited for the disk bring them in, and reads that can never count as
// such (each would have to take an hour) never do. Whether a read from the
// cache slept in the kernel is the machine's business, so that case is only
// looked at for its results above.
TEST_F(ReadAheadTest, OnlyReadsThatWaitForTheDiskBringInItsWorkers) {
  MakeWideTree(tree_, "q", 600);
  const Outcome plain = Size(P("q"), 3, 1);
  using std::chrono::microseconds;
  {
    ForcedTimings everyReadSlow(microseconds(2), microseconds(0));
    g_held = 0;
    g_disk_workers_before = DiskWorkersStarted();
    SetMessageHandler(&HoldTheScanUntilDiskWorkers);
    const Outcome ahead = Size(P("q"), 3, 8);
    SetMessageHandler(nullptr);
    EXPECT_GT(DiskWorkersStarted(), g_disk_workers_before);
    ExpectSame(ahead, plain);
  }
  {
    ForcedTimings never(microseconds(2), std::chrono::hours(1));
    const uint64_t before = DiskWorkersStarted();
    g_held = 0;
    SetMessageHandler(&HoldTheScanOnce);  // the workers read while the scan waits
    const Outcome ahead = Size(P("q"), 3, 8);
    SetMessageHandler(nullptr);
    EXPECT_EQ(DiskWorkersStarted(), before);
    ExpectSame(ahead, plain);
  }
}

// The scan held up at its first message call while the workers fill the
// read-ahead's budget, then taking the rest as the workers refill it.
TEST_F(ReadAheadTest, FullBudgetIsRefilledAndGivesTheSameResults) {
  MakeWideTree(tree_, "b", 1500);
  const Outcome plain = Size(P("b"), 3, 1);
  g_held = 0;
  SetMessageHandler(&HoldTheScanOnce);
  const Outcome ahead = Size(P("b"), 3, 8);
  SetMessageHandler(nullptr);
  EXPECT_GT(g_held, 0);  // the scan was held while the budget filled
  ExpectSame(ahead, plain);
}

// A tree that changes while it is read: no crash, no hang, no descriptor
// left open; every run ends with its separator and summary.
TEST_F(ReadAheadTest, TreeChangingWhileReadIsSizedWithoutHarm) {
  MakeWideTree(tree_, "c", 300);
  const std::string top = P("c");
  const int descriptorsBefore = OpenDescriptors();
  std::atomic<bool> done{false};
  std::thread mutator([&] {
    uint32_t seed = 7;
    for (int i = 0; !done; ++i) {
      seed = seed * 1103515245u + 12345u;
      const std::string a = top + "/m" + std::to_string(seed % 50);
      const std::string b = top + "/n" + std::to_string(seed % 50);
      switch (seed % 4) {
        case 0: mkdir(a.c_str(), 0755); break;
        case 1: rename(a.c_str(), b.c_str()); break;
        case 2: rmdir(b.c_str()); break;
        default: {
          const int fd = open((a + "/f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
          if (fd >= 0) close(fd);
          unlink((b + "/f").c_str());
        }
      }
    }
  });
  for (int run = 0; run < 30; ++run) {
    TDirectorySizing sizing;
    sizing.SetThreads(1 + run % 4);
    sizing.SetDirectory(top);
    sizing.SetLevelsToShow(run % 5);
    sizing.SetStartSizing(true);
    const std::vector<std::string> lines = Lines(sizing);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], kSeparatorText);
  }
  done = true;
  mutator.join();
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

// ---------------------------------------------------------------------------
// Under limits of threads and descriptors: the same results as the plain
// read, or a clear error, never an abort.

// Every read taken for one that waited for the disk: the workers for the
// disk are wanted too.
struct EveryReadSlow : ForcedTimings {
  EveryReadSlow() : ForcedTimings(std::chrono::microseconds(2), std::chrono::microseconds(0)) {}
};

// The inode number the listing of `dir` gives the entry `name`; 0 if none.
ino_t EntryInode(const std::string& dir, const std::string& name) {
  TDirListing listing;
  if (!listing.Open(AT_FDCWD, dir.c_str(), false)) return 0;
  for (size_t i = 0; i < listing.Count(); ++i) {
    if (listing.Name(i) == name) return listing.Inode(i);
  }
  return 0;
}

// A subdirectory opened without a stat of its own has the identity its stat
// would give; a mount point, a bind mount of the same file system among
// them, keeps its own.
TEST_F(ScanStressTest, SubdirectoriesOpenedWithoutAStatKeepTheirIdentity) {
  tree_.MakeDir("d/plain");
  tree_.MakeDir("d/tmp");
  tree_.MakeDir("d/bound");
  tree_.MakeDir("d/src/inner");
  const std::string d = P("d");
  // As on the file systems it is used on, whatever this one is.
  const TFileSystemTraits kPlain{true, false};
  const test::ChildResult child = InChild([&](std::string& out) {
    if (unshare(CLONE_NEWNS) != 0) return 77;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (mount("tmpfs", (d + "/tmp").c_str(), "tmpfs", 0, nullptr) != 0) return 77;
    if (mount((d + "/src").c_str(), (d + "/bound").c_str(), nullptr, MS_BIND, nullptr) != 0) return 77;
    struct stat parent {};
    const int fd = open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &parent) != 0) return 1;
    for (const char* name : {"plain", "tmp", "bound"}) {
      struct stat real {};
      if (stat((d + "/" + name).c_str(), &real) != 0) return 2;
      const TDirRead read = OpenSubdirectory(fd, name, parent.st_dev, EntryInode(d, name), kPlain);
      out += std::string(name) + (read.listing != nullptr ? " read" : " unread") +
             (read.st.st_dev == real.st_dev ? " device" : " other device") +
             (read.st.st_ino == real.st_ino ? " inode" : " other inode") + "\n";
    }
    const TDirRead missing = OpenSubdirectory(fd, "missing", parent.st_dev, 12345, kPlain);
    out += missing.listing == nullptr && missing.error == ENOENT ? "missing: ENOENT\n" : "missing: other\n";
    close(fd);
    return 0;
  });
  if (child.code == 77) GTEST_SKIP() << "cannot make a mount namespace here";
  ASSERT_EQ(child.code, 0);
  EXPECT_EQ(child.output,
            "plain read device inode\n"
            "tmp read device inode\n"
            "bound read device inode\n"
            "missing: ENOENT\n");
  // The file systems it is used on; a kernel file system is not one.
  const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(proc, 0);
  EXPECT_FALSE(FileSystemTraits(proc).devicePerMount);
  EXPECT_FALSE(FileSystemTraits(proc).readsFill);
  close(proc);
}

TEST_F(ReadAheadTest, ThreadsThatCannotStartAreDoneWithout) {
  MakeWideTree(tree_, "t", 1200);
  const Outcome plain = Size(P("t"), 3, 1);
  Size(P("t"), 0, 8);  // see InterruptedRunStopsItsWorkers
  const int threadsBefore = SettledThreads();
  const int descriptorsBefore = OpenDescriptors();
  {
    EveryReadSlow slow;
    // None, one, some of the workers, all of them but none for the disk,
    // and some of those for the disk.
    for (const int allowed : {0, 1, 3, 7, 12}) {
      SCOPED_TRACE("threads allowed " + std::to_string(allowed));
      SetWorkerStartsAllowed(allowed);
      const Outcome ahead = Size(P("t"), 3, 8);
      SetWorkerStartsAllowed(-1);
      ExpectSame(ahead, plain);
      EXPECT_LE(ThreadsDownTo(threadsBefore), threadsBefore);
      EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
    }
  }
  // And under the system's own limit, as a user other than root (the limit
  // binds only those): a few threads, or none at all.
  ASSERT_EQ(chmod(tree_.Root().c_str(), 0755), 0);
  for (const rlim_t limit : {1, 4}) {
    SCOPED_TRACE("process limit " + std::to_string(limit));
    const test::ChildResult child = InChild([&](std::string& out) {
      if (!test::GiveUpRoot()) return 77;
      const rlimit low{limit, limit};
      if (setrlimit(RLIMIT_NPROC, &low) != 0) return 77;
      EveryReadSlow slow;
      try {
        const Outcome ahead = Size(P("t"), 3, 16);
        out = ahead.lines == plain.lines && ahead.tally == plain.tally ? "same" : "different";
      } catch (const std::exception& e) {
        out = e.what();
      }
      return 0;
    });
    ASSERT_NE(child.code, 77);
    ASSERT_EQ(child.code, 0);
    EXPECT_EQ(child.output, "same");
  }
}

// A few descriptors free: whenever the plain read gets through, every
// thread count does, with the same results. Workers holding descriptors
// the scan then lacked made one threaded run in ten or twenty fail here.
TEST_F(ReadAheadTest, FewDescriptorsGiveTheSameOutcomeAtAnyThreadCount) {
  // Many directories of several subdirectories each: much to read ahead.
  for (int a = 0; a < 12; ++a) {
    for (int b = 0; b < 12; ++b) {
      for (int c = 0; c < 10; ++c)
        tree_.MakeFile("f/" + std::to_string(a) + "/" + std::to_string(b) + "/" + std::to_string(c) + "/f", 1);
    }
  }
  const std::string top = P("f");
  const Outcome plain = Size(top, 3, 1);
  const test::ChildResult child = InChild([&](std::string& out) {
    Size(top, 3, 16);  // the checkers' first needs with descriptors to spare
    if (!CrowdDescriptors(12)) return 77;  // four free
    // The workers for the disk too: the more threads, the more they hold.
    EveryReadSlow slow;
    int failed = 0;
    int differ = 0;
    for (int run = 0; run < 90; ++run) {
      try {
        const Outcome got = Size(top, 3, run % 3 == 0 ? 1 : 16);
        differ += got.lines != plain.lines || got.tally != plain.tally;
      } catch (const std::exception& e) {
        if (failed++ == 0) out = std::string(e.what()) + "\n";
      }
    }
    out += std::to_string(failed) + " failed, " + std::to_string(differ) + " differ";
    return 0;
  });
  ASSERT_NE(child.code, 77);
  ASSERT_EQ(child.code, 0);
  EXPECT_EQ(child.output, "0 failed, 0 differ");
}

// The descriptors all taken by someone else just as the scan finds its
// way back to a directory from the top (the directory it leaves was moved
// elsewhere meanwhile): the scan gives up its own spare ones and goes on,
// rather than take the directory for unreadable.
TEST_F(ReadAheadTest, RunningOutOfDescriptorsInTheWalkFromTheTopLosesNothing) {
  ASSERT_EQ(chmod(tree_.Root().c_str(), 0755), 0);
  // Deeper than the levels that keep their descriptor: the way back is
  // ".." and, where that is not the directory left, the walk.
  std::string deep = "w";
  for (int level = 0; level < 40; ++level) deep += "/d";
  tree_.MakeFile(deep + "/a/f", 1);
  tree_.MakeFile(deep + "/x/f", 2);
  tree_.MakeDir(deep + "/x/locked");
  tree_.MakeFile(deep + "/z/f", 4);
  ASSERT_EQ(chmod(P(deep + "/x/locked").c_str(), 0000), 0);
  // So that nobody may move x away and back.
  ASSERT_EQ(chmod(P("w").c_str(), 0777), 0);
  ASSERT_EQ(chmod(P(deep).c_str(), 0777), 0);
  ASSERT_EQ(chmod(P(deep + "/x").c_str(), 0777), 0);
  const std::string top = P("w");
  const std::string from = P(deep + "/x");
  const std::string to = P("w/moved");
  const test::ChildResult child = InChild([&](std::string& out) {
    if (!test::GiveUpRoot()) return 77;
    const rlimit low{256, 256};
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) return 77;
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) return 77;
    for (const int threads : {1, 4}) {
      // x is moved as the scan meets its locked subdirectory; crowded, all
      // descriptors but one are taken then too: enough for ".." but not
      // for the walk.
      const auto run = [&](bool crowd) {
        std::vector<int> taken;
        bool moved = false;
        TDirectorySizing sizing;
        sizing.SetThreads(threads);
        sizing.SetDirectory(top);
        sizing.SetLevelsToShow(1);
        std::string tally;
        sizing.OnSkip = [&](const TSkipped& s) {
          tally += s.path + " " + std::to_string(s.error) + "\n";
          if (std::exchange(moved, true)) return;
          if (rename(from.c_str(), to.c_str()) != 0) tally += "cannot move\n";
          for (int fd; crowd && (fd = fcntl(null, F_DUPFD_CLOEXEC, 0)) >= 0;) taken.push_back(fd);
          if (!taken.empty()) {
            close(taken.back());
            taken.pop_back();
          }
        };
        try {
          sizing.SetStartSizing(true);
        } catch (const std::exception& e) {
          tally += e.what();
        }
        for (const int fd : taken) close(fd);
        if (moved) rename(to.c_str(), from.c_str());
        return test::JoinLines(Lines(sizing)) + tally;
      };
      const std::string plain = run(false);
      const std::string crowded = run(true);
      out += plain == crowded ? "same\n" : "plain:\n" + plain + "\ncrowded:\n" + crowded + "\n";
    }
    return 0;
  });
  ASSERT_NE(child.code, 77);
  ASSERT_EQ(child.code, 0);
  EXPECT_EQ(child.output, "same\nsame\n");
}

}  // namespace
}  // namespace foldwise
