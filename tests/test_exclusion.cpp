/*
 * Checks how directories are left out of a size scan, by name pattern or by cache tag, from
 * parsing single patterns up to whole scans at several thread counts. The first tests call the
 * matching, pattern-file and tag functions directly. The scan tests build an ExcludeTree, run it
 * through Size, which copies a scan's results into a Sized, and compare those with the fixture's
 * own lists of what should be left out. OpenWatch supplies the evidence that result figures
 * cannot: whether a left-out directory was opened at all. It therefore has to be set up after the
 * fixture is written and read before anything is deleted.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DirectorySizing.h"
#include "Exceptions.h"
#include "Exclusion.h"
#include "FixtureTree.h"
#include "Messages.h"
#include "ScanExport.h"
#include "ScanTree.h"

namespace foldwise {
namespace {

using test::TempTree;

// One slash at either end is accepted, but a pattern with no name in it, an empty part between
// slashes, or a "." or ".." part is refused. So "/a/b/" passes while "/a//" fails. An empty error
// text means the pattern is good.
TEST(ExcludePatternTest, RefusesWhatNamesNoDirectory) {
  const std::map<std::string, bool> cases = {
      {"node_modules", true}, {"build*", true},  {"/build", true},  {"src/*/tmp", true}, {"build/", true},
      {"/a/b/", true},        {"*", true},       {"", false},       {"/", false},        {"//", false},
      {"a//b", false},        {"/a//", false},   {".", false},      {"..", false},       {"a/../b", false},
      {"./a", false},         {"a/./b", false},
  };
  for (const auto& [pattern, good] : cases) {
    EXPECT_EQ(ExcludePatternError(pattern).empty(), good) << "'" << pattern << "'";
  }
  EXPECT_EQ(ExcludePatternError(""), "is empty");
  // One bad pattern makes the whole constructor throw, even with a good one before it.
  EXPECT_THROW(TExclusion({"ok", "a//b"}, false), Exception);
}

// A pattern without an inner or leading slash matches a name at any depth, while one with such a
// slash is matched from the top, part by part. The slash ending "deep/" does not tie it to the
// top, so it still matches under a/b/c/. Case is ignored throughout.
TEST(ExcludePatternTest, NamesAnywherePathsFromTheTopPartByPart) {
  const TExclusion exclusion({"node_modules", "BUILD*", "?ache", "/top", "src/*/tmp", "deep/"}, false);
  struct Case {
    // The parent's path relative to the top, ending in "/", or empty for the top itself.
    const char* place;
    const char* name;
    bool out;
  };
  const Case cases[] = {
      {"", "node_modules", true},      {"a/b/", "Node_Modules", true}, {"", "node_modules2", false},
      {"x/", "build", true},           {"x/", "Build-Debug", true},    {"x/", "rebuild", false},
      {"", "cache", true},             {"", "ache", false},            {"", "top", true},
      {"a/", "top", false},            {"src/", "tmp", false},         {"src/p/", "tmp", true},
      {"SRC/P/", "TMP", true},         {"src/p/q/", "tmp", false},     {"src/", "p", false},
      {"x/src/p/", "tmp", false},      {"a/b/c/", "deep", true},       {"", "other", false},
  };
  for (const Case& c : cases) {
    // With cache tags turned off no directory has to be looked into, so -1 serves as the
    // descriptor.
    EXPECT_EQ(exclusion.LeavesOut(c.place, c.name, -1), c.out) << c.place << c.name;
  }
  // "*" stays within one part of a path.
  const TExclusion star({"a/*"}, false);
  EXPECT_TRUE(star.LeavesOut("a/", "b", -1));
  EXPECT_FALSE(star.LeavesOut("a/b/", "c", -1));
  // Expects true: a pattern with an inner slash needs the parent's path to be decided, whereas the
  // plain name on the next line does not.
  EXPECT_FALSE(star.LooksAtPlaces() == false);
  EXPECT_FALSE(TExclusion({"a"}, false).LooksAtPlaces());
  // Options that exclude nothing give no exclusion object at all, so callers must be ready for
  // null.
  EXPECT_EQ(TExclusion::Of(TCountOptions{}), nullptr);
}

TEST(ExcludeFileTest, OnePatternALineWithComments) {
  TempTree tree;
  const std::string file = tree.Path("patterns");
  // The temporary stream closes at the end of the statement, so the text is on disk before it is
  // read back. It mixes blank lines, surrounding blanks, CRLF endings, an indented comment and a
  // last line without a newline.
  std::ofstream(file) << "# caches\nnode_modules\n\n  build*  \r\n\t# indented comment\nsrc/*/tmp\r\nlast";
  EXPECT_EQ(ReadExcludeFile(file), (std::vector<std::string>{"node_modules", "build*", "src/*/tmp", "last"}));

  std::ofstream(file) << "good\n\na//b\n";
  try {
    ReadExcludeFile(file);
    FAIL() << "a bad pattern was taken";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), file + ", line 3: 'a//b' has an empty part between two '/'");
  }
  try {
    ReadExcludeFile(tree.Path("missing"));
    FAIL() << "a missing file was read";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "cannot read " + tree.Path("missing") + ": No such file or directory");
  }
  EXPECT_THROW(ReadExcludeFile(tree.Root()), Exception);  // a directory
}

// Each case is a directory with a different kind of CACHEDIR.TAG. The link points at a valid tag,
// so following it would wrongly give true.
TEST(CacheTagTest, OnlyARegularFileBeginningWithTheSignature) {
  TempTree tree;
  const std::string signature(kCacheTagSignature);
  const std::map<std::string, std::string> tags = {
      {"valid", signature + "\n# This file is a cache directory tag.\n"},
      {"exact", signature},
      {"short", signature.substr(0, signature.size() - 1)},
      {"other", "Signature: 00000000000000000000000000000000\n"},
      {"lower", "signature: 8a477f597d28d172789f06886806bc55\n"},
      {"empty", ""},
  };
  for (const auto& [name, text] : tags) {
    tree.MakeDir(name);
    std::ofstream(tree.Path(name + "/CACHEDIR.TAG")) << text;
  }
  tree.MakeDir("none");
  tree.MakeDir("link");
  tree.MakeLink("link/CACHEDIR.TAG", tree.Path("valid/CACHEDIR.TAG"));
  tree.MakeDir("dir/CACHEDIR.TAG");
  tree.MakeDir("fifo");
  ASSERT_EQ(mkfifo(tree.Path("fifo/CACHEDIR.TAG").c_str(), 0644), 0);  // must not wait for a writer

  // Tags are looked up by directory name relative to this descriptor, so it must stay open until
  // the last check below.
  const int top = open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(top, 0);
  const std::map<std::string, bool> expected = {{"valid", true},  {"exact", true}, {"short", false},
                                                {"other", false}, {"lower", false}, {"empty", false},
                                                {"none", false},  {"link", false}, {"dir", false},
                                                {"fifo", false}};
  for (const auto& [name, holds] : expected) EXPECT_EQ(HoldsCacheTag(top, name), holds) << name;
  // The same tagged directory is left out only when the second argument asks for caches; no
  // pattern is needed.
  EXPECT_TRUE(TExclusion({}, true).LeavesOut("", "valid", top));
  EXPECT_FALSE(TExclusion({}, false).LeavesOut("", "valid", top));
  close(top);
}

// Watches directories for being opened (inotify's IN_OPEN, which a
// directory's own open raises with no name, and a file's in it with its
// name).
class OpenWatch {
 public:
  // Non-blocking, so that read fails once the queue is empty and ends the loop in Opened;
  // otherwise that call would wait for further events.
  OpenWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~OpenWatch() {
    if (fd_ >= 0) close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  // Only opens after this call are recorded. A failed ASSERT here returns from Watch alone, and
  // the calling test carries on, marked as failed.
  void Watch(const std::string& path) {
    const int wd = inotify_add_watch(fd_, path.c_str(), IN_OPEN);
    ASSERT_GE(wd, 0) << path;
    paths_[wd] = path;
  }
  // What was opened since the last call: a directory's path, or a file's
  // as its directory's path, "/" and its name.
  std::vector<std::string> Opened() {
    std::vector<std::string> opened;
    // Aligned for inotify_event because the events are read in place through a cast pointer.
    alignas(inotify_event) char buffer[65536];
    for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if ((event->mask & IN_OPEN) != 0) {
          const std::string& dir = paths_[event->wd];
          opened.push_back(event->len > 0 ? dir + "/" + event->name : dir);
        }
        // Events vary in length: len counts the name with its padding and is 0 when the directory
        // itself was opened.
        at += sizeof(inotify_event) + event->len;
      }
    }
    return opened;
  }

 private:
  int fd_;
  std::map<int, std::string> paths_;
};

// A tree wide enough for the read-ahead, with directories to leave out at
// several depths: d0 to d11, each with keep0 to keep2 (keep1 holding tmp,
// and below it more), node_modules (nested), Build-Out, d3 (left out only
// at the top, by "/d3"), a cache tagged validly and one with another
// signature; every directory holds one file of 10 bytes.
struct ExcludeTree {
  TempTree tree;
  std::vector<std::string> dirs;
  std::vector<std::string> excluded;  // relative, the topmost of each left-out subtree
  std::vector<std::string> below;     // relative, inside a left-out directory

  // Fills the lists along with the directories, so the expectations follow the tree. Each of the
  // twelve top directories adds four entries to excluded, 48 in all; the four inside d3 go and d3
  // itself is added, leaving 45.
  ExcludeTree() {
    const auto add = [&](const std::string& dir) {
      tree.MakeDir(dir);
      tree.MakeFile(dir + "/f", 10);
      dirs.push_back(dir);
    };
    for (int i = 0; i < 12; ++i) {
      const std::string d = "d" + std::to_string(i);
      add(d);
      for (int k = 0; k < 3; ++k) add(d + "/keep" + std::to_string(k));
      add(d + "/keep1/tmp");
      add(d + "/keep1/tmp/inner");
      add(d + "/node_modules");
      add(d + "/node_modules/pkg");
      add(d + "/node_modules/pkg/node_modules");
      add(d + "/Build-Out");
      add(d + "/d3");
      add(d + "/cache");
      add(d + "/cache/sub");
      std::ofstream(tree.Path(d + "/cache/CACHEDIR.TAG")) << kCacheTagSignature << "\n";
      add(d + "/notcache");
      std::ofstream(tree.Path(d + "/notcache/CACHEDIR.TAG")) << "Signature: none\n";
      for (const char* out : {"/keep1/tmp", "/node_modules", "/Build-Out", "/cache"}) excluded.push_back(d + out);
      for (const char* in : {"/keep1/tmp/inner", "/node_modules/pkg", "/node_modules/pkg/node_modules", "/cache/sub"})
        below.push_back(d + in);
    }
    // d3 at the top, and all below it.
    std::erase_if(excluded, [](const std::string& p) { return p.rfind("d3/", 0) == 0; });
    // Entries under d3 are dropped first because the loop below adds every directory under d3, and
    // they would otherwise be listed twice.
    std::erase_if(below, [](const std::string& p) { return p.rfind("d3/", 0) == 0; });
    excluded.push_back("d3");
    for (const std::string& dir : dirs)
      if (dir.rfind("d3/", 0) == 0) below.push_back(dir);
  }
};

// Each pattern covers a different way of matching. The nested d1/d3 stays in because "/d3" applies
// only at the top, and cache directories are matched by none of these, only by their tag.
const std::vector<std::string> kPatterns = {"node_modules", "build-*", "/d3", "d*/keep1/tmp"};

// Holds what a scan produced after the TDirectorySizing that ran it is gone.
struct Sized {
  std::vector<std::string> lines;
  int64_t bytes = 0, files = 0;
  TSkipTally tally;
  std::vector<std::string> skipped;  // what OnSkip was told, as "kind path"
  std::shared_ptr<TScanTree> tree;
};

// All settings and the OnSkip callback must be in place before SetStartSizing(true), which runs
// the scan; the results are read straight after it. The callback appends to run without a lock, so
// it relies on being called one at a time. Nine levels are more than the fixture's depth of four.
Sized Size(const std::string& top, const TCountOptions& options, int threads, bool keepTree = false) {
  TDirectorySizing sizing;
  sizing.SetDirectory(top);
  sizing.SetLevelsToShow(9);
  sizing.SetCountOptions(options);
  sizing.SetThreads(threads);
  sizing.SetKeepTree(keepTree);
  Sized run;
  sizing.OnSkip = [&run](const TSkipped& s) { run.skipped.push_back(std::to_string(static_cast<int>(s.kind)) + " " + s.path); };
  sizing.SetStartSizing(true);
  run.lines = test::ListLines(sizing.ResultList());
  run.bytes = sizing.TotDirSizes();
  run.files = sizing.TotDirFiles();
  run.tally = sizing.Skipped();
  run.tree = sizing.Tree();
  return run;
}

// The parameter is the number of scan threads.
class ExcludeScanTest : public ::testing::TestWithParam<int> {};

TEST_P(ExcludeScanTest, LeavesOutUnopenedWhatARunWithoutThoseDirectoriesLeavesOut) {
  ExcludeTree fixture;
  const std::string top = fixture.tree.Root();
  OpenWatch watch;
  ASSERT_TRUE(watch.Ok());
  // Watches are added only now, after the fixture has written its files, so its own opens are not
  // recorded.
  for (const std::string& dir : fixture.excluded) watch.Watch(fixture.tree.Path(dir));
  for (const std::string& dir : fixture.below) watch.Watch(fixture.tree.Path(dir));
  // A directory that is entered, to show that the watch sees a run's opens.
  watch.Watch(fixture.tree.Path("d0/keep0"));

  TCountOptions options;
  options.exclude = kPatterns;
  options.excludeCaches = true;
  // The scan stops a while at each yield, so that the read-ahead gets to
  // most directories first and decides on them itself.
  SetMessageHandler([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
  const Sized run = Size(top, options, GetParam(), true);
  // The handler is set outside any one scan, so it is removed before the comparison run and later
  // tests, which it would slow down.
  SetMessageHandler(nullptr);

  // Nothing but the cache tags, through their directories' names.
  std::vector<std::string> opened = watch.Opened();
  // Without this check an empty list would prove nothing, since a watch that records no events
  // looks just like a scan that opens nothing.
  EXPECT_NE(std::find(opened.begin(), opened.end(), fixture.tree.Path("d0/keep0")), opened.end())
      << "the watch saw no open";
  std::erase(opened, fixture.tree.Path("d0/keep0"));
  // Only the tag file may be opened. An open of the cache directory itself would be listed under
  // its bare path and fail the test.
  std::erase_if(opened, [](const std::string& path) { return path.ends_with("/cache/CACHEDIR.TAG"); });
  EXPECT_EQ(opened, std::vector<std::string>{});

  // Each left out once, as excluded, and nothing else reported.
  std::vector<std::string> expectedSkips;
  for (const std::string& dir : fixture.excluded)
    expectedSkips.push_back(std::to_string(static_cast<int>(TSkipKind::Excluded)) + " " + fixture.tree.Path(dir) + "/");
  // Sorted on both sides, so the order in which directories are reported does not matter.
  EXPECT_EQ(test::Sorted(run.skipped), test::Sorted(expectedSkips));
  EXPECT_EQ(run.tally.excluded, static_cast<int64_t>(fixture.excluded.size()));
  // Directories left out on request do not make a scan incomplete.
  EXPECT_TRUE(run.tally.Complete());

  // The kept tree has them as excluded, with nothing in them.
  ASSERT_NE(run.tree, nullptr);
  size_t excludedDirs = 0;
  for (size_t d = 0; d < run.tree->DirCount(); ++d) {
    const TScanTree::Dir& dir = run.tree->DirAt(static_cast<TScanTree::Index>(d));
    if (dir.state != TDirState::Excluded) continue;
    ++excludedDirs;
    EXPECT_EQ(dir.bytes, 0);
    EXPECT_EQ(dir.firstChild, TScanTree::kNone);
  }
  EXPECT_EQ(excludedDirs, fixture.excluded.size());

  // The same lines and totals as a run over the tree without them.
  for (const std::string& dir : fixture.excluded) std::filesystem::remove_all(fixture.tree.Path(dir));
  const Sized without = Size(top, TCountOptions{}, GetParam());
  EXPECT_EQ(run.lines, without.lines);
  EXPECT_EQ(run.bytes, without.bytes);
  EXPECT_EQ(run.files, without.files);
}

// The prefix names the suite Threads/ExcludeScanTest, which keeps it apart from the plain tests
// below that use the same suite name without the fixture class.
INSTANTIATE_TEST_SUITE_P(Threads, ExcludeScanTest, ::testing::Values(1, 8),
                         [](const auto& info) { return "threads" + std::to_string(info.param); });

TEST(ExcludeScanTest, TheSameAtEveryThreadCount) {
  ExcludeTree fixture;
  TCountOptions options;
  options.exclude = kPatterns;
  options.excludeCaches = true;
  // The single-threaded run is the reference. Lines are compared unsorted, so their order must not
  // depend on the threads either.
  const Sized one = Size(fixture.tree.Root(), options, 1);
  for (const int threads : {2, 4, 8, 16}) {
    const Sized many = Size(fixture.tree.Root(), options, threads);
    EXPECT_EQ(many.lines, one.lines) << threads;
    EXPECT_EQ(many.tally.excluded, one.tally.excluded) << threads;
  }
}

TEST(ExcludeScanTest, ExportWritesThemAsExcluded) {
  ExcludeTree fixture;
  TCountOptions options;
  options.exclude = {"node_modules"};
  const Sized run = Size(fixture.tree.Root(), options, 4, true);
  ASSERT_NE(run.tree, nullptr);
  // Written into the scanned tree, but only after the scan has finished, so it is not part of the
  // result.
  const std::string file = fixture.tree.Path("export.json");
  WriteExportFile(*run.tree, file, "test");
  const std::shared_ptr<TScanTree> back = ReadExportFile(file);
  std::filesystem::remove(file);
  size_t excluded = 0;
  for (size_t d = 0; d < back->DirCount(); ++d) {
    const TScanTree::Index i = static_cast<TScanTree::Index>(d);
    if (back->DirAt(i).state != TDirState::Excluded) continue;
    ++excluded;
    EXPECT_EQ(back->DirName(i), "node_modules");
  }
  EXPECT_EQ(excluded, 12u);  // the outer ones only: the inner are below them
}

TEST(ExcludeScanTest, TheTopIsNeverLeftOutAndABadPatternChangesNothing) {
  ExcludeTree fixture;
  TDirectorySizing sizing;
  // The top's own name matches the pattern, yet it is scanned, because patterns apply only to what
  // lies below it.
  sizing.SetDirectory(fixture.tree.Path("d0/node_modules"));
  sizing.SetLevelsToShow(0);
  sizing.SetExclude({"node_modules"});
  sizing.SetStartSizing(true);
  EXPECT_EQ(sizing.TotDirFiles(), 2);  // its own file and pkg's; pkg/node_modules left out
  EXPECT_EQ(sizing.Skipped().excluded, 1);
  const std::vector<std::string> before = test::ListLines(sizing.ResultList());
  // The empty pattern is accepted here and refused only when the scan starts. That throw must come
  // before the earlier results are cleared, as the last two checks show.
  sizing.SetExclude({"node_modules", ""});
  EXPECT_THROW(sizing.SetStartSizing(true), Exception);
  EXPECT_EQ(test::ListLines(sizing.ResultList()), before);
  EXPECT_EQ(sizing.TotDirFiles(), 2);
}

}  // namespace
}  // namespace foldwise
