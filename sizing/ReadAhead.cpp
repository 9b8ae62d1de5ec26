#include "ReadAhead.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <malloc.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace foldwise {

namespace {

constexpr int kOpenDir = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// How many turns a thread watches for a hand-off that mostly comes within
// a microsecond or two (a range of stats) before it sleeps until woken.
constexpr int kWatchTurns = 64;
// How long a thread watches for the read-ahead's lock before it sleeps.
constexpr std::chrono::microseconds kLockWatch{10};
// How long the scan watches for a directory a worker is reading before it
// sleeps until the worker is done (0: not at all).
std::atomic<int64_t> g_patience_us{2};
// A directory read taking longer than this waited for the disk.
std::atomic<int64_t> g_slow_read_us{200};
// The lowest descriptor number left to the rest of the process.
std::atomic<int> g_reserved_from{INT_MAX};
// Worker starts still allowed (tests); -1: any.
std::atomic<int> g_starts_allowed{-1};

// Sleeps of this thread on the program's own waits, counted so that a
// read can tell the sleeps it made in the kernel (for the disk) from them.
thread_local uint64_t t_own_sleeps = 0;
// Whether this thread's next directory read is watched for such sleeps:
// after a long one only, since a look at them costs a system call.
thread_local bool t_watch_reads = false;

// The voluntary context switches of this thread so far; -1 if unknown.
long VoluntarySwitches() {
  struct rusage usage {};
  return getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : -1;
}

// Asks for the lines of a node the scan will soon look at: its state, its
// read's listing and the listing's room for entries.
template <typename T>
void Prefetch(const T* node) {
  const char* at = reinterpret_cast<const char*>(node);
  for (size_t offset = 0; offset < sizeof(T); offset += 64) __builtin_prefetch(at + offset);
}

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

// The process's limit of open descriptors.
size_t DescriptorLimit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(limit.rlim_cur);
}

// Grows the process's table of descriptors to hold `count` of them, so
// that it need not grow while the workers run: the kernel waits for a grace
// period (milliseconds) to grow a table that threads share, and every
// thread opening a file waits with it.
void ReserveDescriptors(size_t count) {
  count = std::min({count, DescriptorLimit(), static_cast<size_t>(g_reserved_from.load(std::memory_order_relaxed))});
  if (count < 2) return;
  const int probe = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (probe < 0) return;
  const int high = fcntl(probe, F_DUPFD_CLOEXEC, static_cast<int>(std::min<size_t>(count - 1, INT_MAX)));
  if (high >= 0) close(high);
  close(probe);
}

// The C library's allocator gives each new thread an arena of its own, up
// to eight per processor, each reserving 64 MiB of address space: a run of
// many workers would take several GiB of it. Eight arenas serve the workers
// as fast (measured), and the address space stays a few hundred MiB. And a
// thread's arena grows a page at a time, each step a call that holds up
// every other thread's page faults (1,500 of them in a run over 50,000
// directories): with a pad of 4 MiB it starts with room enough, and the
// run takes 3-4 % less processor time (measured); pages not touched take
// no memory. Each is left as it is when the environment sets it.
void TuneAllocator() {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
  static std::once_flag once;
  std::call_once(once, [] {
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 8);
    if (std::getenv("MALLOC_TOP_PAD_") == nullptr) mallopt(M_TOP_PAD, 4 << 20);
  });
#endif
}

// A thread's sleep until `word` no longer holds `seen` (or a spurious
// wake-up), and the wake-up of every thread asleep on it: the kernel's
// futex, straight, since the library's atomic wait yields the processor in
// a loop first.
void SleepWhile(std::atomic<uint32_t>& word, uint32_t seen) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  ++t_own_sleeps;
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}
void WakeAll(std::atomic<uint32_t>& word) {
  word.fetch_add(1);
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Listings this thread let go of, closed, kept with their room for its
// next reads: a read then mostly makes no call into the allocator, and no
// thread frees what another allocated. At most so many, none of a big
// directory, so that little memory stays held.
constexpr size_t kSpareListings = 128;
constexpr size_t kSpareRoom = 128;
thread_local std::vector<std::unique_ptr<TDirListing>> t_spare_listings;

std::unique_ptr<TDirListing> NewListing() {
  if (t_spare_listings.empty()) return std::make_unique<TDirListing>();
  std::unique_ptr<TDirListing> listing = std::move(t_spare_listings.back());
  t_spare_listings.pop_back();
  return listing;
}

void Recycle(std::unique_ptr<TDirListing>& listing) {
  if (listing == nullptr) return;
  listing->Close();
  if (t_spare_listings.size() < kSpareListings && listing->Room() <= kSpareRoom) {
    t_spare_listings.push_back(std::move(listing));
  }
  listing.reset();
}

void Recycle(std::vector<std::unique_ptr<TDirListing>>& listings) {
  for (auto& listing : listings) Recycle(listing);
  listings.clear();
}

}  // namespace

struct TReadAhead::Garbage {
  std::vector<std::shared_ptr<SharedFd>> fds;
  std::vector<TDirRead> reads;
  std::vector<NodePtr> nodes;
  bool Empty() const { return fds.empty() && reads.empty() && nodes.empty(); }
  // Frees and closes all, keeping the room for the next time.
  void Clear() {
    fds.clear();
    for (TDirRead& read : reads) Recycle(read.listing);
    reads.clear();
    nodes.clear();
  }
};

struct TReadAhead::Node {
  enum class State { Pending, Running, Ready, Taken };
  // Fixed once the node is made, and in the first cache line: the queue
  // compares nodes by these under the lock.
  Node* parent = nullptr;
  uint64_t root = 0;  // the number of the node made by Submit it is below
  uint32_t index = 0;
  uint32_t depth = 0;
  // Its place in the order, in three words compared in turn, so that most
  // comparisons read this line only: the root, the latest first, then one
  // more than the child index of each of its first kKeyLevels levels, 16
  // bits each (0 where it has no such level). An index that does not fit
  // is written as 0xFFFF, with nothing after it (`keyOpen` false). Nodes
  // with the same words compare by their paths.
  static constexpr uint32_t kKeyLevels = 8;
  uint64_t key[3] = {UINT64_MAX, 0, 0};
  bool keyOpen = true;
  // While some of its children are pending: the first of them, by which
  // it is queued (null when it is not). Written under the lock.
  Node* front = nullptr;
  // Its place in the scan's order below the root: the child index at each
  // level, `depth` of them.
  std::vector<uint32_t> path;
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
  // A mark of each ancestor's identity below the root, one bit in each
  // word: an identity whose two bits are not both set is none of theirs.
  uint64_t ancestry[2] = {0, 0};
  // Written under the lock; read without it only to spin on.
  std::atomic<State> state{State::Taken};
  TDirRead read;
  std::shared_ptr<SharedFd> childFd;  // this directory, for its pending children
  // Written under the lock; read without it by the scan.
  std::atomic<size_t> pendingChildren{0};
  std::vector<NodePtr> children;
  bool expanded = false;  // its subdirectories are children
  // Written by the scan's thread only; read by workers for what it needs
  // next.
  std::atomic<bool> takenByScan{false};
  bool abandoned = false;    // left to its worker by the scan, to drop

  // Back to as made, keeping the room of its path, name and lists; what it
  // held is let go (its listing closed and kept by this thread).
  void Reset() {
    parent = nullptr;
    root = 0;
    index = depth = 0;
    key[0] = UINT64_MAX;
    key[1] = key[2] = 0;
    keyOpen = true;
    front = nullptr;
    path.clear();
    name.clear();
    dev = 0;
    ino = 0;
    ancestry[0] = ancestry[1] = 0;
    state.store(State::Taken, std::memory_order_relaxed);
    Recycle(read.listing);
    read = TDirRead{};
    childFd.reset();
    pendingChildren.store(0, std::memory_order_relaxed);
    children.clear();  // freed in turn into the spares
    expanded = false;
    takenByScan.store(false, std::memory_order_relaxed);
    abandoned = false;
  }
};

namespace {

// Nodes this thread freed, kept for its next ones; at most so many, so that
// little memory stays held.
constexpr size_t kSpareNodes = 512;

}  // namespace

std::vector<std::unique_ptr<TReadAhead::Node>>& TReadAhead::SpareNodes() {
  thread_local std::vector<std::unique_ptr<Node>> spares;
  return spares;
}

namespace {

// The spares a thread out of work keeps.
constexpr size_t kIdleNodes = 32;
constexpr size_t kIdleListings = 16;

}  // namespace

bool TReadAhead::SparesToTrim() { return SpareNodes().size() > kIdleNodes || t_spare_listings.size() > kIdleListings; }

void TReadAhead::TrimSpares() {
  std::vector<std::unique_ptr<Node>>& nodes = SpareNodes();
  if (nodes.size() > kIdleNodes) nodes.resize(kIdleNodes);
  if (t_spare_listings.size() > kIdleListings) t_spare_listings.resize(kIdleListings);
}

void TReadAhead::NodeFree::operator()(Node* node) const {
  node->Reset();
  std::vector<std::unique_ptr<Node>>& spares = SpareNodes();
  if (spares.size() < kSpareNodes) {
    spares.emplace_back(node);
  } else {
    delete node;
  }
}

TReadAhead::NodePtr TReadAhead::NewNode() {
  std::vector<std::unique_ptr<Node>>& spares = SpareNodes();
  if (spares.empty()) return NodePtr(new Node);
  NodePtr node(spares.back().release());
  spares.pop_back();
  return node;
}

// What a thread that reads ahead keeps from one directory to the next, so
// that nothing is allocated under the lock once it has grown.
struct TReadAhead::Reader {
  explicit Reader(const TReadPlan& shared) : plan{{}, shared.mask, shared.options} {
    // Copies of the patterns of its own, so that threads do not count
    // references on shared ones for every directory.
    for (const auto& spec : shared.specs) plan.specs.push_back(std::make_shared<const TNamePattern>(*spec));
  }
  TReadPlan plan;
  TFileSystemTraitsCache fileSystems;
  std::vector<std::unique_ptr<TDirListing>> closing;
  std::vector<NodePtr> freeing;
  std::vector<Node*> chunk;
  // The depth-first walk below a chunk's first node: a node and the next
  // child of it to read.
  struct Frame {
    Node* node;
    size_t next;
  };
  std::vector<Frame> frames;
  std::vector<std::shared_ptr<SharedFd>> shared;
  // What the last read let go, for freeing outside the lock.
  Garbage left;
  // What a read lets go of as it goes, kept with its room.
  Garbage scratch;
  // Moves `garbage` into `left`; locked, mostly without an allocation once
  // `left` has grown.
  void Keep(Garbage& garbage) {
    for (auto& fd : garbage.fds) left.fds.push_back(std::move(fd));
    for (auto& read : garbage.reads) left.reads.push_back(std::move(read));
    for (auto& node : garbage.nodes) left.nodes.push_back(std::move(node));
    garbage.fds.clear();
    garbage.reads.clear();
    garbage.nodes.clear();
  }
};

bool TReadAhead::Earlier::operator()(const Node* a, const Node* b) const {
  // A later root (deeper on the scan's path) first; below one root, by the
  // child indices, a node before its descendants.
  for (int w = 0; w < 3; ++w) {
    if (a->key[w] != b->key[w]) return a->key[w] < b->key[w];
  }
  // The same root and first levels.
  const uint32_t common = std::min(a->depth, b->depth);
  for (uint32_t i = 0; i < common; ++i) {
    if (a->path[i] != b->path[i]) return a->path[i] < b->path[i];
  }
  return a->depth < b->depth;
}

bool TReadAhead::FrontEarlier::operator()(const Node* a, const Node* b) const {
  return Earlier()(a->front, b->front);
}

namespace {

// The first pending child of `parent` from index `from` on, or null.
template <typename NodeT>
NodeT* NextPending(NodeT& parent, size_t from) {
  for (size_t i = from; i < parent.children.size(); ++i) {
    NodeT* child = parent.children[i].get();
    if (child->state.load(std::memory_order_relaxed) == NodeT::State::Pending) return child;
  }
  return nullptr;
}

}  // namespace

void TReadAhead::Queue(Node& parent, size_t from) {
  parent.front = NextPending(parent, from);
  if (parent.front != nullptr) pending_.insert(&parent);
}

void TReadAhead::Unqueue(Node& parent) {
  if (parent.front == nullptr) return;
  pending_.erase(&parent);
  parent.front = nullptr;
}

TReadAhead::Node& TReadAhead::TakeFront() {
  Node& parent = **pending_.begin();
  Node& node = *parent.front;
  // Its next pending sibling takes its place where it is, first: nothing
  // queued lies between the two, since nothing below the node is known
  // yet, and everything else queued comes after the parent's subdirectories.
  parent.front = NextPending(parent, node.index + 1);
  if (parent.front == nullptr) pending_.erase(pending_.begin());
  return node;
}

void TReadAhead::Unpend(Node& node) {
  Node& parent = *node.parent;
  const bool first = parent.front == &node;
  if (first) Unqueue(parent);
  node.state = Node::State::Taken;
  if (first) Queue(parent, node.index + 1);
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
    ++t_own_sleeps;
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state_), FUTEX_WAIT_PRIVATE, kLocked, nullptr, nullptr, 0);
  }
  sleepers_.fetch_sub(1, std::memory_order_relaxed);
}

void TLock::Wake() {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

TBlockPool::~TBlockPool() {
  for (void* chunk : chunks_) ::operator delete(chunk, std::align_val_t{alignof(std::max_align_t)});
}

namespace {

// A block's size for a request of `bytes`.
size_t BlockSize(size_t bytes) {
  constexpr size_t kAlign = alignof(std::max_align_t);
  return (std::max(bytes, sizeof(void*)) + kAlign - 1) / kAlign * kAlign;
}

}  // namespace

bool TBlockPool::Serves(size_t bytes, size_t alignment) const {
  return alignment <= alignof(std::max_align_t) && BlockSize(bytes) == size_;
}

void* TBlockPool::do_allocate(size_t bytes, size_t alignment) {
  if (size_ == 0) size_ = BlockSize(bytes);
  if (!Serves(bytes, alignment)) return std::pmr::new_delete_resource()->allocate(bytes, alignment);
  if (free_ == nullptr) {
    chunks_.reserve(chunks_.size() + 1);
    char* chunk = static_cast<char*>(::operator new(size_ * kBlocksPerChunk, std::align_val_t{alignof(std::max_align_t)}));
    chunks_.push_back(chunk);
    for (size_t i = kBlocksPerChunk; i-- > 0;) {
      auto* block = reinterpret_cast<FreeBlock*>(chunk + i * size_);
      block->next = free_;
      free_ = block;
    }
  }
  FreeBlock* block = free_;
  free_ = block->next;
  return block;
}

void TBlockPool::do_deallocate(void* p, size_t bytes, size_t alignment) {
  if (!Serves(bytes, alignment)) {
    std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
    return;
  }
  auto* block = static_cast<FreeBlock*>(p);
  block->next = free_;
  free_ = block;
}

void SetReadAheadTimings(std::chrono::microseconds patience, std::chrono::microseconds slowRead) {
  g_patience_us.store(patience.count(), std::memory_order_relaxed);
  g_slow_read_us.store(slowRead.count(), std::memory_order_relaxed);
}

void SetDescriptorReserve(size_t reserve) {
  const size_t limit = DescriptorLimit();
  const bool none = reserve == 0 || limit >= static_cast<size_t>(INT_MAX);
  g_reserved_from.store(none ? INT_MAX : static_cast<int>(limit > reserve ? limit - reserve : 0),
                        std::memory_order_relaxed);
}

bool InDescriptorReserve(int fd) { return fd >= g_reserved_from.load(std::memory_order_relaxed); }

int KeepOutOfReserve(int fd) {
  if (!InDescriptorReserve(fd)) return fd;
  close(fd);
  errno = EMFILE;
  return -1;
}

void SetWorkerStartsAllowed(int count) { g_starts_allowed.store(count, std::memory_order_relaxed); }

namespace {

// This thread's record for the searches below, closed after each: its name
// keeps its room from one search to the next, where a fresh record would
// allocate for every directory with a long name in it.
TSearchRec& SearchRecord() {
  thread_local TSearchRec rec;
  return rec;
}

}  // namespace

void MakeSearchStats(TDirListing& listing, const TReadPlan& plan, size_t first, size_t last) {
  TSearchRec& rec = SearchRecord();
  for (const auto& spec : plan.specs) {
    for (int found = FindFirst(listing, spec, plan.mask, rec, first, last); found == 0; found = FindNext(rec)) {
    }
  }
  FindClose(rec);
}

std::vector<uint32_t> SubdirectoryIndices(TDirListing& listing, const TCountOptions& options) {
  // One per thread: the threads reading ahead would otherwise all count
  // references on one shared pattern.
  thread_local const auto kEverything = std::make_shared<const TNamePattern>("*.*");
  std::vector<uint32_t> indices;
  // Room for every entry that may be a directory, at once rather than in
  // steps as they are found.
  indices.reserve(listing.MaybeDirectories());
  TSearchRec& rec = SearchRecord();
  for (int found = FindFirst(listing, kEverything, options.SubdirectoryMask(), rec, false); found == 0;
       found = FindNext(rec)) {
    if (rec.Attr & faDirectory) indices.push_back(static_cast<uint32_t>(rec.next - 1));
  }
  FindClose(rec);
  return indices;
}

std::vector<std::string> SubdirectoryNames(TDirListing& listing, const TCountOptions& options) {
  std::vector<std::string> names;
  for (const uint32_t i : SubdirectoryIndices(listing, options)) names.emplace_back(listing.Name(i));
  return names;
}

void CountFound(TDirListing& listing, const TReadPlan& plan, TDirFound& found) {
  // The searches go through to the end whatever is counted: they make the
  // stats the scan's searches need, where no one made them yet.
  int64_t bytes = 0;
  int64_t files = 0;
  bool saturated = false;
  bool countable = !plan.options.linksOnce;
  TSearchRec& rec = SearchRecord();
  const bool ages = plan.options.FiltersAge();
  for (const auto& spec : plan.specs) {
    for (int more = FindFirst(listing, spec, plan.mask, rec); more == 0; more = FindNext(rec)) {
      if (ages && !plan.options.CountsTime(rec.Time)) continue;
      const int64_t size = plan.options.Bytes(rec);
      // Sums of counts that never go down add up to the same as one by one,
      // each stopping at the largest count on its own.
      countable = countable && size >= 0;
      saturated |= AddCapped(bytes, size);
      saturated |= AddCapped(files, 1);
    }
  }
  FindClose(rec);
  found.bytes = bytes;
  found.files = files;
  found.saturated = saturated;
  found.counted = countable;
}

namespace {

// Reads the entries of `fd`, a directory just opened whose stat `read.st`
// holds.
void ReadOpened(int fd, TDirRead& read, bool readsFill) {
  read.opened = true;
  std::unique_ptr<TDirListing> listing = NewListing();
  const struct stat st = read.st;
  if (!listing->Adopt(fd, &st, readsFill)) {
    read.error = errno != 0 ? errno : EIO;
    return;
  }
  read.listing = std::move(listing);
}

// Cleared once the system turns the call down (an older kernel, or a
// filter of system calls).
std::atomic<bool> g_openat2{true};

}  // namespace

TDirRead OpenListing(int parentFd, const char* name) {
  TDirRead read;
  const int fd = KeepOutOfReserve(openat(parentFd, name, kOpenDir | O_NOFOLLOW));
  if (fd < 0 || fstat(fd, &read.st) != 0) {
    read.error = errno;
    if (fd >= 0) close(fd);
    return read;
  }
  ReadOpened(fd, read, false);
  return read;
}

TFileSystemTraits FileSystemTraits(int fd) {
  TFileSystemTraits traits;
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) return traits;
  // ext2, ext3 and ext4 share their magic number.
  const bool ext = fs.f_type == EXT4_SUPER_MAGIC;
  const bool tmpfs = fs.f_type == TMPFS_MAGIC;
  traits.devicePerMount = ext || tmpfs || fs.f_type == XFS_SUPER_MAGIC;
  traits.readsFill = ext || tmpfs;
  return traits;
}

int OpenOnParentMount(int parentFd, const char* name, dev_t parentDev, ino_t inode, const TFileSystemTraits& traits,
                      struct stat& st) {
  if (!traits.devicePerMount || inode == 0 || !g_openat2.load(std::memory_order_relaxed)) return -1;
  // Refused where the name is a mount point, or the path would cross one.
  struct open_how how {};
  how.flags = kOpenDir | O_NOFOLLOW;
  how.resolve = RESOLVE_NO_XDEV;
  const long opened = syscall(SYS_openat2, parentFd, name, &how, sizeof how);
  if (opened < 0) {
    if (errno == ENOSYS || errno == EPERM) g_openat2.store(false, std::memory_order_relaxed);
    return -1;
  }
  const int fd = KeepOutOfReserve(static_cast<int>(opened));
  if (fd < 0) return -1;
  st = {};
  st.st_dev = parentDev;
  st.st_ino = inode;
  st.st_mode = S_IFDIR;
  return fd;
}

TDirRead OpenSubdirectory(int parentFd, const char* name, dev_t parentDev, ino_t inode,
                          const TFileSystemTraits& traits) {
  TDirRead read;
  const int fd = OpenOnParentMount(parentFd, name, parentDev, inode, traits, read.st);
  // A mount point, or a directory that cannot be opened so: as any other,
  // so that it fails as the scan's own open would.
  if (fd < 0) return OpenListing(parentFd, name);
  ReadOpened(fd, read, traits.readsFill);
  return read;
}

TReadAhead::TReadAhead(int threads, TReadPlan plan) : plan_(std::move(plan)) {
  max_ready_fds_ = std::clamp<size_t>(DescriptorLimit() / 8, 32, 2048);
  // Up to twice the budget, the descriptors for pending subdirectories, the
  // workers' and the scan's own.
  ReserveDescriptors(4 * max_ready_fds_);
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
    for (Node* parent : pending_) parent->front = nullptr;
    pending_.clear();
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

TReadAhead::NodeOwner TReadAhead::Submit(TDirListing& dir, std::vector<std::string> names) {
  // A lone subdirectory of the scan's own directory is its next step: it
  // gets there as soon as a worker could, and a hand-off per level would
  // only cost (a chain of directories reads twice as fast without). Below
  // what workers read, they go on through lone ones, for the disk's sake.
  // Nor is anything read ahead once cancelled.
  if (names.size() < 2 || !dir.IsOpen() || halt_.load(std::memory_order_relaxed)) return nullptr;
  const struct stat& st = dir.DirStat();
  NodeOwner node(new Node, NodeDeleter{this});
  node->takenByScan = true;  // the scan is in it
  node->root = ++roots_;
  node->key[0] = UINT64_MAX - node->root;
  node->dev = st.st_dev;
  node->ino = st.st_ino;
  AddChildren(*node, names);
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
        std::chrono::steady_clock::now() + std::chrono::microseconds(g_patience_us.load(std::memory_order_relaxed));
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
        Unpend(node);
      }
      // The scan has caught up with the workers: if they wait for the
      // budget, they are needed again.
      if (state != Node::State::Ready && state != Node::State::Running) {
        Refill();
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
  ready_count_.fetch_sub(1, std::memory_order_relaxed);
  ready_entries_.fetch_sub(entries, std::memory_order_relaxed);
  if (read.listing != nullptr && read.listing->IsOpen()) ready_fds_.fetch_sub(1, std::memory_order_relaxed);
  if (node.expanded) child = &node;
  // The nodes the scan takes next, its first subdirectory's or its next
  // sibling, were written on other processors: fetched into the cache
  // while the scan counts this directory.
  if (node.expanded && !node.children.empty()) Prefetch(node.children.front().get());
  if (index + 1 < parent->children.size()) Prefetch(parent->children[index + 1].get());
  Node* latest = &node;
  latest_ready_.compare_exchange_strong(latest, nullptr, std::memory_order_relaxed);
  // The budget's refill and the hint once for many directories.
  if (++taken_ >= kTakenBatch || (full_.load(std::memory_order_relaxed) && HalfFree())) Flush();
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
  --child_fds_;
  // The last share is moved rather than copied: no count goes up and down
  // under the lock.
  if (share != nullptr) {
    *share = std::move(parent->childFd);
  } else {
    garbage.fds.push_back(std::move(parent->childFd));
  }
}

void TReadAhead::Purge(Node& node, Garbage& garbage) {
  Unqueue(node);
  for (auto& child : node.children) {
    Node& c = *child;
    if (c.state == Node::State::Pending) {
      LeavePending(c, garbage);
      c.state = Node::State::Taken;
    } else if (c.state == Node::State::Running) {
      // Not waited for: its worker drops it when done.
      c.abandoned = true;
      (void)child.release();
      continue;
    } else if (c.state == Node::State::Ready) {
      ready_entries_ -= c.read.listing != nullptr ? c.read.listing->Count() : 0;
      if (c.read.listing != nullptr && c.read.listing->IsOpen()) --ready_fds_;
      garbage.reads.push_back(std::move(c.read));
      c.state = Node::State::Taken;
      --ready_count_;
      if (latest_ready_.load(std::memory_order_relaxed) == &c) latest_ready_.store(nullptr, std::memory_order_relaxed);
    }
    Purge(c, garbage);
  }
  if (node.childFd != nullptr) {
    garbage.fds.push_back(std::move(node.childFd));
    --child_fds_;
  }
  node.pendingChildren = 0;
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
    Purge(*node, garbage);
    garbage.nodes = std::move(node->children);
    node->children.clear();
    Refill();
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
      if (!full_.load(std::memory_order_relaxed) && graveyard_.size() < 4 * kGraveyardBatch) return;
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
    Refill();
    wake = ScanWakes();
  }
  if (wake) work_.notify_one();
  graveyard_.clear();  // what was not handed over goes here
}

void TReadAhead::Refill() {
  // Workers that found the budget full wait until half of it is free and
  // then fill it together: waking one per free slot costs a switch per
  // directory.
  if (!full_ || !HalfFree()) return;
  full_ = false;
}

bool TReadAhead::Workable() const {
  if (cancelled_ || pending_.empty() || OverBudget(2)) return false;
  // Within the budget, as mostly: looked at first, since the rest reads
  // nodes other processors wrote, under the lock.
  if (!full_ && !OverBudget(1)) return true;
  // The scan is in its parent: it needs it soon, and would otherwise read
  // it itself while the workers wait.
  const Node* parent = *pending_.begin();
  if (parent->takenByScan.load(std::memory_order_relaxed)) return true;
  // Or it comes before a node already read: the scan needs it first.
  const Node* latest = latest_ready_.load(std::memory_order_relaxed);
  return latest != nullptr && Earlier()(parent->front, latest);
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
    for (Node* root : live_roots_) closed = Drain(*root, garbage) || closed;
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

bool TReadAhead::Drain(Node& node, Garbage& garbage) {
  bool held = false;
  Unqueue(node);
  for (auto& child : node.children) {
    Node& c = *child;
    const Node::State state = c.state;
    if (state == Node::State::Pending) {
      LeavePending(c, garbage);
      c.state = Node::State::Taken;
    } else if (state == Node::State::Running) {
      // Its worker drops it when done; a stand-in that is never read keeps
      // the place of the scan's next step.
      c.abandoned = true;
      (void)child.release();
      child = NewNode();
      continue;
    } else if (state == Node::State::Ready) {
      ready_entries_ -= c.read.listing != nullptr ? c.read.listing->Count() : 0;
      if (c.read.listing != nullptr && c.read.listing->IsOpen()) {
        --ready_fds_;
        held = true;
      }
      garbage.reads.push_back(std::move(c.read));
      c.state = Node::State::Taken;
      --ready_count_;
      if (latest_ready_.load(std::memory_order_relaxed) == &c) latest_ready_.store(nullptr, std::memory_order_relaxed);
    }
    held = Drain(c, garbage) || held;
  }
  if (node.childFd != nullptr) {
    garbage.fds.push_back(std::move(node.childFd));
    --child_fds_;
    held = true;
  }
  node.pendingChildren = 0;
  return held;
}

void TReadAhead::CancelLocked(Garbage& garbage) {
  cancelled_ = true;
  halt_ = true;
  for (Node* parent : pending_) {
    for (size_t i = parent->front->index; i < parent->children.size(); ++i) {
      Node& child = *parent->children[i];
      if (child.state != Node::State::Pending) continue;
      child.state = Node::State::Taken;
      LeavePending(child, garbage);
    }
    parent->front = nullptr;
  }
  pending_.clear();
}

// A listing whose stats are shared out: helpers take ranges of its entries
// until none is left.
struct TReadAhead::StatJob {
  explicit StatJob(TDirListing& l) : listing(l), count(l.Count()) {}
  // Takes ranges and makes their stats until none is left.
  void Run(const TReadPlan& plan) {
    for (;;) {
      const size_t first = next.fetch_add(kStatRange, std::memory_order_relaxed);
      if (first >= count) return;
      MakeSearchStats(listing, plan, first, std::min(first + kStatRange, count));
    }
  }
  bool Left() const { return next.load(std::memory_order_relaxed) < count; }
  TDirListing& listing;
  const size_t count;
  std::atomic<size_t> next{0};
  // Helpers that joined; counted up under the lock while the job is posted,
  // down as each is done with its ranges.
  std::atomic<size_t> helpers{0};
};

bool TReadAhead::StatsWanted() const {
  return std::any_of(stat_jobs_.begin(), stat_jobs_.end(), [](const StatJob* job) { return job->Left(); });
}

void TReadAhead::MakeStats(TDirListing& listing, const TReadPlan& plan) {
  if (listing.Count() < kShareStatsFrom || workers_.empty()) {
    MakeSearchStats(listing, plan);
    return;
  }
  StatJob job(listing);
  bool posted = false;
  bool wake = false;
  bool wakeForDisk = false;
  {
    std::lock_guard<TLock> lock(mutex_);
    if (!cancelled_ && !stop_) {
      stat_jobs_.push_back(&job);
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
    std::erase(stat_jobs_, &job);
  }
  // The helpers still at a range (mostly done within a few turns, else
  // asleep until the last one leaves); what they wrote is seen once they
  // are done.
  for (int turn = 0; turn < kWatchTurns && job.helpers.load(std::memory_order_acquire) != 0; ++turn) CpuRelax();
  for (;;) {
    const uint32_t seen = stats_done_.load();
    if (job.helpers.load() == 0) break;
    SleepWhile(stats_done_, seen);
  }
}

bool TReadAhead::HelpWithStats(std::unique_lock<TLock>& lock, const TReadPlan& plan) {
  const auto it = std::find_if(stat_jobs_.begin(), stat_jobs_.end(), [](const StatJob* job) { return job->Left(); });
  if (it == stat_jobs_.end()) return false;
  StatJob& job = **it;
  job.helpers.fetch_add(1, std::memory_order_relaxed);
  lock.unlock();
  job.Run(plan);
  // The job is gone once its owner sees no helper: it is not touched after.
  if (job.helpers.fetch_sub(1) == 1) WakeAll(stats_done_);
  lock.lock();
  return true;
}

void TReadAhead::Work(bool forDisk) {
  Reader reader(plan_);
  const auto canWork = [this] {
    if (stop_ || StatsWanted()) return true;
    if (!full_ && OverBudget(1)) {
      full_ = true;
    }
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
      if (pending_.empty() && SparesToTrim()) {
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

void TReadAhead::ReadPending(std::unique_lock<TLock>& lock, Reader& r, const Node* waitingFor) {
  Node& node = TakeFront();
  node.state = Node::State::Running;
  // More to do and nobody watching: the next worker starts too.
  const bool wakeNext = NeedWaking();
  // A share of the parent's descriptor, let go after the read.
  Garbage& garbage = r.scratch;
  std::shared_ptr<SharedFd> parentFd;
  LeavePending(node, garbage, &parentFd);
  const dev_t parentDev = node.parent->dev;
  if (!closing_.empty()) r.closing.swap(closing_);
  if (!freeing_.empty()) r.freeing.swap(freeing_);
  lock.unlock();
  Recycle(r.closing);
  r.freeing.clear();
  r.left.Clear();
  if (wakeNext) work_.notify_one();
  garbage.Clear();

  // Its name is the node's own: a node being read is this thread's until it
  // is published, whatever the scan leaves.
  ReadChunk(node, parentFd->Descriptor(), node.name.c_str(), parentDev, r, waitingFor);
  parentFd.reset();
  if (waitingFor == nullptr && ForDisk() && !disk_workers_started_.exchange(true)) {
    // As many as the system gives.
    for (int i = 0; i < disk_workers_wanted_ && StartWorker(disk_workers_, WorkerKind::ForDisk); ++i) {
    }
  }
  // The descriptor of each directory of the chunk whose subdirectories
  // are left pending, shared with them.
  r.shared.assign(r.chunk.size(), nullptr);
  for (size_t i = 0; i < r.chunk.size(); ++i) {
    Node& n = *r.chunk[i];
    const bool anyLeft = std::any_of(n.children.begin(), n.children.end(), [](const NodePtr& c) {
      return c->state.load(std::memory_order_relaxed) == Node::State::Pending;
    });
    if (anyLeft) r.shared[i] = n.read.listing->ShareDescriptor();
  }

  lock.lock();
  bool adopted = false;
  bool outOfDescriptors = false;
  for (const Node* n : r.chunk) outOfDescriptors = outOfDescriptors || n->read.error == EMFILE || n->read.error == ENFILE;
  // Out of descriptors: no more reading ahead in this run, and this chunk
  // is dropped too (the scan reads it), its descriptors given back.
  if (outOfDescriptors) CancelLocked(garbage);
  // Left by the scan, which read it itself: the chunk is this worker's
  // to drop.
  if (node.abandoned) garbage.nodes.emplace_back(&node);
  // The read nodes are counted once for the chunk, and before any is
  // ready, so that the scan's counting down as it takes them never passes
  // below zero.
  if (!node.abandoned && !stop_ && !cancelled_) {
    size_t entries = 0;
    size_t open = 0;
    for (const Node* n : r.chunk) {
      if (n->read.listing == nullptr) continue;
      entries += n->read.listing->Count();
      open += n->read.listing->IsOpen();
    }
    ready_count_.fetch_add(r.chunk.size());
    ready_entries_.fetch_add(entries);
    ready_fds_.fetch_add(open);
  }
  // The deepest first: once a node is ready, what the scan finds below
  // it is ready too.
  for (size_t i = r.chunk.size(); i-- > 0 && !node.abandoned;) {
    Node& n = *r.chunk[i];
    if (stop_ || cancelled_) {
      n.state = Node::State::Taken;
      garbage.reads.push_back(std::move(n.read));
      if (i == 0) {
        for (auto& c : n.children) garbage.nodes.push_back(std::move(c));
        n.children.clear();
      }
      continue;
    }
    adopted = Publish(n, r.shared[i], garbage) || adopted;
  }
  const bool wake = NeedWaking();
  const bool wakeForDisk = disk_idle_ > 0 && ForDisk() && Workable();
  // After the nodes' new states (in one total order with the scan's
  // naming of the node it waits for and its look at that node's state):
  // either the scan sees the node done, or this sees that it waits.
  const Node* awaited = awaited_.load();
  const bool wakeScan = awaited != nullptr && std::find(r.chunk.begin(), r.chunk.end(), awaited) != r.chunk.end();
  // A descriptor that another holds still is only counted down here.
  for (auto& s : r.shared) {
    if (s != nullptr && s.use_count() == 1) garbage.fds.push_back(std::move(s));
    s.reset();
  }
  // What was let go is freed and closed outside the lock: along with the
  // next read, so that the lock is not taken again for it, or now, when
  // the descriptors are wanted back.
  r.Keep(garbage);
  const bool now = (cancelled_ || stop_) && !r.left.Empty();
  if (wake || wakeForDisk || wakeScan || now) {
    lock.unlock();
    if (wakeScan) WakeAll(arrived_);
    if (wake) work_.notify_one();
    if (wakeForDisk) disk_work_.notify_one();
    if (now) r.left.Clear();
    lock.lock();
  }
}

namespace {

// The bits that mark a directory's identity among a node's ancestors.
std::pair<uint64_t, uint64_t> IdentityBits(dev_t dev, ino_t ino) {
  const uint64_t h = (static_cast<uint64_t>(ino) ^ (static_cast<uint64_t>(dev) << 32)) * 0x9E3779B97F4A7C15ull;
  return {1ull << (h >> 58), 1ull << ((h >> 52) & 63)};
}

}  // namespace

bool TReadAhead::AmongAncestors(const Node& node, const Node& first, std::pair<dev_t, ino_t> self) {
  const auto [a, b] = IdentityBits(self.first, self.second);
  if ((node.ancestry[0] & a) == 0 || (node.ancestry[1] & b) == 0) return false;
  // Looked up the chain, under the lock: the ancestors of a node the scan
  // has not left to its worker are all there while it is held. One left
  // is dropped, whatever this says.
  std::lock_guard<TLock> lock(mutex_);
  if (first.abandoned) return false;
  for (const Node* up = node.parent; up != nullptr; up = up->parent) {
    if (up->dev == self.first && up->ino == self.second) return true;
  }
  return false;
}

void TReadAhead::Expand(Node& node, const Node& first, dev_t parentDev, const TCountOptions& options) {
  TDirRead& read = node.read;
  node.dev = read.st.st_dev;
  node.ino = read.st.st_ino;
  if (read.listing == nullptr) return;
  // On another file system than its parent's, and so than the top's: the
  // scan leaves it out and needs nothing of it.
  if (options.LeavesOut(read.st.st_dev, parentDev)) {
    read.listing->CloseDescriptor();
    return;
  }
  read.found.subdirs = SubdirectoryIndices(*read.listing, options);
  read.found.listed = true;
  const std::vector<uint32_t>& subdirs = read.found.subdirs;
  const std::pair<dev_t, ino_t> self{read.st.st_dev, read.st.st_ino};
  if (subdirs.empty() && read.st.st_dev == parentDev) {
    // Nothing below it and no file system of its own: the scan needs its
    // descriptor for nothing, so it goes here and now.
    read.listing->CloseDescriptor();
    return;
  }
  // Not below kMaxDepth of its root: what lies deeper the scan hands over
  // afresh when it gets there, so that no node's place in the order, and
  // no walk up its ancestors for loops, is longer than that, however deep
  // the tree.
  // A kernel file system can only begin where the device changes.
  if (subdirs.empty() || node.depth >= kMaxDepth ||
      AmongAncestors(node, first, self) ||
      (read.st.st_dev != parentDev && IsKernelVirtualFileSystem(read.listing->Descriptor(), read.st.st_dev))) {
    return;
  }
  AddChildren(node, *read.listing, subdirs);
}

namespace {

// The child `i` of a node of identity bits (a, b), made as one of its
// children: its place in the order and its ancestors' marks.
template <typename NodeT>
void PlaceChild(NodeT& node, NodeT& child, size_t i, uint64_t a, uint64_t b) {
  child.parent = &node;
  child.index = static_cast<uint32_t>(i);
  child.depth = node.depth + 1;
  child.root = node.root;
  child.ancestry[0] = node.ancestry[0] | a;
  child.ancestry[1] = node.ancestry[1] | b;
  child.path.assign(node.path.begin(), node.path.end());
  child.path.push_back(child.index);
  std::copy_n(node.key, 3, child.key);
  child.keyOpen = node.keyOpen;
  if (const uint32_t level = node.depth; level < NodeT::kKeyLevels && node.keyOpen) {
    const uint64_t mark = std::min<uint64_t>(static_cast<uint64_t>(i) + 1, 0xFFFF);
    child.key[1 + level / 4] |= mark << (48 - 16 * (level % 4));
    child.keyOpen = mark < 0xFFFF;
  }
  child.state = NodeT::State::Pending;
}

}  // namespace

void TReadAhead::AddChildren(Node& node, std::vector<std::string>& names) {
  node.children.reserve(names.size());
  const auto [a, b] = IdentityBits(node.dev, node.ino);
  for (size_t i = 0; i < names.size(); ++i) {
    NodePtr child = NewNode();
    PlaceChild(node, *child, i, a, b);
    child->name = std::move(names[i]);
    node.children.push_back(std::move(child));
  }
}

void TReadAhead::AddChildren(Node& node, const TDirListing& listing, const std::vector<uint32_t>& subdirs) {
  node.children.reserve(subdirs.size());
  const auto [a, b] = IdentityBits(node.dev, node.ino);
  for (size_t i = 0; i < subdirs.size(); ++i) {
    NodePtr child = NewNode();
    PlaceChild(node, *child, i, a, b);
    child->name.assign(listing.Name(subdirs[i]));
    child->ino = listing.Inode(subdirs[i]);  // as its entry gives it, until it is read
    node.children.push_back(std::move(child));
  }
}

void TReadAhead::ReadChunk(Node& first, int parentFd, const char* name, dev_t parentDev, Reader& r,
                           const Node* waitingFor) {
  const TReadPlan& plan = r.plan;
  std::vector<Node*>& chunk = r.chunk;
  // The node, then depth first below it, in the scan's order, until the
  // chunk is big enough, the scan waits for it or another worker is out of
  // work: published together, under one hold of the lock rather than one
  // per directory.
  chunk.clear();
  size_t entries = 0;
  // A read that waited for the disk ends the chunk: the directories below
  // are read faster by several workers at once than one after the other.
  bool slow = false;
  const auto readOne = [&](Node& node, int dirFd, const char* dirName, dev_t upDev) {
    const int64_t slowUs = g_slow_read_us.load(std::memory_order_relaxed);
    // After a long read, the next is watched for sleeps in the kernel.
    const long switchesBefore = t_watch_reads && slowUs > 0 ? VoluntarySwitches() : -1;
    const uint64_t ownSleepsBefore = t_own_sleeps;
    const auto start = std::chrono::steady_clock::now();
    node.read = OpenSubdirectory(dirFd, dirName, upDev, node.ino, r.fileSystems.Of(dirFd, upDev));
    const size_t count = node.read.listing != nullptr ? node.read.listing->Count() : 0;
    if (node.read.listing != nullptr && !plan.options.LeavesOut(node.read.st.st_dev, upDev)) {
      // A big directory's stats shared out among the workers first; the
      // count's searches make those of a small one.
      if (count >= kShareStatsFrom) MakeStats(*node.read.listing, plan);
      CountFound(*node.read.listing, plan, node.read.found);
    }
    Expand(node, first, upDev, plan.options);
    // Long for its size (a big directory takes longer however it is read),
    // and, unless every read counts as slow, it slept in the kernel other
    // than on this program's own waits: a read from the cache sleeps
    // nowhere, however long busy processors make it.
    const bool longRead =
        std::chrono::steady_clock::now() - start >= std::chrono::microseconds(slowUs) * (1 + count / 256);
    if (slowUs == 0) {
      slow = true;
    } else {
      slow = longRead && switchesBefore >= 0 &&
             static_cast<uint64_t>(VoluntarySwitches() - switchesBefore) > t_own_sleeps - ownSleepsBefore;
      t_watch_reads = longRead;
    }
    // How many of the last reads waited for the disk, about.
    const int score = slow_reads_.load(std::memory_order_relaxed);
    if (slow ? score < 2 * kSlowReadsForDisk : score > 0) slow_reads_.fetch_add(slow ? 1 : -1, std::memory_order_relaxed);
    chunk.push_back(&node);
    if (node.read.listing != nullptr) entries += node.read.listing->Count();
    return node.read.error != EMFILE && node.read.error != ENFILE;
  };
  if (!readOne(first, parentFd, name, parentDev)) return;
  std::vector<Reader::Frame>& stack = r.frames;  // kept with its room from one chunk to the next
  stack.clear();
  if (!first.children.empty()) stack.push_back({&first, 0});
  while (!stack.empty() && !slow && chunk.size() < kChunkDirs && entries < kChunkEntries &&
         !halt_.load(std::memory_order_relaxed) && !Awaited(chunk) &&
         hungry_.load(std::memory_order_relaxed) == 0 &&
         (waitingFor == nullptr || waitingFor->state.load(std::memory_order_relaxed) == Node::State::Running)) {
    Reader::Frame& frame = stack.back();
    if (frame.next == frame.node->children.size()) {
      stack.pop_back();
      continue;
    }
    Node& child = *frame.node->children[frame.next++];
    child.state.store(Node::State::Running, std::memory_order_relaxed);
    Node& parent = *frame.node;
    if (!readOne(child, parent.read.listing->Descriptor(), child.name.c_str(), parent.dev)) break;
    if (!child.children.empty()) stack.push_back({&child, 0});
  }
}

bool TReadAhead::AdoptLeft(Node& node, const std::shared_ptr<SharedFd>& shared, Garbage& garbage) {
  // Its subdirectories not read yet become pending, sharing `shared`;
  // without a descriptor for them, or over the budget, the scan reads them.
  size_t left = 0;
  for (const auto& c : node.children) left += c->state.load(std::memory_order_relaxed) == Node::State::Pending;
  const bool readSome = left < node.children.size();
  const bool adopt = left > 0 && shared != nullptr && !cancelled_ && child_fds_ < kMaxChildDescriptors;
  if (!node.children.empty() && !readSome && !adopt) {
    for (auto& c : node.children) garbage.nodes.push_back(std::move(c));
    node.children.clear();
  }
  node.expanded = !node.children.empty();
  if (adopt) {
    node.childFd = shared;
    ++child_fds_;
    node.pendingChildren = left;
    Queue(node, 0);
  } else {
    for (auto& c : node.children) {
      if (c->state.load(std::memory_order_relaxed) == Node::State::Pending) c->state = Node::State::Taken;
    }
  }
  return adopt;
}

bool TReadAhead::Publish(Node& node, const std::shared_ptr<SharedFd>& shared, Garbage& garbage) {
  const bool adopted = AdoptLeft(node, shared, garbage);
  const Node* latest = latest_ready_.load(std::memory_order_relaxed);
  if (latest == nullptr || Earlier()(latest, &node)) latest_ready_.store(&node, std::memory_order_relaxed);
  // The scan may take it from here on, without the lock: nothing of it is
  // touched after.
  node.state = Node::State::Ready;
  return adopted;
}

}  // namespace foldwise
