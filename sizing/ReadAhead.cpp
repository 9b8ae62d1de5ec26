#include "ReadAhead.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "ListingSpares.h"
#include "ReaderState.h"

namespace foldwise {

namespace {

// Asks for the lines of a node the scan will soon look at: its state, its
// read's listing and the listing's room for entries.
template <typename T>
void Prefetch(const T* node) {
  const char* at = reinterpret_cast<const char*>(node);
  for (size_t offset = 0; offset < sizeof(T); offset += 64) __builtin_prefetch(at + offset);
}

}  // namespace

void TReadAhead::Dispose(std::unique_ptr<TDirListing> listing) {
  if (listing == nullptr) return;
  // Cancelled, for want of descriptors: closed at once.
  if (halt_.load(std::memory_order_relaxed)) {
    disposing_.clear();
    return;
  }
  disposing_.push_back(std::move(listing));
  if (disposing_.size() < kDisposeBatch) return;
  {
    // Not waited for while a worker holds it, up to a few batches.
    std::unique_lock<TLock> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
      if (disposing_.size() < 4 * kDisposeBatch) return;
      lock.lock();
    }
    // Not past a few batches: the workers may all be asleep.
    if (!cancelled_ && closing_.size() < 4 * kDisposeBatch) {
      for (auto& l : disposing_) closing_.push_back(std::move(l));
    }
  }
  disposing_.clear();  // what was not handed over goes here
}

void TReadAhead::NodeDeleter::operator()(Node* node) const {
  // Mostly the latest root.
  auto& roots = owner->live_roots_;
  if (const auto it = std::find(roots.rbegin(), roots.rend(), node); it != roots.rend()) {
    roots.erase(std::next(it).base());
  }
  // Freed with the other nodes the scan is done with, in a batch.
  owner->graveyard_.emplace_back(node);
}

TReadAhead::NodeOwner TReadAhead::Submit(TDirListing& dir, std::vector<std::string> names, std::string_view place) {
  // A lone subdirectory of the scan's own directory is its next step: it
  // gets there as soon as a worker could, and a hand-off per level would
  // only cost (a chain of directories reads twice as fast without). Below
  // what workers read, they go on through lone ones, for the disk's sake.
  // Nor is anything read ahead once cancelled.
  if (names.size() < 2 || !dir.IsOpen() || halt_.load(std::memory_order_relaxed)) return nullptr;
  const struct stat& st = dir.DirStat();
  NodeOwner node(new Node, NodeDeleter{this});
  node->takenByScan = true;  // the scan is in it
  node->MakeRoot(++roots_);
  node->dev = st.st_dev;
  node->ino = st.st_ino;
  const bool places = plan_.exclusion != nullptr && plan_.exclusion->LooksAtPlaces();
  if (places) node->place = place;
  AddChildren(*node, names, places);
  std::shared_ptr<SharedFd> shared = dir.ShareDescriptor();
  Garbage garbage;
  bool wake = false;
  {
    std::lock_guard<TLock> lock(mutex_);
    if (!AdoptLeft(*node, shared, garbage)) return nullptr;  // what it let go goes after the lock
    wake = ScanWakes();
  }
  if (wake) work_.notify_one();
  live_roots_.push_back(node.get());
  return node;
}

bool TReadAhead::Take(Node* parent, size_t index, TDirRead& read, Node*& child) {
  child = nullptr;
  if (parent == nullptr || index >= parent->children.size()) return false;
  Node& node = *parent->children[index];
  node.takenByScan.store(true, std::memory_order_relaxed);
  Node::State state = node.state.load(std::memory_order_acquire);
  if (state == Node::State::Running) {
    // Being read by a worker: the scan names it, so that the worker
    // publishes its chunk at once, and watches for it a moment. Then, rather
    // than sleep, it reads what comes next itself, as a worker would, while
    // there is some and every worker is busy; else it sleeps until the
    // worker wakes it. It never reads the directory a second time.
    awaited_.store(&node);
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::microseconds(ScanPatienceMicros());
    while ((state = node.state.load()) == Node::State::Running && std::chrono::steady_clock::now() < until) {
      for (int turn = 0; turn < 16; ++turn) CpuRelax();
    }
    while (state == Node::State::Running) {
      const uint32_t seen = arrived_.load();
      if ((state = node.state.load()) != Node::State::Running) break;
      {
        std::unique_lock<TLock> lock(mutex_);
        // Only while every worker is busy: an idle one would read it as
        // soon, and the scan's own read would hold up its next step.
        if (!stop_ && idle_ == 0 && Workable()) {
          if (scan_reader_ == nullptr) scan_reader_ = std::make_unique<Reader>(plan_);
          ++busy_;
          ReadPending(lock, *scan_reader_, &node);
          --busy_;
          lock.unlock();
          scan_reader_->left.Clear();
          state = node.state.load();
          continue;
        }
      }
      SleepWhile(arrived_, seen);
      state = node.state.load();
    }
    awaited_.store(nullptr, std::memory_order_relaxed);
  }
  if (state != Node::State::Ready) {
    Garbage garbage;
    bool wake = false;
    {
      std::lock_guard<TLock> lock(mutex_);
      state = node.state;
      if (state == Node::State::Pending) {
        // Not started: the scan reads it itself.
        LeavePending(node, garbage);
        pending_.Unpend(node);
      }
      // The scan has caught up with the workers: if they wait for the
      // budget, they are needed again.
      if (state != Node::State::Ready && state != Node::State::Running) {
        budget_.Refill();
        wake = ScanWakes();
      }
    }
    if (wake) work_.notify_one();
    // Started between the look and the lock: waited for as above.
    if (state == Node::State::Running) return Take(parent, index, read, child);
    if (state != Node::State::Ready) return false;
  }
  // Read, and no other thread's any more: taken without the lock.
  read = std::move(node.read);
  node.state.store(Node::State::Taken, std::memory_order_relaxed);
  const size_t entries = read.listing != nullptr ? read.listing->Count() : 0;
  budget_.Taken(entries, read.listing != nullptr && read.listing->IsOpen());
  if (node.expanded) child = &node;
  // The nodes the scan takes next, its first subdirectory's or its next
  // sibling, were written on other processors: fetched into the cache
  // while the scan counts this directory.
  if (node.expanded && !node.children.empty()) Prefetch(node.children.front().get());
  if (index + 1 < parent->children.size()) Prefetch(parent->children[index + 1].get());
  Node* latest = &node;
  latest_ready_.compare_exchange_strong(latest, nullptr, std::memory_order_relaxed);
  // The budget's refill and the hint once for many directories.
  if (++taken_ >= kTakenBatch || (budget_.Full() && budget_.HalfFree())) Flush();
  // A worker that ran out of descriptors leaves the directory to the scan.
  return read.listing != nullptr || (read.error != EMFILE && read.error != ENFILE);
}

void TReadAhead::LeavePending(Node& node, Garbage& garbage, std::shared_ptr<SharedFd>* share) {
  Node* parent = node.parent;
  if (parent == nullptr || parent->pendingChildren == 0) return;
  if (--parent->pendingChildren > 0) {
    if (share != nullptr) *share = parent->childFd;
    return;
  }
  if (parent->childFd == nullptr) return;
  budget_.RemoveChildDescriptor();
  // The last share is moved rather than copied: no count goes up and down
  // under the lock.
  if (share != nullptr) {
    *share = std::move(parent->childFd);
  } else {
    garbage.fds.push_back(std::move(parent->childFd));
  }
}

bool TReadAhead::Drop(Node& node, Garbage& garbage, bool keepPlaces) {
  bool held = false;
  pending_.Unqueue(node);
  for (auto& child : node.children) {
    Node& c = *child;
    const Node::State state = c.state;
    if (state == Node::State::Pending) {
      LeavePending(c, garbage);
      c.state = Node::State::Taken;
    } else if (state == Node::State::Running) {
      // Not waited for: its worker drops it when done. A stand-in that is
      // never read keeps its place where asked.
      c.abandoned = true;
      (void)child.release();
      if (keepPlaces) child = NewReadNode();
      continue;
    } else if (state == Node::State::Ready) {
      const bool open = c.read.listing != nullptr && c.read.listing->IsOpen();
      budget_.Dropped(c.read.listing != nullptr ? c.read.listing->Count() : 0, open);
      held = held || open;
      garbage.reads.push_back(std::move(c.read));
      c.state = Node::State::Taken;
      if (latest_ready_.load(std::memory_order_relaxed) == &c) latest_ready_.store(nullptr, std::memory_order_relaxed);
    }
    held = Drop(c, garbage, keepPlaces) || held;
  }
  if (node.childFd != nullptr) {
    garbage.fds.push_back(std::move(node.childFd));
    budget_.RemoveChildDescriptor();
    held = true;
  }
  node.pendingChildren = 0;
  return held;
}

void TReadAhead::Release(Node* node) {
  if (node == nullptr) return;
  // Every subdirectory taken (and released) by the scan: no worker has
  // anything of them left, so they go without the lock.
  if (std::all_of(node->children.begin(), node->children.end(), [](const NodePtr& child) {
        return child->takenByScan.load(std::memory_order_relaxed);
      })) {
    for (auto& child : node->children) graveyard_.push_back(std::move(child));
    node->children.clear();
    if (graveyard_.size() >= kGraveyardBatch) Flush();
    return;
  }
  Garbage garbage;
  bool wake = false;
  {
    std::lock_guard<TLock> lock(mutex_);
    Drop(*node, garbage, false);
    garbage.nodes = std::move(node->children);
    node->children.clear();
    budget_.Refill();
    wake = ScanWakes();
  }
  if (wake) work_.notify_one();
}

void TReadAhead::Flush() {
  bool wake = false;
  {
    // Not waited for while a worker holds it, unless the budget waits for
    // a refill or the nodes to free pile up: the next take tries again.
    std::unique_lock<TLock> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
      if (!budget_.Full() && graveyard_.size() < 4 * kGraveyardBatch) return;
      lock.lock();
    }
    taken_ = 0;
    // The nodes go to a worker to free, which is cheaper there, where most
    // were made. Not past a few batches: the workers may all be asleep.
    if (!cancelled_ && freeing_.size() < 4 * kGraveyardBatch) {
      if (freeing_.empty()) {
        freeing_.swap(graveyard_);
      } else {
        for (auto& n : graveyard_) freeing_.push_back(std::move(n));
      }
    }
    budget_.Refill();
    wake = ScanWakes();
  }
  if (wake) work_.notify_one();
  graveyard_.clear();  // what was not handed over goes here
}

bool TReadAhead::Workable() const {
  if (cancelled_ || pending_.Empty() || budget_.Over(2)) return false;
  // Within the budget, as mostly: looked at first, since the rest reads
  // nodes other processors wrote, under the lock.
  if (!budget_.Full() && !budget_.Over(1)) return true;
  // The scan is in its parent: it needs it soon, and would otherwise read
  // it itself while the workers wait.
  const Node* parent = &pending_.First();
  if (parent->takenByScan.load(std::memory_order_relaxed)) return true;
  // Or it comes before a node already read: the scan needs it first.
  const Node* latest = latest_ready_.load(std::memory_order_relaxed);
  return latest != nullptr && ReadEarlier(parent->front, latest);
}

bool TReadAhead::Cancel() {
  bool closed = !disposing_.empty();
  disposing_.clear();
  std::vector<std::unique_ptr<TDirListing>> closing;
  {
    Garbage garbage;
    std::lock_guard<TLock> lock(mutex_);
    CancelLocked(garbage);
    // Every read not yet taken goes: the scan reads those itself.
    for (Node* root : live_roots_) closed = Drop(*root, garbage, true) || closed;
    // A shared descriptor closes with its last holder: the scan may hold
    // one still.
    closed = closed || std::any_of(garbage.fds.begin(), garbage.fds.end(),
                                   [](const std::shared_ptr<SharedFd>& fd) { return fd.use_count() == 1; });
    closing.swap(closing_);
  }  // what the pending and read nodes held is closed here
  closed = closed || !closing.empty();
  closing.clear();  // their descriptors are wanted back at once
  // The workers still at a read drop it (nothing is published any more)
  // and let go of its descriptors; it takes a read's time.
  std::unique_lock<TLock> lock(mutex_);
  if (busy_ > 0) closed = true;
  let_go_.wait(lock, [this] { return busy_ == 0; });
  return closed;
}

void TReadAhead::CancelLocked(Garbage& garbage) {
  cancelled_ = true;
  halt_ = true;
  pending_.Clear([&](Node& parent) {
    for (size_t i = parent.front->index; i < parent.children.size(); ++i) {
      Node& child = *parent.children[i];
      if (child.state != Node::State::Pending) continue;
      child.state = Node::State::Taken;
      LeavePending(child, garbage);
    }
  });
}

}  // namespace foldwise
