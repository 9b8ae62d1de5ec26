#pragma once
// A directory known to the read-ahead, and its place in the scan's order.

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DirOpen.h"

namespace foldwise {

struct TReadNode;
// Frees a node, and the nodes below it, into the spare nodes of the
// thread that frees it, for its next ones: most nodes are then made and
// freed without a call into the allocator.
struct TReadNodeFree {
  void operator()(TReadNode* node) const;
};
using TReadNodePtr = std::unique_ptr<TReadNode, TReadNodeFree>;

struct TReadNode {
  enum class State { Pending, Running, Ready, Taken };
  // Fixed once the node is made, and in the first cache line: the queue
  // compares nodes by these under the lock.
  TReadNode* parent = nullptr;
  uint64_t root = 0;  // the number of the node made by Submit it is below
  uint32_t index = 0;
  uint32_t depth = 0;
  // Its place in the order, in three words compared in turn, so that most
  // comparisons read this line only: the root, the latest first, then one
  // more than the child index of each of its first kKeyLevels levels, 16
  // bits each (0 where it has no such level). An index that does not fit
  // is written as 0xFFFF, with nothing after it (`keyOpen` false). Nodes
  // with the same words compare by their paths.
  static constexpr uint32_t kKeyLevels = 8;
  uint64_t key[3] = {UINT64_MAX, 0, 0};
  bool keyOpen = true;
  // While some of its children are pending: the first of them, by which
  // it is queued (null when it is not). Written under the lock.
  TReadNode* front = nullptr;
  // Its place in the scan's order below the root: the child index at each
  // level, `depth` of them.
  std::vector<uint32_t> path;
  std::string name;
  // Its path below the top, each name followed by "/", when the plan's
  // exclusion looks at places; else empty.
  std::string place;
  dev_t dev = 0;
  ino_t ino = 0;
  // A mark of each ancestor's identity below the root, one bit in each
  // word: an identity whose two bits are not both set is none of theirs.
  uint64_t ancestry[2] = {0, 0};
  // Written under the lock; read without it only to spin on.
  std::atomic<State> state{State::Taken};
  TDirRead read;
  std::shared_ptr<TSharedDescriptor> childFd;  // this directory, for its pending children
  // Written under the lock; read without it by the scan.
  std::atomic<size_t> pendingChildren{0};
  std::vector<TReadNodePtr> children;
  bool expanded = false;  // its subdirectories are children
  // Written by the scan's thread only; read by workers for what it needs
  // next.
  std::atomic<bool> takenByScan{false};
  bool abandoned = false;  // left to its worker by the scan, to drop

  // The root of the nodes below a directory the scan hands over: the
  // `root`-th one of the run, earlier in the order than every older root.
  void MakeRoot(uint64_t number) {
    root = number;
    key[0] = UINT64_MAX - number;
  }
  // Makes `child` this node's child `i`, pending: its place in the order
  // and its ancestors' marks.
  void PlaceChild(TReadNode& child, size_t i);
  // Whether a directory of identity (`otherDev`, `otherIno`) may be among its
  // ancestors below the root, by their marks: false rules it out.
  bool MayHaveAncestor(dev_t otherDev, ino_t otherIno) const;
  // Back to as made, keeping the room of its path, name and lists; what it
  // held is let go (its listing closed and kept by this thread).
  void Reset();
};

// Whether `a` comes before `b` in the scan's order: a later root (deeper on
// the scan's path) first; below one root, by the child indices, a node
// before its descendants.
inline bool ReadEarlier(const TReadNode* a, const TReadNode* b) {
  for (int w = 0; w < 3; ++w) {
    if (a->key[w] != b->key[w]) return a->key[w] < b->key[w];
  }
  // The same root and first levels.
  const uint32_t common = std::min(a->depth, b->depth);
  for (uint32_t i = 0; i < common; ++i) {
    if (a->path[i] != b->path[i]) return a->path[i] < b->path[i];
  }
  return a->depth < b->depth;
}

// The first pending child of `parent` from index `from` on, or null.
inline TReadNode* NextPending(const TReadNode& parent, size_t from) {
  for (size_t i = from; i < parent.children.size(); ++i) {
    TReadNode* child = parent.children[i].get();
    if (child->state.load(std::memory_order_relaxed) == TReadNode::State::Pending) return child;
  }
  return nullptr;
}

// A node as made, from this thread's spares when it has one.
TReadNodePtr NewReadNode();
// How many spare nodes this thread keeps, and the freeing of those past
// `keep`.
size_t SpareReadNodes();
void TrimSpareReadNodes(size_t keep);

}  // namespace foldwise
