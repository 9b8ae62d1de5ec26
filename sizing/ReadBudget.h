#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "Descriptors.h"

namespace foldwise {

// What the read nodes not yet taken may hold, and the descriptors kept for
// pending subdirectories. Raised under the read-ahead's lock; the scan
// lowers the read nodes' counts without it as it takes them.
class TReadBudget {
 public:
  static constexpr size_t kMaxReadyNodes = 4096;  // read nodes in all
  static constexpr size_t kMaxReadyEntries = 64 * 1024;
  static constexpr size_t kMaxChildDescriptors = 128;

  // Read nodes keeping their directory open: an eighth of the process's
  // limit of descriptors, 32 to 2048.
  TReadBudget() : max_ready_fds_(std::clamp<size_t>(DescriptorLimit() / 8, 32, 2048)) {}
  size_t MaxReadyFds() const { return max_ready_fds_; }

  // Whether the read nodes not yet taken are over `times` the budget.
  bool Over(size_t times) const {
    return ready_fds_.load(std::memory_order_relaxed) >= times * max_ready_fds_ ||
           ready_count_.load(std::memory_order_relaxed) >= times * kMaxReadyNodes ||
           ready_entries_.load(std::memory_order_relaxed) >= times * kMaxReadyEntries;
  }
  bool HalfFree() const {
    return ready_fds_.load(std::memory_order_relaxed) <= max_ready_fds_ / 2 &&
           ready_count_.load(std::memory_order_relaxed) <= kMaxReadyNodes / 2 &&
           ready_entries_.load(std::memory_order_relaxed) <= kMaxReadyEntries / 2;
  }

  // The budget was full: workers wait for half of it. Written under the
  // lock.
  bool Full() const { return full_.load(std::memory_order_relaxed); }
  void NoteIfFull() {
    if (!full_ && Over(1)) full_ = true;
  }
  // Lets the waiting workers start again once half the budget is free:
  // waking one per free slot would cost a switch per directory.
  void Refill() {
    if (!full_ || !HalfFree()) return;
    full_ = false;
  }

  // Read nodes made ready: counted once for a chunk, before any is ready,
  // so that the scan's counting down as it takes them never passes below
  // zero. Locked.
  void AddReady(size_t nodes, size_t entries, size_t open) {
    ready_count_.fetch_add(nodes);
    ready_entries_.fetch_add(entries);
    ready_fds_.fetch_add(open);
  }
  // A read node taken by the scan, without the lock.
  void Taken(size_t entries, bool open) {
    ready_count_.fetch_sub(1, std::memory_order_relaxed);
    ready_entries_.fetch_sub(entries, std::memory_order_relaxed);
    if (open) ready_fds_.fetch_sub(1, std::memory_order_relaxed);
  }
  // A read node dropped, under the lock.
  void Dropped(size_t entries, bool open) {
    ready_entries_ -= entries;
    if (open) --ready_fds_;
    --ready_count_;
  }

  // Directories holding a descriptor for pending subdirectories. Locked.
  bool ChildDescriptorFree() const { return child_fds_ < kMaxChildDescriptors; }
  void AddChildDescriptor() { ++child_fds_; }
  void RemoveChildDescriptor() { --child_fds_; }

 private:
  size_t max_ready_fds_;
  std::atomic<size_t> ready_count_{0};    // read nodes not yet taken
  std::atomic<size_t> ready_fds_{0};      // those of them that keep their directory open
  std::atomic<size_t> ready_entries_{0};  // and their entries
  size_t child_fds_ = 0;
  std::atomic<bool> full_{false};
};

}  // namespace foldwise
