// Single-threaded behaviour of the lock-free queues; the concurrent cases are in
// QueuesTsanTest.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "system/threads/LockFreeQueue.h"
#include "system/threads/LockFreeQueueRT.h"

namespace {

struct Sample12 {
  double value;
  int time;
};
struct Sample16 {
  long long value;
  long long time;
};
static_assert(sizeof(LockFreeQueue<void*>::Node) == 128);
static_assert(sizeof(LockFreeQueue<Sample12>::Node) == 128);
static_assert(sizeof(LockFreeQueue<Sample16>::Node) == 128);

// Exposes the ends, to show where the dummy node is.
template <class T>
struct Inspect : LockFreeQueue<T> {
  using Node = typename LockFreeQueue<T>::Node;
  Node* headNode() const { return this->head.load(); }
  Node* tailNode() const { return this->tail.load(); }
  Node* dummy() const { return this->dummyNode; }
};

TEST(LockFreeQueue, NewQueueIsEmptyAndNeverFull) {
  LockFreeQueue<int> q;
  int item = 42;
  EXPECT_TRUE(q.isEmpty());
  EXPECT_FALSE(q.isFull());
  EXPECT_FALSE(q.popItem(item));
  EXPECT_EQ(item, 42);
}

TEST(LockFreeQueue, OneItemStepsOverTheDummyAndPutsItBack) {
  Inspect<int> q;
  ASSERT_TRUE(q.pushItem(7));
  EXPECT_FALSE(q.isEmpty());
  EXPECT_EQ(q.headNode(), q.dummy());
  EXPECT_NE(q.tailNode(), q.dummy());
  int item = 0;
  ASSERT_TRUE(q.popItem(item));
  EXPECT_EQ(item, 7);
  EXPECT_EQ(q.headNode(), q.dummy());
  EXPECT_EQ(q.tailNode(), q.dummy());
  EXPECT_TRUE(q.isEmpty());
  EXPECT_FALSE(q.popItem(item));
}

TEST(LockFreeQueue, FifoAcrossDummyReinsertion) {
  // Pops that drain the queue put the dummy behind the last item; pushes then land behind
  // the dummy, which must be stepped over and never returned.
  LockFreeQueue<int> q;
  int next = 0, expected = 0, item = 0;
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i <= round; ++i) q.pushItem(next++);
    for (int i = 0; i <= round; ++i) {
      ASSERT_TRUE(q.popItem(item));
      EXPECT_EQ(item, expected++);
    }
    EXPECT_FALSE(q.popItem(item));
  }
  q.pushItem(100);
  q.pushItem(101);
  ASSERT_TRUE(q.popItem(item));
  q.pushItem(102);  // behind the item that is now last
  for (int want : {101, 102}) {
    ASSERT_TRUE(q.popItem(item));
    EXPECT_EQ(item, want);
  }
}

TEST(LockFreeQueue, NodesMoveBetweenQueuesKeepingTheirValue) {
  using Q = LockFreeQueue<int*>;
  Q commands, executed;
  int a = 1, b = 2;
  commands.pushItem(&a);
  commands.pushItem(&b);
  Q::Node* node = nullptr;
  ASSERT_TRUE(commands.dequeue(node));
  Q::Node* moved = node;
  executed.enqueue(node);
  ASSERT_TRUE(commands.dequeue(node));
  executed.enqueue(node);
  EXPECT_TRUE(commands.isEmpty());
  // The node arrived with links from its old queue; they must not leak into the new one.
  ASSERT_TRUE(executed.dequeue(node));
  EXPECT_EQ(node, moved);
  EXPECT_EQ(node->value, &a);
  delete node;
  int* item = nullptr;
  ASSERT_TRUE(executed.popItem(item));
  EXPECT_EQ(item, &b);
  EXPECT_FALSE(executed.popItem(item));
}

// An item that counts its live copies: a node's item is destroyed with its node, so the count
// tells whether every node (the dummy and the queued ones) was freed.
struct LiveItem {
  static inline int alive = 0;
  int* target = nullptr;
  LiveItem() { ++alive; }
  explicit LiveItem(int* t) : target(t) { ++alive; }
  LiveItem(const LiveItem& o) : target(o.target) { ++alive; }
  LiveItem& operator=(const LiveItem&) = default;
  ~LiveItem() { --alive; }
};

TEST(LockFreeQueue, DestructorFreesNodesButNotPointedObjects) {
  int* target = new int(5);
  {
    LockFreeQueue<LiveItem> q;
    q.pushItem(LiveItem(target));
    q.pushItem(LiveItem(target));
    q.pushItem(LiveItem(target));
    LiveItem out;
    ASSERT_TRUE(q.popItem(out));
    EXPECT_EQ(out.target, target);
    EXPECT_EQ(LiveItem::alive, 4);  // the dummy's item, two queued ones and out
  }
  EXPECT_EQ(LiveItem::alive, 0);  // every node went with the queue
  EXPECT_EQ(*target, 5);          // the pointed object did not
  delete target;
}

// popItem keeps the nodes of items without a destructor for later pushes; items with one take
// the allocating path. The same script of pushes and pops must give the same items on both.
struct Boxed {
  std::uint64_t v = 0;
  Boxed() = default;
  explicit Boxed(std::uint64_t x) : v(x) {}
  Boxed(const Boxed&) = default;
  Boxed& operator=(const Boxed&) = default;
  ~Boxed() {}  // a destructor of its own: never a kept node
};

TEST(LockFreeQueue, KeptNodesGiveTheSameItemsAsAllocatedOnes) {
  struct Case {
    const char* name;
    int pushes, pops, rounds;
  };
  // Around one hand-over of kept nodes (32), and far more items than are ever kept at once.
  const Case cases[] = {{"nothing", 0, 0, 3},        {"one", 1, 1, 40},        {"one behind", 2, 1, 40},
                        {"just under a batch", 31, 31, 5}, {"a batch", 32, 32, 5}, {"just over a batch", 33, 33, 5},
                        {"two behind", 33, 31, 40},  {"drain in halves", 1000, 500, 6}, {"large", 100000, 100000, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LockFreeQueue<std::uint64_t> kept;
    LockFreeQueue<Boxed> allocated;
    std::uint64_t next = 0;
    std::vector<std::uint64_t> fromKept, fromAllocated;
    for (int r = 0; r < c.rounds; ++r) {
      for (int i = 0; i < c.pushes; ++i, ++next) {
        kept.pushItem(next);
        allocated.pushItem(Boxed(next));
      }
      for (int i = 0; i < c.pops; ++i) {
        std::uint64_t a = ~0ULL;
        Boxed b;
        if (kept.popItem(a)) fromKept.push_back(a);
        if (allocated.popItem(b)) fromAllocated.push_back(b.v);
      }
    }
    std::uint64_t a = 0;
    Boxed b;
    while (kept.popItem(a)) fromKept.push_back(a);
    while (allocated.popItem(b)) fromAllocated.push_back(b.v);
    ASSERT_EQ(fromKept.size(), size_t(next));
    EXPECT_EQ(fromKept, fromAllocated);
    for (size_t i = 0; i < fromKept.size(); ++i) ASSERT_EQ(fromKept[i], i);
    EXPECT_TRUE(kept.isEmpty());
  }
}

TEST(LockFreeQueueRT, NewQueueRefusesEverything) {
  LockFreeQueueRT<int> q;
  int item = 9;
  EXPECT_TRUE(q.isFull());
  EXPECT_FALSE(q.pushItem(1));
  EXPECT_FALSE(q.popItem(item));
  EXPECT_EQ(item, 9);
  EXPECT_EQ(q.getCapacity(), 0);
}

TEST(LockFreeQueueRT, EmptyPoolReusesTheOldestNodeAndCountsTheDrop) {
  LockFreeQueueRT<char> q;
  q.setCapacity(2);
  EXPECT_FALSE(q.isFull());
  EXPECT_TRUE(q.pushItem('A'));
  EXPECT_TRUE(q.pushItem('B'));
  EXPECT_TRUE(q.isFull());
  EXPECT_EQ(q.getDroppedCount(), 0u);
  EXPECT_TRUE(q.pushItem('C'));
  EXPECT_EQ(q.getDroppedCount(), 1u);
  char item = 0;
  for (char want : {'B', 'C'}) {
    ASSERT_TRUE(q.popItem(item));
    EXPECT_EQ(item, want);
  }
  EXPECT_FALSE(q.popItem(item));
  EXPECT_FALSE(q.isFull());
  // Both nodes are back in the pool: two more pushes drop nothing.
  EXPECT_TRUE(q.pushItem('D'));
  EXPECT_TRUE(q.pushItem('E'));
  EXPECT_EQ(q.getDroppedCount(), 1u);
}

TEST(LockFreeQueueRT, CapacityNeverShrinks) {
  LockFreeQueueRT<int> q;
  q.setCapacity(5000);
  q.setCapacity(100);
  EXPECT_EQ(q.getCapacity(), 5000);
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(q.pushItem(i));
  EXPECT_TRUE(q.isFull());
  EXPECT_EQ(q.getDroppedCount(), 0u);
  int item = -1;
  ASSERT_TRUE(q.popItem(item));
  EXPECT_EQ(item, 0);
  EXPECT_FALSE(q.isFull());
}

TEST(LockFreeQueueRT, DestroyedWithItemsQueuedAndNodesPooled) {
  // Every node freed exactly once: the sanitizer reports leaks and double frees.
  LockFreeQueueRT<Sample16> q;
  q.setCapacity(8);
  for (int i = 0; i < 5; ++i) q.pushItem(Sample16{i, i});
  Sample16 s{};
  q.popItem(s);
}

}  // namespace
