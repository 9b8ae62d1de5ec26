// The squarified treemap layout: on a table of small kept trees, every
// frame's items share its inside in proportion to their weights without
// overlap or leaving it; sub-pixel items are merged and big trees stay
// small; zero-byte files, a single huge file, files counted twice, left-out
// directories and deep chains come out as they should.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "DirSearch.h"
#include "ScanTree.h"
#include "TreemapLayout.h"

namespace foldwise {
namespace {

// A file's record (AddFile) and its share of the counts (Count) are set apart here, so that a test
// can have a file counted twice or a count with no record behind it.
struct FileSpec {
  std::string name;
  int64_t size;
  int counts = 1;  // how many times the run counted it (specifications that matched)
  bool kept = true;  // false: counted, but with no record
};

// A directory of a test tree, with its subdirectories nested in it. When LeftOutState holds for
// the state, Build looks at the name and state alone and ignores files and dirs.
struct DirSpec {
  std::string name;
  std::vector<FileSpec> files;
  std::vector<DirSpec> dirs;
  TDirState state = TDirState::Read;
};

// Writes spec and everything under it to the builder by recursion, a directory's own files before
// its subdirectories. Directories are numbered in the order they are written, left-out ones
// included, so the tests can call the first subdirectory 1.
void Build(TScanTreeBuilder& build, const DirSpec& spec) {
  build.BeginDir(spec.name, 1);
  for (const FileSpec& f : spec.files) {
    TScanTree::File file;
    file.name = f.name;
    file.size = f.size;
    // Blocks of 512 bytes, rounded up: 0 bytes take 0 blocks, 1 byte takes 1 and 600 bytes take 2.
    file.blocks = (f.size + 511) / 512;
    if (f.kept) build.AddFile(file);
    // The record keeps the plain size while the directory's counts take it once per match: 100
    // bytes with counts = 2 add 200 bytes and 2 files.
    build.Count(f.size * f.counts, file.blocks * f.counts, f.counts, 0);
  }
  for (const DirSpec& d : spec.dirs) {
    // A left-out directory is added in one call and is not opened, so it must get no EndDir of its
    // own.
    if (LeftOutState(d.state)) {
      build.AddLeftOut(d.name, d.state, 1);
    } else {
      Build(build, d);
    }
  }
  build.EndDir();
}

// The builder holds on to the tree it was given. The tree is on the heap, so it stays where it is
// when the pointer is handed to the caller, and the builder is gone by the time the caller has it.
std::unique_ptr<TScanTree> TreeOf(const DirSpec& top) {
  auto tree = std::make_unique<TScanTree>();
  TScanTreeBuilder build(*tree);
  Build(build, top);
  return tree;
}

// The mask lets hidden files count; a test that wants them out clears it. A Recount by these rules
// still does not enter hidden directories.
TCountRules RulesOf(const std::string& specs = "*.*") {
  TCountRules rules;
  rules.fileSpecs = specs;
  rules.mask = faHidden;
  return rules;
}

// Files of the given sizes, named f0.txt, f1.txt, ...
std::vector<FileSpec> Files(std::initializer_list<int64_t> sizes) {
  std::vector<FileSpec> files;
  // The number in the name is the count of files before this one is added, so the first is f0.
  for (const int64_t size : sizes) files.push_back({"f" + std::to_string(files.size()) + ".txt", size});
  return files;
}

// How far two rectangles overlap: the narrower side of their common part
// (0 when they only touch or are apart), so that the rounding of edges to
// float does not count.
double Overlap(const TTreemapRect& a, const TTreemapRect& b) {
  // A side comes out negative when the two are apart in that direction: spans 0 to 10 and 12 to 20
  // give 10 - 12 = -2, and the result is 0.
  const double w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
  const double h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? std::min(w, h) : 0;
}

// A node's end is one past the last node of its subtree, so stepping from end to end visits the
// direct children and skips what is inside them. With ends 5, 4, 3, 4, 5 for nodes 0 to 4, the
// children of node 0 are 1 and 4.
std::vector<uint32_t> ChildrenOf(const TTreemapLayout& layout, uint32_t node) {
  std::vector<uint32_t> children;
  for (uint32_t j = node + 1; j < layout.nodes[node].end; j = layout.nodes[j].end) children.push_back(j);
  return children;
}

// What holds for every layout: the nodes nest in pre-order, each frame's
// children lie inside its margin, do not overlap, cover it, share it in
// proportion to their weights, and at most one of them is under the least
// area.
void CheckLayout(const TTreemapLayout& layout, const TTreemapOptions& options) {
  // Slack in pixels for edges that were rounded to float.
  constexpr double kEps = 1e-3;
  for (uint32_t n = 0; n < layout.nodes.size(); ++n) {
    const TTreemapNode& node = layout.nodes[n];
    SCOPED_TRACE("node " + std::to_string(n));
    // Walks over the nodes step by end: one that did not pass its own node would stop them
    // advancing, and one beyond the vector would lead them out of it. A failed ASSERT leaves
    // CheckLayout, but not the test that called it.
    ASSERT_GT(node.end, n);
    ASSERT_LE(node.end, layout.nodes.size());
    const std::vector<uint32_t> children = ChildrenOf(layout, n);
    // Files, merged tiles and the like have nothing to share out. Going on would also divide by a
    // weight of zero below.
    if (children.empty()) continue;
    ASSERT_EQ(node.kind, TTreemapKind::Dir);
    // A frame whose narrower side is under marginFrom gives its whole area to its children.
    // Otherwise the margin comes off both sides: 400 x 300 with a margin of 1 leaves 398 x 298.
    const double m = std::min(node.w, node.h) >= options.marginFrom ? options.margin : 0.0;
    const TTreemapRect inner{node.x + m, node.y + m, node.w - 2 * m, node.h - 2 * m};
    double area = 0;
    double weight = 0;
    int small = 0;
    for (const uint32_t c : children) {
      const TTreemapNode& child = layout.nodes[c];
      EXPECT_EQ(child.parent, n);
      EXPECT_EQ(child.depth, node.depth + 1);
      EXPECT_GE(child.x, inner.x - kEps);
      EXPECT_GE(child.y, inner.y - kEps);
      EXPECT_LE(child.x + child.w, inner.x + inner.w + kEps);
      EXPECT_LE(child.y + child.h, inner.y + inner.h + kEps);
      area += child.Rect().Area();
      weight += static_cast<double>(options.byFiles ? child.files : child.bytes);
      if (child.Rect().Area() < options.minArea - kEps) ++small;
    }
    EXPECT_LE(small, 1) << "sub-pixel items left unmerged";
    // Children that stay inside and do not overlap cover the frame just when their areas add up to
    // its own, so this sum is the test for gaps. The tolerance grows with the frame: about 11.9
    // square pixels for 398 x 298.
    EXPECT_NEAR(area, inner.Area(), inner.Area() * 1e-4) << "the frame's inside is not covered";
    for (size_t i = 0; i < children.size(); ++i) {
      const TTreemapNode& a = layout.nodes[children[i]];
      // The shares are taken of the sum over the children that have a node, not of the directory's
      // own total. Sizes 600, 300 and 100 must get 0.6, 0.3 and 0.1 of the inside.
      const double share = static_cast<double>(options.byFiles ? a.files : a.bytes) / weight;
      EXPECT_NEAR(a.Rect().Area() / inner.Area(), share, 1e-4) << "area out of proportion";
      // Every pair is compared, which stays affordable because merging keeps the number of
      // children small.
      for (size_t j = i + 1; j < children.size(); ++j) {
        EXPECT_LE(Overlap(a.Rect(), layout.nodes[children[j]].Rect()), kEps) << children[i] << " and " << children[j];
      }
    }
  }
}

// One tree and the options to lay it out with. The name ends up in the test's name, so it has to
// be unique in the table.
struct Case {
  const char* name;
  DirSpec top;
  TTreemapOptions options;
};

std::vector<Case> Cases() {
  TTreemapOptions plain;
  TTreemapOptions noMargin;
  noMargin.margin = 0;
  TTreemapOptions byFiles;
  byFiles.byFiles = true;
  // A mix of depths and weights, 5233 bytes in all. Directory b has 7 of them, which on the 31 x
  // 17 map comes to about 0.58 of a square pixel, while "empty" weighs nothing at all.
  DirSpec nested{"/top",
                 Files({400, 300, 0, 20}),
                 {{"a", Files({1000, 1000, 500}), {{"deep", Files({64, 64, 64, 64}), {}}}},
                  {"b", Files({7}), {}},
                  {"empty", {}, {}},
                  {"c", Files({250, 250, 250, 250, 250, 250, 250}), {}}}};
  std::vector<FileSpec> many;
  // Sizes 1, 2 and 3 in turn make 9999 bytes for 5000 files. Beside the 10,000,000 of big.iso they
  // share about 118 square pixels of the 400 x 300 map, some 0.02 each, so they cannot all be
  // tiles of their own.
  for (int i = 0; i < 5000; ++i) many.push_back({"tiny" + std::to_string(i), 1 + i % 3});
  many.push_back({"big.iso", 10'000'000});
  // In the skewed case even the file of a million bytes is a millionth of the whole, about 0.12 of
  // a square pixel on the 400 x 300 map.
  return {
      {"one_file", {"/top", Files({42}), {}}, plain},
      {"flat", {"/top", Files({600, 300, 100}), {}}, noMargin},
      {"equal_sizes", {"/top", Files({5, 5, 5, 5, 5, 5, 5, 5, 5}), {}}, plain},
      {"nested", nested, plain},
      {"nested_no_margin", nested, noMargin},
      {"nested_by_files", nested, byFiles},
      {"zero_byte_files", {"/top", Files({0, 0, 10, 0}), {{"z", Files({0, 0}), {}}}}, plain},
      {"zero_byte_files_by_files", {"/top", Files({0, 0, 10, 0}), {{"z", Files({0, 0}), {}}}}, byFiles},
      {"one_huge_file", {"/top", many, {}}, plain},
      {"skewed", {"/top", Files({1'000'000'000'000, 1, 2, 3, 1'000'000, 4}), {}}, noMargin},
  };
}

// GoogleTest finds this by the type's namespace and prints the case's name in its messages,
// instead of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TreemapCases : public ::testing::TestWithParam<Case> {};

TEST_P(TreemapCases, FramesAreSharedInProportionWithoutOverlap) {
  const Case& c = GetParam();
  const auto tree = TreeOf(c.top);
  // A wide map at the origin, a tall one with fractional edges away from it, and one so small that
  // many items fall under a pixel.
  for (const TTreemapRect bounds : {TTreemapRect{0, 0, 400, 300}, TTreemapRect{10.5, 20.25, 97.3, 611.7},
                                    TTreemapRect{0, 0, 31, 17}}) {
    SCOPED_TRACE(std::to_string(bounds.w) + "x" + std::to_string(bounds.h));
    const TTreemapLayout layout = LayoutTreemap(*tree, RulesOf(), bounds, c.options);
    // An ASSERT, because nodes[0] is read next.
    ASSERT_FALSE(layout.Empty());
    const TTreemapNode& top = layout.nodes[0];
    EXPECT_EQ(top.kind, TTreemapKind::Dir);
    EXPECT_EQ(top.dir, TScanTree::kTop);
    EXPECT_EQ(top.end, layout.nodes.size());
    EXPECT_EQ(top.bytes, tree->DirAt(TScanTree::kTop).bytes);
    EXPECT_NEAR(top.x, bounds.x, 1e-3);
    EXPECT_NEAR(top.w, bounds.w, 1e-3);
    CheckLayout(layout, c.options);
    // A point inside any node hits it or a node inside it.
    for (uint32_t n = 0; n < layout.nodes.size(); ++n) {
      const TTreemapNode& node = layout.nodes[n];
      // In a node this thin, rounding may put the computed centre outside it, so the hit would
      // prove nothing.
      if (node.w < 0.01 || node.h < 0.01) continue;
      const uint32_t hit = layout.NodeAt(node.x + node.w / 2, node.y + node.h / 2);
      ASSERT_NE(hit, TTreemapNode::kNoNode);
      EXPECT_TRUE(layout.Within(hit, n)) << "node " << n << " hit " << hit;
    }
  }
}

// GoogleTest takes letters, digits and underscores in these names, so a new case must keep to
// them.
INSTANTIATE_TEST_SUITE_P(Trees, TreemapCases, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A node holds its directory and file index but no name, so the name is looked up among that
// directory's files. The result is null for a file that has no tile of its own, whether it was
// merged or weighs nothing. It points into the layout and is good as long as the layout is.
const TTreemapNode* FileNode(const TTreemapLayout& layout, const TScanTree& tree, std::string_view name) {
  for (const TTreemapNode& node : layout.nodes) {
    if (node.kind != TTreemapKind::File) continue;
    bool found = false;
    tree.ForEachFile(node.dir, [&](TScanTree::Index index, const TScanTree::File& file) {
      if (index == node.file && file.name == name) found = true;
    });
    if (found) return &node;
  }
  return nullptr;
}

TEST(TreemapLayout, ZeroByteFilesTakeNoAreaButCountByFiles) {
  const auto tree = TreeOf({"/top", Files({0, 10, 0}), {{"z", {{"zero.txt", 0}}, {}}}});
  const TTreemapLayout bytes = LayoutTreemap(*tree, RulesOf(), {0, 0, 100, 100}, {});
  EXPECT_EQ(FileNode(bytes, *tree, "f0.txt"), nullptr);
  EXPECT_EQ(FileNode(bytes, *tree, "f2.txt"), nullptr);
  EXPECT_EQ(bytes.NodeOfDir(1), TTreemapNode::kNoNode) << "a directory of zero bytes has no area";
  ASSERT_NE(FileNode(bytes, *tree, "f1.txt"), nullptr);
  // The top frame's margin of 1 on each side leaves 98 x 98 of the 100 x 100.
  EXPECT_NEAR(FileNode(bytes, *tree, "f1.txt")->Rect().Area(), 98.0 * 98.0, 1e-2);

  TTreemapOptions byFiles;
  byFiles.byFiles = true;
  const TTreemapLayout files = LayoutTreemap(*tree, RulesOf(), {0, 0, 100, 100}, byFiles);
  for (const char* name : {"f0.txt", "f1.txt", "f2.txt"}) {
    ASSERT_NE(FileNode(files, *tree, name), nullptr) << name;
    // Four files count, three here and one in z, so each of these gets a quarter of 9604, which is
    // 2401 square pixels. The last quarter is z's frame.
    EXPECT_NEAR(FileNode(files, *tree, name)->Rect().Area(), 98.0 * 98.0 / 4, 1e-2) << name;
  }
}

TEST(TreemapLayout, OneHugeFileFillsItsParentAndTheTinyOnesAreOneTile) {
  std::vector<FileSpec> files;
  for (int i = 0; i < 20000; ++i) files.push_back({"t" + std::to_string(i) + ".c", 1});
  // Against 2^40 bytes the 20000 tiny ones come to less than 0.01 of a square pixel even when put
  // together.
  files.push_back({"huge.mkv", int64_t{1} << 40});
  const auto tree = TreeOf({"/top", {}, {{"media", files, {}}}});
  const TTreemapLayout layout = LayoutTreemap(*tree, RulesOf(), {0, 0, 800, 600}, {});
  // The top, media's frame, the huge file and one merged tile.
  ASSERT_EQ(layout.nodes.size(), 4u);
  const TTreemapNode* huge = FileNode(layout, *tree, "huge.mkv");
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(huge->group, TFileGroup::Video);
  // Two frames are around the file, the top's and media's, and each takes 2 pixels off both sides:
  // 800 - 4 by 600 - 4.
  EXPECT_NEAR(huge->Rect().Area(), 796.0 * 596.0, 1.0);
  const TTreemapNode& merged = layout.nodes[3];
  EXPECT_EQ(merged.kind, TTreemapKind::Merged);
  EXPECT_EQ(merged.dir, 1u);
  EXPECT_EQ(merged.items, 20000u);
  EXPECT_EQ(merged.files, 20000);
  EXPECT_EQ(merged.bytes, 20000);
}

TEST(TreemapLayout, NodesAreBoundedByPixelsNotByFiles) {
  // 200 directories of 500 files each on a map of 60 x 40 pixels.
  DirSpec top{"/top", {}, {}};
  for (int d = 0; d < 200; ++d) {
    DirSpec dir{"d" + std::to_string(d), {}, {}};
    // The sizes vary between 100 and 999, so that the tiles are not all alike: d = 1, f = 2 gives
    // 100 + 33 = 133.
    for (int f = 0; f < 500; ++f) dir.files.push_back({"f" + std::to_string(f), 100 + (d * 7 + f * 13) % 900});
    top.dirs.push_back(dir);
  }
  const auto tree = TreeOf(top);
  TTreemapOptions options;
  const TTreemapLayout layout = LayoutTreemap(*tree, RulesOf(), {0, 0, 60, 40}, options);
  // At most two nodes per pixel, 4800 here, against 100000 files in the tree.
  EXPECT_LT(layout.nodes.size(), 2 * 60 * 40u);
  CheckLayout(layout, options);
  for (const TTreemapNode& node : layout.nodes) {
    if (node.kind == TTreemapKind::File) {
      // CheckLayout lets one child of a frame be under the least area; this holds that a single
      // file is not the one.
      EXPECT_GE(node.Rect().Area(), options.minArea - 1e-3);
    }
  }
}

TEST(TreemapLayout, FilesCountedTwiceAndCountsWithoutRecords) {
  // "a.txt" matches both specifications: counted twice, twice the area.
  {
    const auto tree = TreeOf({"/top", {{"a.txt", 100, 2}, {"b.dat", 200, 1}}, {}});
    TTreemapOptions options;
    options.margin = 0;
    // The rules must match a.txt as often as the tree counted it, here twice. Own counts that the
    // files do not account for would become a rest tile, and the node count of 3 below shows there
    // is none.
    const TTreemapLayout layout = LayoutTreemap(*tree, RulesOf("*.*;*.txt"), {0, 0, 100, 100}, options);
    ASSERT_NE(FileNode(layout, *tree, "a.txt"), nullptr);
    EXPECT_NEAR(FileNode(layout, *tree, "a.txt")->Rect().Area(), 5000, 1e-2);
    EXPECT_EQ(FileNode(layout, *tree, "a.txt")->bytes, 200);
    EXPECT_EQ(FileNode(layout, *tree, "a.txt")->files, 2);
    EXPECT_NEAR(FileNode(layout, *tree, "b.dat")->Rect().Area(), 5000, 1e-2);
    EXPECT_EQ(layout.nodes.size(), 3u);
  }
  // Own counts with no record behind them: a rest tile of their own.
  {
    const auto tree = TreeOf({"/top", {{"a.txt", 300}, {"gone", 100, 1, false}}, {}});
    TTreemapOptions options;
    options.margin = 0;
    const TTreemapLayout layout = LayoutTreemap(*tree, RulesOf(), {0, 0, 100, 100}, options);
    ASSERT_EQ(layout.nodes.size(), 3u);
    const auto rest = std::find_if(layout.nodes.begin(), layout.nodes.end(),
                                   [](const TTreemapNode& n) { return n.kind == TTreemapKind::Rest; });
    ASSERT_NE(rest, layout.nodes.end());
    EXPECT_EQ(rest->bytes, 100);
    EXPECT_EQ(rest->files, 1);
    // The missing file has 100 of the 400 bytes counted, a quarter of the 10000 square pixels.
    EXPECT_NEAR(rest->Rect().Area(), 2500, 1e-2);
  }
}

TEST(TreemapLayout, FilesTheRulesDoNotCountTakeNoArea) {
  // An opened scan counted by narrower rules keeps records of every file:
  // only those counted (by specification, hidden type and age) get area,
  // and they fill the directory.
  auto tree = std::make_unique<TScanTree>();
  {
    TScanTreeBuilder build(*tree);
    build.BeginDir("/top", 1);
    struct Kept {
      const char* name;
      int64_t size, mtime;
    };
    // Each of the last three fails one rule set below: disk.iso the specification, .hidden.mp3 the
    // mask of 0, and old.mp3 the age, as 10 is before 1000.
    for (const Kept& kept : {Kept{"song.mp3", 100, 2000}, Kept{"disk.iso", 900, 2000}, Kept{".hidden.mp3", 50, 2000},
                             Kept{"old.mp3", 70, 10}}) {
      TScanTree::File file;
      file.name = kept.name;
      file.size = kept.size;
      file.mtime = kept.mtime;
      build.AddFile(file);
    }
    build.EndDir();
  }
  TCountRules rules = RulesOf("*.mp3");
  rules.mask = 0;
  rules.options.newerThan = 1000;
  // The builder was given no Count calls, so the totals the layout shares out come from here. It
  // has to run before LayoutTreemap.
  Recount(*tree, rules);
  ASSERT_EQ(tree->DirAt(TScanTree::kTop).bytes, 100);
  TTreemapOptions options;
  options.margin = 0;
  const TTreemapLayout layout = LayoutTreemap(*tree, rules, {0, 0, 50, 50}, options);
  ASSERT_EQ(layout.nodes.size(), 2u);
  const TTreemapNode* song = FileNode(layout, *tree, "song.mp3");
  ASSERT_NE(song, nullptr);
  EXPECT_EQ(song->group, TFileGroup::Audio);
  EXPECT_NEAR(song->Rect().Area(), 2500, 1e-2);
}

TEST(TreemapLayout, AFurtherNameOfAFileCountedOnceTakesNoArea) {
  // An opened scan counted with links once: h's second name, in sub/,
  // counts nowhere; matched by two specifications, h counts once.
  auto tree = std::make_unique<TScanTree>();
  {
    TScanTreeBuilder build(*tree);
    // One record is added under two names: the same device and inode, with links = 2, make them
    // one file.
    TScanTree::File h;
    h.size = 600;
    h.links = 2;
    h.device = 7;
    h.inode = 42;
    TScanTree::File plain;
    plain.name = "p.txt";
    plain.size = 200;
    build.BeginDir("/top", 7);
    h.name = "h.txt";
    build.AddFile(h);
    build.AddFile(plain);
    build.BeginDir("sub", 7);
    h.name = "h2.txt";
    build.AddFile(h);
    build.EndDir();
    build.EndDir();
  }
  TCountRules rules = RulesOf("*.*;*.txt");
  rules.options.linksOnce = true;
  Recount(*tree, rules);
  // h counts 600 once although both specifications match it, while p.txt has a single link and
  // counts twice. That makes 1000, of which h has 0.6 and p.txt 0.4.
  ASSERT_EQ(tree->DirAt(TScanTree::kTop).bytes, 600 + 2 * 200);
  TTreemapOptions options;
  options.margin = 0;
  const TTreemapLayout layout = LayoutTreemap(*tree, rules, {0, 0, 100, 100}, options);
  // The sole file in sub is the second name, so sub has zero bytes and no frame.
  EXPECT_EQ(layout.NodeOfDir(1), TTreemapNode::kNoNode);
  ASSERT_EQ(layout.nodes.size(), 3u);
  EXPECT_NEAR(FileNode(layout, *tree, "h.txt")->Rect().Area(), 6000, 1e-2);
  EXPECT_NEAR(FileNode(layout, *tree, "p.txt")->Rect().Area(), 4000, 1e-2);
  CheckLayout(layout, options);
}

TEST(TreemapLayout, LeftOutDirectoriesAndThoseNotEnteredHaveNoNode) {
  const auto tree = TreeOf({"/top",
                            Files({10}),
                            {{"proc", {}, {}, TDirState::VirtualFileSystem},
                             {".cache", Files({500}), {}},
                             {"kept", Files({20}), {}}}});
  TCountRules rules = RulesOf();
  Recount(*tree, rules);  // hidden directories not entered
  const TTreemapLayout layout = LayoutTreemap(*tree, rules, {0, 0, 100, 100}, {});
  // Directories 1, 2 and 3 are proc, .cache and kept, in the order of the table above.
  EXPECT_EQ(layout.NodeOfDir(1), TTreemapNode::kNoNode);
  EXPECT_EQ(layout.NodeOfDir(2), TTreemapNode::kNoNode);
  EXPECT_NE(layout.NodeOfDir(3), TTreemapNode::kNoNode);
  CheckLayout(layout, {});
}

TEST(TreemapLayout, ADeepChainIsLaidOutWithoutRecursion) {
  auto tree = std::make_unique<TScanTree>();
  {
    TScanTreeBuilder build(*tree);
    build.BeginDir("/top", 1);
    // The builder is called directly because Build would itself recurse 100000 levels deep.
    for (int i = 0; i < 100000; ++i) build.BeginDir("d", 1);
    TScanTree::File file;
    file.name = "leaf.txt";
    file.size = 10;
    build.AddFile(file);
    build.Count(10, 1, 1, 0);
    for (int i = 0; i < 100000; ++i) build.EndDir();
    build.EndDir();
  }
  TTreemapOptions options;
  options.margin = 0;
  const TTreemapLayout chain = LayoutTreemap(*tree, RulesOf(), {0, 0, 64, 64}, options);
  // The top, 100000 directories and the leaf. CheckLayout is not used on this tree: it wants each
  // child one deeper than its parent, which no longer holds once the depth has reached its limit.
  ASSERT_EQ(chain.nodes.size(), 100002u);
  EXPECT_EQ(chain.nodes.back().kind, TTreemapKind::File);
  EXPECT_EQ(chain.nodes.back().depth, 0xFFFF) << "depth saturates";
  EXPECT_EQ(chain.NodeAt(32, 32), chain.nodes.size() - 1);
  // With a margin each frame is two pixels smaller than the one around it,
  // until one is too small to keep a margin: 64, 62, ..., 8, then 6 on.
  const TTreemapLayout framed = LayoutTreemap(*tree, RulesOf(), {0, 0, 64, 64}, {});
  ASSERT_EQ(framed.nodes.size(), 100002u);
  // Node n is 64 - 2n pixels wide down to 64 - 58 = 6 at node 29, and the nodes from there on keep
  // that width.
  EXPECT_EQ(framed.nodes[29].w, 6.0f);
  EXPECT_EQ(framed.nodes.back().w, 6.0f);
  EXPECT_EQ(framed.nodes.back().h, 6.0f);
}

TEST(TreemapLayout, ACancelledLayoutIsEmpty) {
  DirSpec top{"/top", {}, {}};
  for (int d = 0; d < 3000; ++d) top.dirs.push_back({"d" + std::to_string(d), Files({10, 20, 30}), {}});
  const auto tree = TreeOf(top);
  // The flag is set before the call, so the result does not hang on timing.
  std::atomic<bool> cancel{true};
  EXPECT_TRUE(LayoutTreemap(*tree, RulesOf(), {0, 0, 2000, 2000}, {}, &cancel).Empty());
  cancel = false;
  EXPECT_FALSE(LayoutTreemap(*tree, RulesOf(), {0, 0, 2000, 2000}, {}, &cancel).Empty());
  // A map without width and, below, a tree without directories both give an empty layout, not a
  // top node of no size.
  EXPECT_TRUE(LayoutTreemap(*tree, RulesOf(), {0, 0, 0, 100}, {}).Empty());
  EXPECT_TRUE(LayoutTreemap(TScanTree(), RulesOf(), {0, 0, 100, 100}, {}).Empty());
}

TEST(TreemapLayout, NodesOfDirectoriesAndFilesAreFoundAgain) {
  const auto tree = TreeOf({"/top", Files({50}), {{"a", Files({30, 20}), {}}, {"b", Files({40}), {}}}});
  const TTreemapLayout layout = LayoutTreemap(*tree, RulesOf(), {0, 0, 200, 100}, {});
  // The four files weigh 50, 30, 20 and 40 on a map of 200 x 100, large enough that none is
  // merged. That is why each of them can be asked for its own node.
  for (TScanTree::Index d = 0; d < tree->DirCount(); ++d) {
    const uint32_t node = layout.NodeOfDir(d);
    ASSERT_NE(node, TTreemapNode::kNoNode);
    EXPECT_EQ(layout.nodes[node].dir, d);
    tree->ForEachFile(d, [&](TScanTree::Index index, const TScanTree::File&) {
      const uint32_t f = layout.NodeOfFile(d, index);
      ASSERT_NE(f, TTreemapNode::kNoNode);
      EXPECT_EQ(layout.nodes[f].parent, node);
      EXPECT_EQ(layout.nodes[f].file, index);
    });
  }
  EXPECT_EQ(layout.NodeAt(-1, 5), TTreemapNode::kNoNode);
  // The right edge is not part of the map: x may go from 0 up to, but not including, 200.
  EXPECT_EQ(layout.NodeAt(200, 5), TTreemapNode::kNoNode);
  EXPECT_EQ(layout.NodeAt(0.5, 0.5), 0u) << "the frame's margin is the directory's";
}

TEST(TreemapLayout, FileGroupsByExtension) {
  // Case does not matter and the last extension decides, so x.tar.gz goes by "gz". A dot at the
  // very start, as in .bashrc, or at the very end makes no extension.
  const std::pair<const char*, TFileGroup> cases[] = {
      {"photo.JPG", TFileGroup::Images},    {"clip.mp4", TFileGroup::Video},    {"a.flac", TFileGroup::Audio},
      {"x.tar.gz", TFileGroup::Archives},   {"paper.pdf", TFileGroup::Documents}, {"main.cpp", TFileGroup::Code},
      {"Makefile", TFileGroup::Other},      {".bashrc", TFileGroup::Other},     {"name.", TFileGroup::Other},
      {"long.extension", TFileGroup::Other}, {"odd.ZsT", TFileGroup::Archives},  {"x.unknown", TFileGroup::Other},
  };
  for (const auto& [name, group] : cases) EXPECT_EQ(FileGroupOf(name), group) << name;
}

}  // namespace
}  // namespace foldwise
