// Scan exports: a kept tree written and read back counts as the run that
// made it, names keep their bytes, the exports of ncdu and gdu are read as
// they mean, any depth of nesting is read, and a failed export leaves an
// existing file as it was.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DirectorySizing.h"
#include "FixtureTree.h"
#include "ScanExport.h"
#include "ScanTree.h"
#include "ThousandSeparator.h"

namespace foldwise {
namespace {

using test::TempTree;

std::string ExportText(const TScanTree& tree, TExportCompression compression = TExportCompression::None) {
  std::string text;
  WriteExport(tree, compression, "9.9", [&text](std::string_view block) {
    text.append(block);
    return true;
  });
  return text;
}

struct Run {
  std::vector<std::string> lines;
  int64_t bytes = 0;
  int64_t files = 0;
  std::string summary;
  int64_t unreadable = 0;
  bool operator==(const Run&) const = default;
};

Run RunOf(const TDirectorySizing& sizing) {
  return {test::ListLines(sizing.ResultList()), sizing.TotDirSizes(), sizing.TotDirFiles(), sizing.ResultString(),
          sizing.Skipped().unreadableDirectories};
}

// The rules of a run: specifications, types and counting options.
struct Rules {
  const char* specs = "*.*";
  TFileType type{ftNormal};
  bool hiddenDirs = false, diskUsage = false, linksOnce = false;
};

void Configure(TDirectorySizing& sizing, const std::string& top, const Rules& rules, int32_t levels,
               TSortField field = sfDirSize) {
  sizing.SetDirectory(top);
  sizing.SetFileSpecs(rules.specs);
  sizing.SetFileType(rules.type);
  sizing.SetHiddenDirs(rules.hiddenDirs);
  sizing.SetDiskUsage(rules.diskUsage);
  sizing.SetLinksOnce(rules.linksOnce);
  sizing.SetLevelsToShow(levels);
  sizing.SetSortField(field);
  sizing.SetSortAscending(true);
  sizing.SetThreads(1);
}

// An imported tree counted by `rules` and shown at `levels`.
Run ShowImported(const std::shared_ptr<TScanTree>& tree, const std::string& top, const Rules& rules, int32_t levels,
                 TSortField field = sfDirSize) {
  TDirectorySizing shown;
  Configure(shown, top, rules, levels, field);
  Recount(*tree, shown.CountRules());
  shown.ShowTree(tree);
  return RunOf(shown);
}

Run Fresh(const std::string& top, const Rules& rules, int32_t levels, TSortField field = sfDirSize) {
  TDirectorySizing fresh;
  Configure(fresh, top, rules, levels, field);
  fresh.SetStartSizing(true);
  return RunOf(fresh);
}

// "bytes files kind path" for each line a tree gives at `levels`, in the
// scan's order.
std::vector<std::string> LinesOf(const TScanTree& tree, int64_t levels) {
  std::vector<std::string> lines;
  ForEachLine(tree, levels + 2, [&](int64_t bytes, int64_t files, TLineKind kind, const std::string& path) {
    lines.push_back(std::to_string(bytes) + " " + std::to_string(files) +
                    (kind == TLineKind::OwnFiles ? " files " : " tree ") + path);
  });
  return lines;
}

TScanTree::Index DirNamed(const TScanTree& tree, std::string_view name) {
  for (size_t d = 0; d < tree.DirCount(); ++d)
    if (tree.DirName(static_cast<TScanTree::Index>(d)) == name) return static_cast<TScanTree::Index>(d);
  ADD_FAILURE() << "no directory " << name;
  return TScanTree::kTop;
}

std::vector<std::string> FileNames(const TScanTree& tree) {
  std::vector<std::string> names;
  for (size_t d = 0; d < tree.DirCount(); ++d)
    tree.ForEachFile(static_cast<TScanTree::Index>(d),
                     [&](TScanTree::Index, const TScanTree::File& f) { names.emplace_back(f.name); });
  return test::Sorted(names);
}

class ScanExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetThousandSeparator(',');
    test::MakeDataTree(tree_);
    test::MakeOptionsTree(tree_);
  }
  TempTree tree_;
};

// A run that counted everything, exported (plain, gzip, zstd) and read
// back, then counted by each rule of a table, gives the lines and totals of
// a fresh run by that rule.
TEST_F(ScanExportTest, AnExportReadBackCountsAsAFreshRun) {
  const Rules everything{"*.*", {ftNormal, ftHidden}, true, false, false};
  const Rules table[] = {
      {},
      everything,
      {"*.*", {ftNormal, ftHidden}, true, true, true},
      {"*.*", {ftNormal}, false, true, false},
      {"h*;*", {ftNormal, ftHidden}, true, false, true},
      {"*.txt", {ftNormal}, true, false, false},
      {"", {ftNormal}, true, false, false},
  };
  for (const std::string& top : {tree_.Path("Data"), tree_.Path("T")}) {
    TDirectorySizing kept;
    Configure(kept, top, everything, 3);
    kept.SetKeepTree(true);
    kept.SetStartSizing(true);
    ASSERT_NE(kept.Tree(), nullptr);
    for (const TExportCompression compression :
         {TExportCompression::None, TExportCompression::Gzip, TExportCompression::Zstd}) {
      SCOPED_TRACE(top + " compression " + std::to_string(static_cast<int>(compression)));
      const std::string text = ExportText(*kept.Tree(), compression);
      const std::time_t before = std::time(nullptr);
      const std::shared_ptr<TScanTree> imported = ReadExport(text, "export");
      const TTreeOrigin& origin = imported->Origin();
      EXPECT_TRUE(origin.imported);
      EXPECT_EQ(origin.program, "foldwise");
      EXPECT_EQ(origin.programVersion, "9.9");
      EXPECT_LE(std::abs(origin.timestamp - before), 5);
      EXPECT_EQ(origin.directory, top);
      if (compression != TExportCompression::None) {
        EXPECT_EQ(ShowImported(imported, top, everything, 3), Fresh(top, everything, 3));
        continue;
      }
      for (const Rules& rules : table) {
        SCOPED_TRACE(std::string("specs '") + rules.specs + "' types " + std::to_string(rules.type.Bits()) +
                     (rules.hiddenDirs ? " hidden-dirs" : "") + (rules.diskUsage ? " disk-usage" : "") +
                     (rules.linksOnce ? " links-once" : ""));
        for (const int32_t levels : {0, 1, 5}) {
          EXPECT_EQ(ShowImported(imported, top, rules, levels), Fresh(top, rules, levels)) << "levels " << levels;
        }
      }
    }
  }
}

// A run by narrower rules exports only what it counted: read back by the
// same rules, it gives its own lines.
TEST_F(ScanExportTest, AnExportHoldsWhatItsRunCounted) {
  const Rules rules{"*.txt;h*", {ftNormal}, false, true, false};
  TDirectorySizing kept;
  Configure(kept, tree_.Path("T"), rules, 2, sfDirName);
  kept.SetKeepTree(true);
  kept.SetStartSizing(true);
  const std::shared_ptr<TScanTree> imported = ReadExport(ExportText(*kept.Tree()), "export");
  EXPECT_EQ(FileNames(*imported), (std::vector<std::string>{"h1", "h2"}));
  EXPECT_EQ(ShowImported(imported, tree_.Path("T"), rules, 2, sfDirName), RunOf(kept));
}

// Every byte of a name is kept: not UTF-8, control characters, quotes and
// backslashes, in file and directory names alike.
TEST(ScanExportNamesTest, NamesComeBackByteForByte) {
  TempTree tree;
  const std::vector<std::string> names = {"\xff\xfe raw",
                                          "quote\"d",
                                          "back\\slash",
                                          "new\nline",
                                          "tab\tbed",
                                          "del\x7f",
                                          "caf\xc3\xa9",
                                          "\x01\x1f",
                                          "\xed\xa0\x80 surrogate",
                                          "\xf0\x9f\x98\x80 emoji"};
  for (const std::string& name : names) {
    tree.MakeFile("top/" + name, 1);
    tree.MakeFile("top/dir " + name + "/f", 2);
  }
  TDirectorySizing kept;
  Configure(kept, tree.Path("top"), {}, 1);
  kept.SetKeepTree(true);
  kept.SetStartSizing(true);
  const std::string text = ExportText(*kept.Tree());
  // Escaped as JSON requires, every other byte as it is.
  for (const char* written : {"\"\xff\xfe raw\"", "\"quote\\\"d\"", "\"back\\\\slash\"", "\"new\\nline\"",
                              "\"tab\\tbed\"", "\"del\x7f\"", "\"\\u0001\\u001f\""}) {
    EXPECT_NE(text.find(written), std::string::npos) << written;
  }
  const std::shared_ptr<TScanTree> imported = ReadExport(text, "export");
  std::vector<std::string> expected = {"f"};
  expected.insert(expected.end(), names.begin(), names.end());
  std::vector<std::string> files = FileNames(*imported);
  files.erase(std::unique(files.begin(), files.end()), files.end());
  EXPECT_EQ(files, test::Sorted(expected));
  std::vector<std::string> dirs;
  for (size_t d = 1; d < imported->DirCount(); ++d)
    dirs.emplace_back(imported->DirName(static_cast<TScanTree::Index>(d)));
  std::vector<std::string> expectedDirs;
  for (const std::string& name : names) expectedDirs.push_back("dir " + name);
  EXPECT_EQ(test::Sorted(dirs), test::Sorted(expectedDirs));
  EXPECT_EQ(ShowImported(imported, tree.Path("top"), {}, 1), RunOf(kept));
}

// Names that fill the kept tree's first block of names to its last byte,
// and those after them, come back through an export as they were given.
TEST(ScanExportNamesTest, NamesPastAFullBlockOfNamesComeBack) {
  TScanTree tree;
  TScanTreeBuilder build(tree);
  // 1 KiB with its NUL, then 1,023 names of 1 KiB each: 1 MiB exactly.
  build.BeginDir("/" + std::string(1022, 't'), 1);
  std::vector<std::string> names;
  for (int i = 0; i < 1030; ++i) {
    std::string name = std::to_string(i);
    name += std::string(1023 - name.size(), 'n');
    names.push_back(name);
    TScanTree::File file;
    file.name = names.back();
    file.size = i;
    build.AddFile(file);
    build.Count(i, 0, 1, 0);
  }
  build.BeginDir("sub", 1);
  build.EndDir();
  build.EndDir();
  const std::shared_ptr<TScanTree> imported = ReadExport(ExportText(tree), "export");
  EXPECT_EQ(FileNames(*imported), test::Sorted(names));
  EXPECT_EQ(imported->DirName(1), "sub");
  EXPECT_EQ(imported->DirName(TScanTree::kTop), tree.DirName(TScanTree::kTop));
}

// ncdu 1.18 -o, as nobody: an unreadable directory, a name excluded by a
// pattern (written as an object, with device 0), a FIFO and a link
// (notreg), a sparse file (no dsize), a hard link with both 1.x and 2.x
// fields, a name that is not UTF-8.
const std::string kNcdu1 =
    "[1,2,{\"progname\":\"ncdu\",\"progver\":\"1.18\",\"timestamp\":1700000000},\n"
    "[{\"name\":\"/srv/t\",\"asize\":4096,\"dsize\":4096,\"dev\":65024},\n"
    "{\"name\":\"sparse\",\"asize\":1073741824},\n"
    "[{\"name\":\"locked\",\"asize\":4096,\"dsize\":4096,\"read_error\":true}],\n"
    "{\"name\":\"fifo\",\"notreg\":true},\n"
    "{\"name\":\"ex\",\"dev\":0,\"excluded\":\"pattern\"},\n"
    "{\"name\":\"bad\xff\\u0001name\",\"asize\":1,\"dsize\":4096},\n"
    "[{\"name\":\".hid\",\"asize\":4096,\"dsize\":4096},\n"
    "{\"name\":\"z\",\"asize\":2,\"dsize\":4096}],\n"
    "{\"name\":\"lnk\",\"asize\":1,\"notreg\":true},\n"
    "[{\"name\":\"sub\",\"asize\":4096,\"dsize\":4096},\n"
    "{\"name\":\"a2\",\"asize\":6,\"dsize\":4096,\"ino\":11264314,\"hlnkc\":true,\"nlink\":2}],\n"
    "{\"name\":\"a\",\"asize\":6,\"dsize\":4096,\"ino\":11264314,\"hlnkc\":true,\"nlink\":2}]]\n";
// gdu -o: subdirectories before files, mtime on directories, "hlnkc" on
// the second name of a hard link only, no read_error.
const std::string kGdu =
    "[1,2,{\"progname\":\"gdu\",\"progver\":\"5.22.0\",\"timestamp\":1700000000},\n"
    "[{\"name\":\"/srv/t\",\"mtime\":1700000000},\n"
    "[{\"name\":\"sub\",\"mtime\":1},\n"
    "{\"name\":\"a2\",\"asize\":6,\"dsize\":4096,\"mtime\":1,\"ino\":77,\"hlnkc\":true}],\n"
    "[{\"name\":\"empty\",\"mtime\":1}\n],\n"
    "{\"name\":\"a\",\"asize\":6,\"dsize\":4096,\"mtime\":1},\n"
    "{\"name\":\"lnk\",\"asize\":1,\"mtime\":1,\"notreg\":true}]]";
// ncdu 2.x -o -e: directories' own sizes and inodes, extended fields,
// "nlink" without "hlnkc", a directory on another device whose files
// inherit it, a directory read in part, kernfs and otherfs, and a key of
// a later version with a nested value.
const std::string kNcdu2 =
    "[1,2,{\"progname\":\"ncdu\",\"progver\":\"2.3\",\"timestamp\":1700000000},\n"
    "[{\"name\":\"/srv/t\",\"asize\":4096,\"dsize\":4096,\"dev\":2049,\"ino\":2,\"mtime\":5,\"uid\":0,"
    "\"gid\":0,\"mode\":16877},\n"
    "{\"name\":\"h1\",\"asize\":300,\"dsize\":4096,\"ino\":12,\"nlink\":3,\"mtime\":5},\n"
    "[{\"name\":\"other\",\"asize\":4096,\"dev\":77},\n"
    "{\"name\":\"h2\",\"asize\":300,\"dsize\":4096,\"ino\":12,\"nlink\":3}],\n"
    "[{\"name\":\"part\",\"read_error\":true},\n"
    "{\"name\":\"ok\",\"asize\":5,\"dsize\":4096},\n"
    "{\"name\":\"bad\",\"asize\":9,\"read_error\":true}],\n"
    "[{\"name\":\"proc\",\"excluded\":\"kernfs\"}],\n"
    "{\"name\":\"mnt\",\"excluded\":\"otherfs\",\"dev\":99},\n"
    "{\"name\":\"h3\",\"asize\":300,\"dsize\":4096,\"ino\":12,\"nlink\":3,"
    "\"later\":{\"a\":[1,-2.5e3,{\"b\":null}],\"c\":\"x\\\"]\",\"d\":[[],{}]}}]]";
// Exports as ncdu 1.x, ncdu 2.x and gdu write them: what each field means,
// what they leave out, and what a reader must pass over.
TEST(ScanExportReadTest, ReadsTheExportsOfNcduAndGdu) {
  struct Case {
    const char* what;
    std::string json;
    Rules rules;
    std::vector<std::string> lines;  // at levels 1, in the scan's order
    int64_t unreadable;
  };
  const Rules all{"*.*", {ftNormal, ftHidden}, true, true, false};
  const Rules allOnce{"*.*", {ftNormal, ftHidden}, true, true, true};
  const Rules apparent{"*.*", {ftNormal}, false, false, false};
  const Rules apparentOnce{"*.*", {ftNormal}, false, false, true};
  const Case cases[] = {
      {"ncdu 1.x",
       kNcdu1,
       all,
       {"8192 5 files /srv/t/", "0 0 tree /srv/t/locked/", "4096 1 tree /srv/t/.hid/", "4096 1 tree /srv/t/sub/"},
       1},
      {"ncdu 1.x, links once",
       kNcdu1,
       allOnce,
       {"8192 5 files /srv/t/", "0 0 tree /srv/t/locked/", "4096 1 tree /srv/t/.hid/", "0 0 tree /srv/t/sub/"},
       1},
      {"ncdu 1.x, hidden left out",
       kNcdu1,
       apparent,
       {"1073741832 5 files /srv/t/", "0 0 tree /srv/t/locked/", "6 1 tree /srv/t/sub/"},
       1},
      {"gdu, links once (one name marked)",
       kGdu,
       apparentOnce,
       {"7 2 files /srv/t/", "6 1 tree /srv/t/sub/", "0 0 tree /srv/t/empty/"},
       0},
      {"ncdu 2.x", kNcdu2, apparent, {"600 2 files /srv/t/", "300 1 tree /srv/t/other/", "5 1 tree /srv/t/part/"}, 1},
      {"ncdu 2.x, links once: another device is another file",
       kNcdu2,
       apparentOnce,
       {"300 1 files /srv/t/", "300 1 tree /srv/t/other/", "5 1 tree /srv/t/part/"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::shared_ptr<TScanTree> tree = ReadExport(c.json, "export");
    TDirectorySizing shown;
    Configure(shown, "", c.rules, 1);
    Recount(*tree, shown.CountRules());
    EXPECT_EQ(LinesOf(*tree, 1), c.lines);
    shown.ShowTree(tree);
    EXPECT_EQ(shown.Skipped().unreadableDirectories, c.unreadable);
    EXPECT_EQ(tree->Origin().directory, "/srv/t");
    EXPECT_EQ(tree->Origin().timestamp, 1700000000);
  }
  const std::shared_ptr<TScanTree> tree = ReadExport(kNcdu2, "export");
  EXPECT_EQ(tree->Origin().program, "ncdu");
  EXPECT_EQ(tree->Origin().programVersion, "2.3");
  EXPECT_EQ(tree->DirAt(DirNamed(*tree, "proc")).state, TDirState::VirtualFileSystem);
  EXPECT_EQ(tree->DirAt(DirNamed(*tree, "mnt")).state, TDirState::OtherFileSystem);
  EXPECT_EQ(tree->DirAt(DirNamed(*tree, "part")).state, TDirState::Read);
  EXPECT_NE(tree->DirAt(DirNamed(*tree, "part")).flags & TScanTree::kPartlyUnreadable, 0);
  EXPECT_EQ(tree->DeviceOf(DirNamed(*tree, "other")), 77u);
}

// The reasons a directory is left out, and its read errors, come back from
// our own export and from the names other writers use.
TEST(ScanExportReadTest, LeftOutAndUnreadableDirectoriesKeepTheirState) {
  TScanTree tree;
  TScanTreeBuilder build(tree);
  build.BeginDir("/top", 1);
  const TDirState leftOut[] = {TDirState::Loop, TDirState::VirtualFileSystem, TDirState::OtherFileSystem,
                               TDirState::Excluded};
  for (const TDirState state : leftOut) build.AddLeftOut("out" + std::to_string(static_cast<int>(state)), state, 9);
  build.BeginDir("unreadable", 1);
  build.SetState(TDirState::Unreadable);
  build.EndDir();
  build.BeginDir("part", 1);
  build.MarkPartlyUnreadable();
  TScanTree::File file;
  file.name = "f";
  build.AddFile(file);
  build.EndDir();
  build.EndDir();
  const std::shared_ptr<TScanTree> imported = ReadExport(ExportText(tree), "export");
  ASSERT_EQ(imported->DirCount(), tree.DirCount());
  for (size_t d = 1; d < tree.DirCount(); ++d) {
    const auto index = static_cast<TScanTree::Index>(d);
    SCOPED_TRACE(std::string(tree.DirName(index)));
    EXPECT_EQ(imported->DirName(index), tree.DirName(index));
    EXPECT_EQ(imported->DirAt(index).state, tree.DirAt(index).state);
    EXPECT_EQ(imported->DirAt(index).flags & TScanTree::kPartlyUnreadable,
              tree.DirAt(index).flags & TScanTree::kPartlyUnreadable);
    EXPECT_EQ(imported->DeviceOf(index), tree.DeviceOf(index));
  }

  const std::pair<const char*, TDirState> reasons[] = {
      {"pattern", TDirState::Excluded},      {"otherfs", TDirState::OtherFileSystem},
      {"othfs", TDirState::OtherFileSystem}, {"kernfs", TDirState::VirtualFileSystem},
      {"frmlnk", TDirState::Loop},           {"of a later version", TDirState::Excluded},
  };
  for (const auto& [reason, state] : reasons) {
    SCOPED_TRACE(reason);
    const std::shared_ptr<TScanTree> read = ReadExport(
        std::string("[1,0,{},[{\"name\":\"/t\"},[{\"name\":\"d\",\"excluded\":\"") + reason + "\"}]]]", "export");
    ASSERT_EQ(read->DirCount(), 2u);
    EXPECT_EQ(read->DirAt(1).state, state);
  }
}

// JSON escapes decode to the bytes of the name; bytes that are not UTF-8
// are taken as they are.
TEST(ScanExportReadTest, StringEscapesDecodeToTheirBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(caf\u00e9)", "caf\xc3\xa9"},
      {R"(\ud83d\ude00)", "\xf0\x9f\x98\x80"},
      {R"(\uD83D\uDE00)", "\xf0\x9f\x98\x80"},
      {R"(lone \ud800 high)", "lone \xef\xbf\xbd high"},
      {R"(\udc00 low)", "\xef\xbf\xbd low"},
      {R"(\ud800\u0041)",
       "\xef\xbf\xbd"
       "A"},
      {R"(\ud800\n)", "\xef\xbf\xbd\n"},
      {R"(\"\\\b\f\n\r\t)", "\"\\\b\f\n\r\t"},
      {"\xff\xc3(\xe2\x82", "\xff\xc3(\xe2\x82"},
      {R"(\u20ac\u0000x)", ""},  // a NUL byte: refused
  };
  for (const auto& [written, bytes] : cases) {
    SCOPED_TRACE(written);
    const std::string json = "[1,2,{},[{\"name\":\"/t\"},{\"name\":\"" + written + "\"}]]";
    if (bytes.empty()) {
      EXPECT_THROW(ReadExport(json, "export"), EExportError);
      continue;
    }
    EXPECT_EQ(FileNames(*ReadExport(json, "export")), std::vector<std::string>{bytes});
  }
}

// Everything a tree holds, as its export gives it, less the time it was
// made.
std::string Canonical(const TScanTree& tree) {
  const std::string text = ExportText(tree);
  return text.substr(text.find('\n'));
}

// The blocks of a file end anywhere: inside a key, a name, an escape, a
// number or the compressed data. Read in blocks of every small size, an
// export gives the tree, or the failure and its place, of a read at once.
TEST(ScanExportReadTest, BlocksOfAnySizeReadAsOne) {
  TScanTree names;
  TScanTreeBuilder build(names);
  build.BeginDir("/t\xff", 1);
  for (const char* name : {"caf\xc3\xa9", "q\"uote", "back\\", "nl\n", "\x01", "\xf0\x9f\x98\x80"}) {
    TScanTree::File file;
    file.name = name;
    file.size = 123456789;
    file.blocks = 8;
    file.mtime = 1700000000;
    file.links = 2;
    file.inode = 99;
    build.AddFile(file);
  }
  build.EndDir();
  const std::string ours = ExportText(names);
  const std::string exports[] = {kNcdu1, kGdu, kNcdu2, ours, ExportText(names, TExportCompression::Gzip),
                                 ExportText(names, TExportCompression::Zstd)};
  for (const std::string& text : exports) {
    const std::string whole = Canonical(*ReadExport(text, "export"));
    for (const size_t block : {1, 2, 3, 5, 8, 13, 64}) {
      EXPECT_EQ(Canonical(*ReadExport(text, "export", block)), whole) << "blocks of " << block;
    }
  }
  const std::string bad[] = {
      "[1,2,{},\n[{\"name\":\"/x\"},\n  {\"name\":\"f\",\"asize\":92233720368547758070}]]",
      "[1,2,{},\n[{\"name\":\"/x\"},\n  {\"asize\":12345678}]]",
      "\n\n  [3,0]",
      ours.substr(0, ours.size() - 20),
  };
  for (const std::string& text : bad) {
    std::string whole;
    try {
      ReadExport(text, "export");
    } catch (const EExportError& e) {
      whole = e.Message();
    }
    ASSERT_NE(whole, "") << text;
    for (const size_t block : {1, 2, 3, 7}) {
      EXPECT_THROW(
          try { ReadExport(text, "export", block); } catch (const EExportError& e) {
            EXPECT_EQ(e.Message(), whole) << "blocks of " << block;
            throw;
          },
          EExportError);
    }
  }
}

// 100,000 nested directories, and a value of a key we do not read nested as
// deep, are read on the reader's own stacks and written back.
TEST(ScanExportReadTest, DeepNestingIsReadAndWritten) {
  constexpr int kDepth = 100000;
  std::string json = "[1,2,{\"x\":";
  json.append(kDepth, '[');
  json.append(kDepth, ']');
  json += "},\n[{\"name\":\"/deep\",\"y\":";
  for (int i = 0; i < kDepth; ++i) json += "{\"a\":[";
  for (int i = 0; i < kDepth; ++i) json += "]}";
  json += "},{\"name\":\"f\",\"asize\":1}";
  for (int i = 0; i < kDepth; ++i) json += ",\n[{\"name\":\"d\"},{\"name\":\"f\",\"asize\":1}";
  json.append(kDepth, ']');
  json += "]]";
  const std::shared_ptr<TScanTree> tree = ReadExport(json, "deep");
  ASSERT_EQ(tree->DirCount(), static_cast<size_t>(kDepth) + 1);
  ASSERT_EQ(tree->FileCount(), static_cast<size_t>(kDepth) + 1);
  Recount(*tree, TCountRules{});
  EXPECT_EQ(tree->DirAt(TScanTree::kTop).bytes, kDepth + 1);
  EXPECT_EQ(tree->DirPath(static_cast<TScanTree::Index>(kDepth)).size(), std::string("/deep/").size() + 2 * kDepth);
  const std::string written = ExportText(*tree);
  EXPECT_TRUE(written.ends_with(std::string(kDepth + 1, ']') + "]\n"));
}

// A failed export throws with the system's reason, and leaves the file it
// was to replace as it was, with no temporary beside it.
TEST(ScanExportWriteTest, AFailedExportLeavesTheFileAsItWas) {
  TempTree dir;
  TScanTree tree;
  TScanTreeBuilder build(tree);
  build.BeginDir("/top", 1);
  for (int i = 0; i < 2000; ++i) {
    const std::string name = "file number " + std::to_string(i);
    TScanTree::File file;
    file.name = name;
    build.AddFile(file);
  }
  build.EndDir();
  const std::string target = dir.Path("scan.json");
  std::ofstream(target) << "old";
  mkfifo(dir.Path("fifo").c_str(), 0644);

  // More than the process may write to a file: EFBIG.
  const test::ChildResult big = test::InChild([&](std::string& out) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 77;
    try {
      WriteExportFile(tree, target, "1");
    } catch (const Exception& e) {
      out = e.Message();
      return 0;
    }
    return 1;
  });
  EXPECT_EQ(big.code, 0);
  EXPECT_EQ(big.output, "cannot write " + target + ": " + std::strerror(EFBIG));
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Root())) left.push_back(entry.path().filename());
  EXPECT_EQ(test::Sorted(left), (std::vector<std::string>{"fifo", "scan.json"}));

  const std::pair<std::string, int> failures[] = {
      {"/dev/full", ENOSPC},
      {dir.Path("fifo"), ENXIO},  // nobody reads it: refused at once
      {dir.Path("missing/scan.json"), ENOENT},
      {dir.Root(), EISDIR},
  };
  for (const auto& [name, error] : failures) {
    SCOPED_TRACE(name);
    try {
      WriteExportFile(tree, name, "1");
      ADD_FAILURE() << "written";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "cannot write " + name + ": " + std::strerror(error));
    }
  }

  // A link is followed: the file it names is replaced, and keeps its mode.
  chmod(target.c_str(), 0640);
  symlink(target.c_str(), dir.Path("link.json").c_str());
  WriteExportFile(tree, dir.Path("link.json"), "1");
  struct stat st {};
  ASSERT_EQ(lstat(dir.Path("link.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(ReadExportFile(target)->FileCount(), 2000u);
}

}  // namespace
}  // namespace foldwise
