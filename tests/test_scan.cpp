/*
 * Builds real directory trees, sizes them with TDirectorySizing and compares lines and totals, to
 * fix which files count, which directories are entered, how the level count shapes the list and
 * what an interruption leaves behind. Scan calls SizeDirectory directly and keeps the order of the
 * lines; Run goes through SetStartSizing, checks the two closing lines and sorts the rest, since
 * the order of a listing depends on the file system. Cases that need private mounts or must not
 * run as root work in a child process and pass their results back as text. The message handler is
 * shared state outside the sizing object, so the fixture removes it after a test.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "DirectorySizing.h"
#include "FixtureTree.h"
#include "Messages.h"
#include "ThousandSeparator.h"

namespace foldwise {
namespace {

using test::DirLine;
using test::kSeparatorText;
using test::SummaryText;
using test::TempTree;

using test::InChild;
using test::Sorted;

std::vector<std::string> Lines(const TDirectorySizing& sizing) { return test::ListLines(sizing.ResultList()); }

// A whole run over `top`, its lines joined for passing out of a child.
std::string SizedInChild(const std::string& top, int32_t levelsToShow) {
  TDirectorySizing sizing;
  sizing.SetDirectory(top);
  sizing.SetLevelsToShow(levelsToShow);
  sizing.SetStartSizing(true);
  return test::JoinLines(Lines(sizing));
}

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override { SetThousandSeparator(','); }
  // A handler left installed by a test that ended early would otherwise interrupt the runs of the
  // next one.
  void TearDown() override { SetMessageHandler(nullptr); }

  // The scan alone, lines in the order it appends them.
  std::vector<std::string> Scan(const std::string& path, int32_t levelsToShow) {
    // This path skips the start of a normal run, so the lines and totals left by an earlier case
    // have to be cleared by hand or they would mix with the new ones.
    sizing_.ResultList().Clear();
    sizing_.SetTotDirSizes(0);
    sizing_.SetTotDirFiles(0);
    // The scan takes the level count plus 2. It is widened to 64 bits before the addition, because
    // 2147483647 + 2 does not fit in 32 bits.
    sizing_.SizeDirectory(path, static_cast<int64_t>(levelsToShow) + 2);
    return Lines(sizing_);
  }

  // A whole run; its directory lines, sorted, after checking that the
  // separator and the summary of the totals end the list.
  std::vector<std::string> Run(const std::string& directory, int32_t levelsToShow) {
    sizing_.SetDirectory(directory);
    sizing_.SetLevelsToShow(levelsToShow);
    // The whole sizing happens inside this call, so the list and totals can be read as soon as it
    // returns.
    sizing_.SetStartSizing(true);
    std::vector<std::string> lines = Lines(sizing_);
    EXPECT_GE(lines.size(), 2u);
    // EXPECT_GE reports but does not return, and with fewer than two lines the subtraction below
    // would wrap round to a huge index.
    if (lines.size() < 2) return {};
    EXPECT_EQ(lines[lines.size() - 2], kSeparatorText);
    EXPECT_EQ(lines.back(), SummaryText(sizing_.TotDirSizes(), sizing_.TotDirFiles()));
    lines.resize(lines.size() - 2);
    return Sorted(lines);
  }

  // Lines show the top directory as it was given, so expected paths must be built from the same
  // root as the path handed to the sizing.
  std::string P(const std::string& relative) const { return tree_.Path(relative); }

  TempTree tree_;
  // One object serves all runs of a test: file specifications, file types and the other settings
  // stay in force until they are set again.
  TDirectorySizing sizing_;
};

// ---------------------------------------------------------------------------
// The sample tree, for every kind of level count.

struct Want {
  int64_t bytes, files;
  const char* path;  // relative to the tree's root
};

// The expected lines come in blocks so that docs and pics can change places. The line of the top
// directory is in before when subdirectories have lines of their own, and in after when it sums up
// the whole tree once that has been scanned.
struct LevelsCase {
  int32_t levelsToShow;
  std::vector<Want> before, docs, pics, after;
};

// Docs before Pics when the file system lists them in that order.
bool DocsListedFirst(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return true;
  bool docsFirst = true;
  // The scan is expected to visit subdirectories in the order readdir gives them, so whichever of
  // the two names turns up first decides. If the directory cannot be opened, the answer is merely
  // a default.
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "Docs") break;
    if (name == "Pics") {
      docsFirst = false;
      break;
    }
  }
  closedir(d);
  return docsFirst;
}

TEST_F(ScanTest, SampleTreeGivesTheLinesOfEveryLevelCountInScanOrder) {
  test::MakeDataTree(tree_);
  const std::vector<Want> allOwn = {{1000, 1, "Data/Docs/"}, {100, 2, "Data/Docs/Old/"}};
  // The deepest level shown takes in all that lies below it: with 1 level, Docs includes Old, 1000
  // + 100 bytes and 1 + 2 files. From 2 levels on Old has its own line, and higher counts change
  // nothing. Negative counts list no directory.
  const std::vector<LevelsCase> cases = {
      {0, {}, {}, {}, {{31400, 8, "Data/"}}},
      {1, {{300, 2, "Data/"}}, {{1100, 3, "Data/Docs/"}}, {{30000, 3, "Data/Pics/"}}, {}},
      {2, {{300, 2, "Data/"}}, allOwn, {{30000, 3, "Data/Pics/"}}, {}},
      {3, {{300, 2, "Data/"}}, allOwn, {{30000, 3, "Data/Pics/"}}, {}},
      {4, {{300, 2, "Data/"}}, allOwn, {{30000, 3, "Data/Pics/"}}, {}},
      {2147483646, {{300, 2, "Data/"}}, allOwn, {{30000, 3, "Data/Pics/"}}, {}},
      {2147483647, {{300, 2, "Data/"}}, allOwn, {{30000, 3, "Data/Pics/"}}, {}},
      {-1, {}, {}, {}, {}},
      {-2, {}, {}, {}, {}},
      {INT32_MIN, {}, {}, {}, {}},
  };
  const bool docsFirst = DocsListedFirst(P("Data"));
  for (const auto& c : cases) {
    SCOPED_TRACE("LevelsToShow " + std::to_string(c.levelsToShow));
    std::vector<std::string> expected;
    auto add = [&](const std::vector<Want>& wants) {
      for (const auto& w : wants) expected.push_back(DirLine(w.bytes, w.files, P(w.path)));
    };
    add(c.before);
    add(docsFirst ? c.docs : c.pics);
    add(docsFirst ? c.pics : c.docs);
    add(c.after);

    EXPECT_EQ(Scan(P("Data"), c.levelsToShow), expected);
    // The level count shapes the list only: even where no directory line is expected, the totals
    // are those of the whole tree, 300 + 1100 + 30000 bytes.
    EXPECT_EQ(sizing_.TotDirSizes(), 31400);
    EXPECT_EQ(sizing_.TotDirFiles(), 8);

    EXPECT_EQ(Run(P("Data"), c.levelsToShow), Sorted(expected));
    EXPECT_EQ(sizing_.TotDirSizes(), 31400);
    EXPECT_EQ(sizing_.TotDirFiles(), 8);
  }
}

TEST_F(ScanTest, TrailingSlashOnTheTopDirectoryGivesTheSameLines) {
  test::MakeDataTree(tree_);
  const auto without = Run(P("Data"), 2);
  EXPECT_EQ(Run(P("Data/"), 2), without);
  ASSERT_FALSE(without.empty());
  // A path that already ends in a slash gets no other, and surplus slashes are kept as given
  // rather than reduced to one.
  EXPECT_EQ(Run(P("Data//"), 0), std::vector<std::string>{DirLine(31400, 8, P("Data//"))});
}

// ---------------------------------------------------------------------------
// What is counted.

struct SpecsCase {
  std::string specs;
  int64_t bytes, files;
};

TEST_F(ScanTest, FileSpecsAreSplitAtSemicolonsAndEachIsSearchedOnItsOwn) {
  tree_.MakeFile("S/a.txt", 1);
  tree_.MakeFile("S/b.doc", 10);
  tree_.MakeFile("S/c.TXT", 100);
  tree_.MakeFile("S/ d.doc", 1000);
  tree_.MakeFile("S/e.bin", 10000);
  tree_.MakeFile("S/sub/f.txt", 100000);
  // Sizes are powers of ten, so the digits of a total tell which files were counted and how often.
  // "*.*;*.txt" gives 111111 + 100101 = 211212, the .txt files counting twice, c.TXT among them
  // since case is ignored. Blanks are not trimmed: " *.doc" matches " d.doc" but not b.doc. With
  // 9,993 y's the rest is 9,999 characters and stays whole; with 9,996 it is 10,002, and the cut
  // leaves "*.b", which matches nothing.
  const std::vector<SpecsCase> cases = {
      {"*.*", 111111, 6},
      {"*.txt;*.doc", 101111, 5},
      {"*.*;*.txt", 211212, 9},
      {"*.txt; *.doc", 101101, 4},
      {"*.txt;", 100101, 3},
      {"", 0, 0},
      {";;", 0, 0},
      {"*.bin;*.bin", 20000, 2},
      {"b.doc", 10, 1},
      {"sub/f.txt", 0, 0},
      {"none", 0, 0},
      // After each split the rest is cut to its first 10,000 characters.
      {"x;" + std::string(9993, 'y') + ";*.bin", 10000, 1},
      {"x;" + std::string(9996, 'y') + ";*.bin", 0, 0},
  };
  for (const auto& c : cases) {
    // Shortened because two of the specifications run to about 10,000 characters.
    SCOPED_TRACE("FileSpecs \"" + c.specs.substr(0, 40) + "\"");
    sizing_.SetFileSpecs(c.specs);
    EXPECT_EQ(Run(P("S"), 0), std::vector<std::string>{DirLine(c.bytes, c.files, P("S/"))});
    EXPECT_EQ(sizing_.TotDirSizes(), c.bytes);
    EXPECT_EQ(sizing_.TotDirFiles(), c.files);
  }
}

struct TypeCase {
  const char* label;
  TFileType type;
  int64_t bytes, files;
};

TEST_F(ScanTest, FileTypeAddsHiddenAndSystemFilesToThePlainOnes) {
  tree_.MakeFile("T/plain", 1);
  tree_.MakeFile("T/.dot", 10);
  tree_.MakeFile("T/ro", 100);
  ASSERT_EQ(chmod(P("T/ro").c_str(), 0444), 0);
  // The pipes count as system files of zero bytes, so they show in the file count alone. The
  // dotted one is hidden as well and needs both flags: ftHidden gives 4 files and ftSystem 4, but
  // the two together 6, not 5.
  ASSERT_EQ(mkfifo(P("T/pipe").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(P("T/.hpipe").c_str(), 0644), 0);
  tree_.MakeLink("T/lnk", "plain");  // a file of 5 bytes
  // The base of 106 bytes is plain with 1, ro with 100 and the link with 5. A read-only file is
  // counted whether or not ftReadOnly is set.
  const std::vector<TypeCase> cases = {
      {"[ftNormal]", {ftNormal}, 106, 3},
      {"[]", {}, 106, 3},
      {"[ftReadOnly]", {ftReadOnly}, 106, 3},
      {"[ftArchive]", {ftArchive}, 106, 3},
      {"[ftVolumeID]", {ftVolumeID}, 106, 3},
      {"[ftHidden]", {ftHidden}, 116, 4},
      {"[ftNormal, ftHidden]", {ftNormal, ftHidden}, 116, 4},
      {"[ftSystem]", {ftSystem}, 106, 4},
      {"[ftHidden, ftSystem]", {ftHidden, ftSystem}, 116, 6},
      {"all", {ftReadOnly, ftHidden, ftSystem, ftVolumeID, ftArchive, ftNormal}, 116, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    sizing_.SetFileType(c.type);
    EXPECT_EQ(Run(P("T"), 0), std::vector<std::string>{DirLine(c.bytes, c.files, P("T/"))});
  }
}

TEST_F(ScanTest, HiddenDirectoriesAreNeverEnteredButDottedNamesAre) {
  tree_.MakeFile("H/vis/a", 1);
  tree_.MakeFile("H/.git/obj", 1000);
  tree_.MakeFile("H/.git/sub/x", 10);
  tree_.MakeFile("H/a.b/f", 7);
  // ftHidden lets hidden files in, not hidden directories: even with all these flags .git has no
  // line and its 1010 bytes are missing from the total of 8.
  sizing_.SetFileType({ftReadOnly, ftHidden, ftSystem, ftVolumeID, ftArchive, ftNormal});
  EXPECT_EQ(Run(P("H"), 5),
            Sorted({DirLine(0, 0, P("H/")), DirLine(1, 1, P("H/vis/")), DirLine(7, 1, P("H/a.b/"))}));
  EXPECT_EQ(sizing_.TotDirSizes(), 8);
  EXPECT_EQ(sizing_.TotDirFiles(), 2);
}

TEST_F(ScanTest, TopThatIsNoReadableDirectoryGivesZeroLines) {
  tree_.MakeFile("file.txt", 5);
  tree_.MakeLink("dangling", "nowhere");
  struct Case {
    const char* top;
    int32_t levelsToShow;
  };
  const Case cases[] = {{"missing", 0}, {"missing", 1}, {"missing", 4}, {"file.txt", 0}, {"dangling", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.top) + " " + std::to_string(c.levelsToShow));
    // Whatever the level count, a top that cannot be listed gives one line of zeros. The file of 5
    // bytes is not counted when it is itself the top.
    EXPECT_EQ(Run(P(c.top), c.levelsToShow), std::vector<std::string>{DirLine(0, 0, P(c.top) + "/")});
    EXPECT_EQ(sizing_.ResultString(), std::string(12, ' ') + "0 Bytes in " + std::string(8, ' ') + "0 Files");
  }
}

TEST_F(ScanTest, BigFilesAddUpWithoutWrapping) {
  struct Case {
    std::vector<int64_t> sizes;
    int64_t total;
  };
  // The sums pass the 32-bit limits: 2147483648 is one more than the signed maximum, and twice
  // 3000000000 exceeds the unsigned one, 4294967295.
  const std::vector<Case> cases = {
      {{3000000000LL}, 3000000000LL},
      {{3000000000LL, 3000000000LL}, 6000000000LL},
      {{5000000000LL}, 5000000000LL},
      {{2147483648LL, 1}, 2147483649LL},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh directory for each case keeps the files of earlier cases out of its total.
    const std::string dir = "big" + std::to_string(n++);
    for (size_t i = 0; i < c.sizes.size(); ++i) tree_.MakeFile(dir + "/f" + std::to_string(i), c.sizes[i]);
    SCOPED_TRACE(dir);
    const auto files = static_cast<int64_t>(c.sizes.size());
    EXPECT_EQ(Run(P(dir), 0), std::vector<std::string>{DirLine(c.total, files, P(dir + "/"))});
    EXPECT_EQ(sizing_.TotDirSizes(), c.total);
    EXPECT_EQ(sizing_.TotDirFiles(), files);
  }
}

// Odd names are counted; a line shows them as they are but for control
// characters, escaped, while the line's entry keeps the path as scanned.
TEST_F(ScanTest, OddNamesAreCountedAndShownAsTheyAre) {
  tree_.MakeFile("O/odd\xff", 1);
  tree_.MakeFile("O/new\nline/f", 10);
  // The literal is split because a hex escape takes in as many hex digits as follow, and b, a and
  // d are hex digits.
  tree_.MakeFile("O/\xff\xfe" "bad/f", 100);
  tree_.MakeFile("O/with space/f", 1000);
  tree_.MakeFile("O/-dash/f", 10000);
  tree_.MakeFile("O/\n", 100000);
  // The top's own files are the one of 1 byte and the one named by a single newline, 100001 bytes
  // together. The expected text spells the newline in the directory name as a backslash and an n.
  EXPECT_EQ(Run(P("O"), 1), Sorted({DirLine(100001, 2, P("O/")), DirLine(10, 1, P("O/new\\nline/")),
                                     DirLine(100, 1, P("O/\xff\xfe" "bad/")),
                                     DirLine(1000, 1, P("O/with space/")), DirLine(10000, 1, P("O/-dash/"))}));
  EXPECT_EQ(sizing_.TotDirFiles(), 6);
  const TStringList& list = sizing_.ResultList();
  int found = 0;
  for (int i = 0; i < list.Count(); ++i) {
    // EntryOf can give null, so the pointer is tested before its path is read. The path is
    // compared with a real newline in it, unlike the text of the line.
    const TResultEntry* entry = TDirectorySizing::EntryOf(list, i);
    if (entry != nullptr && entry->path == P("O/new\nline/")) ++found;
  }
  EXPECT_EQ(found, 1);
}

// ---------------------------------------------------------------------------
// Links, loops and mounts.

TEST_F(ScanTest, LinksAreFilesOfTheirOwnSizeAndNeverFollowed) {
  tree_.MakeFile("L/real/f", 1000);
  tree_.MakeLink("L/ldir", "real");        // 4
  tree_.MakeLink("L/lfile", "real/f");     // 6
  tree_.MakeLink("L/ldang", "nowhere");    // 7
  tree_.MakeLink("L/up", "..");            // 2, a loop to the parent
  tree_.MakeLink("L/real/top", "../../L");  // 7, a loop to an ancestor
  tree_.MakeLink("L/self", "self");        // 4
  // The five links in the top add up to 4 + 6 + 7 + 2 + 4 = 23 bytes. The link inside real adds
  // its own 7 to the 1000 of f, and no link leads to a further line.
  EXPECT_EQ(Run(P("L"), 3), Sorted({DirLine(23, 5, P("L/")), DirLine(1007, 2, P("L/real/"))}));
  EXPECT_EQ(sizing_.TotDirSizes(), 1030);
  EXPECT_EQ(sizing_.TotDirFiles(), 7);

  // Links pass the same pattern test as any file.
  sizing_.SetFileSpecs("l*");
  // The pattern picks files, not directories: ldir, lfile and ldang make 17 bytes, while real is
  // still entered and listed although neither its name nor anything in it matches.
  EXPECT_EQ(Run(P("L"), 3), Sorted({DirLine(17, 3, P("L/")), DirLine(0, 0, P("L/real/"))}));
}

TEST_F(ScanTest, TopDirectoryGivenThroughALinkIsSized) {
  tree_.MakeFile("real/f", 1000);
  tree_.MakeLink("via", "real");
  // The top is the exception to links not being followed: its target is sized, but the line shows
  // the path through the link.
  EXPECT_EQ(Run(P("via"), 0), std::vector<std::string>{DirLine(1000, 1, P("via/"))});
}

TEST_F(ScanTest, BindMountLoopAndKernelFileSystemsAreNotEnteredButCountedApart) {
  tree_.MakeFile("M/f", 1);
  tree_.MakeFile("M/a/g", 10);
  tree_.MakeDir("M/a/loop");
  tree_.MakeDir("M/p");
  const std::string top = P("M");
  // The scan alone, and with workers reading ahead.
  for (const int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    const test::ChildResult child = InChild([&](std::string& out) {
      // The mounts are made in a mount namespace of the child's own, so they vanish with it. Exit
      // code 77 means that this system does not allow the setup, which the parent turns into a
      // skipped test.
      if (unshare(CLONE_NEWNS) != 0) return 77;
      // Mounts may be shared between namespaces; marking the whole tree private first keeps the
      // ones made below from spreading to the host.
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
      // Mounting the top on its own descendant makes a real directory that contains itself, a loop
      // that refusing to follow links does not prevent.
      if (mount(top.c_str(), (top + "/a/loop").c_str(), nullptr, MS_BIND, nullptr) != 0) return 77;
      if (mount("proc", (top + "/p").c_str(), "proc", 0, nullptr) != 0) return 77;
      TDirectorySizing sizing;
      sizing.SetThreads(threads);
      std::vector<std::string> skipped;
      sizing.OnSkip = [&skipped](const TSkipped& s) { skipped.push_back(std::to_string(int(s.kind)) + " " + s.path); };
      sizing.SetDirectory(top);
      sizing.SetLevelsToShow(5);
      sizing.SetStartSizing(true);
      const TSkipTally& tally = sizing.Skipped();
      // Left out on purpose, and counted apart: the run is still complete.
      skipped.push_back(std::to_string(tally.loops) + std::to_string(tally.virtualFileSystems) +
                        (tally.Complete() && tally.first.empty() ? " complete" : " partial"));
      // A control byte that occurs in neither list separates the lines from the skip reports, so
      // the parent can cut the single output string in two.
      out = test::JoinLines(Lines(sizing)) + '\1' + test::JoinLines(skipped);
      return 0;
    });
    if (child.code == 77) GTEST_SKIP() << "cannot make a mount namespace here";
    ASSERT_EQ(child.code, 0);
    const size_t split = child.output.find('\1');
    ASSERT_NE(split, std::string::npos);
    // Only f and g count, 1 + 10 bytes. The directories left out have no line, not even one of
    // zeros, and are reported through OnSkip alone.
    EXPECT_EQ(Sorted(test::SplitLines(child.output.substr(0, split))),
              Sorted({DirLine(1, 1, top + "/"), DirLine(10, 1, top + "/a/"), kSeparatorText, SummaryText(11, 2)}));
    EXPECT_EQ(Sorted(test::SplitLines(child.output.substr(split + 1))),
              Sorted({std::to_string(int(TSkipKind::Loop)) + " " + top + "/a/loop/",
                      std::to_string(int(TSkipKind::VirtualFileSystem)) + " " + top + "/p/", "11 complete"}));
  }
}

// ---------------------------------------------------------------------------
// Resources: depth beyond the open-file limit, paths beyond PATH_MAX.

class LowFileLimit {
 public:
  explicit LowFileLimit(rlim_t limit) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can raise
    // the soft one again without special rights.
    low.rlim_cur = limit;
    setrlimit(RLIMIT_NOFILE, &low);
  }
  ~LowFileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST_F(ScanTest, DeepTreesAndLongPathsAreSizedCompletely) {
  struct Case {
    const char* label;
    std::string name;
    int depth;
  };
  // With 300 levels and 64 descriptors a scan cannot keep each ancestor open. Forty names of 200
  // characters with their slashes make 8,040, beyond the 4,096 of PATH_MAX on Linux, so the
  // deepest directories cannot be opened by their full path.
  const Case cases[] = {
      {"300 levels, open-file limit 64", "d", 300},
      {"40 levels of 200-character names, over 8,000 characters", std::string(200, 'n'), 40},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string top = P("deep" + std::to_string(n++));
    ASSERT_TRUE(test::MakeChain(top, c.name, c.depth));
    std::vector<std::string> expected;
    std::string path = top + "/";
    // The top counts as level 0 and holds a file of 1 byte like the others, so a depth of 300
    // gives 301 lines.
    for (int level = 0; level <= c.depth; ++level, path += c.name + "/") expected.push_back(DirLine(1, 1, path));

    std::vector<std::string> all, one;
    {
      // The limit holds for the two runs only; the block ends before the comparisons so that the
      // rest of the test has its descriptors back.
      LowFileLimit limit(64);
      all = Run(top, 1000);
      one = Run(top, 0);
    }
    EXPECT_EQ(all, Sorted(expected));
    // With no levels shown the chain folds into one line of depth + 1 bytes and as many files.
    EXPECT_EQ(one, std::vector<std::string>{DirLine(c.depth + 1, c.depth + 1, top + "/")});
  }
}

// ---------------------------------------------------------------------------
// Directories that cannot be read.

TEST_F(ScanTest, UnreadableSubdirectoryContributesNothingButKeepsItsLine) {
  // The sizing runs in a child that is not root, since root reads anything.
  ASSERT_EQ(chmod(tree_.Root().c_str(), 0755), 0);
  // No rights at all; search without read, where the names cannot be listed; and read without
  // search, where the names can be listed but what they refer to cannot be reached.
  const mode_t modes[] = {0000, 0111, 0444};
  for (const mode_t mode : modes) {
    // The number is printed in decimal, so 0111 shows as 73 and 0444 as 292, here and in the
    // directory names.
    SCOPED_TRACE("mode " + std::to_string(mode));
    const std::string rel = "U" + std::to_string(mode);
    tree_.MakeFile(rel + "/f0", 1);
    tree_.MakeFile(rel + "/ok/f", 5);
    tree_.MakeFile(rel + "/locked/secret", 100);
    tree_.MakeFile(rel + "/locked/inner/deep", 1000);
    // Rights are taken away only after the contents exist, since a test not run as root could not
    // create files in there afterwards.
    ASSERT_EQ(chmod(P(rel + "/locked").c_str(), mode), 0);
    const std::string top = P(rel);
    const test::ChildResult child = InChild([&](std::string& out) {
      if (!test::GiveUpRoot()) return 77;
      out = SizedInChild(top, 1);
      return 0;
    });
    // Unlike the mount test this one fails instead of skipping when the child cannot set itself
    // up.
    ASSERT_NE(child.code, 77) << "cannot give up root";
    ASSERT_EQ(child.code, 0);
    // Only f0 and ok/f count, 1 + 5 bytes. The 1,100 bytes under locked are left out in all three
    // modes, yet its line stays, with zeros.
    EXPECT_EQ(Sorted(test::SplitLines(child.output)),
              Sorted({DirLine(1, 1, top + "/"), DirLine(5, 1, top + "/ok/"), DirLine(0, 0, top + "/locked/"),
                      kSeparatorText, SummaryText(6, 2)}));
  }
}

// ---------------------------------------------------------------------------
// Interruption from a handler that runs while the scan processes messages.

int g_handlerCalls = 0;
// Takes no arguments, so the number of calls has to be kept in a global, which a test resets
// before its run.
void InterruptNow() {
  ++g_handlerCalls;
  InterruptSizing();
}

TEST_F(ScanTest, InterruptionClearsTheListAndKeepsWhatWasCounted) {
  for (int i = 0; i < 3; ++i) {
    tree_.MakeFile("I/h" + std::to_string(i), 1000);
    tree_.MakeFile("I/a/f" + std::to_string(i), 10);
    tree_.MakeFile("I/b/g" + std::to_string(i), 100);
  }
  sizing_.SetAppendItems(true);
  Run(P("I"), 1);
  // Three directories plus the separator and the summary. Append mode is on, so the later check
  // for an empty list shows that an interruption removes the lines of earlier runs too.
  ASSERT_EQ(sizing_.ResultList().Count(), 5);

  // The handler runs at the first chance, the first file of the top
  // directory: that file is counted, nothing after it.
  g_handlerCalls = 0;
  SetMessageHandler(InterruptNow);
  // Waiting longer than the message interval makes the handler due at once, so the place where the
  // run stops does not depend on how fast the files are read.
  std::this_thread::sleep_for(2 * kMessageInterval);
  sizing_.SetStartSizing(true);
  EXPECT_EQ(g_handlerCalls, 1);
  EXPECT_EQ(sizing_.ResultList().Count(), 0);
  EXPECT_EQ(sizing_.ResultString(), "Sizing was Interrupted - by Escape Key");
  // The flag must be down again when the run returns, or it would carry over into the next one.
  EXPECT_FALSE(StopSizing);
  // The top's own files come before its subdirectories, so the one file counted has 1000 bytes,
  // not 10 or 100. The totals survive although the list is emptied.
  EXPECT_EQ(sizing_.TotDirFiles(), 1);
  EXPECT_EQ(sizing_.TotDirSizes(), 1000);

  // The next run is whole again.
  SetMessageHandler(nullptr);
  // Back to replacing the list, because Run expects nothing but the lines of its own run.
  sizing_.SetAppendItems(false);
  EXPECT_EQ(Run(P("I"), 1),
            Sorted({DirLine(3000, 3, P("I/")), DirLine(30, 3, P("I/a/")), DirLine(300, 3, P("I/b/"))}));
  EXPECT_EQ(sizing_.TotDirFiles(), 9);
}

// A run that keeps its tree keeps, when stopped, what it had counted: every
// directory still open ends where its count stood, the tree is marked
// incomplete and is no finished run's Tree(); the next run drops it.
TEST_F(ScanTest, InterruptedRunKeepsWhatItCountedInItsTree) {
  for (int i = 0; i < 3; ++i) {
    tree_.MakeFile("K/h" + std::to_string(i), 1000);
    tree_.MakeFile("K/a/f" + std::to_string(i), 10);
  }
  sizing_.SetKeepTree(true);
  g_handlerCalls = 0;
  SetMessageHandler(InterruptNow);
  std::this_thread::sleep_for(2 * kMessageInterval);
  sizing_.SetDirectory(P("K"));
  sizing_.SetLevelsToShow(1);
  sizing_.SetStartSizing(true);
  // Removed as soon as the run is over, so that the second run below can finish.
  SetMessageHandler(nullptr);
  EXPECT_EQ(sizing_.ResultString(), "Sizing was Interrupted - by Escape Key");
  EXPECT_EQ(sizing_.Tree(), nullptr);
  const std::shared_ptr<TScanTree> stopped = sizing_.StoppedTree();
  // Asserted rather than expected, because the checks that follow read through the pointer.
  ASSERT_NE(stopped, nullptr);
  EXPECT_TRUE(stopped->Origin().incomplete);
  // Directories still open are closed with what they had, so the top of the stopped tree agrees
  // with the run's totals, here one file.
  EXPECT_EQ(stopped->DirAt(TScanTree::kTop).bytes, sizing_.TotDirSizes());
  EXPECT_EQ(stopped->DirAt(TScanTree::kTop).files, sizing_.TotDirFiles());
  EXPECT_EQ(sizing_.TotDirFiles(), 1);

  // Directory and levels are still set from before. A finished run moves the result from
  // StoppedTree to Tree, with all 3 + 3 files.
  sizing_.SetStartSizing(true);
  EXPECT_EQ(sizing_.StoppedTree(), nullptr);
  ASSERT_NE(sizing_.Tree(), nullptr);
  EXPECT_FALSE(sizing_.Tree()->Origin().incomplete);
  EXPECT_EQ(sizing_.Tree()->DirAt(TScanTree::kTop).files, 6);
}

// The directory steps a kept tree's builder records, replayed on a tree of
// their own, give its directories with the same names, places, states and
// counts (its files are not among them); with two specifications a file
// counts twice.
TEST_F(ScanTest, TreeStepsRebuildTheTreesDirectories) {
  tree_.MakeFile("S/a.txt", 100);
  tree_.MakeFile("S/b.doc", 200);
  tree_.MakeFile("S/Docs/c.txt", 1000);
  tree_.MakeFile("S/Docs/Old/d.txt", 50);
  tree_.MakeFile("S/Pics/p1.jpg", 10000);
  tree_.MakeDir("S/Empty");
  for (const char* specs : {"*.*", "*.txt;*.*"}) {
    SCOPED_TRACE(specs);
    TScanTreeSteps steps;
    sizing_.SetKeepTree(true);
    sizing_.SetTreeSteps(&steps);
    sizing_.SetFileSpecs(specs);
    Run(P("S"), 1);
    // The sizing object outlives this pass of the loop but the recorded steps do not, so the
    // pointer to them is withdrawn.
    sizing_.SetTreeSteps(nullptr);
    const TScanTree& kept = *sizing_.Tree();
    TScanTree copy;
    TScanTreeBuilder builder(copy);
    steps.ReplayOn(builder);
    // Replaying uses the steps up, so they serve for one rebuild only.
    EXPECT_TRUE(steps.Empty());
    // The loop below uses the kept tree's indexes on the copy, so it must not start unless both
    // have the same number of directories.
    ASSERT_EQ(copy.DirCount(), kept.DirCount());
    EXPECT_EQ(copy.FileCount(), 0u);
    for (TScanTree::Index d = 0; d < kept.DirCount(); ++d) {
      const TScanTree::Dir& a = kept.DirAt(d);
      const TScanTree::Dir& b = copy.DirAt(d);
      EXPECT_EQ(copy.DirPath(d), kept.DirPath(d));
      EXPECT_EQ(b.parent, a.parent);
      EXPECT_EQ(b.state, a.state);
      EXPECT_EQ(b.flags, a.flags);
      // Comparing the fields as one tuple gives a single failure per directory, labelled with its
      // path.
      EXPECT_EQ(std::tie(b.ownBytes, b.ownFiles, b.ownBlocks, b.bytes, b.files, b.blocks, b.newest),
                std::tie(a.ownBytes, a.ownFiles, a.ownBlocks, a.bytes, a.files, a.blocks, a.newest))
          << kept.DirPath(d);
    }
  }
}

// A tree without a single matching file still lets messages through, once
// per directory, so a window can stop the sizing.
TEST_F(ScanTest, TreeWithoutMatchingFilesCanBeInterruptedToo) {
  for (int i = 0; i < 3; ++i) tree_.MakeFile("N/d" + std::to_string(i) + "/f.txt", 10);
  // The pattern matches none of the files, so the message check made when a file is counted does
  // not come up, and the stop has to come from the check made for a directory.
  sizing_.SetFileSpecs("*.none");
  g_handlerCalls = 0;
  SetMessageHandler(InterruptNow);
  std::this_thread::sleep_for(2 * kMessageInterval);
  sizing_.SetDirectory(P("N"));
  sizing_.SetLevelsToShow(1);
  sizing_.SetStartSizing(true);
  SetMessageHandler(nullptr);
  // One call is enough: the scan ends at the first interruption instead of asking again in the
  // directories that are left.
  EXPECT_EQ(g_handlerCalls, 1);
  EXPECT_EQ(sizing_.ResultList().Count(), 0);
  EXPECT_EQ(sizing_.ResultString(), "Sizing was Interrupted - by Escape Key");
  EXPECT_FALSE(StopSizing);
}

}  // namespace
}  // namespace foldwise
