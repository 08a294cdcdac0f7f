// Single-threaded behaviour of the lock-free queues; the concurrent cases are in
// QueuesTsanTest.cpp.
#include <gtest/gtest.h>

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
