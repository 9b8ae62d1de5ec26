// The trash: items of the home's file system go to the home trash, those of
// another file system to its top directory's; the information file says
// where each came from, so that it can be put back; every failure leaves
// the item, the trash and the kept tree as they were. The tree without the
// item equals a new scan.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "DirectorySizing.h"
#include "FixtureTree.h"
#include "ThousandSeparator.h"
#include "Trash.h"
#include "TreeEdit.h"

namespace foldwise {
namespace {

using test::TempTree;
namespace fs = std::filesystem;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The path an information file names (relative ones taken from `top`), or
// why it names none.
std::string InfoOrigin(const std::string& infoFile, const std::string& top = {}) {
  const std::string text = ReadText(infoFile);
  // [Trash Info], Path=..., DeletionDate=YYYY-MM-DDThh:mm:ss, each a line.
  const std::string head = "[Trash Info]\nPath=";
  const size_t end = text.find('\n', head.size());
  const std::string date = end == std::string::npos ? "" : text.substr(end + 1);
  const std::string form = "DeletionDate=dddd-dd-ddTdd:dd:dd\n";
  bool dated = date.size() == form.size();
  for (size_t i = 0; dated && i < form.size(); ++i)
    dated = form[i] == 'd' ? std::isdigit(static_cast<unsigned char>(date[i])) != 0 : form[i] == date[i];
  if (text.compare(0, head.size(), head) != 0 || !dated) return "malformed: " + text;
  const std::string value = text.substr(head.size(), end - head.size());
  std::string path;
  if (!DecodeTrashInfoPath(value, path)) return "bad escape: " + text;
  return path[0] == '/' ? path : top + "/" + path;
}

// What lies under `root`, names and sizes, to see that nothing changed.
std::vector<std::string> Listing(const std::string& root) {
  std::vector<std::string> out;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st;
    lstat(it->path().c_str(), &st);
    out.push_back(it->path().string() + " " + std::to_string(st.st_mode) + " " +
                  (S_ISDIR(st.st_mode) ? "" : std::to_string(st.st_size)));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Lines and totals of a tree against those of a new run.
void ExpectTreeIsANewRun(const std::shared_ptr<TScanTree>& tree, const std::string& top) {
  ASSERT_NE(tree, nullptr);
  TDirectorySizing shown, run;
  for (TDirectorySizing* s : {&shown, &run}) {
    s->SetDirectory(top);
    s->SetLevelsToShow(3);
    s->SetThreads(1);
  }
  shown.ShowTree(tree);
  run.SetStartSizing(true);
  EXPECT_EQ(test::ListLines(shown.ResultList()), test::ListLines(run.ResultList()));
}

std::shared_ptr<TScanTree> Scan(const std::string& top) {
  TDirectorySizing sizing;
  sizing.SetDirectory(top);
  sizing.SetThreads(1);
  sizing.SetKeepTree(true);
  sizing.SetStartSizing(true);
  return sizing.Tree();
}

TScanTree::Index DirOf(const TScanTree& tree, const std::string& path) {
  TScanTree::Index found = TScanTree::kNone;
  tree.ForEachDir([&](TScanTree::Index d) {
    if (tree.DirPath(d) == path) found = d;
  });
  return found;
}

class TrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetThousandSeparator(',');
    test::MakeDataTree(disk_);
    disk_.MakeDir("home/data");
    old_data_ = std::getenv("XDG_DATA_HOME") != nullptr ? std::getenv("XDG_DATA_HOME") : "";
    setenv("XDG_DATA_HOME", disk_.Path("home/data").c_str(), 1);
  }
  void TearDown() override {
    if (old_data_.empty()) {
      unsetenv("XDG_DATA_HOME");
    } else {
      setenv("XDG_DATA_HOME", old_data_.c_str(), 1);
    }
    std::error_code error;
    fs::permissions(disk_.Root(), fs::perms::owner_all, fs::perm_options::add, error);
    for (auto& entry : fs::recursive_directory_iterator(disk_.Root(), error))
      if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  std::string Trash() const { return disk_.Path("home/data/Trash"); }
  TempTree disk_;
  std::string old_data_;
};

// A file, then a directory, then a second item of the same name and one
// whose name is no UTF-8: each lands in the home trash under a name of its
// own, its information file gives its path back, and the tree without it
// is a new scan's. One is put back as a file manager would.
TEST_F(TrashTest, ItemsGoToTheHomeTrashAndCanBeRestored) {
  const std::string top = disk_.Path("Data");
  std::shared_ptr<TScanTree> tree = Scan(top);
  const auto trashFile = [&](const std::string& dir, const std::string& name) {
    const TScanTree::Index d = DirOf(*tree, dir + "/");
    TScanTree::Index file = TScanTree::kNone;
    tree->ForEachFile(d, [&](TScanTree::Index i, const TScanTree::File& f) {
      if (f.name == name) file = i;
    });
    ASSERT_NE(file, TScanTree::kNone) << name;
    const TTrashResult trashed = MoveToTrash(dir + "/" + name);
    ASSERT_TRUE(trashed.ok) << trashed.error;
    EXPECT_EQ(InfoOrigin(trashed.infoPath), dir + "/" + name);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/" + name)));
    EXPECT_TRUE(fs::exists(fs::symlink_status(trashed.trashedPath)));
    EXPECT_EQ(ReadText(trashed.infoPath).find("Path=" + TrashInfoPath(dir + "/" + name)), 13u);
    const TTreeEdit edit = TreeWithout(*tree, d, file);
    ASSERT_EQ(edit.outcome, TEditOutcome::kDone);
    tree = edit.tree;
    ExpectTreeIsANewRun(tree, top);
  };
  trashFile(top, "a.txt");
  EXPECT_TRUE(fs::exists(Trash() + "/files/a.txt"));
  EXPECT_TRUE(fs::exists(Trash() + "/info/a.txt.trashinfo"));

  const TTrashResult dir = MoveToTrash(top + "/Docs");
  ASSERT_TRUE(dir.ok) << dir.error;
  EXPECT_EQ(dir.trashedPath, Trash() + "/files/Docs");
  EXPECT_TRUE(fs::exists(Trash() + "/files/Docs/Old/d.txt"));
  EXPECT_EQ(InfoOrigin(dir.infoPath), top + "/Docs");
  TTreeEdit edit = TreeWithout(*tree, DirOf(*tree, top + "/Docs/"));
  ASSERT_EQ(edit.outcome, TEditOutcome::kDone);
  tree = edit.tree;
  ExpectTreeIsANewRun(tree, top);

  // The same name again, and one of raw bytes.
  disk_.MakeFile("Data/a.txt", 5);
  disk_.MakeFile("Data/Pics/\xff name %.jpg", 7);
  tree = Scan(top);
  trashFile(top, "a.txt");
  EXPECT_TRUE(fs::exists(Trash() + "/files/a.txt.2"));
  EXPECT_TRUE(fs::exists(Trash() + "/info/a.txt.2.trashinfo"));
  trashFile(top + "/Pics", "\xff name %.jpg");
  EXPECT_NE(ReadText(Trash() + "/info/\xff name %.jpg.trashinfo").find("Path=" + TrashInfoPath(top) + "/Pics/%FF%20name%20%25.jpg\n"),
            std::string::npos);

  // Put back: the information file's path, the item renamed there.
  ASSERT_EQ(rename((Trash() + "/files/Docs").c_str(), InfoOrigin(Trash() + "/info/Docs.trashinfo").c_str()), 0);
  EXPECT_EQ(ReadText(top + "/Docs/Old/d.txt").size(), 50u);
}

// Each failure moves nothing, leaves no information file behind and says
// why in one line naming the item.
// A trash inside the sized tree: what goes there still counts there, in
// the tree as in a new scan; one in a hidden folder a scan passes over
// takes it out of the counts.
TEST_F(TrashTest, ATrashInsideTheTreeCountsWhatWentThere) {
  const std::string top = disk_.Path("Data");
  for (const char* data : {"Data/Docs/share", "Data/.local/share", "Data/Docs/Old/share"}) {
    SCOPED_TRACE(data);
    setenv("XDG_DATA_HOME", disk_.Path(data).c_str(), 1);
    disk_.MakeFile("Data/Pics/p9.jpg", 900);
    std::shared_ptr<TScanTree> tree = Scan(top);
    const TScanTree::Index pics = DirOf(*tree, top + "/Pics/");
    TScanTree::Index file = TScanTree::kNone;
    tree->ForEachFile(pics, [&](TScanTree::Index i, const TScanTree::File& f) {
      if (f.name == "p9.jpg") file = i;
    });
    const TTrashResult trashed = MoveToTrash(top + "/Pics/p9.jpg");
    ASSERT_TRUE(trashed.ok) << trashed.error;
    const TTreeEdit edit = TreeAfterTrash(*tree, pics, file, disk_.Path(data) + "/Trash", 1);
    ASSERT_EQ(edit.outcome, TEditOutcome::kDone);
    ExpectTreeIsANewRun(edit.tree, top);
    // Again, now that the trash is there.
    disk_.MakeFile("Data/Pics/p9.jpg", 901);
    tree = edit.tree;
    tree = Scan(top);
    const TTrashResult again = MoveToTrash(top + "/Pics");
    ASSERT_TRUE(again.ok) << again.error;
    const TTreeEdit second = TreeAfterTrash(*tree, DirOf(*tree, top + "/Pics/"), TScanTree::kNone, disk_.Path(data) + "/Trash", 1);
    ASSERT_EQ(second.outcome, TEditOutcome::kDone);
    ExpectTreeIsANewRun(second.tree, top);
    fs::remove_all(disk_.Path(data));
    disk_.MakeDir("Data/Pics");
  }
}

// The lines of a tree and of a new run, when they differ.
std::string TreeAgainstANewRun(const std::shared_ptr<TScanTree>& tree, const std::string& top) {
  TDirectorySizing shown, run;
  for (TDirectorySizing* s : {&shown, &run}) {
    s->SetDirectory(top);
    s->SetLevelsToShow(3);
    s->SetThreads(1);
  }
  shown.ShowTree(tree);
  run.SetStartSizing(true);
  const auto text = [](const TDirectorySizing& s) {
    std::string out;
    for (const std::string& line : test::ListLines(s.ResultList())) out += line + "\n";
    return out;
  };
  return text(shown) == text(run) ? "" : "tree:\n" + text(shown) + "new run:\n" + text(run);
}

TEST(TrashFailureTest, FailuresChangeNothing) {
  SetThousandSeparator(',');
  struct Case {
    const char* name;
    std::function<void(TempTree&)> prepare;
    const char* item;
    const char* says;
    bool permissions;  // run as a user whom permissions bind
  };
  const std::vector<Case> cases = {
      {"vanished", [](TempTree&) {}, "Data/gone.txt", "is no longer there", false},
      {"the trash is a file", [](TempTree& t) { t.MakeFile("home/data/Trash", 1); }, "Data/a.txt", "cannot be made", false},
      {"the trash's info folder is read-only",
       [](TempTree& t) {
         t.MakeDir("home/data/Trash/files");
         t.MakeDir("home/data/Trash/info");
         chmod(t.Path("home/data/Trash/info").c_str(), 0500);
       },
       "Data/a.txt", "information file cannot be written", true},
      {"its folder is read-only", [](TempTree& t) { chmod(t.Path("Data/Pics").c_str(), 0500); }, "Data/Pics/p1.jpg",
       "Permission denied", true},
      {"no home trash can be made", [](TempTree& t) { chmod(t.Path("home/data").c_str(), 0500); }, "Data/a.txt",
       "cannot be made: Permission denied", true},
      {"the trash lies inside it",
       [](TempTree& t) { setenv("XDG_DATA_HOME", t.Path("Data/Docs/share").c_str(), 1); }, "Data/Docs",
       "the trash lies inside it", false},
  };
  const std::string oldData = std::getenv("XDG_DATA_HOME") != nullptr ? std::getenv("XDG_DATA_HOME") : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree disk;
    test::MakeDataTree(disk);
    disk.MakeDir("home/data");
    setenv("XDG_DATA_HOME", disk.Path("home/data").c_str(), 1);
    const std::string top = disk.Path("Data");
    const std::string item = disk.Path(c.item);
    const auto check = [&](std::string& out) {
      c.prepare(disk);
      const std::shared_ptr<TScanTree> tree = Scan(top);
      const std::vector<std::string> before = Listing(top);
      const TTrashResult trashed = MoveToTrash(item);
      if (trashed.ok) out += "moved\n";
      if (trashed.error.find(item) == std::string::npos || trashed.error.find(c.says) == std::string::npos ||
          trashed.error.find('\n') != std::string::npos)
        out += "says: " + trashed.error + "\n";
      if (Listing(top) != before) out += "the files changed\n";
      // The trash's folders may have been made, but nothing is in them.
      for (const char* folder : {"home/data/Trash/info", "home/data/Trash/files"}) {
        std::error_code error;
        if (fs::is_directory(disk.Path(folder)) && !fs::is_empty(disk.Path(folder), error)) out += "left in the trash\n";
      }
      out += TreeAgainstANewRun(tree, top);
      return 0;
    };
    std::string problems;
    if (c.permissions && geteuid() == 0) {
      // As root, permissions bind no one: the case runs as nobody.
      const test::ChildResult child = test::InChild([&](std::string& out) {
        for (const auto& entry : fs::recursive_directory_iterator(disk.Root())) lchown(entry.path().c_str(), 65534, 65534);
        if (chown(disk.Root().c_str(), 65534, 65534) != 0 || setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
            setuid(65534) != 0)
          return out = "cannot become nobody", 77;
        return check(out);
      });
      if (child.code == 77) {
        std::cout << "skipped: " << c.name << ": " << child.output << "\n";
        continue;
      }
      problems = child.output;
    } else {
      check(problems);
    }
    EXPECT_EQ(problems, "");
    chmod(disk.Path("home/data/Trash/info").c_str(), 0700);
    chmod(disk.Path("home/data").c_str(), 0700);
    chmod(disk.Path("Data/Pics").c_str(), 0700);
  }
  if (oldData.empty()) {
    unsetenv("XDG_DATA_HOME");
  } else {
    setenv("XDG_DATA_HOME", oldData.c_str(), 1);
  }
}

// A second file system: a tmpfs in a private mount namespace (where the
// system allows one). Its items go to its top directory's trash, by the
// rules for .Trash and .Trash-$uid, with paths relative to that top; when
// no trash can be made there the item stays, never copied to the home.
TEST_F(TrashTest, ItemsOfAnotherFileSystemGoToItsTopDirectory) {
  const std::string mnt = disk_.Path("mnt");
  disk_.MakeDir("mnt");
  const test::ChildResult child = test::InChild([&](std::string& out) {
    const uid_t uid = geteuid();
    if (uid == 0) {
      if (unshare(CLONE_NEWNS) != 0) return out = std::string("unshare: ") + strerror(errno), 77;
    } else {
      const gid_t gid = getegid();
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return out = std::string("unshare: ") + strerror(errno), 77;
      const auto put = [](const char* file, const std::string& text) {
        const int fd = open(file, O_WRONLY);
        const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) close(fd);
        return ok;
      };
      if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return out = "cannot map the user", 77;
    }
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=8m,mode=1777") != 0)
      return out = std::string("mount: ") + strerror(errno), 77;
    const std::string me = std::to_string(getuid());
    std::ostringstream log;
    const auto item = [&](const std::string& name) {
      const std::string path = mnt + "/" + name;
      fs::create_directories(fs::path(path).parent_path());
      std::ofstream(path) << "content";
      return path;
    };
    const auto trash = [&](const std::string& path, const std::string& trashDir) {
      const TTrashResult r = MoveToTrash(path);
      if (!r.ok) {
        log << path << ": " << r.error << "\n";
        return;
      }
      const std::string name = fs::path(path).filename();
      if (r.trashedPath != trashDir + "/files/" + name) log << path << " went to " << r.trashedPath << "\n";
      if (fs::exists(path) || !fs::exists(r.trashedPath)) log << path << " not moved\n";
      if (InfoOrigin(r.infoPath, mnt) != path) log << path << " info " << ReadText(r.infoPath) << "\n";
      if (ReadText(r.infoPath).find("Path=" + path.substr(mnt.size() + 1) + "\n") == std::string::npos)
        log << path << " info not relative: " << ReadText(r.infoPath) << "\n";
    };
    // No .Trash: .Trash-$uid, made at once.
    trash(item("d/f1"), mnt + "/.Trash-" + me);
    // .Trash without the sticky bit, or a link: passed over.
    fs::create_directory(mnt + "/.Trash");
    chmod((mnt + "/.Trash").c_str(), 0777);
    trash(item("f2"), mnt + "/.Trash-" + me);
    fs::remove(mnt + "/.Trash");
    fs::create_directory(mnt + "/elsewhere");
    fs::create_directory_symlink(mnt + "/elsewhere", mnt + "/.Trash");
    trash(item("f3"), mnt + "/.Trash-" + me);
    fs::remove(mnt + "/.Trash");
    // A sticky .Trash: its $uid folder, unless that is a link.
    fs::create_directory(mnt + "/.Trash");
    chmod((mnt + "/.Trash").c_str(), 01777);
    fs::create_directory_symlink(mnt + "/elsewhere", mnt + "/.Trash/" + me);
    trash(item("f4"), mnt + "/.Trash-" + me);
    fs::remove(mnt + "/.Trash/" + me);
    trash(item("d/e/f5"), mnt + "/.Trash/" + me);
    if (!fs::is_empty(mnt + "/elsewhere")) log << "a link was followed\n";
    // A read-only file system: nothing can be made, nothing moves, and
    // nothing goes to the home trash on the other file system.
    const std::string kept = item("stays");
    fs::remove_all(mnt + "/.Trash");
    fs::remove_all(mnt + "/.Trash-" + me);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return out = std::string("remount: ") + strerror(errno), 77;
    const TTrashResult refused = MoveToTrash(kept);
    if (refused.ok || !fs::exists(kept) || fs::exists(Trash() + "/files/stays")) log << "read-only: moved\n";
    if (refused.error != "Cannot move " + kept + " to the trash: no trash can be made on its file system (in " + mnt +
                             "): Read-only file system")
      log << "read-only: " << refused.error << "\n";
    out = log.str();
    return 0;
  });
  if (child.code == 77) GTEST_SKIP() << "no private mount namespace here: " << child.output;
  EXPECT_EQ(child.code, 0);
  EXPECT_EQ(child.output, "");
}

}  // namespace
}  // namespace foldwise
