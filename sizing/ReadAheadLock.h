#pragma once
// The read-ahead's lock and its waits: a lock held for short sections that
// a thread watches for a bounded time before it sleeps in the kernel, and
// a sleep on a word until it changes, with the wake-up of its sleepers.

#include <atomic>
#include <cstdint>

namespace foldwise {

// Tells the processor that this thread waits on another, in the few
// turns a thread watches for a hand-off before it sleeps.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// How many times this thread has slept on the waits below (the lock's and
// SleepWhile's), so that a read can tell the sleeps it made in the kernel
// (for the disk) from them.
uint64_t OwnSleeps();

// A thread's sleep until `word` no longer holds `seen` (or a spurious
// wake-up), and the wake-up of every thread asleep on it: the kernel's
// futex, straight, since the library's atomic wait yields the processor in
// a loop first.
void SleepWhile(std::atomic<uint32_t>& word, uint32_t seen);
void WakeAll(std::atomic<uint32_t>& word);

// The lock of the read-ahead: held for short sections only (a few
// microseconds), by the scan and every worker at a high rate. A thread that
// finds it held watches for its release for a bounded time, since a sleep
// and the wake-up after it would cost it far more than the wait, and then
// sleeps in the kernel until it is let go.
class TLock {
 public:
  void lock() {
    uint32_t free = 0;
    if (!state_.compare_exchange_strong(free, kLocked, std::memory_order_acquire)) Wait();
  }
  bool try_lock() {
    uint32_t free = 0;
    return state_.compare_exchange_strong(free, kLocked, std::memory_order_acquire);
  }
  void unlock() {
    // In one order with a sleeper's count and its look at the state: either
    // this sees it, or it sees the lock free.
    state_.store(0);
    if (sleepers_.load() > 0) Wake();
  }

 private:
  static constexpr uint32_t kLocked = 1;
  void Wait();
  void Wake();
  std::atomic<uint32_t> state_{0};
  std::atomic<uint32_t> sleepers_{0};  // threads asleep on it, or about to be
};

}  // namespace foldwise
