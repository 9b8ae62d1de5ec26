#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "DirSearch.h"
#include "DirStats.h"

namespace foldwise {

// Listings whose stats are shared out among the threads reading ahead, in
// ranges of entries taken until none is left. The list of jobs is guarded
// by the read-ahead's lock (the callers'); the ranges are taken without it.
class TStatSharing {
 public:
  static constexpr size_t kStatRange = 32;

  // A listing whose stats are shared out, owned by the thread that posts it.
  class Job {
   public:
    explicit Job(TDirListing& listing) : listing_(listing), count_(listing.Count()) {}
    // Takes ranges and makes their stats until none is left.
    void Run(const TReadPlan& plan);
    bool Left() const { return next_.load(std::memory_order_relaxed) < count_; }

   private:
    friend class TStatSharing;
    TDirListing& listing_;
    const size_t count_;
    std::atomic<size_t> next_{0};
    // Helpers that joined; counted up under the lock while the job is
    // posted, down as each is done with its ranges.
    std::atomic<size_t> helpers_{0};
  };

  // Posts `job` for helpers, and takes it back. Locked.
  void Post(Job& job) { jobs_.push_back(&job); }
  void Withdraw(Job& job) { std::erase(jobs_, &job); }
  // Whether a job waits for helpers. Locked.
  bool Wanted() const {
    return std::any_of(jobs_.begin(), jobs_.end(), [](const Job* job) { return job->Left(); });
  }
  // A job that waits for helpers, joined (locked); null when none does.
  Job* Join();
  // Done helping `job`, unlocked: it is not touched after, since it is gone
  // once its owner sees no helper.
  void Leave(Job& job);
  // Once withdrawn, waits for the helpers still at a range of `job` (mostly
  // done within a few turns, else asleep until the last one leaves); what
  // they wrote is seen once they are done. Unlocked.
  void WaitForHelpers(Job& job);

 private:
  std::vector<Job*> jobs_;
  // Counted up as the last helper leaves a job, for the thread that waits
  // for it.
  std::atomic<uint32_t> done_{0};
};

}  // namespace foldwise
