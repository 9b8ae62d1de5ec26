// Edits of a kept tree: an item taken away, a directory scanned again. The
// edited tree equals, directory by directory and file by file, the tree of a
// new scan of the whole, and so do its lines and totals at any levels and
// sort.

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DirectorySizing.h"
#include "FixtureTree.h"
#include "Messages.h"
#include "ScanTree.h"
#include "ThousandSeparator.h"
#include "TreeEdit.h"

namespace foldwise {
namespace {

using test::TempTree;
using Index = TScanTree::Index;

// Everything a tree says, directory by directory in the scan's order.
std::vector<std::string> Describe(const TScanTree& tree) {
  std::vector<std::string> out;
  tree.ForEachDir([&](Index d) {
    const TScanTree::Dir& dir = tree.DirAt(d);
    out.push_back(tree.DirPath(d) + " state " + std::to_string(static_cast<int>(dir.state)) + " flags " +
                  std::to_string(dir.flags & (TScanTree::kPartlyUnreadable | TScanTree::kOwnDevice)) + " dev " +
                  std::to_string(tree.DeviceOf(d)) + " own " + std::to_string(dir.ownBytes) + "/" +
                  std::to_string(dir.ownFiles) + "/" + std::to_string(dir.ownBlocks) + " all " +
                  std::to_string(dir.bytes) + "/" + std::to_string(dir.files) + "/" + std::to_string(dir.blocks) +
                  " newest " + std::to_string(dir.newest));
    tree.ForEachFile(d, [&](Index, const TScanTree::File& f) {
      out.push_back("  " + std::string(f.name) + " " + std::to_string(f.size) + " " + std::to_string(f.blocks) + " " +
                    std::to_string(f.mtime) + " links " + std::to_string(f.links) + (f.counted ? "" : " uncounted"));
    });
  });
  return out;
}

struct Settings {
  explicit Settings(const char* n, const char* sp = "*.*") : name(n), specs(sp) {}
  const char* name;
  const char* specs;
  TFileType type{ftNormal};
  TCountOptions options;
};

void Apply(TDirectorySizing& sizing, const Settings& s, const std::string& top, int threads) {
  sizing.SetDirectory(top);
  sizing.SetFileSpecs(s.specs);
  sizing.SetFileType(s.type);
  sizing.SetCountOptions(s.options);
  sizing.SetThreads(threads);
}

std::shared_ptr<TScanTree> Scan(const Settings& s, const std::string& top, int threads) {
  TDirectorySizing sizing;
  Apply(sizing, s, top, threads);
  sizing.SetKeepTree(true);
  sizing.SetStartSizing(true);
  if (sizing.Tree() == nullptr) throw std::runtime_error("no tree");
  return sizing.Tree();
}

Index DirOf(const TScanTree& tree, const std::string& path) {
  Index found = TScanTree::kNone;
  tree.ForEachDir([&](Index d) {
    if (tree.DirPath(d) == path) found = d;
  });
  if (found == TScanTree::kNone) throw std::runtime_error("no directory " + path);
  return found;
}

Index FileOf(const TScanTree& tree, Index d, const std::string& name) {
  Index found = TScanTree::kNone;
  tree.ForEachFile(d, [&](Index i, const TScanTree::File& f) {
    if (f.name == name) found = i;
  });
  if (found == TScanTree::kNone) throw std::runtime_error("no file " + name);
  return found;
}

// The edited tree against a new scan: the same directories and files, and
// the same lines, totals and summary at every levels and sort.
void ExpectSameAsNewScan(const std::shared_ptr<TScanTree>& edited, const Settings& s, const std::string& top,
                         int threads) {
  ASSERT_NE(edited, nullptr);
  const std::shared_ptr<TScanTree> fresh = Scan(s, top, threads);
  EXPECT_EQ(Describe(*edited), Describe(*fresh));
  for (const int32_t levels : {-1, 0, 1, 2, 6}) {
    for (const TSortField field : {sfDirSize, sfDirFile, sfDirName}) {
      SCOPED_TRACE("levels " + std::to_string(levels) + " field " + std::to_string(field));
      TDirectorySizing shown, run;
      for (TDirectorySizing* sizing : {&shown, &run}) {
        Apply(*sizing, s, top, threads);
        sizing->SetLevelsToShow(levels);
        sizing->SetSortField(field);
      }
      shown.ShowTree(edited);
      run.SetStartSizing(true);
      EXPECT_EQ(test::ListLines(shown.ResultList()), test::ListLines(run.ResultList()));
      EXPECT_EQ(shown.TotDirSizes(), run.TotDirSizes());
      EXPECT_EQ(shown.TotDirFiles(), run.TotDirFiles());
      EXPECT_EQ(shown.Skipped().unreadableDirectories, run.Skipped().unreadableDirectories);
    }
  }
}

std::vector<Settings> SettingsTable() {
  std::vector<Settings> table;
  table.push_back(Settings("plain"));
  Settings hidden{"hidden dirs and files"};
  hidden.type = {ftNormal, ftHidden};
  hidden.options.hiddenDirs = true;
  table.push_back(hidden);
  Settings usage{"disk usage, links once"};
  usage.options.diskUsage = true;
  usage.options.linksOnce = true;
  table.push_back(usage);
  table.push_back(Settings("two specifications", "*.txt;*"));
  // Path patterns match from the sized directory, also in a refresh below it.
  Settings excluded("exclusions by name and path");
  excluded.options.exclude = {"Deep", "Docs/Fresh", "/Pics"};
  table.push_back(excluded);
  Settings age{"age filter"};
  age.options.newerThan = 1500000000;
  table.push_back(age);
  return table;
}

class TreeEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetThousandSeparator(',');
    test::MakeDataTree(tree_);
    tree_.WriteFile("Data/Docs/Old/Deep/f.txt", 3000);
    tree_.WriteFile("Data/Docs/.dot/h.txt", 70);
    tree_.WriteFile("Data/Docs/.hidden.txt", 5);
    tree_.MakeDir("Data/Docs/Empty");
    tree_.SetModified("Data/Docs/Old/d.txt", 1400000000);  // older than the age filter
    tree_.SetModified("Data/Docs/c.txt", 1900000000);      // the newest of all
  }
  std::string Top() const { return tree_.Path("Data"); }
  TempTree tree_;
};

// Files added and removed below the directory, a subdirectory gone and one
// new, the newest file gone: the refreshed tree is a new scan's.
TEST_F(TreeEditTest, RefreshEqualsANewScanAfterChangesBelow) {
  struct Change {
    const char* refreshed;
    std::vector<const char*> added;
    std::vector<const char*> removed;
  };
  const std::vector<Change> changes = {
      {"Data/Docs/",
       {"Data/Docs/new.txt", "Data/Docs/Old/more.txt", "Data/Docs/Fresh/In/g.txt", "Data/Docs/.dot/i.txt"},
       {"Data/Docs/c.txt", "Data/Docs/Old/e.txt", "Data/Docs/Old/Deep"}},
      {"Data/", {"Data/Pics/p4.jpg", "Data/new/x.txt"}, {"Data/a.txt", "Data/Docs/Old"}},
      {"Data/Docs/Old/", {"Data/Docs/Old/more.txt"}, {"Data/Docs/Old/e.txt", "Data/Docs/Old/Deep"}},
  };
  for (const Settings& s : SettingsTable()) {
    for (const int threads : {1, 8}) {
      for (const Change& change : changes) {
        const char* refreshed = change.refreshed;
        SCOPED_TRACE(std::string(s.name) + " threads " + std::to_string(threads) + " refresh " + refreshed);
        TempTree disk;
        test::MakeDataTree(disk);
        disk.WriteFile("Data/Docs/Old/Deep/f.txt", 3000);
        disk.WriteFile("Data/Docs/.dot/h.txt", 70);
        disk.SetModified("Data/Docs/c.txt", 1900000000);
        const std::shared_ptr<TScanTree> before = Scan(s, disk.Path("Data"), threads);
        const std::vector<std::string> described = Describe(*before);

        int64_t size = 123;
        for (const char* added : change.added) disk.WriteFile(added, size += 1111);
        for (const char* removed : change.removed) std::filesystem::remove_all(disk.Path(removed));

        const Index d = DirOf(*before, disk.Path(refreshed));
        const TTreeEdit edit = RefreshDir(*before, d, threads);
        ASSERT_EQ(edit.outcome, TEditOutcome::kDone);
        ExpectSameAsNewScan(edit.tree, s, disk.Path("Data"), threads);
        EXPECT_EQ(Describe(*before), described) << "the old tree stays as it was";
        EXPECT_EQ(DirOf(*edit.tree, disk.Path(refreshed)), d) << "the directory keeps its number";
      }
    }
  }
}

// An item taken away from the disk, as the trash takes it, then from the
// tree: a file (counted twice by two specifications, the newest, a lone
// one), a directory with a subtree, a hidden one.
TEST_F(TreeEditTest, TakingAnItemAwayEqualsANewScan) {
  struct Case {
    const char* path;  // below the top
    bool dir;
  };
  const Case cases[] = {{"Docs/c.txt", false}, {"a.txt", false},   {"Docs/Old/Deep/f.txt", false},
                        {"Pics/p2.jpg", false}, {"Docs/Old", true}, {"Pics", true},
                        {"Docs/.dot", true},   {"Docs/Empty", true}};
  for (const Settings& s : SettingsTable()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(s.name) + " without " + c.path);
      TempTree disk;
      test::MakeDataTree(disk);
      disk.WriteFile("Data/Docs/Old/Deep/f.txt", 3000);
      disk.WriteFile("Data/Docs/.dot/h.txt", 70);
      disk.MakeDir("Data/Docs/Empty");
      disk.SetModified("Data/Docs/c.txt", 1900000000);
      const std::string top = disk.Path("Data");
      const std::shared_ptr<TScanTree> before = Scan(s, top, 1);
      const std::string path = disk.Path(std::string("Data/") + c.path);
      const std::string parent = path.substr(0, path.rfind('/') + 1);
      TTreeEdit edit;
      // Only what the run entered can be chosen (not what it left out).
      bool entered = true;
      before->ForEachDir([&](Index d) {
        const std::string dir = before->DirPath(d);
        if (LeftOutState(before->DirAt(d).state) && (path + "/").compare(0, dir.size(), dir) == 0) entered = false;
      });
      if (!entered) continue;
      if (c.dir) {
        if (!s.options.hiddenDirs && std::string(c.path).find("/.") != std::string::npos) continue;
        edit = TreeWithout(*before, DirOf(*before, path + "/"));
        std::filesystem::remove_all(path);
      } else {
        const Index d = DirOf(*before, parent);
        edit = TreeWithout(*before, d, FileOf(*before, d, path.substr(parent.size())));
        ASSERT_EQ(unlink(path.c_str()), 0);
      }
      ASSERT_EQ(edit.outcome, TEditOutcome::kDone);
      ExpectSameAsNewScan(edit.tree, s, top, 1);
    }
  }
}

// A directory gone from the disk, or become a link, goes from the tree;
// the top gone is scanned as a new run would (an unreadable top).
TEST_F(TreeEditTest, RefreshOfAVanishedDirectory) {
  const Settings plain("plain");
  std::shared_ptr<TScanTree> tree = Scan(plain, Top(), 1);
  std::filesystem::remove_all(tree_.Path("Data/Docs/Old"));
  TTreeEdit edit = RefreshDir(*tree, DirOf(*tree, tree_.Path("Data/Docs/Old/")), 1);
  EXPECT_EQ(edit.outcome, TEditOutcome::kVanished);
  ExpectSameAsNewScan(edit.tree, plain, Top(), 1);

  tree = Scan(plain, Top(), 1);
  std::filesystem::rename(tree_.Path("Data/Pics"), tree_.Path("Pics"));
  tree_.MakeLink("Data/Pics", tree_.Path("Pics"));
  edit = RefreshDir(*tree, DirOf(*tree, tree_.Path("Data/Pics/")), 1);
  EXPECT_EQ(edit.outcome, TEditOutcome::kVanished);
  ExpectSameAsNewScan(edit.tree, plain, Top(), 1);

  std::filesystem::rename(tree_.Path("Data"), tree_.Path("Moved"));
  edit = RefreshDir(*tree, TScanTree::kTop, 1);
  EXPECT_EQ(edit.outcome, TEditOutcome::kDone);
  ExpectSameAsNewScan(edit.tree, plain, Top(), 1);
  EXPECT_EQ(edit.tree->DirAt(TScanTree::kTop).state, TDirState::Unreadable);
}

// A directory that cannot be read any more is an unreadable one of the
// tree, with its line, as in a new run.
TEST_F(TreeEditTest, RefreshOfADirectoryNowUnreadable) {
  // As root, permissions bind no one: the case runs as nobody in a child.
  const test::ChildResult child = test::InChild([&](std::string& out) {
    if (geteuid() == 0) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(tree_.Root()))
        if (lchown(entry.path().c_str(), 65534, 65534) != 0) return out = "cannot give the tree to nobody", 77;
      if (chown(tree_.Root().c_str(), 65534, 65534) != 0 || setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
          setuid(65534) != 0)
        return out = "cannot become nobody", 77;
    }
    const Settings plain("plain");
    const std::shared_ptr<TScanTree> tree = Scan(plain, Top(), 1);
    if (chmod(tree_.Path("Data/Docs/Old").c_str(), 0) != 0) return out = "cannot lock", 1;
    const TTreeEdit edit = RefreshDir(*tree, DirOf(*tree, tree_.Path("Data/Docs/")), 1);
    const std::shared_ptr<TScanTree> fresh = Scan(plain, Top(), 1);
    if (edit.outcome != TEditOutcome::kDone) out += "not done\n";
    if (edit.tree == nullptr || Describe(*edit.tree) != Describe(*fresh)) out += "not a new scan's tree\n";
    if (fresh->DirAt(DirOf(*fresh, tree_.Path("Data/Docs/Old/"))).state != TDirState::Unreadable) out += "readable\n";
    chmod(tree_.Path("Data/Docs/Old").c_str(), 0755);
    return 0;
  });
  if (child.code == 77) GTEST_SKIP() << child.output;
  EXPECT_EQ(child.code, 0);
  EXPECT_EQ(child.output, "");
  if (geteuid() == 0) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree_.Root()))
      lchown(entry.path().c_str(), 0, 0);
  }
}

// With links once, a file of several links counts at the first name met,
// and the tree keeps no other: an edit of a part holding one asks for a new
// run; without links once every name counts by itself and the edit is made.
TEST(TreeEditLinksTest, LinkedFilesWithLinksOnceAskForANewRun) {
  SetThousandSeparator(',');
  TempTree disk;
  test::MakeOptionsTree(disk);
  Settings once{"links once"};
  once.options.linksOnce = true;
  once.options.hiddenDirs = true;
  Settings each{"every name"};
  each.options.hiddenDirs = true;
  const std::string top = disk.Path("T");
  for (const Settings* s : {&once, &each}) {
    SCOPED_TRACE(s->name);
    const std::shared_ptr<TScanTree> tree = Scan(*s, top, 1);
    const Index sub = DirOf(*tree, disk.Path("T/sub/"));
    const Index vis = DirOf(*tree, disk.Path("T/vis/"));
    const bool newRun = s->options.linksOnce;
    EXPECT_EQ(RefreshDir(*tree, sub, 1).outcome, newRun ? TEditOutcome::kNeedsNewRun : TEditOutcome::kDone);
    EXPECT_EQ(RefreshDir(*tree, TScanTree::kTop, 1).outcome,
              newRun ? TEditOutcome::kNeedsNewRun : TEditOutcome::kDone);
    EXPECT_EQ(TreeWithout(*tree, sub).outcome, newRun ? TEditOutcome::kNeedsNewRun : TEditOutcome::kDone);
    EXPECT_EQ(TreeWithout(*tree, TScanTree::kTop, FileOf(*tree, TScanTree::kTop, "h1")).outcome,
              newRun ? TEditOutcome::kNeedsNewRun : TEditOutcome::kDone);
    // A part without linked files is edited either way.
    const TTreeEdit edit = TreeWithout(*tree, vis);
    ASSERT_EQ(edit.outcome, TEditOutcome::kDone);
    std::filesystem::remove_all(disk.Path("T/vis"));
    ExpectSameAsNewScan(edit.tree, *s, top, 1);
    disk.WriteFile("T/vis/v", 10);
  }
}

// Escape during a refresh: the scan stops and nothing changes.
TEST_F(TreeEditTest, AnInterruptedRefreshChangesNothing) {
  const Settings plain("plain");
  const std::shared_ptr<TScanTree> tree = Scan(plain, Top(), 1);
  const std::vector<std::string> described = Describe(*tree);
  const MessageHandler previous = SetMessageHandler([] { InterruptSizing(); });
  const TTreeEdit edit = RefreshDir(*tree, TScanTree::kTop, 1);
  SetMessageHandler(previous);
  EXPECT_EQ(edit.outcome, TEditOutcome::kStopped);
  EXPECT_EQ(edit.tree, nullptr);
  EXPECT_EQ(Describe(*tree), described);
}

// Files taken out of a directory whose names fill several blocks of the
// arena: the first, one at each block's end, the last, one by one; every
// other name and number stays as it was.
TEST(TreeEditStorageTest, RemovedFilesLeaveTheOthersAsGiven) {
  TScanTree tree;
  TScanTreeBuilder build(tree);
  build.BeginDir("/top", 5);
  std::vector<std::string> names;
  for (int i = 0; i < 9000; ++i) names.push_back(std::string(90 + i * 37 % 160, 'a' + i % 26) + std::to_string(i));
  for (size_t i = 0; i < names.size(); ++i) {
    TScanTree::File f;
    f.name = names[i];
    f.size = static_cast<int64_t>(i);
    f.blocks = i % 11 == 0 ? int64_t{1} << 40 : static_cast<int64_t>(i);  // some wide records
    f.mtime = 1700000000 + static_cast<int64_t>(i);
    if (i % 7 == 0) {
      f.links = 2;
      f.device = 5;
      f.inode = 100000 + i;
    }
    build.AddFile(f);
    build.Count(f.size, f.blocks, 1, f.mtime);
  }
  build.BeginDir("after", 5);
  TScanTree::File late;
  late.name = "late";
  late.size = 1;
  build.AddFile(late);
  build.Count(1, 0, 1, 0);
  build.EndDir();
  build.EndDir();

  std::vector<size_t> left(names.size());
  for (size_t i = 0; i < left.size(); ++i) left[i] = i;
  // Where names pass from one block to the next, and the ends.
  std::vector<size_t> gone{0, names.size() - 1};
  size_t bytes = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    if ((bytes + names[i].size() + 1) / (1 << 20) != bytes / (1 << 20)) gone.push_back(i - 1);
    bytes += names[i].size() + 1;
  }
  for (size_t i = 1; i < names.size(); i += 97) gone.push_back(i);
  const TCountRules rules;
  for (const size_t which : gone) {
    const auto at = std::find(left.begin(), left.end(), which);
    if (at == left.end()) continue;
    tree.RemoveFile(TScanTree::kTop, tree.DirAt(TScanTree::kTop).firstFile + static_cast<Index>(at - left.begin()),
                    rules);
    left.erase(at);
  }
  ASSERT_EQ(tree.DirAt(TScanTree::kTop).fileCount, left.size());
  size_t k = 0;
  int64_t sum = 0;
  tree.ForEachFile(TScanTree::kTop, [&](Index, const TScanTree::File& f) {
    ASSERT_LT(k, left.size());
    const size_t i = left[k++];
    EXPECT_EQ(f.name, names[i]);
    EXPECT_EQ(f.size, static_cast<int64_t>(i));
    EXPECT_EQ(f.blocks, i % 11 == 0 ? int64_t{1} << 40 : static_cast<int64_t>(i));
    EXPECT_EQ(f.mtime, 1700000000 + static_cast<int64_t>(i));
    EXPECT_EQ(f.links, i % 7 == 0 ? 2u : 1u);
    EXPECT_EQ(f.inode, i % 7 == 0 ? 100000 + i : 0u);
    sum += f.size;
  });
  EXPECT_EQ(tree.DirAt(TScanTree::kTop).ownBytes, sum);
  EXPECT_EQ(tree.DirAt(TScanTree::kTop).bytes, sum + 1);
  EXPECT_EQ(tree.DirAt(TScanTree::kTop).newest, 1700000000 + static_cast<int64_t>(left.back()));
  const Index after = tree.DirAt(TScanTree::kTop).firstChild;
  EXPECT_EQ(tree.DirName(after), "after");
  tree.ForEachFile(after, [&](Index, const TScanTree::File& f) { EXPECT_EQ(f.name, "late"); });
  // A copy says the same.
  EXPECT_EQ(Describe(*tree.Clone()), Describe(tree));
}

}  // namespace
}  // namespace foldwise
