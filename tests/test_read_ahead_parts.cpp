// The read-ahead's low-level parts on their own: the ordering key of its
// nodes, the pool of blocks under its queue, the queue's order, and its
// lock and waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BlockPool.h"
#include "PendingQueue.h"
#include "ReadAheadLock.h"
#include "ReadAheadNode.h"

namespace foldwise {
namespace {

using Path = std::vector<uint32_t>;

std::string Describe(uint64_t root, const Path& path) {
  std::string text = "root " + std::to_string(root) + ":";
  for (const uint32_t i : path) text += " " + std::to_string(i);
  return text;
}

// Nodes for paths below roots, each made as the read-ahead makes them: a
// root, then a child placed at each level of its path.
class NodeChains {
 public:
  const TReadNode& Make(uint64_t root, const Path& path) {
    nodes_.push_back(std::make_unique<TReadNode>());
    TReadNode* node = nodes_.back().get();
    node->MakeRoot(root);
    for (const uint32_t i : path) {
      nodes_.push_back(std::make_unique<TReadNode>());
      node->PlaceChild(*nodes_.back(), i);
      node = nodes_.back().get();
    }
    return *node;
  }

 private:
  std::vector<std::unique_ptr<TReadNode>> nodes_;
};

// The key orders nodes as the scan reaches them: the latest root first,
// then depth first by child index, a node before what lies below it, past
// the indices its 16-bit marks can tell apart (65,534 and more) and past
// the levels they cover (8).
TEST(ReadAheadOrderTest, KeyOrdersNodesAsTheScanReachesThem) {
  const Path eight(8, 0);
  const auto below = [](Path path, std::initializer_list<uint32_t> more) {
    path.insert(path.end(), more);
    return path;
  };
  struct Case {
    uint64_t root;
    Path path;
  };
  // In the scan's order.
  const std::vector<Case> cases = {
      {3, {}},
      {3, {0}},
      {3, {0, 70000}},
      {3, {2}},
      {2, {}},
      {2, {0}},
      {2, {0, 0}},
      {2, {0, 0, 0}},
      {2, eight},
      {2, below(eight, {0})},
      {2, below(eight, {0, 3})},
      {2, below(eight, {1})},
      {2, below(eight, {65535})},
      {2, {0, 0, 0, 0, 0, 0, 0, 1}},
      {2, {0, 1}},
      {2, {1}},
      {2, {1, 65533}},
      {2, {1, 65533, 4}},
      {2, {1, 65534}},
      {2, {1, 65534, 0}},
      {2, {1, 65534, 9}},
      {2, {1, 65535}},
      {2, {1, 65535, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {2, {1, 65536}},
      {2, {1, 100000}},
      {2, {65533}},
      {2, {65534}},
      {2, {65535}},
      {2, {65535, 1}},
      {2, {65536}},
      {1, {}},
      {1, {0, 0, 0, 0, 0, 0, 0, 65535, 2}},
      {1, {0, 0, 0, 0, 0, 0, 0, 65536}},
      {1, {0, 0, 0, 0, 0, 0, 1}},
  };
  NodeChains chains;
  std::vector<const TReadNode*> nodes;
  for (const Case& c : cases) nodes.push_back(&chains.Make(c.root, c.path));
  for (size_t a = 0; a < cases.size(); ++a) {
    for (size_t b = 0; b < cases.size(); ++b) {
      EXPECT_EQ(ReadEarlier(nodes[a], nodes[b]), a < b)
          << Describe(cases[a].root, cases[a].path) << " against " << Describe(cases[b].root, cases[b].path);
    }
  }
}

// Blocks of the first size asked for come from chunks and go back to them;
// another size, or a stricter alignment, goes to the upstream resource.
TEST(BlockPoolTest, HandsOutBlocksOfOneSizeAgainAndOthersFromUpstream) {
  TBlockPool pool;
  constexpr size_t kSize = 40;
  std::set<void*> blocks;
  for (size_t i = 0; i < TBlockPool::kBlocksPerChunk; ++i) {
    void* block = pool.allocate(kSize, alignof(std::max_align_t));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u);
    blocks.insert(block);
  }
  EXPECT_EQ(blocks.size(), TBlockPool::kBlocksPerChunk);  // all apart
  EXPECT_EQ(pool.Chunks(), 1u);
  // A freed block is the next one handed out, and no chunk is added for it.
  void* freed = *blocks.begin();
  pool.deallocate(freed, kSize, alignof(std::max_align_t));
  EXPECT_EQ(pool.allocate(kSize, alignof(std::max_align_t)), freed);
  EXPECT_EQ(pool.Chunks(), 1u);
  // One more than a chunk holds takes a second one.
  blocks.insert(pool.allocate(kSize, alignof(std::max_align_t)));
  EXPECT_EQ(pool.Chunks(), 2u);
  // Other requests are not its blocks.
  for (const auto& [bytes, alignment] : {std::pair<size_t, size_t>{kSize * 3, alignof(std::max_align_t)},
                                         {kSize, 4 * alignof(std::max_align_t)}}) {
    void* other = pool.allocate(bytes, alignment);
    EXPECT_EQ(blocks.count(other), 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(other) % alignment, 0u);
    pool.deallocate(other, bytes, alignment);
  }
  EXPECT_EQ(pool.Chunks(), 2u);
  for (void* block : blocks) pool.deallocate(block, kSize, alignof(std::max_align_t));
}

// A set on the pool, as the queue keeps one: as many inserts and erases as
// one likes, in chunks of the blocks it needs at the most.
TEST(BlockPoolTest, SetOnThePoolReusesItsBlocks) {
  TBlockPool pool;
  std::pmr::set<int> set(&pool);
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 1000; ++i) set.insert((i * 7919 + round) % 1000);
    EXPECT_EQ(set.size(), 1000u);
    for (int i = 0; i < 1000; i += 2) set.erase(i);
    for (int i = 1; i < 1000; i += 2) set.erase(i);
    EXPECT_TRUE(set.empty());
  }
  EXPECT_EQ(pool.Chunks(), (1000 + TBlockPool::kBlocksPerChunk - 1) / TBlockPool::kBlocksPerChunk);
}

// A tree of the shape the fixture gives, read through the queue as the
// workers read it: the earliest pending node taken, and once taken its
// children made pending and its queued. `skipped`: nodes the scan takes
// itself (with what lies below them) when they come up, rather than a
// worker.
class QueueRun {
 public:
  // `children(path)`: how many children the node at `path` has.
  explicit QueueRun(std::function<uint32_t(const Path&)> children) : children_(std::move(children)) {}
  // A root handed over with its children pending.
  void Submit(uint64_t number) {
    roots_.push_back(TReadNodePtr(NewReadNode()));
    roots_.back()->MakeRoot(number);
    Expand(*roots_.back());
  }
  // The paths in the order the queue gives them; each node whose path is
  // in `scanTakes` is taken by the scan (Unpend) once its previous sibling
  // is taken, and nothing below it is read.
  std::vector<Path> Run(const std::set<Path>& scanTakes = {}) {
    std::vector<Path> order;
    while (!queue_.Empty()) {
      TReadNode& node = queue_.TakeFront();
      order.push_back(node.path);
      node.state = TReadNode::State::Running;
      Expand(node);
      node.state = TReadNode::State::Ready;
      // The scan takes the next sibling itself.
      TReadNode* parent = node.parent;
      if (node.index + 1 < parent->children.size()) {
        TReadNode& next = *parent->children[node.index + 1];
        if (scanTakes.count(next.path) != 0 && next.state == TReadNode::State::Pending) queue_.Unpend(next);
      }
    }
    return order;
  }
  ~QueueRun() { queue_.Clear(); }

 private:
  void Expand(TReadNode& node) {
    const uint32_t count = children_(node.path);
    for (uint32_t i = 0; i < count; ++i) {
      node.children.push_back(NewReadNode());
      node.PlaceChild(*node.children.back(), i);
    }
    queue_.Queue(node, 0);
  }
  std::function<uint32_t(const Path&)> children_;
  std::vector<TReadNodePtr> roots_;
  TPendingQueue queue_;
};

// Every path below `path` in depth-first order, as `children` shapes it,
// leaving out what lies at and below `skip`.
void DepthFirst(const Path& path, const std::function<uint32_t(const Path&)>& children, const std::set<Path>& skip,
                std::vector<Path>& out) {
  const uint32_t count = children(path);
  for (uint32_t i = 0; i < count; ++i) {
    Path child = path;
    child.push_back(i);
    if (skip.count(child) != 0) continue;
    out.push_back(child);
    DepthFirst(child, children, skip, out);
  }
}

// The queue gives the pending nodes in the scan's order: the latest root's
// first, then depth first, also past 65,535 siblings and deeper than the
// key's levels; a node the scan takes itself leaves the queue with its
// place.
TEST(PendingQueueTest, GivesPendingNodesInTheScansOrder) {
  struct Case {
    const char* what;
    std::function<uint32_t(const Path&)> children;
    std::set<Path> scanTakes;
  };
  const std::vector<Case> cases = {
      {"two levels", [](const Path& p) { return p.size() < 2 ? 3u : 0u; }, {}},
      {"uneven",
       [](const Path& p) {
         return p.empty() ? 3u : p.size() < 4 ? static_cast<uint32_t>((p.size() * 5 + p.back()) % 4) : 0u;
       },
       {}},
      {"deeper than the key's levels", [](const Path& p) { return p.size() < 11 ? 2u : 0u; }, {}},
      {"65,540 siblings, some with children",
       [](const Path& p) { return p.empty() ? 65540u : p.size() == 1 && (p[0] == 0 || p[0] >= 65534) ? 2u : 0u; },
       {}},
      {"some taken by the scan", [](const Path& p) { return p.size() < 3 ? 4u : 0u; }, {{1}, {2, 3}, {3, 0, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QueueRun run(c.children);
    run.Submit(1);
    std::vector<Path> expected;
    DepthFirst({}, c.children, c.scanTakes, expected);
    EXPECT_EQ(run.Run(c.scanTakes), expected);
  }
}

// A later root (the scan went deeper and handed over a directory there)
// comes before what is still pending of the earlier one.
TEST(PendingQueueTest, LaterRootComesFirst) {
  const auto two = [](const Path& p) { return p.size() < 2 ? 2u : 0u; };
  QueueRun run(two);
  run.Submit(1);
  run.Submit(2);
  std::vector<Path> one;
  DepthFirst({}, two, {}, one);
  std::vector<Path> expected = one;
  expected.insert(expected.end(), one.begin(), one.end());
  EXPECT_EQ(run.Run(), expected);
}

// Many threads at the lock at once, by lock and try_lock: each section is
// alone, and none is lost.
TEST(ReadAheadLockTest, SectionsAreExclusiveUnderContention) {
  TLock lock;
  uint64_t count = 0;          // written under the lock only
  std::atomic<int> inside{0};  // threads in a section at once
  std::atomic<bool> overlap{false};
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if ((i + t) % 3 == 0) {
          while (!lock.try_lock()) CpuRelax();
        } else {
          lock.lock();
        }
        if (inside.fetch_add(1) != 0) overlap = true;
        ++count;
        // Now and then a long section, so that waiters sleep.
        if (i % 2000 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        inside.fetch_sub(1);
        lock.unlock();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(count, static_cast<uint64_t>(kThreads) * kRounds);
}

// A thread asleep on the lock is woken as it is let go (a lost wake-up
// would leave it asleep and the test would not end), and gets it only
// after it was let go.
TEST(ReadAheadLockTest, SleeperIsWokenWhenTheLockIsLetGo) {
  TLock lock;
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> trying{false};
    std::atomic<bool> released{false};
    bool sawReleased = false;
    lock.lock();
    std::thread waiter([&] {
      trying = true;
      lock.lock();  // watches 10 µs, then sleeps
      sawReleased = released.load();
      lock.unlock();
    });
    while (!trying) std::this_thread::yield();
    // Far longer than a thread watches before it sleeps.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    released = true;
    lock.unlock();
    waiter.join();
    EXPECT_TRUE(sawReleased) << "round " << round;
  }
}

// SleepWhile returns once the word changes, WakeAll waking every sleeper.
TEST(ReadAheadLockTest, WakeAllWakesEverySleeper) {
  std::atomic<uint32_t> word{0};
  std::atomic<bool> done{false};
  std::atomic<int> woken{0};
  std::vector<std::thread> sleepers;
  for (int t = 0; t < 6; ++t) {
    sleepers.emplace_back([&] {
      for (;;) {
        const uint32_t seen = word.load();
        if (done) break;
        SleepWhile(word, seen);
      }
      ++woken;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  done = true;
  WakeAll(word);
  for (std::thread& t : sleepers) t.join();
  EXPECT_EQ(woken, 6);
}

}  // namespace
}  // namespace foldwise
