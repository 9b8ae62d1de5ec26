/*
 * Checks wildcard matching, masked directory searches, raw directory listings and the test for
 * kernel file systems against real entries on disk. Search drives FindFirst, FindNext and
 * FindClose in that order, copies each hit into a Found and sorts the hits by name, so that tests
 * can compare whole lists; Names reduces them to names. DirSearchTest builds a temporary directory
 * for each of its tests and holds a socket open until teardown. The later tests make a tree of
 * their own or use /dev and /proc.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "DirSearch.h"
#include "FixtureTree.h"

namespace foldwise {
namespace {

using test::TempTree;

struct PatternCase {
  const char* pattern;
  const char* name;
  bool matches;
};

TEST(NamePatternTest, MatchesWholeNamesWithWildcardsIgnoringCase) {
  const std::vector<PatternCase> cases = {
      // "*.*" and "*" take every name, dotted or not.
      {"*.*", "readme", true},
      {"*.*", "a.b.c", true},
      {"*.*", ".profile", true},
      {"*", "any.thing", true},
      // The whole name must match.
      {"*.txt", "notes.TXT", true},
      {"*.txt", "notes.txt.bak", false},
      {"*.txt", "txt", false},
      {"NOTES.TXT", "notes.txt", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c", "abbc", false},
      {"*an*a", "banana", true},
      {"b*n*x", "banana", false},
      {"*a", "", false},
      // UTF-8 letters are case-folded; "?" takes one letter, not one byte.
      {"*äb*", "ÄB.txt", true},
      {"ÄB.TXT", "äb.txt", true},
      {"?b.txt", "Äb.txt", true},
      {"??b.txt", "Äb.txt", false},
      {"*.TXT", "Äb.txt", true},
      {"*ö*", "oe", false},
      // Ill-formed bytes match only themselves (or a wildcard).
      {"*.txt", "\xff\xfe.txt", true},
      {"?.txt", "\xff.txt", true},
      {"\xff*", "\xff" "abc", true},
      {"\xfe*", "\xff" "abc", false},
      {"\xc3*", "\xc3\x84", false},
      // A "/" or an empty pattern matches nothing.
      {"a/b", "a/b", false},
      {"*/*", "x", false},
      {"", "", false},
      {"", "x", false},
      // Spaces are part of the pattern.
      {" *.doc", " x.doc", true},
      {" *.doc", "x.doc", false},
      {"*.doc ", "x.doc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("pattern \"") + c.pattern + "\" name \"" + c.name + "\"");
    EXPECT_EQ(TNamePattern(c.pattern).Matches(c.name), c.matches);
  }
}

struct Found {
  std::string name;
  int attr;
  int64_t size;
};

// Runs a search to its end. The loop stops at the first non-zero result, which stands both for no
// more entries and for a search that could not start, so a missing directory gives an empty
// vector. FindClose follows in either case.
std::vector<Found> Search(const std::string& pathPattern, int mask) {
  std::vector<Found> found;
  TSearchRec rec;
  for (int r = FindFirst(pathPattern, mask, rec); r == 0; r = FindNext(rec))
    found.push_back({rec.Name, rec.Attr, rec.Size});
  FindClose(rec);
  // Directory order depends on the file system, hence the sort. std::string compares bytes as
  // unsigned, so dot names come first and "\xff\xfe.bin" comes after "readonly.txt"; expected
  // lists must follow the same order.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
  return found;
}

std::vector<std::string> Names(const std::vector<Found>& found) {
  std::vector<std::string> names;
  for (const auto& f : found) names.push_back(f.name);
  return names;
}

// One directory with an entry of every kind the filter tells apart.
class DirSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.MakeFile("plain.txt", 10);
    tree_.MakeFile("readonly.txt", 20);
    ASSERT_EQ(chmod(tree_.Path("readonly.txt").c_str(), 0444), 0);
    tree_.MakeFile(".hidden", 30);
    tree_.MakeDir("sub");
    tree_.MakeFile("sub/inner", 1);
    tree_.MakeDir(".hdir");
    ASSERT_EQ(mkfifo(tree_.Path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(tree_.Path(".hfifo").c_str(), 0644), 0);
    MakeSocket(tree_.Path("sock"));
    tree_.MakeLink("ldir", "sub");
    tree_.MakeLink("lfile", "plain.txt");
    tree_.MakeLink("ldang", "nowhere/at/all");
    tree_.MakeFile("\xff\xfe.bin", 40);
  }
  void TearDown() override {
    if (socket_ >= 0) close(socket_);
  }

  void MakeSocket(const std::string& path) {
    socket_ = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socket_, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly less, because strcpy also writes the closing zero byte into sun_path; the check has
    // to come before the copy.
    ASSERT_LT(path.size(), sizeof(addr.sun_path));
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(bind(socket_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
  }

  std::string All() const { return tree_.Path("*"); }

  TempTree tree_;
  int socket_ = -1;
};

struct MaskCase {
  int mask;
  std::vector<std::string> names;
};

TEST_F(DirSearchTest, MaskDecidesWhichHiddenSystemAndDirectoryEntriesPass) {
  const std::vector<std::string> plain = {"ldang", "ldir", "lfile", "plain.txt", "readonly.txt", "\xff\xfe.bin"};
  // Merges the extra names with those that pass in every row and sorts them as Search does:
  // with({"sub"}) puts "sub" between "readonly.txt" and "\xff\xfe.bin".
  auto with = [&](std::vector<std::string> extra) {
    extra.insert(extra.end(), plain.begin(), plain.end());
    std::sort(extra.begin(), extra.end());
    return extra;
  };
  // A mask admits kinds of entry, it does not demand them: ordinary files stay in each result. An
  // entry with two marks needs both bits, so ".hfifo" is absent under faHidden or faSysFile alone
  // and appears when both are set. Links, even "ldir", pass as ordinary files, and "readonly.txt"
  // does not need faReadOnly.
  const std::vector<MaskCase> cases = {
      {0, with({})},
      {faReadOnly, with({})},
      {faArchive, with({})},
      {faVolumeID, with({})},
      {faHidden, with({".hidden"})},
      {faSysFile, with({"fifo", "sock"})},
      {faHidden | faSysFile, with({".hfifo", ".hidden", "fifo", "sock"})},
      {faDirectory, with({"sub"})},
      {faDirectory | faHidden, with({".hdir", ".hidden", "sub"})},
      {faReadOnly | faHidden | faSysFile | faVolumeID | faDirectory | faArchive,
       with({".hdir", ".hfifo", ".hidden", "fifo", "sock", "sub"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mask " + std::to_string(c.mask));
    EXPECT_EQ(Names(Search(All(), c.mask)), c.names);
  }
}

TEST_F(DirSearchTest, GivesAttributesAndTheEntrysOwnSize) {
  std::map<std::string, Found> byName;
  for (const auto& f : Search(All(), 0x3F)) byName[f.name] = f;

  struct Expected {
    const char* name;
    int attr;
    int64_t size;  // -1: not checked (directories)
  };
  const Expected cases[] = {
      {"plain.txt", 0, 10},
      {"readonly.txt", faReadOnly, 20},
      {".hidden", faHidden, 30},
      {"sub", faDirectory, -1},
      {".hdir", faHidden | faDirectory, -1},
      {"fifo", faSysFile, 0},
      {".hfifo", faHidden | faSysFile, 0},
      {"sock", faSysFile, -1},
      // Links are never followed: a file of the link's own size, the
      // length of its target text.
      {"ldir", 0, 3},
      {"lfile", 0, 9},
      {"ldang", 0, 14},
      {"\xff\xfe.bin", 0, 40},
  };
  for (const auto& e : cases) {
    SCOPED_TRACE(e.name);
    // Fatal, because byName[] would insert an empty Found for a missing name and so also spoil the
    // count checked at the end.
    ASSERT_EQ(byName.count(e.name), 1u);
    EXPECT_EQ(byName[e.name].attr, e.attr);
    if (e.size >= 0) {
      EXPECT_EQ(byName[e.name].size, e.size);
    }
  }
  EXPECT_EQ(byName.size(), std::size(cases));
}

TEST_F(DirSearchTest, NeverGivesDotAndDotDot) {
  // The pattern ".*" fits "." and ".." as text, so their absence shows that the search itself
  // drops them.
  EXPECT_EQ(Names(Search(tree_.Path(".*"), 0x3F)), (std::vector<std::string>{".hdir", ".hfifo", ".hidden"}));
  EXPECT_EQ(Names(Search(tree_.Path("sub/*.*"), 0x3F)), std::vector<std::string>{"inner"});
}

TEST_F(DirSearchTest, PatternAppliesToTheNameOnly) {
  EXPECT_EQ(Names(Search(tree_.Path("*.TXT"), 0)), (std::vector<std::string>{"plain.txt", "readonly.txt"}));
  EXPECT_EQ(Names(Search(tree_.Path("*.bin"), 0)), std::vector<std::string>{"\xff\xfe.bin"});
  EXPECT_TRUE(Search(tree_.Path(""), 0x3F).empty());

  TDirListing listing;
  ASSERT_TRUE(listing.Open(AT_FDCWD, tree_.Root().c_str(), false));
  TSearchRec rec;
  // The file sub/inner exists, so the failure comes from the "/" in the pattern: a search in an
  // open listing takes a bare name.
  EXPECT_NE(FindFirst(listing, "sub/inner", 0x3F, rec), 0);
  EXPECT_NE(FindFirst(listing, "*/", 0x3F, rec), 0);
  FindClose(rec);
}

TEST_F(DirSearchTest, UnreadableDirectoryFindsNothingAndEndIsHarmless) {
  // Three ways a directory cannot be opened: it is absent, it is a file, it is a link without a
  // target. After the failed FindFirst the record must still accept FindNext and two FindClose
  // calls.
  for (const std::string& dir : {tree_.Path("missing"), tree_.Path("plain.txt"), tree_.Path("ldang")}) {
    SCOPED_TRACE(dir);
    TSearchRec rec;
    EXPECT_NE(FindFirst(dir + "/*.*", 0x3F, rec), 0);
    EXPECT_NE(FindNext(rec), 0);
    FindClose(rec);
    FindClose(rec);
  }
  TSearchRec rec;
  FindClose(rec);
  ASSERT_EQ(FindFirst(tree_.Path("plain.txt"), 0, rec), 0);
  EXPECT_EQ(rec.Name, "plain.txt");
  EXPECT_NE(FindNext(rec), 0);
  EXPECT_NE(FindNext(rec), 0);
  FindClose(rec);
}

// A directory of several reads' worth of entries: read with short reads
// taken as its end, as on the file systems that fill every read, it still
// gives every entry, with the inode number its stat gives.
TEST(DirListingTest, ShortReadsEndingTheDirectoryLoseNoEntry) {
  TempTree tree;
  tree.MakeDir("big");
  // Names are 101 to 104 bytes long, so 1500 of them come to over 150,000 bytes before the rest of
  // each entry is counted.
  const std::string pad(100, 'n');
  std::vector<std::string> names;
  for (int i = 0; i < 1500; ++i) {
    names.push_back(pad + std::to_string(i));
    tree.MakeFile("big/" + names.back(), 0);
  }
  std::sort(names.begin(), names.end());
  for (const bool shortReadEnds : {false, true}) {
    SCOPED_TRACE(shortReadEnds);
    // Opened anew for each pass, since reading moves a directory descriptor's position and the
    // second pass must start at the first entry.
    const int fd = open(tree.Path("big").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    TDirListing listing;
    ASSERT_TRUE(listing.Adopt(fd, nullptr, shortReadEnds));
    std::vector<std::string> read;
    for (size_t i = 0; i < listing.Count(); ++i) {
      read.emplace_back(listing.Name(i));
      struct stat st {};
      ASSERT_EQ(stat(tree.Path("big/" + read.back()).c_str(), &st), 0);
      EXPECT_EQ(listing.Inode(i), st.st_ino) << read.back();
    }
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read, names);
  }
}

TEST(DeviceSearchTest, DevicesAreSystemEntries) {
  if (access("/dev/null", F_OK) != 0) GTEST_SKIP() << "no /dev/null";
  EXPECT_TRUE(Search("/dev/null", 0).empty());
  const auto found = Search("/dev/null", faSysFile);
  ASSERT_EQ(found.size(), 1u);
  // Compares the one bit, since further attributes such as faReadOnly can depend on the machine's
  // permissions.
  EXPECT_EQ(found[0].attr & faSysFile, faSysFile);
}

TEST(VirtualFileSystemTest, ProcIsKernelVirtualAndATempDirectoryIsNot) {
  TempTree tree;
  struct Case {
    std::string path;
    bool isVirtual;
  };
  const std::vector<Case> cases = {{"/proc", true}, {tree.Root(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const int fd = open(c.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      GTEST_SKIP() << "cannot open " << c.path;
    }
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(IsKernelVirtualFileSystem(fd, st.st_dev), c.isVirtual);
    close(fd);
  }
}

}  // namespace
}  // namespace foldwise
