#include <gtest/gtest.h>

#include <random>
#include <unordered_map>
#include <vector>

#include "system/containers/HashMap.h"
#include "system/containers/HistorySet.h"
#include "system/text/String.h"

namespace {

Natural itemHash(int v) { return hashKey(v); }
template <class K, class V>
Natural itemHash(const Pair<K, V>& p) {
  return hashKey(p.index);
}

int keyOf(int v) { return v; }
template <class K, class V>
const K& keyOf(const Pair<K, V>& p) {
  return p.index;
}

// Every item index is filed exactly once, in the bucket of its hash, and a lookup of its
// key finds it.
template <class Set>
void expectConsistent(const Set& set) {
  std::vector<int> seen(set.getCount(), 0);
  for (Integer b = 0; b < set.getBucketCount(); ++b)
    for (I32 i : set.getBucket(b)) {
      ASSERT_GE(i, 0);
      ASSERT_LT(i, set.getCount()) << "stale bucket entry";
      ++seen[i];
      EXPECT_EQ(Integer(itemHash(*set.getIterator(i)) % Natural(set.getBucketCount())), b);
    }
  for (int i = 0; i < set.getCount(); ++i) {
    EXPECT_EQ(seen[i], 1) << "item " << i;
    EXPECT_EQ(set.indexOf(keyOf(*set.getIterator(i))), i) << "item " << i;
  }
}

TEST(HashSet, BucketCountsFollowTheGrowthAndShrinkRules) {
  // Bucket count after each of 30 insertions, then after each of 30 removals of the
  // first remaining item.
  struct Run {
    int steps;
    int buckets;
  };
  const Run growth[] = {{6, 16}, {8, 28}, {11, 44}, {5, 66}};
  const Run shrink[] = {{6, 66}, {11, 44}, {8, 27}, {5, 15}};

  HashSet<int> set;
  EXPECT_EQ(set.getBucketCount(), 0);
  EXPECT_FALSE(set.hasItem(3));
  set.removeItem(3);  // nothing to remove, no bucket to divide by
  EXPECT_EQ(set.getCount(), 0);

  int key = 0;
  for (const Run& r : growth)
    for (int s = 0; s < r.steps; ++s) {
      set.insertItem(key++ * 7);
      ASSERT_EQ(set.getBucketCount(), r.buckets) << "after insertion " << key;
    }
  expectConsistent(set);
  int removed = 0;
  for (const Run& r : shrink)
    for (int s = 0; s < r.steps; ++s) {
      set.removeItem(set.getBegin());
      ++removed;
      ASSERT_EQ(set.getBucketCount(), r.buckets) << "after removal " << removed;
      expectConsistent(set);
    }
  EXPECT_EQ(set.getCount(), 0);
}

TEST(HashSet, ShrinkingKeepsOrderAndRecyclingMovesTheLastItem) {
  HashSet<int> set;
  for (int k = 0; k < 15; ++k) set.insertItem(k);
  ASSERT_EQ(set.getBucketCount(), 44);

  // 14 items in 44 buckets: 44 is not above 2*14+16, so the last item takes the place.
  set.removeItem(3);
  EXPECT_EQ(set.getBucketCount(), 44);
  std::vector<int> after(set.getBegin(), set.getEnd());
  EXPECT_EQ(after, (std::vector<int>{0, 1, 2, 14, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
  expectConsistent(set);

  set.removeItem(5);  // 14 items: recycle again
  ASSERT_EQ(set.getCount(), 13);
  set.removeItem(0);  // 13 items in 44 buckets: rebuild to 27, order kept
  EXPECT_EQ(set.getBucketCount(), 27);
  after.assign(set.getBegin(), set.getEnd());
  EXPECT_EQ(after, (std::vector<int>{1, 2, 14, 4, 13, 6, 7, 8, 9, 10, 11, 12}));
  expectConsistent(set);

  // Removing the last item by recycling moves nothing.
  set.removeItem(12);
  EXPECT_EQ(set.getCount(), 11);
  EXPECT_EQ(*(set.getEnd() - 1), 11);
  expectConsistent(set);
}

TEST(HashSet, RecyclingWhenRemovedAndLastShareABucket) {
  HashSet<int> set;
  for (int k = 0; k < 3; ++k) set.insertItem(k);
  // Find a key that lands in the bucket of item 0 (16 buckets).
  Natural bucket = hashKey(0) % 16;
  int partner = 1000;
  while (hashKey(partner) % 16 != bucket) ++partner;
  set.insertItem(partner);  // index 3, same bucket as index 0
  set.removeItem(0);
  ASSERT_EQ(set.getBucketCount(), 16);
  EXPECT_EQ(*set.getBegin(), partner);
  const List<I32>& entries = set.getBucket(Integer(bucket));
  ASSERT_EQ(entries.getCount(), 1);
  EXPECT_EQ(entries[0], 0);
  EXPECT_EQ(set.indexOf(partner), 0);
}

// A bucket entry that is not below the item count names no item: a lookup passes over it
// without reading the slot, whether the slot is a stale one left in the buffer or beyond it,
// and goes on with the bucket's later entries.
TEST(HashSet, LookupSkipsBucketEntriesNotBelowTheItemCount) {
  struct OpenSet : HashSet<int> {
    using HashSet<int>::hash;
    using HashSet<int>::list;
    using HashSet<int>::refreshHead;
  };
  for (I32 stale : {4, 1000}) {
    OpenSet set;
    for (int k = 1; k <= 5; ++k) set.insertItem(k);
    auto bucketOf = [&](int key) { return Integer(hashKey(key) % Natural(set.getBucketCount())); };
    ASSERT_NE(bucketOf(1), bucketOf(5));
    set.list.popBackItem();  // 5 leaves the items; its slot keeps the value in the buffer
    // Buckets edited by hand get buffers of their own first: a view into the set's pool
    // would not free what its growth allocates.
    for (Integer b : {bucketOf(1), bucketOf(5)}) {
      List<I32> own;
      own.pushBackRange(set.hash[b].get(), set.hash[b].getCount());
      set.hash[b].swap(own);
    }
    set.hash[bucketOf(5)].setCount(0);
    set.hash[bucketOf(5)].pushBackItem(stale);
    set.hash[bucketOf(1)].insertItemAt(0, stale);
    for (Integer b : {bucketOf(1), bucketOf(5)}) set.refreshHead(b);
    EXPECT_FALSE(set.hasItem(5)) << stale;
    EXPECT_EQ(set.indexOf(5), -1) << stale;
    EXPECT_EQ(set.findItem(5), set.getEnd()) << stale;
    EXPECT_EQ(set.indexOf(1), 0) << stale;
  }
}

// Buckets laid out by a rebuild share one block: a bucket that outgrows its room, copies,
// swaps and clears must each leave sets that own what they use (ASan sees the rest).
TEST(HashSet, BucketsThatShareABlockOutgrowItAndSurviveCopiesAndSwaps) {
  HashSet<int> a;
  for (int i = 0; i < 30; ++i) a.insertItem(i);  // 66 buckets, up to 39 items
  // Keys that all fall into the bucket of 0 overflow its room of one spare entry.
  for (int k = 1; k < 2000 && a.getCount() < 39; ++k)
    if (hashKey(1000 + k) % 66 == hashKey(0) % 66) a.insertItem(1000 + k);
  ASSERT_EQ(a.getBucketCount(), 66);
  EXPECT_GE(a.getBucket(Integer(hashKey(0) % 66)).getCount(), 10);
  expectConsistent(a);
  HashSet<int> copy(a);
  HashSet<int> b;
  for (int i = 500; i < 600; ++i) b.insertItem(i);
  a.swap(b);
  EXPECT_TRUE(a.hasItem(550));
  EXPECT_TRUE(b.hasItem(0));
  b.clear();
  EXPECT_FALSE(b.hasItem(0));
  for (int i = 0; i < 30; ++i) b.insertItem(i * 3);
  expectConsistent(b);
  {
    HashSet<int> gone(a);
    copy = gone;
  }
  expectConsistent(copy);
  EXPECT_TRUE(copy.hasItem(599));
  EXPECT_EQ(copy.getCount(), 100);
  for (int i = 500; i < 600; i += 2) copy.removeItem(i);  // shrinking rebuilds
  expectConsistent(copy);
  EXPECT_EQ(copy.getCount(), 50);
}

// Keys whose hash can change after they were filed, as a link's does when its target dies.
struct MovingKey {
  int id;
  bool operator==(const MovingKey& other) const { return id == other.id; }
};
std::vector<Natural> movingHashes;
Natural hashKey(const MovingKey& key) { return movingHashes[size_t(key.id)]; }

// Items whose key hashes elsewhere since they were filed are still removed where they were
// filed, both when taken out by iterator and when the last item, moved into a freed place, is
// one of them; the others stay found by key. A table of sizes and of how many keys moved.
TEST(HashSet, ItemsWhoseKeysHashElsewhereSinceFilingLeaveCleanly) {
  struct Case {
    int count;
    int movedEvery;  // every n-th key hashes elsewhere after filing
  };
  for (Case c : {Case{1, 1}, Case{2, 1}, Case{2, 2}, Case{150, 1}, Case{150, 3}, Case{4000, 1}, Case{4000, 2}}) {
    SCOPED_TRACE(testing::Message() << c.count << " items, every " << c.movedEvery << " moved");
    movingHashes.assign(size_t(c.count), 0);
    for (int k = 0; k < c.count; ++k) movingHashes[size_t(k)] = ::hashKey(k);
    HashSet<MovingKey> set;
    for (int k = 0; k < c.count; ++k) set.insertItem(MovingKey{k});
    auto moved = [&](int id) { return id % c.movedEvery == 0; };
    for (int k = 0; k < c.count; ++k)
      if (moved(k)) movingHashes[size_t(k)] = ::hashKey(k + 7919) ^ 0x5bd1e995u;
    // Removed from the front of the items, so the last item moves into each freed place (while
    // no shrink rebuilds the buckets): the moved keys by iterator, the others by key.
    std::vector<bool> present(size_t(c.count), true);
    int left = c.count;
    for (int k = 0; k < c.count; k += 2) {
      const Integer before = set.getCount();
      if (moved(k)) {
        auto it = set.getBegin();
        while (it != set.getEnd() && it->id != k) ++it;
        ASSERT_NE(it, set.getEnd());
        set.removeItem(it);
      } else {
        set.removeItem(MovingKey{k});
      }
      ASSERT_EQ(set.getCount(), before - 1) << "key " << k;
      present[size_t(k)] = false;
      --left;
      if (c.count <= 150 || k % 512 == 0) {
        std::vector<int> filed(size_t(set.getCount()), 0);
        for (Integer b = 0; b < set.getBucketCount(); ++b)
          for (I32 i : set.getBucket(b)) {
            ASSERT_GE(i, 0);
            ASSERT_LT(i, set.getCount()) << "stale bucket entry after removing " << k;
            ++filed[size_t(i)];
          }
        for (int f : filed) ASSERT_EQ(f, 1) << "after removing " << k;
        for (int id = 0; id < c.count; ++id)
          if (present[size_t(id)] && !moved(id)) {
            ASSERT_TRUE(set.hasItem(MovingKey{id})) << id;
          }
      }
    }
    EXPECT_EQ(set.getCount(), left);
    std::vector<bool> seen(size_t(c.count), false);
    for (const MovingKey& key : set) seen[size_t(key.id)] = true;
    EXPECT_EQ(seen, present);
  }
}

TEST(HashMap, InsertingAnExistingKeyReplacesTheValueInPlace) {
  HashMap<String, int> map;
  for (int k = 0; k < 10; ++k) map.insertItem(String::format("key%0", k), k);
  Integer buckets = map.getBucketCount();
  Integer index = map.indexOf(String("key4"));
  auto* pair = map.insertItem("key4", 44);
  EXPECT_EQ(pair->value, 44);
  EXPECT_EQ(map.getCount(), 10);
  EXPECT_EQ(map.indexOf(String("key4")), index);
  EXPECT_EQ(map.getBucketCount(), buckets);
  EXPECT_EQ(map.findItem(String("key4"))->value, 44);
  EXPECT_EQ(map.findItem(String("nope")), map.getEnd());
}

TEST(HashMap, SelfAssignmentKeepsEveryPair) {
  HashMap<String, String> map;
  for (int k = 0; k < 20; ++k) map.insertItem(String::format("k%0", k), String::format("value number %0", k));
  HashMap<String, String>& alias = map;
  map = alias;
  ASSERT_EQ(map.getCount(), 20);
  for (int k = 0; k < 20; ++k) EXPECT_EQ(map.findItem(String::format("k%0", k))->value, String::format("value number %0", k));
  HashMap<String, String> copy;
  copy = map;
  copy.removeItem(String("k3"));
  EXPECT_TRUE(map.hasItem(String("k3")));
  EXPECT_FALSE(copy.hasItem(String("k3")));
}

TEST(HashMap, InsertingAKeyThatLivesInTheMapWhileItGrows) {
  HashMap<String, String> map;
  map.insertItem("first", "1");
  while (map.getCount() < 8) map.insertItem(String::format("x%0", map.getCount()), "v");
  // Both arguments refer into the item buffer, which the insertion may move.
  const auto* first = map.findItem(String("first"));
  String key = first->index + "-copy";
  for (int k = 0; k < 40; ++k) {
    auto* p = map.findItem(String("first"));
    map.insertItem(String::format("%0-%1", key, k), p->value);
  }
  EXPECT_EQ(map.findItem(String("first-copy-39"))->value, String("1"));
}

TEST(HashMap, MatchesStdUnorderedMapUnderRandomOperations) {
  std::mt19937 gen(11);
  HashMap<int, int> map;
  std::unordered_map<int, int> model;
  for (int step = 0; step < 20000; ++step) {
    int key = int(gen() % 500);
    if (gen() % 3) {
      map.insertItem(key, step);
      model[key] = step;
    } else {
      map.removeItem(key);
      model.erase(key);
    }
  }
  ASSERT_EQ(map.getCount(), Integer(model.size()));
  for (auto& [k, v] : model) EXPECT_EQ(map.findItem(k)->value, v);
  expectConsistent(map.data);
}

TEST(HistorySet, WalksNewestFirstAndRepairsItsIndexAfterRemovals) {
  HistorySet<String> h;
  EXPECT_EQ(h.first(), 1);
  EXPECT_EQ(h.editLastItem(), nullptr);
  h.removeLastItem();  // empty: nothing

  for (const char* s : {"x", "y", "z"}) h.insertItem(s);
  auto walk = [&] {
    std::string out;
    for (Integer n = h.first(); n <= 0; n = h.next(n)) out += h.get(n)->get();
    return out;
  };
  EXPECT_EQ(h.first(), -2);
  EXPECT_EQ(h.next(-2), -1);
  EXPECT_EQ(h.next(0), 1);
  EXPECT_EQ(walk(), "zyx");

  h.remove(String("y"));
  EXPECT_EQ(h.next(-2), 0);
  EXPECT_EQ(walk(), "zx");

  h.removeLastItem();
  EXPECT_EQ(*h.editLastItem(), String("x"));
  h.insertItem("w");
  EXPECT_EQ(walk(), "wx");

  EXPECT_FALSE(h.insertItem("w"));  // present already: refused, no number used
  EXPECT_EQ(walk(), "wx");

  h.remove(String("w"));
  h.remove(String("x"));
  EXPECT_EQ(h.first(), 1);
  EXPECT_EQ(h.index, 0);
  h.insertItem("again");
  EXPECT_EQ(h.first(), 0);
}

TEST(BiMap, RefusesAPresentValueOnEitherSide) {
  BiMap<int, String> bi;
  EXPECT_TRUE(bi.insert(1, "one"));
  EXPECT_FALSE(bi.insert(2, "one"));
  EXPECT_FALSE(bi.insert(1, "uno"));
  EXPECT_EQ(bi.getCount(), 1);
  EXPECT_EQ(bi.backward.getCount(), 1);
  bi.removeRight(String("one"));
  EXPECT_FALSE(bi.hasLeft(1));
  EXPECT_EQ(bi.backward.getCount(), 0);
}

}  // namespace
