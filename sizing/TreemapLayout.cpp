/*
 * Turns a kept directory tree into a flat list of rectangles and finds the rectangle under a point
 * or of a given directory or file. LayoutTreemap builds a Layout for one call, and its Run works a
 * stack of frames. Emit appends a node and, for a directory with room, has Gather collect weighted
 * items and Place merge, sort and squarify them; Run then emits those items one by one. A node's
 * end is settled when its frame closes, and the lookups use these ends to skip whole subtrees.
 */
#include "TreemapLayout.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <string>

#include "DirSearch.h"

namespace foldwise {

namespace {

// The extension is held in lower case and without its dot, the form in which FileGroupOf looks it
// up.
struct GroupOfExtension {
  std::string_view extension;
  TFileGroup group;
};

// Sorted by extension, for a binary search.
constexpr std::array kExtensions = std::to_array<GroupOfExtension>({
    {"3gp", TFileGroup::Video},      {"7z", TFileGroup::Archives},    {"aac", TFileGroup::Audio},
    {"aif", TFileGroup::Audio},      {"aiff", TFileGroup::Audio},     {"apk", TFileGroup::Archives},
    {"avi", TFileGroup::Video},      {"avif", TFileGroup::Images},    {"bmp", TFileGroup::Images},
    {"bz2", TFileGroup::Archives},   {"c", TFileGroup::Code},         {"cc", TFileGroup::Code},
    {"cmake", TFileGroup::Code},     {"cpp", TFileGroup::Code},       {"cs", TFileGroup::Code},
    {"css", TFileGroup::Code},       {"csv", TFileGroup::Documents},  {"cxx", TFileGroup::Code},
    {"deb", TFileGroup::Archives},   {"doc", TFileGroup::Documents},  {"docx", TFileGroup::Documents},
    {"epub", TFileGroup::Documents}, {"flac", TFileGroup::Audio},     {"flv", TFileGroup::Video},
    {"gif", TFileGroup::Images},     {"go", TFileGroup::Code},        {"gz", TFileGroup::Archives},
    {"h", TFileGroup::Code},         {"heic", TFileGroup::Images},    {"hh", TFileGroup::Code},
    {"hpp", TFileGroup::Code},       {"htm", TFileGroup::Documents},  {"html", TFileGroup::Documents},
    {"ico", TFileGroup::Images},     {"iso", TFileGroup::Archives},   {"jar", TFileGroup::Archives},
    {"java", TFileGroup::Code},      {"jpeg", TFileGroup::Images},    {"jpg", TFileGroup::Images},
    {"js", TFileGroup::Code},        {"json", TFileGroup::Code},      {"kt", TFileGroup::Code},
    {"lua", TFileGroup::Code},       {"lz", TFileGroup::Archives},    {"lz4", TFileGroup::Archives},
    {"lzma", TFileGroup::Archives},  {"m4a", TFileGroup::Audio},      {"m4v", TFileGroup::Video},
    {"md", TFileGroup::Documents},   {"mid", TFileGroup::Audio},      {"mkv", TFileGroup::Video},
    {"mov", TFileGroup::Video},      {"mp3", TFileGroup::Audio},      {"mp4", TFileGroup::Video},
    {"mpeg", TFileGroup::Video},     {"mpg", TFileGroup::Video},      {"odp", TFileGroup::Documents},
    {"ods", TFileGroup::Documents},  {"odt", TFileGroup::Documents},  {"ogg", TFileGroup::Audio},
    {"ogv", TFileGroup::Video},      {"opus", TFileGroup::Audio},     {"pdf", TFileGroup::Documents},
    {"php", TFileGroup::Code},       {"pl", TFileGroup::Code},        {"png", TFileGroup::Images},
    {"ppt", TFileGroup::Documents},  {"pptx", TFileGroup::Documents}, {"ps", TFileGroup::Documents},
    {"psd", TFileGroup::Images},     {"py", TFileGroup::Code},        {"rar", TFileGroup::Archives},
    {"rb", TFileGroup::Code},        {"rpm", TFileGroup::Archives},   {"rs", TFileGroup::Code},
    {"rst", TFileGroup::Documents},  {"rtf", TFileGroup::Documents},  {"sh", TFileGroup::Code},
    {"sql", TFileGroup::Code},       {"svg", TFileGroup::Images},     {"tar", TFileGroup::Archives},
    {"tex", TFileGroup::Documents},  {"tgz", TFileGroup::Archives},   {"tif", TFileGroup::Images},
    {"tiff", TFileGroup::Images},    {"ts", TFileGroup::Code},        {"txt", TFileGroup::Documents},
    {"wav", TFileGroup::Audio},      {"webm", TFileGroup::Video},     {"webp", TFileGroup::Images},
    {"wma", TFileGroup::Audio},      {"wmv", TFileGroup::Video},      {"xcf", TFileGroup::Images},
    {"xls", TFileGroup::Documents},  {"xlsx", TFileGroup::Documents}, {"xml", TFileGroup::Code},
    {"xpm", TFileGroup::Images},     {"xz", TFileGroup::Archives},    {"yaml", TFileGroup::Code},
    {"yml", TFileGroup::Code},       {"zip", TFileGroup::Archives},   {"zst", TFileGroup::Archives},
});

// The order must be strictly ascending, so a duplicated extension fails just as a misplaced one
// does. The assertion below makes either a compile error; std::lower_bound could miss entries of
// an unsorted table.
constexpr bool SortedByExtension() {
  for (size_t i = 1; i < kExtensions.size(); ++i) {
    if (!(kExtensions[i - 1].extension < kExtensions[i].extension)) return false;
  }
  return true;
}
static_assert(SortedByExtension());

// One thing to place in a directory's inner rectangle.
struct Item {
  // The measure that decides the area, in bytes or files as the options choose. Gather may scale
  // it down, while bytes and files keep the unscaled counts that go into the node.
  double weight;
  int64_t bytes;
  int64_t files;
  TScanTree::Index dir;
  TScanTree::Index file;
  uint32_t items;
  TTreemapKind kind;
  TFileGroup group;
  // Empty until Squarify fills it in; the top item is given the whole bounds instead.
  TTreemapRect rect;
};

// A directory being laid out: its node, its items with their rectangles,
// and the next of them to emit.
struct Frame {
  // An index rather than a pointer, because the node vector moves as it grows.
  uint32_t node;
  size_t next;
  std::vector<Item> items;
};

// Squarifies `items` (largest first, weights scaled to areas) into `r`:
// rows along the shorter side, each grown while that does not make its
// worst aspect ratio worse. The last item of a row, and the last row,
// take what is left, so the rectangle is covered exactly.
void Squarify(std::vector<Item>& items, TTreemapRect r, double areaPerWeight) {
  // Example: weights 6, 3, 3 at one unit of area each in a rectangle 4 wide and 3 high. The first
  // column holds the 6 alone (ratio 1.5; adding a 3 would make it 3) and is 4 * 6 / 12 = 2 wide.
  // The 2 by 3 left over is taller than wide, so the next row lies along its top, 1.5 high, and
  // the last item fills the rest.
  size_t i = 0;
  const size_t n = items.size();
  double remaining = 0;
  for (const Item& item : items) remaining += item.weight;
  while (i < n) {
    const bool vertical = r.w >= r.h;  // a column at the left, or a row at the top
    const double side = vertical ? r.h : r.w;
    const double side2 = side * side;
    double sum = 0;
    double worst = std::numeric_limits<double>::infinity();
    size_t j = i;
    // The items come largest first, so the first of a row is its largest and the one being tried
    // its smallest. One of these two has the worst aspect ratio, so the others need no test.
    const double largest = items[i].weight * areaPerWeight;
    while (j < n) {
      const double area = items[j].weight * areaPerWeight;
      const double s = sum + area;
      // A row of area s is s / side thick, and a tile in it is area * side / s long. Length over
      // thickness is thus side2 * area / (s * s); the largest tile is the worst that way round,
      // the smallest the worst for the inverse.
      const double ratio = std::max(side2 * largest / (s * s), (s * s) / (side2 * area));
      // The first item is taken whatever its ratio, so a row is not empty and the outer loop moves
      // on.
      if (j > i && ratio > worst) break;
      worst = ratio;
      sum = s;
      ++j;
    }
    double rowWeight = 0;
    for (size_t k = i; k < j; ++k) rowWeight += items[k].weight;
    const bool lastRow = j == n;
    double thickness = vertical ? r.w : r.h;
    // The row takes its share of the space still free, not of the original rectangle, so r and
    // remaining must shrink together at the end of each turn.
    if (!lastRow && remaining > 0) thickness *= rowWeight / remaining;
    double at = vertical ? r.y : r.x;
    const double stop = vertical ? r.y + r.h : r.x + r.w;
    for (size_t k = i; k < j; ++k) {
      // The last tile runs up to the edge instead of using its computed length, which absorbs the
      // rounding of those before it.
      const double length = k + 1 == j ? stop - at : (rowWeight > 0 ? side * items[k].weight / rowWeight : 0);
      items[k].rect = vertical ? TTreemapRect{r.x, at, thickness, length} : TTreemapRect{at, r.y, length, thickness};
      at += length;
    }
    if (vertical) {
      r.x += thickness;
      // Rounding could leave the difference slightly below zero; a negative side would spoil the
      // following rows.
      r.w = std::max(0.0, r.w - thickness);
    } else {
      r.y += thickness;
      r.h = std::max(0.0, r.h - thickness);
    }
    remaining -= rowWeight;
    i = j;
  }
}

// Holds the state of a single run. The tree is kept by reference and must outlive the run
// unchanged, while the options are copied.
class Layout {
 public:
  Layout(const TScanTree& tree, const TCountRules& rules, const TTreemapOptions& options)
      : tree_(tree), options_(options), disk_usage_(rules.options.diskUsage),
        links_once_(rules.options.linksOnce) {
    for (const std::string& spec : SplitFileSpecs(rules.fileSpecs)) specs_.emplace_back(spec);
    // With one specification that matches everything, a counted file counts exactly once, so
    // Counts can skip matching its name.
    every_name_once_ = specs_.size() == 1 && specs_.front().MatchesEverything();
  }

  // Each turn either emits the next item of the innermost frame or closes that frame. A
  // directory's frame goes on top of its parent's, so its contents are emitted before its next
  // sibling, which gives the pre-order. The stack is on the heap, so a deep tree does not use up
  // the call stack. An empty tree or bounds without area give a result without nodes.
  TTreemapLayout Run(const TTreemapRect& bounds, const std::atomic<bool>* cancel) {
    TTreemapLayout out;
    out.bounds = bounds;
    if (tree_.Empty() || bounds.w <= 0 || bounds.h <= 0) return out;
    const TScanTree::Dir& top = tree_.DirAt(TScanTree::kTop);
    Item root{};
    root.weight = static_cast<double>(options_.byFiles ? top.files : top.bytes);
    root.bytes = top.bytes;
    root.files = top.files;
    root.dir = TScanTree::kTop;
    root.file = TScanTree::kNone;
    root.items = 1;
    root.kind = TTreemapKind::Dir;
    root.group = TFileGroup::Other;
    root.rect = bounds;
    nodes_ = &out.nodes;
    Emit(root, TTreemapNode::kNoNode, 0);
    size_t polled = 0;
    while (!frames_.empty()) {
      // The flag is read on every 4096th turn to keep the loop cheap. Relaxed order is enough, as
      // no other data is read on the strength of it.
      if (cancel != nullptr && ++polled % 4096 == 0 && cancel->load(std::memory_order_relaxed)) {
        out.nodes.clear();
        out.nodes.shrink_to_fit();
        return out;
      }
      Frame& frame = frames_.back();
      if (frame.next == frame.items.size()) {
        // All that lies inside the directory has been appended by now, so the current size is one
        // past its last descendant.
        out.nodes[frame.node].end = static_cast<uint32_t>(out.nodes.size());
        spare_.push_back(std::move(frame.items));
        frames_.pop_back();
        continue;
      }
      const Item item = frame.items[frame.next++];  // Emit may move the frames
      const uint32_t parent = frame.node;
      Emit(item, parent, out.nodes[parent].depth + 1);
    }
    out.nodes.shrink_to_fit();
    return out;
  }

 private:
  // Appends the node of `item`; a directory whose inside has room gets a
  // frame of its own, laid out as it is opened.
  void Emit(const Item& item, uint32_t parent, int depth) {
    TTreemapNode node;
    node.x = static_cast<float>(item.rect.x);
    node.y = static_cast<float>(item.rect.y);
    node.w = static_cast<float>(item.rect.w);
    node.h = static_cast<float>(item.rect.h);
    node.dir = item.dir;
    node.file = item.file;
    node.parent = parent;
    node.bytes = item.bytes;
    node.files = item.files;
    node.items = item.items;
    // Capped at 65535, where a plain cast would wrap 65536 to 0.
    node.depth = static_cast<uint16_t>(std::min(depth, 0xFFFF));
    node.kind = item.kind;
    node.group = item.group;
    const uint32_t index = static_cast<uint32_t>(nodes_->size());
    // Right for a leaf and for a directory that opens no frame; Run replaces it when a frame
    // closes.
    node.end = index + 1;
    nodes_->push_back(node);
    if (item.kind != TTreemapKind::Dir) return;
    // With the default options a tile of 8 by 10 keeps a margin of 1 and has 6 by 8 inside, while
    // one of 7 by 10 gives its whole area to its contents.
    const double m = std::min(item.rect.w, item.rect.h) >= options_.marginFrom ? options_.margin : 0.0;
    const TTreemapRect inner{item.rect.x + m, item.rect.y + m, item.rect.w - 2 * m, item.rect.h - 2 * m};
    // The sides are tested before the area, since two negative sides would multiply to a positive
    // area. Past this point the area is positive, which Place needs for its divisions.
    if (inner.w < 1 || inner.h < 1 || inner.Area() < options_.minArea) return;
    std::vector<Item> items = TakeSpare();
    if (!Gather(item.dir, items) || !Place(item.dir, items, inner)) {
      spare_.push_back(std::move(items));
      return;
    }
    frames_.push_back(Frame{index, 0, std::move(items)});
  }

  // How many times the rules count a kept file: once for each
  // specification its name matches, once at most with links once for a
  // file of several links; none when the tree's last count left it out
  // (a file of an opened scan these rules do not take).
  int Counts(const TScanTree::File& file) const {
    if (!file.counted) return 0;
    if (every_name_once_) return 1;
    // A name that two specifications match gives 2, or 1 when links count once and the file has
    // several links. Without specifications the result is 0.
    int n = 0;
    for (const TNamePattern& spec : specs_) n += spec.Matches(file.name) ? 1 : 0;
    return links_once_ && file.links > 1 ? std::min(n, 1) : n;
  }

  // The items of directory `d`; false when it holds nothing to show.
  bool Gather(TScanTree::Index d, std::vector<Item>& items) const {
    const TScanTree::Dir& dir = tree_.DirAt(d);
    for (TScanTree::Index c = dir.firstChild; c != TScanTree::kNone; c = tree_.DirAt(c).nextSibling) {
      const TScanTree::Dir& child = tree_.DirAt(c);
      if (LeftOutState(child.state) || (child.flags & TScanTree::kNotEntered) != 0) continue;
      const int64_t weight = options_.byFiles ? child.files : child.bytes;
      // An item without weight would take no area, so it gets no node. By bytes this drops a
      // subdirectory whose total is zero even if it holds files.
      if (weight <= 0) continue;
      items.push_back(Item{static_cast<double>(weight), child.bytes, child.files, c, TScanTree::kNone, 1,
                           TTreemapKind::Dir, TFileGroup::Other, {}});
    }
    // Marks where the files begin, so that the scaling below leaves the subdirectories alone.
    const size_t firstFile = items.size();
    double fileWeights = 0;
    int64_t fileBytes = 0;
    int64_t fileCount = 0;
    tree_.ForEachFile(d, [&](TScanTree::Index index, const TScanTree::File& file) {
      const int counts = Counts(file);
      if (counts == 0) return;
      const int64_t bytes = (disk_usage_ ? file.blocks * 512 : file.size) * counts;
      const int64_t weight = options_.byFiles ? counts : bytes;
      // Added before the weight is tested, so that zero-byte files are in fileCount and do not
      // turn up again in the Rest tile.
      fileBytes += bytes;
      fileCount += counts;
      if (weight <= 0) return;
      fileWeights += static_cast<double>(weight);
      items.push_back(Item{static_cast<double>(weight), bytes, counts, d, index, 1, TTreemapKind::File,
                           FileGroupOf(file.name), {}});
    });
    const double own = static_cast<double>(options_.byFiles ? dir.ownFiles : dir.ownBytes);
    // Own counts of 300 against file weights of 400 give a scale of 0.75, so a file of 200 weighs
    // 150. Just the weights change; the bytes and files reported stay as counted.
    if (fileWeights > own && fileWeights > 0) {
      const double scale = own / fileWeights;
      for (size_t k = firstFile; k < items.size(); ++k) items[k].weight *= scale;
    } else if (fileWeights < own) {
      // Own counts of 500 against file weights of 400 leave a tile of weight 100. The chosen
      // measure falls short here, but the other one may be exceeded by the records, hence the
      // floors at zero.
      items.push_back(Item{own - fileWeights, std::max<int64_t>(0, dir.ownBytes - fileBytes),
                           std::max<int64_t>(0, dir.ownFiles - fileCount), d, TScanTree::kNone, 1,
                           TTreemapKind::Rest, TFileGroup::Other, {}});
    }
    return !items.empty();
  }

  // Orders the items of directory `d`, merges those under the least area
  // and gives each its rectangle in `inner`; false when nothing has any
  // weight.
  bool Place(TScanTree::Index d, std::vector<Item>& items, const TTreemapRect& inner) const {
    double total = 0;
    for (const Item& item : items) total += item.weight;
    // The total can be zero although there are items, when own counts of zero have scaled the
    // files down to nothing. Written this way round, the test refuses a NaN as well.
    if (!(total > 0)) return false;
    const double areaPerWeight = inner.Area() / total;
    // The least area expressed as a weight. With 200 square pixels for a total weight of 10000, a
    // unit takes 0.02, so a least area of 1 means a weight of 50.
    const double least = options_.minArea / areaPerWeight;
    const auto small = std::partition(items.begin(), items.end(), [least](const Item& item) {
      return item.weight >= least;
    });
    // Two or more items under the least area become one tile; a single one
    // keeps its own.
    if (items.end() - small >= 2) {
      Item merged{0, 0, 0, d, TScanTree::kNone, 0, TTreemapKind::Merged, TFileGroup::Other, {}};
      for (auto it = small; it != items.end(); ++it) {
        merged.weight += it->weight;
        merged.bytes += it->bytes;
        merged.files += it->files;
        merged.items += it->items;
      }
      items.erase(small, items.end());
      items.push_back(merged);
    }
    // Squarify needs the largest first, and the merged tile may belong anywhere in that order.
    // std::partition does not keep the order of equals, so ties go by kind and then by index to
    // give the same map each time.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
      if (a.weight != b.weight) return a.weight > b.weight;
      if (a.kind != b.kind) return a.kind < b.kind;
      return a.kind == TTreemapKind::File ? a.file < b.file : a.dir < b.dir;
    });
    Squarify(items, inner, areaPerWeight);
    return true;
  }

  // Clearing a list keeps its capacity, so later directories can be gathered without allocating
  // again.
  std::vector<Item> TakeSpare() {
    if (spare_.empty()) return {};
    std::vector<Item> items = std::move(spare_.back());
    spare_.pop_back();
    items.clear();
    return items;
  }

  const TScanTree& tree_;
  const TTreemapOptions options_;
  std::vector<TNamePattern> specs_;
  bool every_name_once_ = false;
  bool disk_usage_;
  bool links_once_;
  // Points into the result that Run is building; set before the first Emit and of no use once Run
  // has returned.
  std::vector<TTreemapNode>* nodes_ = nullptr;
  // The open directories from the top down to the innermost, which is at the back.
  std::vector<Frame> frames_;
  std::vector<std::vector<Item>> spare_;  // item lists to reuse
};

}  // namespace

// The last dot decides, so "a.tar.gz" goes by "gz". A name that starts with its last dot, like
// ".profile", or ends with it has no extension. The limit of 6 includes the dot: five characters
// remain, the length of "cmake", the longest in the table, and they fit the buffer.
TFileGroup FileGroupOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size() || name.size() - dot > 6) {
    return TFileGroup::Other;
  }
  char lower[6];
  const std::string_view extension = name.substr(dot + 1);
  for (size_t i = 0; i < extension.size(); ++i) {
    // std::tolower is undefined for negative values, which a plain char may hold for bytes above
    // 127.
    lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(extension[i])));
  }
  const std::string_view key(lower, extension.size());
  const auto it = std::lower_bound(kExtensions.begin(), kExtensions.end(), key,
                                   [](const GroupOfExtension& e, std::string_view k) { return e.extension < k; });
  // The search yields the first entry not less than the key, so it must be compared: "foo" lands
  // on "gif".
  return it != kExtensions.end() && it->extension == key ? it->group : TFileGroup::Other;
}

const char* FileGroupName(TFileGroup group) {
  switch (group) {
    case TFileGroup::Images: return "Images";
    case TFileGroup::Video: return "Video";
    case TFileGroup::Audio: return "Audio";
    case TFileGroup::Archives: return "Archives";
    case TFileGroup::Documents: return "Documents";
    case TFileGroup::Code: return "Code";
    case TFileGroup::Other: return "Other";
  }
  // Reached for a value outside the enumeration.
  return "Other";
}

// Goes down from the top in one pass. A node that contains the point becomes the candidate and the
// search continues with its first child; any other is skipped with its contents by jumping to its
// end. A point in a margin, or in none of the children, stays with the directory.
uint32_t TTreemapLayout::NodeAt(double x, double y) const {
  if (nodes.empty() || !nodes[0].Rect().Contains(x, y)) return TTreemapNode::kNoNode;
  uint32_t at = 0;
  for (uint32_t j = 1; j < nodes[at].end;) {
    if (nodes[j].Rect().Contains(x, y)) {
      at = j;
      ++j;
    } else {
      j = nodes[j].end;
    }
  }
  return at;
}

// Looks through the nodes in order. The kind must be tested too, because files, Rest and Merged
// tiles carry the index of their directory in the same field.
uint32_t TTreemapLayout::NodeOfDir(TScanTree::Index dir) const {
  for (uint32_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].kind == TTreemapKind::Dir && nodes[i].dir == dir) return i;
  }
  return TTreemapNode::kNoNode;
}

// Visits the direct children of the directory's node, jumping over the contents of subdirectories
// by their ends.
uint32_t TTreemapLayout::NodeOfFile(TScanTree::Index dir, TScanTree::Index file) const {
  const uint32_t frame = NodeOfDir(dir);
  if (frame == TTreemapNode::kNoNode) return frame;
  for (uint32_t j = frame + 1; j < nodes[frame].end; j = nodes[j].end) {
    if (nodes[j].kind == TTreemapKind::File && nodes[j].file == file) return j;
  }
  return TTreemapNode::kNoNode;
}

TTreemapLayout LayoutTreemap(const TScanTree& tree, const TCountRules& rules, const TTreemapRect& bounds,
                             const TTreemapOptions& options, const std::atomic<bool>* cancel) {
  return Layout(tree, rules, options).Run(bounds, cancel);
}

}  // namespace foldwise
