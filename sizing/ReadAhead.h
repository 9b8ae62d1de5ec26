#pragma once
// The read-ahead under the scan: worker threads that read the directories
// the scan will reach next, and those below them, in its depth-first
// order, with every stat its searches will make (README: Reading ahead).
//
// Threads and order of calls:
// - One scan thread makes every call below, in this order for a node:
//   Submit or Take hands it a node; Take for its children, in index order;
//   Release once it is done with it. Cancel, ShareStats and Dispose come at
//   any point between. The destructor waits for every worker.
// - A node is the thread's that holds it: pending and ready ones the
//   lock's (TLock), a running one its reader's until it is published, a
//   taken one the scan's. The scan takes a ready node without the lock: a
//   node is published with every field written and never touched after.
// - Every field of TReadAhead is written under its lock unless it says
//   otherwise; nothing under the lock makes a system call or frees memory
//   (TReadGarbage goes after it).
// - No thread outlives the object; one the system cannot start is done
//   without (none at all: the scan reads alone, with the same results).
//
// The parts: the lock and its waits (ReadAheadLock), the node and its
// ordering key (ReadAheadNode), the pending queue (PendingQueue) over a
// pool of blocks (BlockPool), the budget of read nodes (ReadBudget), the
// spare listings (ListingSpares), the descriptors (Descriptors), the
// opening of directories (DirOpen), the stats of a listing (DirStats) and
// their sharing out (StatSharing), the reader (ReadAheadReader.cpp, with
// what it keeps in ReaderState: a chunk read depth first and published) and
// the workers (ReadAheadWorkers.cpp).

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Descriptors.h"
#include "DirOpen.h"
#include "DirStats.h"
#include "PendingQueue.h"
#include "ReadAheadLock.h"
#include "ReadAheadNode.h"
#include "ReadBudget.h"
#include "StatSharing.h"

namespace foldwise {

struct TReadGarbage;
struct TReader;

// How long the scan watches for a directory a worker is reading before it
// sleeps until the worker wakes it (2 µs unless set; 0: it sleeps at once),
// and how long a read takes that waited for the disk (200 µs unless set;
// 0: every read).
void SetReadAheadTimings(std::chrono::microseconds patience, std::chrono::microseconds slowRead);
// Those timings as set, in microseconds.
int64_t ScanPatienceMicros();
int64_t SlowReadMicros();

// For tests: of the worker threads started from now on, only `count` more
// start; the rest fail as when the system has no more threads to give
// (EAGAIN). -1: no such limit.
void SetWorkerStartsAllowed(int count);
// The workers for the disk started so far in the process, counted as each
// starts.
uint64_t DiskWorkersStarted();

class TReadAhead {
 public:
  using Node = TReadNode;
  using NodePtr = TReadNodePtr;
  struct NodeDeleter {
    TReadAhead* owner = nullptr;
    void operator()(Node* node) const;
  };
  using NodeOwner = std::unique_ptr<Node, NodeDeleter>;

  static constexpr uint32_t kMaxDepth = 64;
  // A worker reads up to this many directories (or entries) depth first
  // from the node it takes before it publishes them.
  static constexpr size_t kChunkDirs = 8;
  static constexpr size_t kChunkEntries = 1024;

  // Each worker's stack: the workers' deepest calls (pattern matching and
  // stats) need a few KiB; the default of 8 MiB each would make the address
  // space of a run of many threads several GiB.
  static constexpr size_t kWorkerStack = 256 * 1024;

  // Starts up to `threads` workers, fewer when the system cannot start
  // more.
  TReadAhead(int threads, TReadPlan plan);
  ~TReadAhead();
  // Whether any worker could be started: the first starts the others, so
  // that the scan need not wait for them, and with none nothing is read
  // ahead.
  bool HasWorkers() const { return !workers_.empty(); }
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;

  // A node for a directory the scan read itself (`dir`, still open: its
  // descriptor is shared from then on with the pending subdirectories),
  // with its subdirectories `names` pending; null when there is nothing to
  // read ahead. Owned by the caller. `place`: its path below the top, as
  // the plan's exclusion takes it.
  NodeOwner Submit(TDirListing& dir, std::vector<std::string> names, std::string_view place = {});
  // The subdirectory `index` of `parent` (the next the scan enters): true
  // with its read, and in `child` its node when its own subdirectories are
  // pending (else null); false when the scan must read it itself.
  bool Take(Node* parent, size_t index, TDirRead& read, Node*& child);
  // The scan is done with the node's directory, or leaves it out: whatever
  // is still pending or read below it is dropped.
  void Release(Node* node);
  // Stops all reading ahead and gives back the descriptors it holds: the
  // reads not yet taken are dropped (the scan reads those directories
  // itself) and the workers let go of theirs before it returns. True when
  // it closed any.
  bool Cancel();
  // Makes the stats the searches of the run will make on `listing`, one
  // the scan read itself, shared out among the workers, when it is big
  // enough for that.
  void ShareStats(TDirListing& listing) {
    if (SharesStats(listing)) MakeStats(listing, plan_);
  }
  // Whether ShareStats shares out the stats of `listing`.
  static bool SharesStats(const TDirListing& listing) { return listing.Count() >= kShareStatsFrom; }
  // Frees `listing`, a directory the scan is done with, and closes its
  // descriptor, later on a worker: handed over in batches, so that the scan
  // waits neither for the close and the frees nor for the lock each time.
  void Dispose(std::unique_ptr<TDirListing> listing);

 private:
  using SharedFd = TSharedDescriptor;
  using Garbage = TReadGarbage;
  using Reader = TReader;

  void Work(bool forDisk);
  // Takes the earliest pending node and reads it and what it can below it
  // as one chunk, then publishes them; locked before and after, with
  // busy_ counted up. `waitingFor`: read by the scan while it waits for
  // that node, whose end ends the chunk; null: by a worker.
  void ReadPending(std::unique_lock<TLock>& lock, Reader& reader, const Node* waitingFor);
  // Starts a worker; false when the system cannot.
  // The first worker starts the others before it works, as far as the
  // system gives threads and the run has not ended.
  enum class WorkerKind { First, More, ForDisk };
  bool StartWorker(std::vector<pthread_t>& into, WorkerKind kind);
  template <WorkerKind kKind>
  static void* WorkerBody(void* self);
  void StartMoreWorkers();
  // The stats of a listing of so many entries or more are shared out among
  // the workers, in ranges: one thread takes over a millisecond for a
  // directory of a thousand files, the scan waiting for it.
  static constexpr size_t kShareStatsFrom = 128;
  void MakeStats(TDirListing& listing, const TReadPlan& plan);
  // Helps with a listing's stats, if one still wants helpers (false when
  // none does); locked before and after.
  bool HelpWithStats(std::unique_lock<TLock>& lock, const TReadPlan& plan);
  // Refills the budget after the scan's takes, brings the hint up to date
  // and frees what the scan is done with. Locks.
  void Flush();
  // Reads `first` (`name` under `parentFd`), then depth first below it
  // until the chunk is full or the scan waits, into the reader's chunk, in the scan's
  // order. Unlocked: no other thread sees these nodes until published.
  void ReadChunk(Node& first, int parentFd, const char* name, dev_t parentDev, Reader& reader,
                 const Node* waitingFor);
  // Whether the scan waits for a node of `chunk`.
  bool Awaited(const std::vector<Node*>& chunk) const {
    const Node* awaited = awaited_.load(std::memory_order_relaxed);
    return awaited != nullptr && std::find(chunk.begin(), chunk.end(), awaited) != chunk.end();
  }
  // The subdirectories of a node just read (below `first`, the node its
  // chunk began with), as its children, unless it is a loop, a kernel file
  // system, left out by `options` or too deep. Unlocked.
  void Expand(Node& node, const Node& first, dev_t parentDev, const TCountOptions& options);
  // Whether a directory of identity `self` is one of the node's ancestors,
  // below its root. Unlocked; locks only where the ancestors' marks do not
  // rule it out.
  bool AmongAncestors(const Node& node, const Node& first, std::pair<dev_t, ino_t> self);
  // Nodes for `names` (or the entries `subdirs` of `listing`), pending, as
  // the children of a node no other thread sees yet.
  static void AddChildren(Node& node, std::vector<std::string>& names, bool places);
  static void AddChildren(Node& node, const TDirListing& listing, const std::vector<uint32_t>& subdirs, bool places);
  // Whether this thread keeps more spare nodes or listings than one out of
  // work keeps, and frees those past them.
  static bool SparesToTrim();
  static void TrimSpares();
  // Makes the node's children not read yet pending, sharing `shared` (a
  // descriptor of the node's directory); without it, or over the budget,
  // they are left to the scan (dropped, when none was read). True when
  // they were made pending. Locked; the caller updates the hint.
  bool AdoptLeft(Node& node, const std::shared_ptr<SharedFd>& shared, Garbage& garbage);
  // Makes a node of a chunk ready (the chunk counted among the read nodes
  // already), after AdoptLeft; true when some of its children were made
  // pending. Locked.
  bool Publish(Node& node, const std::shared_ptr<SharedFd>& shared, Garbage& garbage);
  // Drops what is pending or read below `node`; what workers are reading
  // is left to them to drop: Release leaves no node in its place, Cancel
  // (`keepPlaces`) a stand-in that is never read, since the scan's levels
  // point into the tree. Locked; true when any held a descriptor.
  bool Drop(Node& node, Garbage& garbage, bool keepPlaces);
  void CancelLocked(Garbage& garbage);
  // Whether a sleeping worker is needed for the pending nodes. Locked.
  bool NeedWaking() const { return idle_ > 0 && Workable(); }
  // Whether the scan wakes a worker for them: only when none is busy, since
  // a busy one wakes the next as it finishes, and waking costs the waker
  // several microseconds, the scan's time being the run's. Locked.
  bool ScanWakes() const { return busy_ == 0 && NeedWaking(); }
  // Whether a worker may start on the earliest pending node: within the
  // budget, or, up to twice the budget, when the scan is in its parent (it
  // would otherwise read it itself, while the workers wait). Locked.
  bool Workable() const;
  // A pending node leaves the queue: it is counted off its parent's, whose
  // descriptor goes with the last one, or, with `share`, comes to the
  // caller in a share of it as every other does. Locked.
  void LeavePending(Node& node, Garbage& garbage, std::shared_ptr<SharedFd>* share = nullptr);

  TReadPlan plan_;
  TLock mutex_;
  std::condition_variable_any work_;    // workers wait here for a pending node
  std::condition_variable_any let_go_;  // Cancel waits here for the busy workers
  TStatSharing stats_;                  // listings whose stats are shared out
  TPendingQueue pending_;
  // The latest read node in the scan's order, while the scan has not taken
  // it (null: none known). Raised under the lock; the scan clears it as it
  // takes it, without the lock.
  std::atomic<Node*> latest_ready_{nullptr};
  TReadBudget budget_;
  uint64_t roots_ = 0;         // nodes made by Submit, numbered (by the scan, without the lock)
  std::vector<Node*> live_roots_;  // those the scan still holds (the scan's thread only)
  // Workers between taking a node and letting go of what they read and
  // held; Cancel waits for none.
  size_t busy_ = 0;
  size_t idle_ = 0;            // workers asleep, waiting for a pending node
  // The node being read that the scan waits for: read without the lock by
  // workers, and the one reading it publishes at once and wakes the scan
  // through arrived_.
  std::atomic<const Node*> awaited_{nullptr};
  std::atomic<uint32_t> arrived_{0};
  // The scan's own, for reading ahead while it waits.
  std::unique_ptr<Reader> scan_reader_;
  static constexpr size_t kDisposeBatch = 32;
  std::vector<std::unique_ptr<TDirListing>> disposing_;  // the scan's own batch
  // The scan takes the lock once per so many nodes it takes without it,
  // for the budget and the hint, and frees the nodes it is done with in
  // batches.
  static constexpr size_t kTakenBatch = 32;
  static constexpr size_t kGraveyardBatch = 64;
  size_t taken_ = 0;
  std::vector<NodePtr> graveyard_;
  // Handed over by the scan, for the next worker to close and free.
  std::vector<std::unique_ptr<TDirListing>> closing_;
  std::vector<NodePtr> freeing_;
  bool stop_ = false;
  bool cancelled_ = false;
  std::atomic<bool> halt_{false};  // stopped or cancelled: chunks end
  std::atomic<size_t> hungry_{0};  // workers out of work: chunks end
  // Workers for when the reads wait for the disk, so many per worker: the
  // disk is faster with more reads in flight. They work while the score of
  // slow reads (up by one for a slow read, down by one for a fast one) is
  // at kSlowReadsForDisk or more.
  static constexpr int kMoreForDisk = 4;
  static constexpr int kSlowReadsForDisk = 4;
  std::atomic<int> slow_reads_{0};
  bool ForDisk() const { return slow_reads_.load(std::memory_order_relaxed) >= kSlowReadsForDisk; }
  std::condition_variable_any disk_work_;  // workers for the disk wait here
  size_t disk_idle_ = 0;
  std::vector<pthread_t> workers_;       // the first (started by the constructor)
  std::vector<pthread_t> more_workers_;  // started by the first
  int more_workers_wanted_ = 0;
  // Started by the first worker whose reads wait for the disk: most runs
  // never need them.
  int disk_workers_wanted_ = 0;
  std::atomic<bool> disk_workers_started_{false};
  std::vector<pthread_t> disk_workers_;
};

}  // namespace foldwise
