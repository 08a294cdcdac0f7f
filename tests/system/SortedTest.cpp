#include <gtest/gtest.h>

#include <map>
#include <random>

#include "system/containers/ListMap.h"
#include "system/text/String.h"

namespace {

TEST(ListSet, SearchGivesIndexOrComplementOfInsertionPlace) {
  ListSet<int> empty;
  EXPECT_EQ(empty.findIndexOf(5), -1);

  ListSet<int> set;
  for (int v : {40, 10, 30, 20}) set.insertItem(v);
  struct Case {
    int key;
    int expected;
  } cases[] = {{5, ~0}, {10, 0}, {15, ~1}, {20, 1}, {30, 2}, {35, ~3}, {40, 3}, {99, ~4}};
  for (const Case& c : cases) EXPECT_EQ(set.findIndexOf(c.key), c.expected) << "key " << c.key;
  EXPECT_EQ(set.findItem(35), set.getEnd());
  EXPECT_EQ(*set.findItem(30), 30);
}

// Items equivalent under the comparer but distinguishable, to see which one is kept.
struct Tagged {
  int key;
  int tag;
  bool operator<(const Tagged& o) const { return key < o.key; }
};

TEST(ListSet, InsertKeepsTheStoredEquivalentAndSetKeepsTheFirst) {
  ListSet<Tagged> set;
  set.insertItem({1, 100});
  Tagged* stored = set.insertItem({1, 200});
  EXPECT_EQ(stored->tag, 100);
  EXPECT_EQ(set.getCount(), 1);

  // A source holding two equivalent items (a plain list read as a sorted source).
  struct Source {
    List<Tagged> items;
    int getCount() const { return items.getCount(); }
    const Tagged* getBegin() const { return items.getBegin(); }
    const Tagged* getEnd() const { return items.getEnd(); }
  } source;
  for (Tagged t : {Tagged{3, 1}, Tagged{2, 2}, Tagged{3, 3}}) source.items.pushBackItem(t);
  set.set(source);
  ASSERT_EQ(set.getCount(), 2);
  EXPECT_EQ(set[0].key, 2);
  EXPECT_EQ(set[1].tag, 1);

  // Setting from an empty source keeps the buffer; setting from itself changes nothing.
  ListSet<Tagged> none;
  Integer total = set.data.getTotal();
  set.set(none);
  EXPECT_EQ(set.getCount(), 0);
  EXPECT_EQ(set.data.getTotal(), total);
  set.insertItem({7, 7});
  set.set(set);
  EXPECT_EQ(set.getCount(), 1);
}

TEST(ListSet, RemovalByItemAndKeyAndRangeInsertionKeepOrder) {
  ListSet<String> set;
  String words[] = {"pear", "apple", "fig", "apple", "kiwi"};
  set.insertRange(words, 5);
  ASSERT_EQ(set.getCount(), 4);
  EXPECT_EQ(set.removeItem(String("fig")), 1);
  EXPECT_EQ(set.removeItem(String("fig")), 0);
  String expected[] = {"apple", "kiwi", "pear"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(set[i], expected[i]);
  // Inserting a set's own items into itself changes nothing.
  set.insertRange(set.getBegin(), set.getCount());
  EXPECT_EQ(set.getCount(), 3);
}

TEST(ListMap, InsertKeepsValueAndIndexingInsertsDefaultAtItsPlace) {
  ListMap<String, int> map;
  EXPECT_EQ(map.findItem(String("x")), map.getBegin());
  EXPECT_EQ(map.findItem(String("x")), map.getEnd());

  map.insertItem("k", 1);
  auto* pair = map.insertItem("k", 2);
  EXPECT_EQ(pair->value, 1);
  EXPECT_EQ(map.getCount(), 1);

  EXPECT_EQ(map["b"], 0);  // default value, inserted before "k"
  map["z"] = 26;
  map["a"] = 1;
  std::vector<std::string> keys;
  for (const auto& p : map) keys.push_back(p.index.get());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "k", "z"}));
  EXPECT_EQ(map.findItem(String("z"))->value, 26);

  Integer total = map.data.data.getTotal();
  EXPECT_EQ(map.removeValue("q"), 0);
  EXPECT_EQ(map.removeValue("z"), 1);
  EXPECT_EQ(map.getCount(), 3);
  EXPECT_EQ(map.data.data.getTotal(), total);
  EXPECT_FALSE(map.hasItem(String("z")));
}

TEST(ListMap, MatchesStdMapUnderRandomOperations) {
  std::mt19937 gen(7);
  ListMap<int, int> map;
  std::map<int, int> model;
  for (int step = 0; step < 5000; ++step) {
    int key = int(gen() % 300) - 150;
    switch (gen() % 3) {
      case 0:
        map.insertItem(key, step);
        model.emplace(key, step);
        break;
      case 1:
        map[key] = step;
        model[key] = step;
        break;
      default:
        EXPECT_EQ(map.removeValue(key), Integer(model.erase(key)));
    }
  }
  ASSERT_EQ(map.getCount(), Integer(model.size()));
  auto it = model.begin();
  for (const auto& p : map) {
    EXPECT_EQ(p.index, it->first);
    EXPECT_EQ(p.value, it->second);
    ++it;
  }
  ListMap<int, int> copy(map);
  copy = copy;
  EXPECT_EQ(copy.getCount(), map.getCount());
}

TEST(ListMap, PointerKeysOrderByAddress) {
  int cells[3];
  ListMap<int*, char> map;
  map.insertItem(&cells[2], 'c');
  map.insertItem(&cells[0], 'a');
  map.insertItem(&cells[1], 'b');
  EXPECT_EQ(map.get(0).value, 'a');
  EXPECT_EQ(map.get(2).value, 'c');
}

}  // namespace
