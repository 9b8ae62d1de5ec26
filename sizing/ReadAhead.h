#pragma once
// The read-ahead under the scan: worker threads that read the directories
// the scan will reach next, and the directories below them, ahead of it.
//
// Every directory known to the read-ahead is a node: its subdirectories,
// in the order the scan will enter them, are its children. A worker takes
// the earliest pending node in the scan's depth-first order, opens it
// relative to a descriptor of its parent (on most local file systems
// without a stat of it, its identity being its parent's device and its
// entry's inode number unless it is a mount point), reads its entries, makes every
// stat the scan's searches will make, counts the files they find and notes
// the subdirectories the scan will enter (TDirFound: the scan then takes
// the directory in a few steps), and, unless it is a loop or a kernel file
// system, makes its subdirectories pending nodes in turn. While no
// one waits for it, it goes on depth first below the node, up to a chunk
// of kChunkDirs directories, and publishes them all under one hold of the
// lock. The scan takes each node as it reaches it: a read one at once
// (without the lock), one no worker has started it reads itself, and for
// one being read it waits: it reads the next pending nodes itself, as a
// worker would, while every worker is busy, and else sleeps until that
// worker wakes it. No directory is read twice. The stats of a big
// directory, whoever reads it, are shared out among the workers in ranges
// of entries. While the reads wait for the disk, more workers join in,
// kMoreForDisk per worker, since the disk is faster with more reads in
// flight; a read waited for the disk when it took long and slept in the
// kernel, which a read from the cache never does, however busy the
// processors. Listings and nodes let go of are kept by the thread that
// lets them go, for its next reads.
//
// Waiting: a worker with nothing to do sleeps until woken for work; no
// thread watches for the lock or a hand-off for longer than some tens of
// microseconds before it sleeps in the kernel.
//
// A node more than kMaxDepth below the node the scan handed over is not
// expanded; the scan hands over its subdirectories when it reaches it. The
// scan hands over no lone subdirectory (it is its own next step).
//
// Bounded: at most max_ready_fds_ read nodes that keep their directory open
// (one with no subdirectory closes it at once), kMaxReadyNodes in all and
// a few MiB of entries wait to be taken, up to twice that for the nodes
// the scan needs before some already read; and at most
// kMaxChildDescriptors directories keep their descriptor (shared, not
// duplicated) for their pending subdirectories; past that, workers wait or
// leave the subdirectories to the scan. The process's table of descriptors
// is grown to hold all of them before the workers start. Cancel() stops all reading ahead, for
// when the process runs short of descriptors: it drops every read not yet
// taken and waits for the workers to let go of theirs, so that the scan
// then has every descriptor the plain read would have. No thread outlives
// the object.
//
// Threads: the workers get small stacks of their own (kWorkerStack). The
// first starts the others, so that the scan starts at once. One that the
// system cannot start is done without: a run has at most
// threads * (1 + kMoreForDisk) of them, and none at all still reads (the
// scan reads alone).

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CountOptions.h"
#include "DirSearch.h"

namespace foldwise {

// What the scan's searches of a directory find, worked out by the thread
// that read it, so that the scan takes the directory in a few steps instead
// of going through its entries again.
struct TDirFound {
  // The files of the file specifications, counted as the scan counts them
  // (bytes and files, each at most the largest count; `saturated` when a
  // sum passed it). Not worked out when a file's count depends on the files
  // met before it (a file with several links counted once).
  bool counted = false;
  bool saturated = false;
  int64_t bytes = 0;
  int64_t files = 0;
  // The directories the scan's search for subdirectories passes, as
  // indices of entries, in its order; valid when `listed`.
  bool listed = false;
  std::vector<uint32_t> subdirs;
};

// One directory, read: its entries with the stats done (and its
// descriptor still open), or why it could not be read.
struct TDirRead {
  std::unique_ptr<TDirListing> listing;  // null when it could not be read
  struct stat st {};
  bool opened = false;  // it could be opened and its stat taken: st is valid
  int error = 0;        // errno when listing is null
  TDirFound found;
};

// What the scan's searches will look at, so that a read makes the same
// stats as the scan would, and which subdirectories it enters.
struct TReadPlan {
  std::vector<std::shared_ptr<const TNamePattern>> specs;
  int mask = 0;
  TCountOptions options;
};

// Opens `name` under `parentFd` as the scan does (not following a link)
// and reads its entries, without a stat of them yet.
TDirRead OpenListing(int parentFd, const char* name);
// What the reads may rely on about the file system of a directory.
struct TFileSystemTraits {
  // One device number for all of a mount, and each subdirectory's own
  // inode number in its parent's entries: ext2/3/4, XFS and tmpfs (btrfs
  // gives its subvolumes devices of their own, and overlay and FUSE file
  // systems may give other inode numbers).
  bool devicePerMount = false;
  // Every read of a directory's entries filled unless the directory ends:
  // ext2/3/4 and tmpfs (a network or FUSE file system may give fewer).
  bool readsFill = false;
};
TFileSystemTraits FileSystemTraits(int fd);
// The traits of the file systems a run meets, looked up once per device
// (a device number may be another file system's in the next run).
class TFileSystemTraitsCache {
 public:
  // Those of `fd`, a directory on device `dev`.
  const TFileSystemTraits& Of(int fd, dev_t dev) {
    if (!known_ || dev != device_) {
      known_ = true;
      device_ = dev;
      traits_ = FileSystemTraits(fd);
    }
    return traits_;
  }

 private:
  bool known_ = false;
  dev_t device_ = 0;
  TFileSystemTraits traits_;
};
// Opens the subdirectory `name` under `parentFd` as the scan does (not
// following a link) without a stat of it, where that can be: on a file
// system of one device per mount (`traits`, the parent's), with the inode
// number its entry gave (`inode`, 0: none), and on the parent's mount. The
// descriptor, with `st` holding the parent's device `parentDev`, that
// inode number and the kind only; else -1 (a mount point, a failure, or
// no such call here), and the subdirectory is opened as any other.
int OpenOnParentMount(int parentFd, const char* name, dev_t parentDev, ino_t inode, const TFileSystemTraits& traits,
                      struct stat& st);
// Opens the subdirectory `name` of a directory on device `parentDev` as
// OpenListing does, without a stat of it where OpenOnParentMount can;
// its read then ends at a short one where `traits` say reads fill.
TDirRead OpenSubdirectory(int parentFd, const char* name, dev_t parentDev, ino_t inode,
                          const TFileSystemTraits& traits);
// The stats the searches of `plan` make on the entries [first, last) of
// `listing`.
void MakeSearchStats(TDirListing& listing, const TReadPlan& plan, size_t first = 0, size_t last = SIZE_MAX);
// The subdirectories the scan will enter with `options`, in its order.
std::vector<std::string> SubdirectoryNames(TDirListing& listing, const TCountOptions& options);
// The same as indices of entries.
std::vector<uint32_t> SubdirectoryIndices(TDirListing& listing, const TCountOptions& options);
// Makes the stats the searches of `plan` make on `listing` (those not made
// yet) and counts into `found` the files they find, unless the count
// depends on other directories.
void CountFound(TDirListing& listing, const TReadPlan& plan, TDirFound& found);

// How long the scan watches for a directory a worker is reading before it
// sleeps until the worker wakes it (2 µs unless set; 0: it sleeps at once),
// and how long a read takes that waited for the disk (200 µs unless set;
// 0: every read).
void SetReadAheadTimings(std::chrono::microseconds patience, std::chrono::microseconds slowRead);
// Descriptors a run leaves to the rest of the process (a window's toolkit
// needs some to go on): while `reserve` is above 0, no descriptor numbered
// within `reserve` of the process's limit is kept, so that at least so many
// stay free. Set by the scan for its run; 0 (the default) leaves none.
void SetDescriptorReserve(size_t reserve);
// Whether `fd` is among those descriptors.
bool InDescriptorReserve(int fd);
// `fd` when it is not; else closed, and -1 with errno EMFILE, as though the
// process had run out of descriptors.
int KeepOutOfReserve(int fd);

// For tests: of the worker threads started from now on, only `count` more
// start; the rest fail as when the system has no more threads to give
// (EAGAIN). -1: no such limit.
void SetWorkerStartsAllowed(int count);

// Blocks of one size, kept on a list as they are freed and handed out
// again, the memory going back only with the pool; any other size comes
// from the upstream resource. Not synchronized: for a set used under a
// lock.
class TBlockPool : public std::pmr::memory_resource {
 public:
  TBlockPool() = default;
  TBlockPool(const TBlockPool&) = delete;
  TBlockPool& operator=(const TBlockPool&) = delete;
  ~TBlockPool() override;

 private:
  void* do_allocate(size_t bytes, size_t alignment) override;
  void do_deallocate(void* p, size_t bytes, size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
  // Whether a request is for one of its blocks.
  bool Serves(size_t bytes, size_t alignment) const;

  struct FreeBlock {
    FreeBlock* next;
  };
  static constexpr size_t kBlocksPerChunk = 256;
  size_t size_ = 0;  // the size of its blocks, set by the first request
  FreeBlock* free_ = nullptr;
  std::vector<void*> chunks_;
};

// Tells the processor that this thread waits on another, in the few
// turns a thread watches for a hand-off before it sleeps.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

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

class TReadAhead {
 public:
  struct Node;
  struct NodeDeleter {
    TReadAhead* owner = nullptr;
    void operator()(Node* node) const;
  };
  using NodeOwner = std::unique_ptr<Node, NodeDeleter>;
  // Frees a node, and the nodes below it, into the spare nodes of the
  // thread that frees it, for its next ones: most nodes are then made and
  // freed without a call into the allocator.
  struct NodeFree {
    void operator()(Node* node) const;
  };
  using NodePtr = std::unique_ptr<Node, NodeFree>;

  static constexpr size_t kMaxReadyNodes = 4096;  // read nodes in all
  static constexpr size_t kMaxReadyEntries = 64 * 1024;
  static constexpr size_t kMaxChildDescriptors = 128;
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
  // read ahead. Owned by the caller.
  NodeOwner Submit(TDirListing& dir, std::vector<std::string> names);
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
  // What a locked section lets go of: closed and freed once the lock is
  // released, so that no system call or free is made under it.
  struct Garbage;
  using SharedFd = TSharedDescriptor;
  struct Earlier {
    bool operator()(const Node* a, const Node* b) const;
  };
  // The queue holds the nodes with pending subdirectories, each by the
  // first of them, in the scan's order.
  struct FrontEarlier {
    bool operator()(const Node* a, const Node* b) const;
  };
  // Queues `parent` by its first pending subdirectory from `from` on, if
  // it has one. Locked.
  void Queue(Node& parent, size_t from);
  // Takes `parent` out of the queue, if it is in it. Locked.
  void Unqueue(Node& parent);
  // The earliest pending node, out of the queue, its next pending sibling
  // taking its place. Locked; the queue is not empty.
  Node& TakeFront();
  // A pending node is taken by the scan: no longer pending. Locked.
  void Unpend(Node& node);

  struct Reader;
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
  static constexpr size_t kStatRange = 32;
  struct StatJob;
  void MakeStats(TDirListing& listing, const TReadPlan& plan);
  // Whether a listing's stats wait for helpers. Locked.
  bool StatsWanted() const;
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
  static void AddChildren(Node& node, std::vector<std::string>& names);
  static void AddChildren(Node& node, const TDirListing& listing, const std::vector<uint32_t>& subdirs);
  // A node as made, from this thread's spares when it has one.
  static NodePtr NewNode();
  static std::vector<std::unique_ptr<Node>>& SpareNodes();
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
  // is left to them to drop. Locked.
  void Purge(Node& node, Garbage& garbage);
  void CancelLocked(Garbage& garbage);
  // Drops every read and pending node below `node` without freeing a node
  // (the scan's levels point into the tree). Locked; true when any held a
  // descriptor.
  bool Drain(Node& node, Garbage& garbage);
  // Lets the waiting workers start again once half the budget is free.
  // Locked.
  void Refill();
  // Whether a sleeping worker is needed for the pending nodes. Locked.
  bool NeedWaking() const { return idle_ > 0 && Workable(); }
  // Whether the scan wakes a worker for them: only when none is busy, since
  // a busy one wakes the next as it finishes, and waking costs the waker
  // several microseconds, the scan's time being the run's. Locked.
  bool ScanWakes() const { return busy_ == 0 && NeedWaking(); }
  // Whether the read nodes not yet taken are over `times` the budget.
  // Locked.
  bool OverBudget(size_t times) const {
    return ready_fds_.load(std::memory_order_relaxed) >= times * max_ready_fds_ ||
           ready_count_.load(std::memory_order_relaxed) >= times * kMaxReadyNodes ||
           ready_entries_.load(std::memory_order_relaxed) >= times * kMaxReadyEntries;
  }
  bool HalfFree() const {
    return ready_fds_.load(std::memory_order_relaxed) <= max_ready_fds_ / 2 &&
           ready_count_.load(std::memory_order_relaxed) <= kMaxReadyNodes / 2 &&
           ready_entries_.load(std::memory_order_relaxed) <= kMaxReadyEntries / 2;
  }
  // Whether a worker may start on the earliest pending node: within the
  // budget, or, up to twice the budget, when the scan is in its parent (it
  // would otherwise read it itself, while the workers wait). Locked.
  bool Workable() const;
  // A pending node leaves the queue: it is counted off its parent's, whose
  // descriptor goes with the last one, or, with `share`, comes to the
  // caller in a share of it as every other does. Locked.
  void LeavePending(Node& node, Garbage& garbage, std::shared_ptr<SharedFd>* share = nullptr);

  TReadPlan plan_;
  // Read nodes keeping their directory open: an eighth of the process's
  // limit of descriptors, 32 to 2048.
  size_t max_ready_fds_ = 128;
  TLock mutex_;
  std::condition_variable_any work_;    // workers wait here for a pending node
  std::condition_variable_any let_go_;  // Cancel waits here for the busy workers
  std::vector<StatJob*> stat_jobs_;    // listings whose stats are shared out
  // The set's nodes come from a list of free blocks, so that inserting
  // and erasing under the lock make no call into the allocator, and take a
  // step each.
  TBlockPool pool_;
  std::pmr::set<Node*, FrontEarlier> pending_{&pool_};
  // The latest read node in the scan's order, while the scan has not taken
  // it (null: none known). Raised under the lock; the scan clears it as it
  // takes it, without the lock.
  std::atomic<Node*> latest_ready_{nullptr};
  // Raised under the lock; lowered by the scan without it as it takes.
  std::atomic<size_t> ready_count_{0};    // read nodes not yet taken
  std::atomic<size_t> ready_fds_{0};      // those of them that keep their directory open
  std::atomic<size_t> ready_entries_{0};  // and their entries
  size_t child_fds_ = 0;       // directories holding a descriptor for pending subdirectories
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
  // Counted up as the last helper leaves a listing's stats, for the thread
  // that waits for them.
  std::atomic<uint32_t> stats_done_{0};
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
  // The budget was full: workers wait for half of it. Written under the
  // lock.
  std::atomic<bool> full_{false};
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
