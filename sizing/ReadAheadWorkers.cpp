// The workers of the read-ahead: their start (the first starts the
// others, and the workers for the disk come once reads wait for it), their
// loop, and the stats of big listings they share out.

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "ListingSpares.h"
#include "ReadAhead.h"
#include "ReaderState.h"

namespace foldwise {

namespace {

// Worker starts still allowed (tests); -1: any.
std::atomic<int> g_starts_allowed{-1};
// Workers for the disk started in the process.
std::atomic<uint64_t> g_disk_workers_started{0};

// Whether the tests' limit lets one more worker start.
bool StartAllowed() {
  int left = g_starts_allowed.load(std::memory_order_relaxed);
  while (left > 0 && !g_starts_allowed.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
  }
  return left != 0;
}

// The checkers' instrumented code takes several times the stack.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kStackScale = 8;
#else
constexpr size_t kStackScale = 1;
#endif

// The C library's allocator gives each new thread an arena of its own, up
// to eight per processor, each reserving 64 MiB of address space: a run of
// many workers would take several GiB of it. Eight arenas serve the workers
// as fast (measured), and the address space stays a few hundred MiB. And a
// thread's arena grows a page at a time, each step a call that holds up
// every other thread's page faults: with a pad of 4 MiB it starts with room
// enough (README: Reading ahead); pages not touched take no memory. Each is
// left as it is when the environment sets it.
void TuneAllocator() {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
  static std::once_flag once;
  std::call_once(once, [] {
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 8);
    if (std::getenv("MALLOC_TOP_PAD_") == nullptr) mallopt(M_TOP_PAD, 4 << 20);
  });
#endif
}

// The spares a thread out of work keeps.
constexpr size_t kIdleNodes = 32;
constexpr size_t kIdleListings = 16;

}  // namespace

void SetWorkerStartsAllowed(int count) { g_starts_allowed.store(count, std::memory_order_relaxed); }

uint64_t DiskWorkersStarted() { return g_disk_workers_started.load(std::memory_order_relaxed); }

bool TReadAhead::SparesToTrim() { return SpareReadNodes() > kIdleNodes || SpareListings() > kIdleListings; }

void TReadAhead::TrimSpares() {
  TrimSpareReadNodes(kIdleNodes);
  TrimSpareListings(kIdleListings);
}

TReadAhead::TReadAhead(int threads, TReadPlan plan) : plan_(std::move(plan)) {
  // Up to twice the budget, the descriptors for pending subdirectories, the
  // workers' and the scan's own.
  ReserveDescriptors(4 * budget_.MaxReadyFds());
  if (threads > 0) TuneAllocator();
  // As many as the system gives, up to `threads`: the first starts the
  // others while the scan goes on.
  more_workers_wanted_ = threads - 1;
  if (threads > 0) StartWorker(workers_, WorkerKind::First);
  // And kMoreForDisk times as many, once the reads wait for the disk.
  disk_workers_wanted_ = threads * kMoreForDisk;
}

bool TReadAhead::StartWorker(std::vector<pthread_t>& into, WorkerKind kind) {
  if (!StartAllowed()) return false;
  into.reserve(into.size() + 1);  // nothing can fail once the thread runs
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  const size_t stack = kWorkerStack * kStackScale;
  if (stack >= static_cast<size_t>(PTHREAD_STACK_MIN)) pthread_attr_setstacksize(&attr, stack);
  void* (*const body)(void*) = kind == WorkerKind::First  ? &WorkerBody<WorkerKind::First>
                              : kind == WorkerKind::More ? &WorkerBody<WorkerKind::More>
                                                         : &WorkerBody<WorkerKind::ForDisk>;
  pthread_t thread;
  const int error = pthread_create(&thread, &attr, body, this);
  pthread_attr_destroy(&attr);
  if (error != 0) return false;
  into.push_back(thread);
  if (kind == WorkerKind::ForDisk) g_disk_workers_started.fetch_add(1, std::memory_order_relaxed);
  return true;
}

template <TReadAhead::WorkerKind kKind>
void* TReadAhead::WorkerBody(void* self) {
  // Each names itself, for whoever looks at the threads: one call, on its
  // own time.
  pthread_setname_np(pthread_self(), "read-ahead");
  auto* ahead = static_cast<TReadAhead*>(self);
  if constexpr (kKind == WorkerKind::First) ahead->StartMoreWorkers();
  ahead->Work(kKind == WorkerKind::ForDisk);
  return nullptr;
}

void TReadAhead::StartMoreWorkers() {
  for (int i = 0; i < more_workers_wanted_ && !halt_.load(std::memory_order_relaxed) &&
                  StartWorker(more_workers_, WorkerKind::More);
       ++i) {
  }
}

TReadAhead::~TReadAhead() {
  {
    std::lock_guard<TLock> lock(mutex_);
    stop_ = true;
    halt_ = true;
    pending_.Clear();
  }
  work_.notify_all();
  disk_work_.notify_all();
  // The first, once it has started the others (those started after the
  // stop see it before they wait).
  for (const pthread_t worker : workers_) pthread_join(worker, nullptr);
  for (const pthread_t worker : more_workers_) pthread_join(worker, nullptr);
  // No worker is left to start those for the disk.
  for (const pthread_t worker : disk_workers_) pthread_join(worker, nullptr);
}

void TReadAhead::MakeStats(TDirListing& listing, const TReadPlan& plan) {
  if (listing.Count() < kShareStatsFrom || workers_.empty()) {
    MakeSearchStats(listing, plan);
    return;
  }
  TStatSharing::Job job(listing);
  bool posted = false;
  bool wake = false;
  bool wakeForDisk = false;
  {
    std::lock_guard<TLock> lock(mutex_);
    if (!cancelled_ && !stop_) {
      stats_.Post(job);
      posted = true;
      wake = idle_ > 0;
      wakeForDisk = disk_idle_ > 0 && ForDisk();
    }
  }
  if (wake) work_.notify_one();
  if (wakeForDisk) disk_work_.notify_all();
  job.Run(plan);
  if (!posted) return;
  {
    std::lock_guard<TLock> lock(mutex_);
    stats_.Withdraw(job);
  }
  stats_.WaitForHelpers(job);
}

bool TReadAhead::HelpWithStats(std::unique_lock<TLock>& lock, const TReadPlan& plan) {
  TStatSharing::Job* job = stats_.Join();
  if (job == nullptr) return false;
  lock.unlock();
  job->Run(plan);
  stats_.Leave(*job);
  lock.lock();
  return true;
}

void TReadAhead::Work(bool forDisk) {
  Reader reader(plan_);
  const auto canWork = [this] {
    if (stop_ || stats_.Wanted()) return true;
    budget_.NoteIfFull();
    return Workable();
  };
  // A worker for the disk works only while the reads wait for it, and
  // sleeps rather than watch for work.
  const auto canWorkForDisk = [this, &canWork] { return stop_ || (ForDisk() && canWork()); };
  std::unique_lock<TLock> lock(mutex_);
  for (;;) {
    if (!reader.left.Empty() && !(forDisk ? canWorkForDisk() : canWork())) {
      // Nothing held while asleep.
      lock.unlock();
      reader.left.Clear();
      lock.lock();
      continue;
    }
    if (forDisk) {
      if (!canWorkForDisk()) {
        ++disk_idle_;
        disk_work_.wait(lock, canWorkForDisk);
        --disk_idle_;
      }
    } else if (!canWork()) {
      // Out of nodes to read, as at the end of a run: the spare nodes and
      // listings past a few are freed while there is nothing else to do,
      // rather than as the worker ends, which the end of the run waits for.
      if (pending_.Empty() && SparesToTrim()) {
        lock.unlock();
        TrimSpares();
        lock.lock();
        continue;
      }
      // Asleep until there is work: whoever makes some wakes one worker,
      // and each worker that takes some wakes the next while more is left.
      hungry_.fetch_add(1, std::memory_order_relaxed);
      ++idle_;
      work_.wait(lock, canWork);
      --idle_;
      hungry_.fetch_sub(1, std::memory_order_relaxed);
    }
    if (stop_) return;
    if (HelpWithStats(lock, reader.plan)) continue;
    // Woken for a listing's stats that others took meanwhile (they are
    // taken without the lock): there may be no node to take.
    if (!Workable()) continue;
    ++busy_;
    ReadPending(lock, reader, nullptr);
    if (--busy_ == 0 && cancelled_) let_go_.notify_all();
  }
}


}  // namespace foldwise
