/*
 * Stores sizing reports as runs in a folder per key and checks what can be listed, loaded, trimmed
 * and cleared afterwards. Most tests write small hand-made reports at chosen times, so a whole
 * listing can be compared with exact numbers; others take the key and the report from a real
 * sizing. What the tests share lies on disk, which lets forked children store at the same time,
 * die halfway or fill a small file system while the parent judges what is left. Assertions stay in
 * the parent, and children report through exit codes or returned text.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DirectorySizing.h"
#include "FixtureTree.h"
#include "History.h"

namespace foldwise {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using test::TempTree;

// A JSON report written by hand, as dirsize --format json writes one.
std::string HandReport(const std::string& directory, int64_t bytes, int64_t files, bool complete = true) {
  // The single line carries the same bytes and files as the totals. The directory goes in
  // unescaped, so it must hold no quote, backslash or control character.
  return "{\"directory\": \"" + directory +
         "\", \"options\": {\"levels\": 0, \"specs\": \"*.*\", \"types\": [\"normal\"], \"sort\": \"size\", "
         "\"ascending\": true, \"hidden_dirs\": false, \"disk_usage\": false, \"links_once\": false, "
         "\"one_file_system\": false}, \"lines\": [{\"path\": \"" +
         directory + "/\", \"bytes\": " + std::to_string(bytes) + ", \"files\": " + std::to_string(files) +
         ", \"kind\": \"tree\"}], \"totals\": {\"bytes\": " + std::to_string(bytes) +
         ", \"files\": " + std::to_string(files) +
         "}, \"unreadable\": [], \"unreadable_directories\": 0, \"unreadable_entries\": 0, \"left_out\": "
         "{\"loops\": 0, \"kernel_file_systems\": 0, \"other_file_systems\": 0}, \"saturated\": false, "
         "\"complete\": " + (complete ? "true" : "false") + "}\n";
}

// The writer keeps its own copy of the text, so it can outlive the argument. It returns what the
// sink returned, which lets a failed write reach the store.
THistoryReportWriter Writes(std::string text) {
  return [text](const TReportSink& sink) { return sink(text); };
}

THistoryTime At(int64_t s) { return THistoryTime(seconds(s)); }

// Filled by hand instead of through HistoryKeyOf, so the directory is neither looked up nor
// resolved and need not exist.
THistoryKey KeyFor(const std::string& directory) {
  THistoryKey key;
  key.directory = directory;
  key.specs = "*.*";
  key.types = TFileType{ftNormal};
  return key;
}

// Sorted because directory iteration has no set order. Names with a leading dot are included, so
// leftover temporaries show up, and a missing folder throws.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// One run reduced to the values the tests choose, comparable as a whole so that a listing is
// checked for order and content in one step.
struct Summary {
  int64_t time, bytes, files;
  bool complete;
  bool operator==(const Summary&) const = default;
};

// Times are cut to whole seconds. The messages in listing.skipped are not part of the result, so
// tests that care check them separately.
std::vector<Summary> Summaries(const THistoryListing& listing) {
  std::vector<Summary> out;
  for (const THistoryRun& r : listing.runs)
    out.push_back({std::chrono::duration_cast<seconds>(r.time.time_since_epoch()).count(), r.bytes, r.files,
                   r.complete});
  return out;
}

// H() only names the history folder, so in most tests the first store has to make it.
class HistoryTest : public ::testing::Test {
 protected:
  std::string H() const { return tree_.Path("history"); }
  TempTree tree_;
  THistoryKey key_ = KeyFor("/srv/data");
};

// Runs stored out of time order list and load newest first; the oldest
// beyond keep are dropped, whatever order they came in.
TEST_F(HistoryTest, StoredRunsListAndLoadNewestFirstAndKeepTheNewestN) {
  const THistory history(H());
  // A history folder that does not exist yet is an empty history: List has no runs and Load gives
  // no report, without raising.
  EXPECT_TRUE(history.List(key_).runs.empty());
  std::vector<std::string> skipped;
  EXPECT_FALSE(history.Load(key_, 1, skipped));
  const int64_t times[] = {1000, 3000, 2000, 5000, 4000};
  // Each run's numbers follow from its time: 3000 gives 6000 bytes and 3 files, and only 2000 is
  // marked incomplete. Keeping 10 drops none of the five.
  for (const int64_t t : times) history.Store(key_, At(t), Writes(HandReport("/srv/data", t * 2, t / 1000, t != 2000)), 10);
  EXPECT_EQ(Summaries(history.List(key_)),
            (std::vector<Summary>{{5000, 10000, 5, true},
                                  {4000, 8000, 4, true},
                                  {3000, 6000, 3, true},
                                  {2000, 4000, 2, false},
                                  {1000, 2000, 1, true}}));
  // Load counts from 1 at the newest, so n = 3 is the run of time 3000 with 6000 bytes, and n = 5
  // is the oldest.
  for (const auto& [n, bytes] : std::vector<std::pair<size_t, int64_t>>{{1, 10000}, {3, 6000}, {5, 2000}}) {
    const std::optional<TSizingReport> report = history.Load(key_, n, skipped);
    ASSERT_TRUE(report) << n;
    EXPECT_EQ(report->totalBytes, bytes);
    ASSERT_EQ(report->lines.size(), 1u);
    EXPECT_EQ(report->lines[0].path, "/srv/data/");
    EXPECT_EQ(report->format, TReportFormat::Json);
  }
  // Asking past the oldest run gives no report and no message, since nothing was passed over.
  EXPECT_FALSE(history.Load(key_, 6, skipped));
  EXPECT_TRUE(skipped.empty());

  // An older run than all kept is dropped at once; the oldest go.
  history.Store(key_, At(500), Writes(HandReport("/srv/data", 1, 1)), 3);
  // The bound of this store counts, not the 10 given earlier: six runs come down to three, and
  // 500, the one just stored, goes with 1000 and 2000.
  EXPECT_EQ(Summaries(history.List(key_)),
            (std::vector<Summary>{{5000, 10000, 5, true}, {4000, 8000, 4, true}, {3000, 6000, 3, true}}));
  const THistoryListing listing = history.List(key_);
  EXPECT_EQ(NamesIn(listing.folder).size(), 4u);  // three runs and the key
  // The listing counts from 0, unlike Load, so index 2 is the third newest.
  EXPECT_EQ(history.LoadRun(listing.runs[2]).totalBytes, 6000);
}

// Runs as a sizing's JSON report writes them list from their two ends;
// one damaged between them lists, and is passed over when loaded.
TEST_F(HistoryTest, RunsOfASizingListTheirTotalsAndLoadTheirLines) {
  test::MakeDataTree(tree_);
  TDirectorySizing sizing;
  sizing.SetDirectory(tree_.Path("Data"));
  sizing.SetLevelsToShow(2);
  sizing.SetStartSizing(true);
  const THistory history(H());
  const THistoryKey key = HistoryKeyOf(sizing);
  history.Store(key, At(1), sizing, {});
  tree_.MakeFile("Data/more.txt", 1);
  // Sizes the tree again so that the new file counts: the second run shows 31400 + 1 bytes and 8 +
  // 1 files.
  sizing.SetStartSizing(true);
  // Store returns the path of the run it wrote, which is the file damaged further down.
  const std::string newest = history.Store(key, At(2), sizing, {});
  EXPECT_EQ(Summaries(history.List(key)), (std::vector<Summary>{{2, 31401, 9, true}, {1, 31400, 8, true}}));
  std::vector<std::string> skipped;
  const std::optional<TSizingReport> report = history.Load(key, 1, skipped);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->lines.size(), 4u);
  EXPECT_EQ(*report->directory, tree_.Path("Data"));

  std::string text;
  {
    // The block closes the input before the same file is opened for writing below.
    std::ifstream in(newest, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Three characters on, past the bracket, the brace and the quote, stands the b of the member
  // name. Changing its case keeps the text valid JSON of the same length and leaves both ends as
  // they were.
  const size_t line = text.find("[{\"bytes\":");
  ASSERT_NE(line, std::string::npos);
  text[line + 3] = 'B';  // a member each line needs, gone
  std::ofstream(newest, std::ios::binary) << text;
  EXPECT_EQ(Summaries(history.List(key)), (std::vector<Summary>{{2, 31401, 9, true}, {1, 31400, 8, true}}));
  // Only runs that read are counted, so asking for the newest now gives the older one, and the
  // damaged run leaves its message in skipped.
  const std::optional<TSizingReport> older = history.Load(key, 1, skipped);
  ASSERT_TRUE(older);
  EXPECT_EQ(older->totalBytes, 31400);
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_TRUE(skipped[0].starts_with(newest + " is not a sizing report")) << skipped[0];
}

TEST_F(HistoryTest, KeysSeparateWhatCountsAndShareWhatOnlyShows) {
  tree_.MakeDir("d/sub");
  tree_.MakeLink("link", tree_.Path("d"));
  // Each call starts from a fresh sizing of the same directory, so a key differs from the plain
  // one only by what set changes. The second argument is the age as the user wrote it.
  const auto key = [&](const std::function<void(TDirectorySizing&)>& set, std::string older = {}) {
    TDirectorySizing sizing;
    sizing.SetDirectory(tree_.Path("d"));
    set(sizing);
    return HistoryKeyOf(sizing, older);
  };
  const THistoryKey plain = key([](TDirectorySizing&) {});
  // The key holds the resolved path, which is why the link and the ".." below lead to the same
  // history.
  EXPECT_EQ(plain.directory, fs::canonical(tree_.Path("d")).string());
  // The same history: the levels, the sort, another way to the directory.
  for (const auto& same : std::vector<THistoryKey>{
           key([](TDirectorySizing& s) { s.SetLevelsToShow(3); }),
           key([](TDirectorySizing& s) { s.SetSortField(sfDirName); s.SetSortAscending(false); }),
           key([&](TDirectorySizing& s) { s.SetDirectory(tree_.Path("link") + "/"); }),
           key([&](TDirectorySizing& s) { s.SetDirectory(tree_.Path("d/sub/..")); })})
    EXPECT_EQ(HistoryKeyText(same), HistoryKeyText(plain));
  // Another history: whatever changes which files count or how.
  for (const auto& other : std::vector<THistoryKey>{
           key([](TDirectorySizing& s) { s.SetFileSpecs("*.txt"); }),
           key([](TDirectorySizing& s) { s.SetFileType(TFileType{ftNormal, ftHidden}); }),
           key([](TDirectorySizing& s) { s.SetHiddenDirs(true); }),
           key([](TDirectorySizing& s) { s.SetDiskUsage(true); }),
           key([](TDirectorySizing& s) { s.SetLinksOnce(true); }),
           key([](TDirectorySizing& s) { s.SetOneFileSystem(true); }),
           key([](TDirectorySizing& s) { s.SetOlderThan(1000); }),
           key([](TDirectorySizing& s) { s.SetNewerThan(1000); }),
           key([&](TDirectorySizing& s) { s.SetDirectory(tree_.Path("d/sub")); })})
    EXPECT_NE(HistoryKeyText(other), HistoryKeyText(plain));
  // An age counted back from now keeps its history from day to day; a
  // date is its cut-off, however it was written.
  EXPECT_EQ(HistoryKeyText(key([](TDirectorySizing& s) { s.SetOlderThan(1000); }, "30d")),
            HistoryKeyText(key([](TDirectorySizing& s) { s.SetOlderThan(2000); }, "30d")));
  // The reverse of the pair above: the cut-off is the same, but ages written differently make
  // different keys.
  EXPECT_NE(HistoryKeyText(key([](TDirectorySizing& s) { s.SetOlderThan(1000); }, "30d")),
            HistoryKeyText(key([](TDirectorySizing& s) { s.SetOlderThan(1000); }, "4w")));
  // 16 minutes and 40 seconds are 1000 seconds, so this date equals the bare cut-off and its text
  // adds nothing to the key.
  EXPECT_EQ(HistoryKeyText(key([](TDirectorySizing& s) { s.SetOlderThan(1000); }, "1970-01-01T00:16:40Z")),
            HistoryKeyText(key([](TDirectorySizing& s) { s.SetOlderThan(1000); })));
  // A directory that has gone keys as it was written below what exists.
  EXPECT_EQ(key([&](TDirectorySizing& s) { s.SetDirectory(tree_.Path("link/gone/")); }).directory,
            fs::canonical(tree_.Path("d")).string() + "/gone");
}

// A folder of another key under the same hash, or no folder of ours at
// all, is left alone: the key goes to the next name.
TEST_F(HistoryTest, AFolderOfAnotherKeyUnderItsNameIsLeftAlone) {
  const THistory history(H());
  // With nothing stored yet, KeyFolder already tells the name the key would take, so the test can
  // occupy it first.
  const std::string first = history.KeyFolder(key_);
  tree_.MakeDir("history/" + fs::path(first).filename().string());
  std::ofstream(first + "/key.json") << "{\"someone\": \"else\"}\n";
  std::ofstream(first + "/theirs.json") << HandReport("/srv/data", 5, 5);
  history.Store(key_, At(1), Writes(HandReport("/srv/data", 1, 1)));
  // The key.json found there describes something else, so the store moved on to the suffix -2 and
  // KeyFolder now finds it there.
  EXPECT_EQ(history.KeyFolder(key_), first + "-2");
  EXPECT_EQ(Summaries(history.List(key_)), (std::vector<Summary>{{1, 1, 1, true}}));
  // Clear returns the number of runs removed. It takes the key's own folder away with them, while
  // the run-like file in the other folder stays.
  EXPECT_EQ(history.Clear(key_), 1u);
  EXPECT_EQ(NamesIn(first), (std::vector<std::string>{"key.json", "theirs.json"}));
  EXPECT_FALSE(fs::exists(first + "-2"));
}

// Each file that is no run, or a run that does not read, is passed over
// with one message; what killed stores left is ours and passed over
// silently. Clearing leaves what is not ours.
TEST_F(HistoryTest, DamagedAndForeignFilesArePassedOverWithOneMessageEach) {
  const THistory history(H());
  history.Store(key_, At(100), Writes(HandReport("/srv/data", 1, 1)));
  history.Store(key_, At(200), Writes(HandReport("/srv/data", 2, 2)));
  const std::string folder = history.KeyFolder(key_);
  const std::string cut = HandReport("/srv/data", 9, 9);
  // The first five have valid run names with times after the two good runs, so Load meets them
  // before any that reads. Each fails differently: cut short, not JSON, a text report, JSON
  // without needed members, empty. The last has no run name at all.
  const struct {
    std::string name, content;
  } damaged[] = {
      {RunName(At(900), "cutcut"), cut.substr(0, cut.size() / 2)},
      {RunName(At(800), "garbag"), "\x01\x02 not json"},
      {RunName(At(700), "textrp"), "          100 Bytes in         1 Files  -  /srv/data/\n" + std::string(88, '=') + "\n"},
      {RunName(At(600), "noopts"), "{\"lines\": [], \"totals\": {\"bytes\": 1, \"files\": 1}}\n"},
      {RunName(At(500), "emptyy"), ""},
      {"notes.txt", "the user's own\n"},
  };
  for (const auto& d : damaged) std::ofstream(folder + "/" + d.name, std::ios::binary) << d.content;
  // A directory under a valid run name must be passed over too, though its name alone looks right.
  tree_.MakeDir("history/" + fs::path(folder).filename().string() + "/" + RunName(At(400), "adirec"));
  std::ofstream(folder + "/.tmp-AbCdEf") << cut.substr(0, 10);

  const THistoryListing listing = history.List(key_);
  EXPECT_EQ(Summaries(listing), (std::vector<Summary>{{200, 2, 2, true}, {100, 1, 1, true}}));
  // Six files and the directory make seven messages; the temporary adds none.
  ASSERT_EQ(listing.skipped.size(), std::size(damaged) + 1);
  for (const auto& d : damaged) {
    const auto count = std::count_if(listing.skipped.begin(), listing.skipped.end(), [&](const std::string& m) {
      // The path may open the message or stand inside it followed by a colon, so both forms count.
      // Exactly one match rules out a file reported twice.
      return m.starts_with(folder + "/" + d.name) || m.find(folder + "/" + d.name + ":") != std::string::npos;
    });
    EXPECT_EQ(count, 1) << d.name;
  }
  for (const std::string& m : listing.skipped) EXPECT_TRUE(m.ends_with("(passed over)")) << m;

  // The newest run that reads, past the damaged ones.
  std::vector<std::string> skipped;
  const std::optional<TSizingReport> newest = history.Load(key_, 1, skipped);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->totalBytes, 2);
  EXPECT_EQ(skipped.size(), 6u);  // the five damaged runs and the folder, newer than it

  // Two good and five damaged runs make seven. The folder itself stays because the directory and
  // the user's notes are still in it, and key.json stays with it.
  EXPECT_EQ(history.Clear(key_), 7u);  // the runs with our names, damaged or not (not the folder)
  EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{RunName(At(400), "adirec"), "key.json", "notes.txt"}));
  EXPECT_TRUE(history.List(key_).runs.empty());
}

TEST_F(HistoryTest, ClearRemovesOnlyThatKeysHistory) {
  const THistory history(H());
  // A single differing option is enough to give the second key a folder of its own.
  THistoryKey other = key_;
  other.diskUsage = true;
  history.Store(key_, At(1), Writes(HandReport("/srv/data", 1, 1)));
  history.Store(key_, At(2), Writes(HandReport("/srv/data", 1, 1)));
  history.Store(other, At(3), Writes(HandReport("/srv/data", 3, 3)));
  EXPECT_EQ(history.Clear(key_), 2u);
  EXPECT_FALSE(fs::exists(history.KeyFolder(key_)));
  EXPECT_EQ(Summaries(history.List(other)), (std::vector<Summary>{{3, 3, 3, true}}));
  // Clearing a key that has no history is no error and counts 0.
  EXPECT_EQ(history.Clear(key_), 0u);
  // Stored again from nothing.
  history.Store(key_, At(4), Writes(HandReport("/srv/data", 4, 4)));
  EXPECT_EQ(Summaries(history.List(key_)), (std::vector<Summary>{{4, 4, 4, true}}));
}

// Two processes storing at once, into a key neither has made yet: none
// lost, every run whole; with a bound, exactly the bound is left.
TEST_F(HistoryTest, TwoProcessesStoringAtOnceLoseNone) {
  for (const size_t keep : {size_t{1000}, size_t{50}}) {
    SCOPED_TRACE(keep);
    THistoryKey key = key_;
    // Both rounds use the same history folder, so the bound goes into the specs to give each round
    // a key without runs.
    key.specs = "keep " + std::to_string(keep);
    const THistory history(H());
    std::vector<pid_t> children;
    for (int c = 0; c < 2; ++c) {
      const pid_t pid = fork();
      if (pid == 0) {
        // An exception must not leave the child's block, or the child would carry on as a second
        // copy of the test program. It is printed here and turned into exit code 1 for the parent.
        try {
          for (int i = 0; i < 200; ++i)
            history.Store(key, std::chrono::system_clock::now(), Writes(HandReport("/srv/data", c * 1000 + i, 1)), keep);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "%s\n", e.what());
          _exit(1);
        }
        // _exit skips destructors and exit handlers, so the child does not tear down the fixture
        // that the parent still uses.
        _exit(0);
      }
      children.push_back(pid);
    }
    for (const pid_t pid : children) {
      int status = 0;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const THistoryListing listing = history.List(key);
    EXPECT_TRUE(listing.skipped.empty());
    // Two children with 200 stores each make 400 runs: all of them stay under a bound of 1000, and
    // exactly 50 under a bound of 50.
    ASSERT_EQ(listing.runs.size(), std::min<size_t>(keep, 400));
    // One child wrote bytes 0 to 199, the other 1000 to 1199, so after sorting each half must
    // match its index; a lost or doubled run would shift the rest. Under the smaller bound the
    // survivors depend on timing, so only their number is checked.
    if (keep == 1000) {
      std::vector<int64_t> bytes;
      for (const THistoryRun& run : listing.runs) bytes.push_back(run.bytes);
      std::sort(bytes.begin(), bytes.end());
      for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(bytes[static_cast<size_t>(i)], i);
        EXPECT_EQ(bytes[static_cast<size_t>(200 + i)], 1000 + i);
      }
    }
    for (const std::string& name : NamesIn(listing.folder)) EXPECT_FALSE(name.starts_with(".tmp-")) << name;
  }
}

// A store killed while it writes leaves every older run as it was, and a
// temporary that lists as nothing; the next store works.
TEST_F(HistoryTest, AStoreKilledWhileWritingLeavesTheOlderRunsReadable) {
  const THistory history(H());
  for (int i = 1; i <= 3; ++i) history.Store(key_, At(i), Writes(HandReport("/srv/data", i, i)));
  const pid_t pid = fork();
  if (pid == 0) {
    // The writer hands over half the report and then kills its own process. SIGKILL cannot be
    // caught, so no cleanup runs and the half-written file stays behind.
    history.Store(key_, At(10), [](const TReportSink& sink) {
      const std::string report = HandReport("/srv/data", 10, 10);
      sink(report.substr(0, report.size() / 2));
      raise(SIGKILL);
      return sink(report.substr(report.size() / 2));
    });
    // Reached only if the kill did not happen; the parent then sees a normal exit and the test
    // fails.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  const THistoryListing listing = history.List(key_);
  EXPECT_TRUE(listing.skipped.empty());
  EXPECT_EQ(Summaries(listing), (std::vector<Summary>{{3, 3, 3, true}, {2, 2, 2, true}, {1, 1, 1, true}}));
  const std::vector<std::string> names = NamesIn(listing.folder);
  // Exactly one temporary proves that the kill came while the run was being written, not before.
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with(".tmp-"); }), 1);
  history.Store(key_, At(11), Writes(HandReport("/srv/data", 11, 11)));
  EXPECT_EQ(history.List(key_).runs.size(), 4u);
}

// A writer that fails, and a disk that fills: the store raises, leaves no
// part of the run, and every run stored before reads as it did.
TEST_F(HistoryTest, AFailedStoreRaisesAndLeavesTheOlderRunsReadable) {
  const THistory history(H());
  history.Store(key_, At(1), Writes(HandReport("/srv/data", 1, 1)));
  // A writer that returns false has failed, even though it passed nothing to the sink.
  EXPECT_THROW(history.Store(key_, At(2), [](const TReportSink&) { return false; }), EHistoryError);
  // Only the first run and key.json are there, so the failed store left neither a run nor a
  // temporary.
  EXPECT_EQ(NamesIn(history.KeyFolder(key_)).size(), 2u);

  const std::string folder = tree_.Path("full");
  tree_.MakeDir("full");
  // Done in a child because a new mount namespace changes the process that asks for it. Code 77
  // means the system does not allow the setup, which the parent turns into a skip.
  const test::ChildResult child = test::InChild([&](std::string& out) {
    if (unshare(CLONE_NEWNS) != 0) return 77;
    // Makes every mount private first, so that the tmpfs mounted next does not spread to the
    // namespace the child came from.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) return 77;
    const THistory full(folder + "/history");
    // Runs of about 3 KiB: some fit, then the disk is full.
    const std::string padding(3000, 'x');
    std::string report = HandReport("/srv/" + padding, 1, 1);
    int stored = 0;
    std::string error;
    // Stops at the first failure, with stored counting the successes. The bound of 1000 lies above
    // the 100 tries, so no old run is dropped to make room.
    for (; stored < 100; ++stored) {
      try {
        full.Store(key_, At(stored + 1), Writes(report), 1000);
      } catch (const EHistoryError& e) {
        error = e.Message();
        break;
      }
    }
    // One run too big for what is left, once more.
    std::string error2;
    try {
      // This report is larger than the whole 64 KiB disk, so it fails however much is left, after
      // part of it may have been written.
      full.Store(key_, At(500), Writes(HandReport("/srv/" + std::string(200000, 'y'), 1, 1)), 1000);
    } catch (const EHistoryError& e) {
      error2 = e.Message();
    }
    const THistoryListing listing = full.List(key_);
    size_t temporaries = 0;
    for (const std::string& name : NamesIn(listing.folder)) temporaries += name.starts_with(".tmp-");
    size_t readable = 0;
    // Each report stored here has a total of 1 byte, so a run adds 1 only if it loads with that
    // total.
    for (const THistoryRun& run : listing.runs) readable += THistory::LoadRun(run).totalBytes == 1;
    // One value a line, in the order the parent reads them by index: stored, the two errors,
    // listed, readable, skipped, temporaries.
    out = test::JoinLines({std::to_string(stored), error, error2, std::to_string(listing.runs.size()),
                           std::to_string(readable), std::to_string(listing.skipped.size()),
                           std::to_string(temporaries)});
    return 0;
  });
  if (child.code == 77) GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace here";
  ASSERT_EQ(child.code, 0);
  const std::vector<std::string> got = test::SplitLines(child.output);
  ASSERT_EQ(got.size(), 7u);
  const int stored = std::stoi(got[0]);
  EXPECT_GT(stored, 0);
  EXPECT_LT(stored, 100);
  // Both errors must carry the system's own text for a full disk, so that a failure of another
  // kind does not pass.
  const std::string full = std::strerror(ENOSPC);
  EXPECT_NE(got[1].find(full), std::string::npos) << got[1];
  EXPECT_NE(got[2].find(full), std::string::npos) << got[2];
  EXPECT_EQ(got[3], got[0]);  // every run stored is listed
  EXPECT_EQ(got[4], got[0]);  // and reads whole
  EXPECT_EQ(got[5], "0");
  EXPECT_EQ(got[6], "0");  // and nothing of the failed ones is left
}

// Names begin with the UTC time in fixed-width fields, down to nine digits of nanoseconds, so
// comparing them as text compares the times. The three times reach from 1970 to the last
// nanosecond of 2199.
TEST(HistoryNameTest, RunNamesSortByTimeAndReadBack) {
  const THistoryTime times[] = {At(0), At(1769868187) + std::chrono::nanoseconds(123456789),
                                At(7258118399) + std::chrono::nanoseconds(999999999)};
  std::string previous;
  for (const THistoryTime t : times) {
    const std::string name = RunName(t, "Ab3dEf");
    THistoryTime back;
    ASSERT_TRUE(ParseRunName(name, back)) << name;
    // Equality down to the nanosecond: a parser that dropped the fraction would fail on the second
    // and third times.
    EXPECT_EQ(back, t) << name;
    EXPECT_LT(previous, name);
    previous = name;
  }
  EXPECT_EQ(RunName(times[1], "Ab3dEf"), "20260131T140307.123456789Z-Ab3dEf.json");
  THistoryTime t;
  // Refused for a wrong extension, an underscore in the suffix, month 13, a T one place late, and
  // the names of the key file and of temporaries.
  for (const char* bad : {"20260131T140307.123456789Z-Ab3dEf.txt", "20260131T140307.123456789Z-Ab3d_f.json",
                          "20261331T140307.123456789Z-Ab3dEf.json", "2026013T1140307.123456789Z-Ab3dEf.json",
                          "key.json", ".tmp-Ab3dEf"})
    EXPECT_FALSE(ParseRunName(bad, t)) << bad;
}

}  // namespace
}  // namespace foldwise
