/*
 * Recycles the nodes of the read-ahead tree through a list of spares per thread, and gives each
 * child its place in the tree. A placed child takes over its parent's path, key and ancestor marks
 * and adds its own step to them, so the parent's identity and place must be set first.
 */
#include "ReadAheadNode.h"

#include "ListingSpares.h"

namespace foldwise {

namespace {

// Nodes this thread freed, kept for its next ones; at most so many, so that
// little memory stays held.
constexpr size_t kSpareNodes = 512;

// Held by plain unique_ptr, so that trimming or the thread's end really deletes them instead of
// returning them here.
std::vector<std::unique_ptr<TReadNode>>& SpareNodes() {
  thread_local std::vector<std::unique_ptr<TReadNode>> spares;
  return spares;
}

// The bits that mark a directory's identity among a node's ancestors.
std::pair<uint64_t, uint64_t> IdentityBits(dev_t dev, ino_t ino) {
  const uint64_t h = (static_cast<uint64_t>(ino) ^ (static_cast<uint64_t>(dev) << 32)) * 0x9E3779B97F4A7C15ull;
  return {1ull << (h >> 58), 1ull << ((h >> 52) & 63)};
}

}  // namespace

void TReadNode::PlaceChild(TReadNode& child, size_t i) {
  const auto [a, b] = IdentityBits(dev, ino);
  child.parent = this;
  child.index = static_cast<uint32_t>(i);
  child.depth = depth + 1;
  child.root = root;
  child.ancestry[0] = ancestry[0] | a;
  child.ancestry[1] = ancestry[1] | b;
  child.path.assign(path.begin(), path.end());
  child.path.push_back(child.index);
  std::copy_n(key, 3, child.key);
  child.keyOpen = keyOpen;
  if (const uint32_t level = depth; level < kKeyLevels && keyOpen) {
    // Index plus one, since 0 means no step: child 2 of a node at depth 5 puts 3 into key[2],
    // shifted by 32.
    const uint64_t mark = std::min<uint64_t>(static_cast<uint64_t>(i) + 1, 0xFFFF);
    child.key[1 + level / 4] |= mark << (48 - 16 * (level % 4));
    // From index 65534 on siblings share one mark, so deeper levels add nothing to the key.
    child.keyOpen = mark < 0xFFFF;
  }
  child.state = State::Pending;
}

// False is certain; true may be a collision of marks.
bool TReadNode::MayHaveAncestor(dev_t otherDev, ino_t otherIno) const {
  const auto [a, b] = IdentityBits(otherDev, otherIno);
  return (ancestry[0] & a) != 0 && (ancestry[1] & b) != 0;
}

void TReadNode::Reset() {
  parent = nullptr;
  root = 0;
  index = depth = 0;
  key[0] = UINT64_MAX;
  key[1] = key[2] = 0;
  keyOpen = true;
  front = nullptr;
  path.clear();
  name.clear();
  place.clear();
  dev = 0;
  ino = 0;
  ancestry[0] = ancestry[1] = 0;
  state.store(State::Taken, std::memory_order_relaxed);
  Recycle(read.listing);
  read = TDirRead{};
  childFd.reset();
  pendingChildren.store(0, std::memory_order_relaxed);
  children.clear();  // freed in turn into the spares
  expanded = false;
  takenByScan.store(false, std::memory_order_relaxed);
  abandoned = false;
}

void TReadNodeFree::operator()(TReadNode* node) const {
  // Before the look at the size, since freed children join the same spares.
  node->Reset();
  std::vector<std::unique_ptr<TReadNode>>& spares = SpareNodes();
  if (spares.size() < kSpareNodes) {
    spares.emplace_back(node);
  } else {
    delete node;
  }
}

TReadNodePtr NewReadNode() {
  std::vector<std::unique_ptr<TReadNode>>& spares = SpareNodes();
  if (spares.empty()) return TReadNodePtr(new TReadNode);
  TReadNodePtr node(spares.back().release());
  spares.pop_back();
  return node;
}

size_t SpareReadNodes() { return SpareNodes().size(); }

void TrimSpareReadNodes(size_t keep) {
  std::vector<std::unique_ptr<TReadNode>>& nodes = SpareNodes();
  // Only ever shrinks: growing would add null spares for NewReadNode to hand out.
  if (nodes.size() > keep) nodes.resize(keep);
}

}  // namespace foldwise
