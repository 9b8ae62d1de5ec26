#pragma once
// A squarified treemap of a kept tree (Bruls, Huizing and van Wijk): each
// directory a frame, each file a tile inside its directory's frame, the
// areas in proportion to the bytes counted (or to the files).
//
// Inside a frame, a margin on every side is left to the frame itself (not
// in a small one, where it would take most of the room); the rest is shared by the directory's subdirectories (by their subtree
// totals) and its files (by their kept records), the largest first, rows
// laid along the shorter side so that tiles stay near square.
//
// What the kept files do not account for: a directory's own counts can
// exceed the sum of its file records when a file matched several
// specifications (it counted once for each). The rules give each file its
// count (how many specifications take its name, at most one with links
// once for a file of several links; none for a file the tree's last count
// left out), so a file counted twice gets twice the area; what still
// remains becomes one tile of its own (kind Rest). Should the records
// exceed the own counts, the files are scaled down to them.
//
// Sub-pixel tiles: two or more items of a directory whose areas would be
// under `minArea` are taken together as one tile (kind Merged; a single
// one keeps its node), and a directory
// whose inner rectangle is under a pixel is not descended into (it stays a
// tile of kind Dir). So the number of nodes is bounded by the pixels of the
// map, not by the size of the tree. Zero-byte files take no area (they
// count with files as the measure).
//
// The nodes come in pre-order: a directory before everything inside it,
// and the nodes inside it between itself and its `end`. Free of any window
// toolkit; the layout of one tree may run on any thread while the tree is
// not changed.

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ScanTree.h"

namespace foldwise {

// The groups of file types a map colours by, from the name's extension.
enum class TFileGroup : uint8_t { Images, Video, Audio, Archives, Documents, Code, Other };
inline constexpr int kFileGroupCount = 7;
TFileGroup FileGroupOf(std::string_view name);
// The group's name, as a legend shows it ("Images", ...).
const char* FileGroupName(TFileGroup group);

enum class TTreemapKind : uint8_t {
  Dir,     // a directory (a frame when end > its own index + 1)
  File,    // a file
  Rest,    // a directory's own counts its file records do not account for
  Merged,  // the items of a directory too small for a pixel each, together
};

struct TTreemapRect {
  double x = 0, y = 0, w = 0, h = 0;
  double Area() const { return w * h; }
  bool Contains(double px, double py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

struct TTreemapNode {
  static constexpr uint32_t kNoNode = UINT32_MAX;
  float x, y, w, h;
  TScanTree::Index dir;   // Dir: the directory; the others: the directory they lie in
  TScanTree::Index file;  // File: the file's index; TScanTree::kNone otherwise
  uint32_t parent;        // the node of the enclosing directory; kNoNode for the top
  uint32_t end;           // one past the last node inside it
  int64_t bytes;          // the bytes it stands for
  int64_t files;          // the files it stands for
  uint32_t items;         // Merged: how many items it takes together; 1 otherwise
  uint16_t depth;         // the top is 0 (saturates)
  TTreemapKind kind;
  TFileGroup group;       // File: its group; Other otherwise
  TTreemapRect Rect() const { return {x, y, w, h}; }
};

struct TTreemapOptions {
  bool byFiles = false;  // areas by files instead of bytes
  double margin = 1.0;   // left to a directory's frame on each side...
  double marginFrom = 8.0;  // ...when its shorter side is at least this long
  double minArea = 1.0;  // the least area of a tile of its own (square pixels)
};

class TTreemapLayout {
 public:
  std::vector<TTreemapNode> nodes;  // pre-order; empty for an empty tree
  TTreemapRect bounds;

  bool Empty() const { return nodes.empty(); }
  // The deepest node containing the point, or kNoNode.
  uint32_t NodeAt(double x, double y) const;
  // The node of directory `dir`, or kNoNode when it has none (too small to
  // be laid out, or left out).
  uint32_t NodeOfDir(TScanTree::Index dir) const;
  // The node of file `file` of directory `dir`, or kNoNode (merged, or
  // inside a directory not descended into).
  uint32_t NodeOfFile(TScanTree::Index dir, TScanTree::Index file) const;
  // Whether `node` is `ancestor` or lies inside it.
  bool Within(uint32_t node, uint32_t ancestor) const {
    return node >= ancestor && node < nodes[ancestor].end;
  }
  // Memory held by the nodes, in bytes.
  size_t AllocatedBytes() const { return nodes.capacity() * sizeof(TTreemapNode); }
};

// Lays out `tree`, counted by `rules`, in `bounds`. Polls `cancel` as it
// goes; a cancelled layout is returned empty.
TTreemapLayout LayoutTreemap(const TScanTree& tree, const TCountRules& rules, const TTreemapRect& bounds,
                             const TTreemapOptions& options, const std::atomic<bool>* cancel = nullptr);

}  // namespace foldwise
