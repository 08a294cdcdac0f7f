#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "system/containers/List.h"

namespace {

// Counts constructions and destructions and remembers which slots hold a live item, so a
// double destruction, a destruction of a raw slot or a leak shows up.
struct Counted {
  static int constructed, destroyed;
  static std::set<const Counted*> live;
  static std::vector<int> destroyOrder;
  static bool recordOrder;
  int value;
  Counted() : value(-1) { born(); }
  Counted(int v) : value(v) { born(); }
  Counted(const Counted& o) : value(o.value) {
    EXPECT_TRUE(live.count(&o)) << "copy from a raw slot";
    born();
  }
  Counted& operator=(const Counted& o) {
    value = o.value;
    return *this;
  }
  ~Counted() {
    EXPECT_EQ(live.erase(this), 1u) << "destroying a slot that holds no item";
    ++destroyed;
    if (recordOrder) destroyOrder.push_back(value);
  }
  bool operator==(const Counted& o) const { return value == o.value; }
  void born() {
    EXPECT_TRUE(live.insert(this).second) << "constructing over a live item";
    ++constructed;
  }
  static void reset() {
    constructed = destroyed = 0;
    live.clear();
    destroyOrder.clear();
    recordOrder = false;
  }
};
int Counted::constructed, Counted::destroyed;
std::set<const Counted*> Counted::live;
std::vector<int> Counted::destroyOrder;
bool Counted::recordOrder;

std::vector<int> values(const List<Counted>& l) {
  std::vector<int> v;
  for (const Counted& c : l) v.push_back(c.value);
  return v;
}

List<Counted> makeList(int n) {
  List<Counted> l;
  for (int i = 0; i < n; ++i) l.pushBackItem(Counted(i));
  return l;
}

struct ListOp {
  const char* name;
  std::function<void(List<Counted>&)> run;
  std::vector<int> expect;
};

}  // namespace

TEST(List, EveryOperationBalancesConstructionsAndDestructions) {
  const std::vector<ListOp> ops = {
      {"push back", [](auto& l) { l.pushBackItem(Counted(9)); }, {0, 1, 2, 3, 4, 9}},
      {"insert front", [](auto& l) { l.insertItemAt(0, Counted(9)); }, {9, 0, 1, 2, 3, 4}},
      {"insert middle", [](auto& l) { l.insertItemAt(2, Counted(9)); }, {0, 1, 9, 2, 3, 4}},
      {"insert at -1 appends", [](auto& l) { l.insertItemAt(-1, Counted(9)); }, {0, 1, 2, 3, 4, 9}},
      {"insert own item", [](auto& l) { l.insertItemAt(0, l[4]); }, {4, 0, 1, 2, 3, 4}},
      {"push own item while growing",
       [](auto& l) {
         while (l.getCount() < l.getTotal()) l.pushBackItem(Counted(7));
         l.pushBackItem(l[0]);
       },
       {}},
      {"insert 3 default", [](auto& l) { l.insertItems(l.get(1), 3); }, {0, -1, -1, -1, 1, 2, 3, 4}},
      {"remove first", [](auto& l) { l.removeItemAt(0); }, {1, 2, 3, 4}},
      {"remove middle", [](auto& l) { l.lessItems(l.get(1), 2); }, {0, 3, 4}},
      {"remove last", [](auto& l) { l.popBackItem(); }, {0, 1, 2, 3}},
      {"remove all", [](auto& l) { l.lessItems(l.get(0), l.getCount()); }, {}},
      {"remove value", [](auto& l) { l.removeValue(Counted(3)); }, {0, 1, 2, 4}},
      {"grow by setCount", [](auto& l) { l.setCount(7); }, {0, 1, 2, 3, 4, -1, -1}},
      {"shrink by setCount", [](auto& l) { l.setCount(2); }, {0, 1}},
      {"setCount(0)", [](auto& l) { l.setCount(0); }, {}},
      {"set from other", [](auto& l) { l.set(makeList(3)); }, {0, 1, 2}},
      {"assign self", [](auto& l) { l = l; }, {0, 1, 2, 3, 4}},
      {"swap",
       [](auto& l) {
         List<Counted> o = makeList(2);
         l.swap(o);
       },
       {0, 1}},
      {"copy", [](auto& l) { List<Counted> c(l); l.pushBackItems(c); }, {0, 1, 2, 3, 4, 0, 1, 2, 3, 4}},
      {"append self", [](auto& l) { l.pushBackItems(l); }, {0, 1, 2, 3, 4, 0, 1, 2, 3, 4}},
      {"setEmpty then push", [](auto& l) { l.setEmpty(); l.pushBackItem(Counted(5)); }, {5}},
      {"clear then push", [](auto& l) { l.clear(); l.pushBackItem(Counted(5)); }, {5}},
  };
  for (const ListOp& op : ops) {
    Counted::reset();
    {
      List<Counted> l = makeList(5);
      op.run(l);
      if (!op.expect.empty() || std::string(op.name) != "push own item while growing")
        EXPECT_EQ(values(l), op.expect) << op.name;
      else
        EXPECT_EQ(l.getBackItem().value, 0) << op.name;
    }
    EXPECT_EQ(Counted::constructed, Counted::destroyed) << op.name;
    EXPECT_TRUE(Counted::live.empty()) << op.name;
  }
}

TEST(List, ManyInsertsAndRemovalsStayBalanced) {
  Counted::reset();
  {
    List<Counted> l;
    for (int i = 0; i < 600; ++i) {
      switch (i % 3) {
        case 0: l.pushBackItem(Counted(i)); break;
        case 1: l.insertItemAt(0, Counted(i)); break;
        default: l.insertItemAt(l.getCount() / 2, Counted(i)); break;
      }
    }
    for (int i = 0; i < 200; ++i) l.removeItemAt((i * 7) % l.getCount());
    EXPECT_EQ(l.getCount(), 400);
  }
  EXPECT_EQ(Counted::constructed, Counted::destroyed);
  EXPECT_TRUE(Counted::live.empty());
}

TEST(List, ClassItemsAreDestroyedInAscendingOrder) {
  Counted::reset();
  {
    List<Counted> l = makeList(4);
    Counted::recordOrder = true;
    l.setCount(1);
    EXPECT_EQ(Counted::destroyOrder, (std::vector<int>{1, 2, 3}));
    Counted::destroyOrder.clear();
    l.pushBackItem(Counted(8));
    Counted::destroyOrder.clear();
    l.clear();
    EXPECT_EQ(Counted::destroyOrder, (std::vector<int>{0, 8}));
  }
}

TEST(List, NativeItemsAreNeitherInitialisedNorDestroyed) {
  List<int> l;
  for (int i = 0; i < 4; ++i) l.pushBackItem(100 + i);
  l.setCount(1);
  l.setCount(4);  // the old values are still in the slots: nothing was written
  EXPECT_EQ(l[3], 103);
  int target = 5;
  List<int*> p;
  p.pushBackItem(&target);
  p.clear();  // a list of pointers does not touch what they point to
  EXPECT_EQ(target, 5);
}

namespace {
struct TraceScope {
  ListCode::Trace t;
  TraceScope() { ListCode::trace = &t; }
  ~TraceScope() { ListCode::trace = nullptr; }
};
}  // namespace

TEST(List, OnlyTheSlowPathsReachTheEngine) {
  struct Case {
    const char* name;
    std::function<void(List<int>&)> run;
    unsigned moreItems, resizeBuffer, deleteBuffer, nativeMove;
  };
  const std::vector<Case> cases = {
      {"append within capacity", [](auto& l) { l.pushBackItem(1); }, 0, 0, 0, 0},
      {"append past capacity", [](auto& l) { while (l.getCount() < l.getTotal()) l.pushBackItem(0); l.pushBackItem(1); }, 1, 0, 0, 0},
      {"insert at front with spare room", [](auto& l) { l.insertItemAt(0, 7); }, 1, 0, 0, 0},
      {"insert at -1 with spare room", [](auto& l) { l.insertItemAt(-1, 7); }, 0, 0, 0, 0},
      {"setEmpty then push", [](auto& l) { l.setEmpty(); l.pushBackItem(3); }, 0, 0, 0, 0},
      {"remove", [](auto& l) { l.removeItemAt(0); }, 0, 0, 0, 1},
      {"pop back moves an empty range", [](auto& l) { l.popBackItem(); }, 0, 0, 0, 1},
      {"shrink", [](auto& l) { l.setCount(1); }, 0, 0, 0, 0},
      {"setCount(count)", [](auto& l) { l.setCount(l.getCount()); }, 0, 0, 0, 0},
      {"clear", [](auto& l) { l.clear(); }, 0, 0, 1, 0},
      {"clear of an empty list", [](auto& l) { l.clear(); l.clear(); }, 0, 0, 2, 0},
      {"capacity below total", [](auto& l) { l.setCapacity(1); }, 0, 0, 0, 0},
      {"capacity above total", [](auto& l) { l.setCapacity(l.getTotal() + 10); }, 0, 1, 0, 0},
      {"swap", [](auto& l) { List<int> o; l.swap(o); l.swap(o); }, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    List<int> l;
    for (int i = 0; i < 3; ++i) l.pushBackItem(i);
    l.setCapacity(8);
    TraceScope trace;
    c.run(l);
    EXPECT_EQ(trace.t.moreItems, c.moreItems) << c.name;
    EXPECT_EQ(trace.t.resizeBuffer, c.resizeBuffer) << c.name;
    EXPECT_EQ(trace.t.deleteBuffer, c.deleteBuffer) << c.name;
    EXPECT_EQ(trace.t.nativeMove, c.nativeMove) << c.name;
  }
}

TEST(List, ConstructionCallsTheEngineOnce) {
  TraceScope trace;
  List<double> l;
  EXPECT_EQ(trace.t.moreItemsInit, 1u);
  EXPECT_EQ(l.bits, 0u);
  EXPECT_EQ(l.data, nullptr);
}

TEST(List, SharedListSurvivesClearAndDestruction) {
  Counted::reset();
  List<Counted> owner = makeList(3);
  {
    auto* shared = new List<Counted>();
    shared->swap(owner);  // the shared list now points at the items
    shared->share = -1;
    Counted* data = shared->data;
    shared->clear();
    EXPECT_EQ(shared->getCount(), 3);
    EXPECT_EQ(shared->data, data);
    // A copy of a shared list owns its own items.
    List<Counted> copy(*shared);
    EXPECT_EQ(copy.share, 0);
    EXPECT_NE(copy.data, data);
    shared->share = 0;
    shared->swap(owner);
    shared->share = -1;
    delete shared;  // leaves nothing to free: it holds no buffer
  }
  EXPECT_EQ(values(owner), (std::vector<int>{0, 1, 2}));
}

TEST(List, CountUpdatesKeepTheFlagBits) {
  List<int> l;
  l.stack = -1;
  l.dirty = -1;
  l.grows = -1;
  auto flagsKept = [&](const char* step) {
    EXPECT_EQ(l.stack, -1) << step;
    EXPECT_EQ(l.dirty, -1) << step;
    EXPECT_EQ(l.grows, -1) << step;
    EXPECT_EQ(l.share, 0) << step;
  };
  for (int i = 0; i < 100; ++i) l.pushBackItem(i);
  flagsKept("push");
  l.insertItemAt(10, 5);
  flagsKept("insert");
  l.lessItems(l.get(3), 20);
  flagsKept("remove");
  l.setCount(500);
  flagsKept("grow");
  l.setCount(3);
  flagsKept("shrink");
  l.setEmpty();
  flagsKept("setEmpty");
  l.clear();
  flagsKept("clear");
  EXPECT_EQ(l.getCount(), 0);

  List<int> other;
  l.pushBackItem(1);
  other.swap(l);  // swap carries the flags with the buffer
  EXPECT_EQ(other.stack, -1);
  EXPECT_EQ(l.stack, 0);
  other.stack = other.dirty = other.grows = 0;
}

TEST(List, CountIsThirtyBits) {
  List<char> l;
  l.setCountKeepingFlags(0x7FFFFFFFu);  // masked to 30 bits
  EXPECT_EQ(l.count, 0x3FFFFFFFu);
  EXPECT_EQ(l.share, 0);
  l.setCountKeepingFlags(0);
}

TEST(MoveStrategy, GenericMovesOpenAndCloseGaps) {
  Counted::reset();
  alignas(Counted) unsigned char raw[8 * sizeof(Counted)];
  Counted* s = reinterpret_cast<Counted*>(raw);
  for (int i = 0; i < 5; ++i) new (s + i) Counted(i);
  List<Counted> dummy;
  Buffer<Counted>::CodeGeneric code(&dummy);
  // Empty ranges do nothing and return the third argument.
  EXPECT_EQ(code.move(s, s, s + 3), s + 3);
  EXPECT_EQ(code.moveBackward(s, s, s + 3), s + 3);
  // Open a gap of two at index 1: items move up, the last one first.
  Counted::recordOrder = true;
  EXPECT_EQ(code.moveBackward(s + 1, s + 5, s + 7), s + 3);
  EXPECT_EQ(Counted::destroyOrder, (std::vector<int>{4, 3, 2, 1}));
  EXPECT_FALSE(Counted::live.count(s + 1));
  EXPECT_FALSE(Counted::live.count(s + 2));
  // Close it again: items move down, the first one first.
  Counted::destroyOrder.clear();
  EXPECT_EQ(code.move(s + 3, s + 7, s + 1), s + 5);
  EXPECT_EQ(Counted::destroyOrder, (std::vector<int>{1, 2, 3, 4}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s[i].value, i);
  EXPECT_FALSE(Counted::live.count(s + 5));
  destructRange(s, s + 5);
  EXPECT_TRUE(Counted::live.empty());
}

TEST(MoveStrategy, KindsPickTheirStrategy) {
  enum class E { A, B };
  static_assert(std::is_same_v<Buffer<int>::CodeType, Buffer<int>::CodeNative>);
  static_assert(std::is_same_v<Buffer<double*>::CodeType, Buffer<double*>::CodeNative>);
  static_assert(std::is_same_v<Buffer<const char*>::CodeType, Buffer<const char*>::CodeNative>);
  static_assert(std::is_same_v<Buffer<E>::CodeType, Buffer<E>::CodeGeneric>);
  static_assert(std::is_same_v<Buffer<Counted>::CodeType, Buffer<Counted>::CodeGeneric>);
  static_assert(std::is_same_v<TypeTraits<int>::ParameterType, int>);
  static_assert(std::is_same_v<TypeTraits<Counted>::ParameterType, const Counted&>);
  // An enumeration moves item by item and arrives unchanged.
  List<E> l;
  for (int i = 0; i < 40; ++i) l.insertItemAt(0, i % 2 ? E::A : E::B);
  EXPECT_EQ(l[0], E::A);
  EXPECT_EQ(l[39], E::B);
}

namespace {
struct Deleted {
  static int count;
  ~Deleted() { ++count; }
};
int Deleted::count;
}  // namespace

TEST(SafeDelete, DeletesOnceAndLeavesNull) {
  Deleted::count = 0;
  Deleted* p = nullptr;
  safeDelete(p);
  EXPECT_EQ(Deleted::count, 0);
  p = new Deleted();
  safeDelete(p);
  EXPECT_EQ(p, nullptr);
  safeDelete(p);
  EXPECT_EQ(Deleted::count, 1);
  const Deleted* c = new Deleted();
  safeDelete(c);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(Deleted::count, 2);
}
