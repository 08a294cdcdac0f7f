#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "system/containers/CircularQueue.h"

namespace {

// Sets the indices directly, to reach states that take long to produce.
template <class T>
struct Indexed : CircularQueue<T> {
  using CircularQueue<T>::CircularQueue;
  void setIndices(int h, int t) {
    this->head.set(h);
    this->tail.set(t);
  }
};

TEST(CircularQueue, HoldsOneItemLessThanItsSlots) {
  ThreadSafeCircularQueue<int*> q(1024);
  int x = 0;
  for (int i = 0; i < 1023; ++i) ASSERT_TRUE(q.produce(&x)) << i;
  EXPECT_TRUE(q.isFull());
  EXPECT_EQ(q.getCount(), 1023);
  EXPECT_FALSE(q.produce(&x));
  int* item = nullptr;
  ASSERT_TRUE(q.consume(item));
  EXPECT_TRUE(q.produce(&x));
}

TEST(CircularQueue, CountAcrossTheWrap) {
  Indexed<int> q(1024);
  q.setIndices(1000, 5);
  EXPECT_EQ(q.getCount(), 29);
  q.setIndices(5, 1000);
  EXPECT_EQ(q.getCount(), 995);
}

TEST(CircularQueue, OrderKeptAcrossTheWrap) {
  Indexed<int> q(8);
  q.setIndices(6, 6);
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(q.pushItem(i));
  EXPECT_FALSE(q.pushItem(99));
  int item = -1;
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(q.popItem(item));
    EXPECT_EQ(item, i);
  }
  EXPECT_FALSE(q.popItem(item));
}

TEST(CircularQueue, ZeroCapacityIsFullAndEmpty) {
  ThreadSafeCircularQueue<int> q(0);
  int item = 3;
  EXPECT_TRUE(q.isFull());
  EXPECT_TRUE(q.isEmpty());
  EXPECT_FALSE(q.produce(1));
  EXPECT_FALSE(q.pushItem(1, 0));
  EXPECT_FALSE(q.popItem(item, 0));
  EXPECT_EQ(item, 3);
}

TEST(CircularQueue, PopWaits) {
  using Clock = std::chrono::steady_clock;
  ThreadSafeCircularQueue<int> q(16);
  int item = 5;
  struct Case {
    long long waitNs;
    double minMs, maxMs;
  };
  // Try once; poll for 1 ms. The upper bound only catches a wait that never ends.
  for (Case c : {Case{0, 0.0, 30000.0}, Case{1000000, 1.0, 30000.0}}) {
    auto t0 = Clock::now();
    EXPECT_FALSE(q.popItem(item, c.waitNs));
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    EXPECT_GE(ms, c.minMs) << c.waitNs;
    EXPECT_LT(ms, c.maxMs) << c.waitNs;
    EXPECT_EQ(item, 5);
  }
  // Waits without limit (-1, and any other negative value) return once an item comes.
  for (long long wait : {-1LL, -2LL}) {
    std::thread late([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      q.pushItem(77, -1);
    });
    EXPECT_TRUE(q.popItem(item, wait));
    EXPECT_EQ(item, 77);
    late.join();
  }
}

TEST(FixedCircularQueue, IndicesFromAnotherProcessAreChecked) {
  FixedCircularQueue<char, 16> q;
  q.reset();
  ASSERT_NE(q.getNextWriteItem(), nullptr);
  *q.getNextWriteItem() = 'x';
  ASSERT_TRUE(q.postWriteItem());
  struct Case {
    int head, tail;
  };
  for (Case c : {Case{16, 1}, Case{0, -1}, Case{-5, 3}, Case{1 << 30, 0}}) {
    q.head.store(c.head);
    q.tail.store(c.tail);
    EXPECT_FALSE(q.canRead());
    EXPECT_EQ(q.getNextReadItem(), nullptr);
    EXPECT_EQ(q.getNextWriteItem(), nullptr);
    EXPECT_FALSE(q.postWriteItem());
    EXPECT_FALSE(q.releaseReadItem());
    EXPECT_EQ(q.head.load(), c.head);
    EXPECT_EQ(q.tail.load(), c.tail);
  }
}

}  // namespace
