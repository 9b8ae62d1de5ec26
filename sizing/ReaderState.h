#pragma once
// The parts of a thread that reads ahead, private to the read-ahead: what a
// locked section lets go of, and what a reader keeps from one directory to
// the next.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "DirOpen.h"
#include "DirStats.h"
#include "ListingSpares.h"
#include "ReadAheadNode.h"

namespace foldwise {

// What a locked section lets go of: closed and freed once the lock is
// released, so that no system call or free is made under it.
struct TReadGarbage {
  std::vector<std::shared_ptr<TSharedDescriptor>> fds;
  std::vector<TDirRead> reads;
  std::vector<TReadNodePtr> nodes;
  bool Empty() const { return fds.empty() && reads.empty() && nodes.empty(); }
  // Frees and closes all, keeping the room for the next time.
  void Clear() {
    fds.clear();
    for (TDirRead& read : reads) Recycle(read.listing);
    reads.clear();
    nodes.clear();
  }
  // Moves all of `other` in; locked, mostly without an allocation once this
  // has grown.
  void Take(TReadGarbage& other) {
    for (auto& fd : other.fds) fds.push_back(std::move(fd));
    for (auto& read : other.reads) reads.push_back(std::move(read));
    for (auto& node : other.nodes) nodes.push_back(std::move(node));
    other.fds.clear();
    other.reads.clear();
    other.nodes.clear();
  }
};

// What a thread that reads ahead keeps from one directory to the next, so
// that nothing is allocated under the lock once it has grown.
struct TReader {
  explicit TReader(const TReadPlan& shared) : plan{{}, shared.mask, shared.options, shared.exclusion} {
    // Copies of the patterns of its own, so that threads do not count
    // references on shared ones for every directory.
    for (const auto& spec : shared.specs) plan.specs.push_back(std::make_shared<const TNamePattern>(*spec));
  }
  TReadPlan plan;
  TFileSystemTraitsCache fileSystems;
  std::vector<std::unique_ptr<TDirListing>> closing;
  std::vector<TReadNodePtr> freeing;
  std::vector<TReadNode*> chunk;
  // The depth-first walk below a chunk's first node: a node and the next
  // child of it to read.
  struct Frame {
    TReadNode* node;
    size_t next;
  };
  std::vector<Frame> frames;
  std::vector<std::shared_ptr<TSharedDescriptor>> shared;
  // What the last read let go, for freeing outside the lock.
  TReadGarbage left;
  // What a read lets go of as it goes, kept with its room.
  TReadGarbage scratch;
};

}  // namespace foldwise
