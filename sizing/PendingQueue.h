#pragma once

#include <cstddef>
#include <memory_resource>
#include <set>

#include "BlockPool.h"
#include "ReadAheadNode.h"

namespace foldwise {

// The nodes with pending children, each queued by the first of them (its
// `front`), in the scan's order, so that the earliest pending node of all
// is the front of the first. Not synchronized: used under the read-ahead's
// lock.
class TPendingQueue {
 public:
  bool Empty() const { return set_.empty(); }
  // The parent of the earliest pending node; the queue is not empty.
  const TReadNode& First() const { return **set_.begin(); }
  // Queues `parent` by its first pending child from `from` on, if it has
  // one.
  void Queue(TReadNode& parent, size_t from);
  // Takes `parent` out of the queue, if it is in it.
  void Unqueue(TReadNode& parent);
  // The earliest pending node, out of the queue, its next pending sibling
  // taking its place. The queue is not empty.
  TReadNode& TakeFront();
  // A pending node is taken by the scan: no longer pending.
  void Unpend(TReadNode& node);
  // Empties the queue, calling `each(parent)` for every queued parent
  // before its front is cleared.
  template <typename Each>
  void Clear(Each&& each) {
    for (TReadNode* parent : set_) {
      each(*parent);
      parent->front = nullptr;
    }
    set_.clear();
  }
  void Clear() {
    Clear([](TReadNode&) {});
  }

 private:
  struct FrontEarlier {
    bool operator()(const TReadNode* a, const TReadNode* b) const { return ReadEarlier(a->front, b->front); }
  };
  // The set's nodes come from a list of free blocks, so that inserting
  // and erasing under the lock make no call into the allocator, and take a
  // step each.
  TBlockPool pool_;
  std::pmr::set<TReadNode*, FrontEarlier> set_{&pool_};
};

}  // namespace foldwise
