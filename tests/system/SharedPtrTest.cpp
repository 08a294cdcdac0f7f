#include <gtest/gtest.h>

#include "system/containers/SharedPtr.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace shared_ptr_test {

namespace {

struct Counted : Vexa::RefCounted {
  static int destroyed;
  int value;
  explicit Counted(int v = 0) : value(v) {}
  ~Counted() override { ++destroyed; }
};
int Counted::destroyed = 0;

TEST(SharedPtr, LastReleaseDeletesAndWeakLockThenEmpties) {
  Counted::destroyed = 0;
  Counted* raw = new Counted(5);
  EXPECT_FALSE(raw->hasRefCountedData());  // never shared: no block
  Vexa::SharedPtr<Counted> a(raw);
  ASSERT_TRUE(raw->hasRefCountedData());
  Vexa::WeakPtr<Counted> weak(a);
  Vexa::RefCountedData* block = raw->getRefCountedData().get();
  EXPECT_EQ(block->getSharedCount(), 2);  // the object and the weak pointer

  {
    Vexa::SharedPtr<Counted> locked = weak.lock();
    EXPECT_EQ(locked.get(), raw);
    Vexa::SharedPtr<Counted> b = a;
    b = a;  // the object already held stays alive
    EXPECT_EQ(b->value, 5);
  }
  EXPECT_EQ(Counted::destroyed, 0);
  a.clear();
  EXPECT_EQ(Counted::destroyed, 1);
  EXPECT_TRUE(weak);  // still holds the block
  EXPECT_FALSE(weak.lock());
  EXPECT_FALSE(weak);  // and let go of it (ASan reports a leak otherwise)
}

TEST(SharedPtr, AssignmentTakesTheNewReferenceBeforeReleasingTheOld) {
  Counted::destroyed = 0;
  Vexa::SharedPtr<Counted> p(new Counted(1));
  p = p.get();
  EXPECT_EQ(Counted::destroyed, 0);
  p = new Counted(2);
  EXPECT_EQ(Counted::destroyed, 1);
  EXPECT_EQ(p->value, 2);
}

// Tries to share itself while dying: the count reached zero for good.
struct Reviver : Vexa::RefCounted {
  bool* revived;
  explicit Reviver(bool* r) : revived(r) {}
  ~Reviver() override {
    Vexa::SharedPtr<Reviver> again(this);
    *revived = bool(again);
  }
};

TEST(SharedPtr, AnObjectWhoseCountReachedZeroCannotBeSharedAgain) {
  bool revived = true;
  Vexa::SharedPtr<Reviver> p(new Reviver(&revived));
  p.clear();
  EXPECT_FALSE(revived);
}

TEST(SharedPtr, ACopiedObjectHasItsOwnCounts) {
  Counted::destroyed = 0;
  Vexa::SharedPtr<Counted> a(new Counted(3));
  Counted* copy = new Counted(*a);
  EXPECT_FALSE(copy->hasRefCountedData());
  Vexa::SharedPtr<Counted> b(copy);
  a.clear();
  EXPECT_EQ(Counted::destroyed, 1);
  EXPECT_EQ(b->value, 3);
}

}  // namespace

}  // namespace shared_ptr_test
