// The reader: a chunk of directories read depth first from the earliest
// pending node, their subdirectories made nodes, and the chunk published
// under one hold of the lock.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "ReadAhead.h"
#include "ReaderState.h"

namespace foldwise {

namespace {

// How long the scan watches for a directory a worker is reading before it
// sleeps until the worker is done (0: not at all).
std::atomic<int64_t> g_patience_us{2};
// A directory read taking longer than this waited for the disk.
std::atomic<int64_t> g_slow_read_us{200};

// Whether this thread's next directory read is watched for sleeps in the
// kernel: after a long one only, since a look at them costs a system call.
thread_local bool t_watch_reads = false;

// The voluntary context switches of this thread so far; -1 if unknown.
long VoluntarySwitches() {
  struct rusage usage {};
  return getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : -1;
}

}  // namespace

void SetReadAheadTimings(std::chrono::microseconds patience, std::chrono::microseconds slowRead) {
  g_patience_us.store(patience.count(), std::memory_order_relaxed);
  g_slow_read_us.store(slowRead.count(), std::memory_order_relaxed);
}

int64_t ScanPatienceMicros() { return g_patience_us.load(std::memory_order_relaxed); }

int64_t SlowReadMicros() { return g_slow_read_us.load(std::memory_order_relaxed); }

void TReadAhead::ReadPending(std::unique_lock<TLock>& lock, Reader& r, const Node* waitingFor) {
  Node& node = pending_.TakeFront();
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
    budget_.AddReady(r.chunk.size(), entries, open);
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
  r.left.Take(garbage);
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

bool TReadAhead::AmongAncestors(const Node& node, const Node& first, std::pair<dev_t, ino_t> self) {
  if (!node.MayHaveAncestor(self.first, self.second)) return false;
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
  AddChildren(node, *read.listing, subdirs, plan_.exclusion != nullptr && plan_.exclusion->LooksAtPlaces());
}

void TReadAhead::AddChildren(Node& node, std::vector<std::string>& names, bool places) {
  node.children.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    NodePtr child = NewReadNode();
    node.PlaceChild(*child, i);
    child->name = std::move(names[i]);
    if (places) child->place.append(node.place).append(child->name) += '/';
    node.children.push_back(std::move(child));
  }
}

void TReadAhead::AddChildren(Node& node, const TDirListing& listing, const std::vector<uint32_t>& subdirs,
                             bool places) {
  node.children.reserve(subdirs.size());
  for (size_t i = 0; i < subdirs.size(); ++i) {
    NodePtr child = NewReadNode();
    node.PlaceChild(*child, i);
    child->name.assign(listing.Name(subdirs[i]));
    if (places) child->place.append(node.place).append(child->name) += '/';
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
    const int64_t slowUs = SlowReadMicros();
    // After a long read, the next is watched for sleeps in the kernel.
    const long switchesBefore = t_watch_reads && slowUs > 0 ? VoluntarySwitches() : -1;
    const uint64_t ownSleepsBefore = OwnSleeps();
    const auto start = std::chrono::steady_clock::now();
    // One the exclusion leaves out is not opened: the scan takes it as such.
    if (plan.exclusion != nullptr) {
      // Its parent's place: its own less its name.
      const std::string_view own = node.place;
      const std::string_view above = own.substr(0, own.empty() ? 0 : own.size() - std::strlen(dirName) - 1);
      if (plan.exclusion->LeavesOut(above, dirName, dirFd)) {
        node.read = TDirRead{};
        node.read.excluded = true;
        chunk.push_back(&node);
        return true;
      }
    }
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
             static_cast<uint64_t>(VoluntarySwitches() - switchesBefore) > OwnSleeps() - ownSleepsBefore;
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
  const bool adopt = left > 0 && shared != nullptr && !cancelled_ && budget_.ChildDescriptorFree();
  if (!node.children.empty() && !readSome && !adopt) {
    for (auto& c : node.children) garbage.nodes.push_back(std::move(c));
    node.children.clear();
  }
  node.expanded = !node.children.empty();
  if (adopt) {
    node.childFd = shared;
    budget_.AddChildDescriptor();
    node.pendingChildren = left;
    pending_.Queue(node, 0);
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
  if (latest == nullptr || ReadEarlier(latest, &node)) latest_ready_.store(&node, std::memory_order_relaxed);
  // The scan may take it from here on, without the lock: nothing of it is
  // touched after.
  node.state = Node::State::Ready;
  return adopted;
}

}  // namespace foldwise
