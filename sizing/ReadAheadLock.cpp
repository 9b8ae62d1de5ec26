#include "ReadAheadLock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>

namespace foldwise {

namespace {

// How long a thread watches for the lock before it sleeps.
constexpr std::chrono::microseconds kLockWatch{10};

thread_local uint64_t t_own_sleeps = 0;

void FutexWait(std::atomic<uint32_t>& word, uint32_t seen) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  ++t_own_sleeps;
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>& word, int count) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace

uint64_t OwnSleeps() { return t_own_sleeps; }

void SleepWhile(std::atomic<uint32_t>& word, uint32_t seen) { FutexWait(word, seen); }

void WakeAll(std::atomic<uint32_t>& word) {
  word.fetch_add(1);
  FutexWake(word, INT_MAX);
}

void TLock::Wait() {
  // Watched for up to kLockWatch: a few of the sections it guards (as
  // long again measured no faster, and spent more processor time).
  const auto until = std::chrono::steady_clock::now() + kLockWatch;
  do {
    for (int turn = 0; turn < 16; ++turn) {
      CpuRelax();
      uint32_t free = 0;
      if (state_.load(std::memory_order_relaxed) == 0 &&
          state_.compare_exchange_weak(free, kLocked, std::memory_order_acquire)) {
        return;
      }
    }
  } while (std::chrono::steady_clock::now() < until);
  // Counted as a sleeper, so that the holder wakes one as it lets go.
  sleepers_.fetch_add(1);
  for (;;) {
    uint32_t free = 0;
    if (state_.compare_exchange_strong(free, kLocked)) break;
    FutexWait(state_, kLocked);
  }
  sleepers_.fetch_sub(1, std::memory_order_relaxed);
}

void TLock::Wake() { FutexWake(state_, 1); }

}  // namespace foldwise
