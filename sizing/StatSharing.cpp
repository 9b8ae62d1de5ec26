#include "StatSharing.h"

#include "ReadAheadLock.h"

namespace foldwise {

namespace {

// How many turns a thread watches for a hand-off that mostly comes within
// a microsecond or two (a range of stats) before it sleeps until woken.
constexpr int kWatchTurns = 64;

}  // namespace

void TStatSharing::Job::Run(const TReadPlan& plan) {
  for (;;) {
    const size_t first = next_.fetch_add(kStatRange, std::memory_order_relaxed);
    if (first >= count_) return;
    MakeSearchStats(listing_, plan, first, std::min(first + kStatRange, count_));
  }
}

TStatSharing::Job* TStatSharing::Join() {
  const auto it = std::find_if(jobs_.begin(), jobs_.end(), [](const Job* job) { return job->Left(); });
  if (it == jobs_.end()) return nullptr;
  (*it)->helpers_.fetch_add(1, std::memory_order_relaxed);
  return *it;
}

void TStatSharing::Leave(Job& job) {
  if (job.helpers_.fetch_sub(1) == 1) WakeAll(done_);
}

void TStatSharing::WaitForHelpers(Job& job) {
  for (int turn = 0; turn < kWatchTurns && job.helpers_.load(std::memory_order_acquire) != 0; ++turn) CpuRelax();
  for (;;) {
    const uint32_t seen = done_.load();
    if (job.helpers_.load() == 0) break;
    SleepWhile(done_, seen);
  }
}

}  // namespace foldwise
