#include "ReadAhead.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace foldwise {

namespace {

constexpr int kOpenDir = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// A descriptor shared by the pending subdirectories of one directory.
struct SharedFd {
  explicit SharedFd(int d) : fd(d) {}
  ~SharedFd() {
    if (fd >= 0) close(fd);
  }
  SharedFd(const SharedFd&) = delete;
  SharedFd& operator=(const SharedFd&) = delete;
  int fd;
};

}  // namespace

struct TReadAhead::Node {
  enum class State { Pending, Running, Ready, Taken };
  Node* parent = nullptr;
  uint64_t root = 0;  // for a node made by Submit: its number
  uint32_t index = 0;
  uint32_t depth = 0;
  std::string name;
  // Written under the lock; read without it only to spin on.
  std::atomic<State> state{State::Taken};
  TDirRead read;
  dev_t dev = 0;
  ino_t ino = 0;
  std::shared_ptr<SharedFd> parentFd;  // while pending
  std::shared_ptr<SharedFd> childFd;   // this directory, for its pending children
  size_t pendingChildren = 0;
  std::vector<std::unique_ptr<Node>> children;
  bool expanded = false;  // its subdirectories are children
};

bool TReadAhead::Earlier::operator()(const Node* a, const Node* b) const {
  if (a == b) return false;
  // Up to the same depth, then up to the same parent; a node comes before
  // its descendants, and a later root (deeper on the scan's path) first.
  const Node* x = a;
  const Node* y = b;
  while (x->depth > y->depth) x = x->parent;
  while (y->depth > x->depth) y = y->parent;
  if (x == y) return a->depth < b->depth;
  while (x->parent != y->parent) {
    x = x->parent;
    y = y->parent;
  }
  if (x->parent == nullptr) return x->root > y->root;
  return x->index < y->index;
}

void MakeSearchStats(TDirListing& listing, const TReadPlan& plan) {
  TSearchRec rec;
  for (const auto& spec : plan.specs) {
    for (int found = FindFirst(listing, spec, plan.mask, rec); found == 0; found = FindNext(rec)) {
    }
  }
}

std::vector<std::string> SubdirectoryNames(TDirListing& listing) {
  // One per thread: the threads reading ahead would otherwise all count
  // references on one shared pattern.
  thread_local const auto kEverything = std::make_shared<const TNamePattern>("*.*");
  std::vector<std::string> names;
  TSearchRec rec;
  for (int found = FindFirst(listing, kEverything, faDirectory, rec, false); found == 0; found = FindNext(rec)) {
    if (rec.Attr & faDirectory) names.push_back(rec.Name);
  }
  return names;
}

TDirRead ReadDirectory(int parentFd, const char* name, const TReadPlan& plan) {
  TDirRead read;
  const int fd = openat(parentFd, name, kOpenDir | O_NOFOLLOW);
  if (fd < 0 || fstat(fd, &read.st) != 0) {
    read.error = errno;
    if (fd >= 0) close(fd);
    return read;
  }
  read.opened = true;
  auto listing = std::make_unique<TDirListing>();
  const struct stat st = read.st;
  if (!listing->Adopt(fd, &st)) {
    read.error = errno != 0 ? errno : EIO;
    return read;
  }
  MakeSearchStats(*listing, plan);
  read.listing = std::move(listing);
  return read;
}

TReadAhead::TReadAhead(int threads, TReadPlan plan) : plan_(std::move(plan)) {
  for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
}

TReadAhead::~TReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    pending_.clear();
  }
  work_.notify_all();
  ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

std::vector<std::unique_ptr<TReadAhead::Node>> TReadAhead::MakeChildren(Node& node, int fd,
                                                                        std::vector<std::string> names) {
  std::vector<std::unique_ptr<Node>> children;
  if (names.empty()) return children;
  const int dup = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return children;  // short of descriptors: the scan reads them
  const auto shared = std::make_shared<SharedFd>(dup);
  children.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    auto child = std::make_unique<Node>();
    child->parent = &node;
    child->index = static_cast<uint32_t>(i);
    child->depth = node.depth + 1;
    child->name = std::move(names[i]);
    child->state = Node::State::Pending;
    child->parentFd = shared;
    children.push_back(std::move(child));
  }
  return children;
}

bool TReadAhead::Expand(Node& node, int fd, std::vector<std::string> names) {
  return Adopt(node, MakeChildren(node, fd, std::move(names)));
}

bool TReadAhead::Adopt(Node& node, std::vector<std::unique_ptr<Node>> children) {
  if (children.empty() || cancelled_ || child_fds_ >= kMaxChildDescriptors) return false;
  node.childFd = children.front()->parentFd;
  ++child_fds_;
  node.children = std::move(children);
  for (auto& child : node.children) pending_.insert(child.get());
  const size_t added = node.children.size();
  node.pendingChildren = added;
  node.expanded = true;
  // As many idle workers as there is work for, not all of them.
  for (size_t woken = 0; woken < std::min(added, idle_); ++woken) work_.notify_one();
  return true;
}

void TReadAhead::NodeDeleter::operator()(Node* node) const { delete node; }

TReadAhead::NodeOwner TReadAhead::Submit(int fd, std::vector<std::string> names) {
  // A lone subdirectory of the scan's own directory is its next step: it
  // gets there as soon as a worker could, and a hand-off per level would
  // only cost (a chain of directories reads twice as fast without). Below
  // what workers read, they go on through lone ones, for the disk's sake.
  if (names.size() < 2 || fd < 0) return nullptr;
  NodeOwner node(new Node);
  std::lock_guard<std::mutex> lock(mutex_);
  node->root = ++roots_;
  if (!Expand(*node, fd, std::move(names))) return nullptr;
  return node;
}

bool TReadAhead::Take(Node* parent, size_t index, TDirRead& read, Node*& child) {
  child = nullptr;
  if (parent == nullptr || index >= parent->children.size()) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  Node& node = *parent->children[index];
  if (node.state == Node::State::Pending) {
    // Not started: the scan reads it itself.
    pending_.erase(&node);
    LeavePending(node);
    node.state = Node::State::Taken;
    return false;
  }
  // A node being read is usually a short read: let the worker finish it
  // before falling asleep, which costs the system more than the wait.
  if (node.state == Node::State::Running) {
    lock.unlock();
    for (int spin = 0; spin < 4000 && node.state.load(std::memory_order_acquire) == Node::State::Running; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    lock.lock();
  }
  ++scan_waiting_;
  ready_.wait(lock, [&node] { return node.state != Node::State::Running; });
  --scan_waiting_;
  if (node.state != Node::State::Ready) return false;
  read = std::move(node.read);
  node.state = Node::State::Taken;
  --ready_count_;
  ready_entries_ -= read.listing != nullptr ? read.listing->Count() : 0;
  if (node.expanded) child = &node;
  const bool refill = Refill();
  lock.unlock();
  if (refill) work_.notify_all();
  // A worker that ran out of descriptors leaves the directory to the scan.
  return read.listing != nullptr || (read.error != EMFILE && read.error != ENFILE);
}

void TReadAhead::LeavePending(Node& node) {
  Node* parent = node.parent;
  node.parentFd.reset();
  if (parent != nullptr && parent->pendingChildren > 0 && --parent->pendingChildren == 0 &&
      parent->childFd != nullptr) {
    parent->childFd.reset();
    --child_fds_;
  }
}

void TReadAhead::Purge(Node& node, std::unique_lock<std::mutex>& lock) {
  for (auto& child : node.children) {
    Node& c = *child;
    if (c.state == Node::State::Pending) {
      pending_.erase(&c);
      LeavePending(c);
      c.state = Node::State::Taken;
    }
    ++scan_waiting_;
    ready_.wait(lock, [&c] { return c.state != Node::State::Running; });
    --scan_waiting_;
    if (c.state == Node::State::Ready) {
      ready_entries_ -= c.read.listing != nullptr ? c.read.listing->Count() : 0;
      c.read = TDirRead{};
      c.state = Node::State::Taken;
      --ready_count_;
    }
    Purge(c, lock);
  }
  if (node.childFd != nullptr) {
    node.childFd.reset();
    --child_fds_;
  }
  node.pendingChildren = 0;
}

void TReadAhead::Release(Node* node) {
  if (node == nullptr) return;
  std::unique_lock<std::mutex> lock(mutex_);
  Purge(*node, lock);
  node->children.clear();
  const bool refill = Refill();
  lock.unlock();
  if (refill) work_.notify_all();
}

bool TReadAhead::Refill() {
  // Workers that found the budget full wait until half of it is free and
  // then fill it together: waking one per free slot costs a switch per
  // directory.
  if (!full_ || ready_count_ > kMaxReady / 2 || ready_entries_ > kMaxReadyEntries / 2) return false;
  full_ = false;
  return idle_ > 0;
}

void TReadAhead::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  CancelLocked();
}

void TReadAhead::CancelLocked() {
  cancelled_ = true;
  for (Node* node : pending_) {
    node->state = Node::State::Taken;
    LeavePending(*node);
  }
  pending_.clear();
}

void TReadAhead::Work() {
  // The worker's own copies of the patterns, so that threads do not count
  // references on shared ones for every directory.
  TReadPlan plan{{}, plan_.mask};
  for (const auto& spec : plan_.specs) plan.specs.push_back(std::make_shared<const TNamePattern>(*spec));
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [this] {
      if (stop_) return true;
      if (cancelled_ || pending_.empty() || full_) return false;
      if (ready_count_ >= kMaxReady || ready_entries_ >= kMaxReadyEntries) {
        full_ = true;
        return false;
      }
      return true;
    });
    --idle_;
    if (stop_) return;
    Node& node = **pending_.begin();
    pending_.erase(pending_.begin());
    node.state = Node::State::Running;
    const std::shared_ptr<SharedFd> parentFd = node.parentFd;
    LeavePending(node);
    const std::string name = node.name;
    // The ancestors' identities, for not reading a loop over and over.
    std::vector<std::pair<dev_t, ino_t>> ancestors;
    for (const Node* up = node.parent; up != nullptr; up = up->parent) ancestors.emplace_back(up->dev, up->ino);
    lock.unlock();

    TDirRead read = ReadDirectory(parentFd->fd, name.c_str(), plan);
    std::vector<std::unique_ptr<Node>> children;
    // Not below kMaxDepth of its root: what lies deeper the scan hands over
    // afresh when it gets there, so that no walk up a node's ancestors (for
    // the order, and for loops) is longer than that, however deep the tree.
    if (read.listing != nullptr && node.depth < kMaxDepth) {
      const std::pair<dev_t, ino_t> self{read.st.st_dev, read.st.st_ino};
      if (std::find(ancestors.begin(), ancestors.end(), self) == ancestors.end() &&
          !IsKernelVirtualFileSystem(read.listing->Descriptor(), read.st.st_dev)) {
        children = MakeChildren(node, read.listing->Descriptor(), SubdirectoryNames(*read.listing));
      }
    }
    const int error = read.error;
    const size_t entries = read.listing != nullptr ? read.listing->Count() : 0;

    lock.lock();
    node.dev = read.st.st_dev;
    node.ino = read.st.st_ino;
    if (stop_) {
      node.state = Node::State::Taken;
    } else {
      Adopt(node, std::move(children));
      node.read = std::move(read);
      node.state = Node::State::Ready;
      ++ready_count_;
      ready_entries_ += entries;
    }
    if (scan_waiting_ > 0) ready_.notify_all();
    // Out of descriptors: no more reading ahead in this run.
    if (error == EMFILE || error == ENFILE) CancelLocked();
  }
}

}  // namespace foldwise
