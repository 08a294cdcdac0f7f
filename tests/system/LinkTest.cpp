#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "system/containers/HashMap.h"
#include "system/containers/HistorySet.h"
#include "system/containers/Link.h"
#include "system/containers/ListSet.h"

namespace {

// A stand-in for an object of the tree: a named link target.
struct Node : LinkTarget {
  explicit Node(const char* n) { name = Name(n); }
};

std::vector<const Node*> ring(const Node& n) {
  std::vector<const Node*> out;
  for (const LinkNode* p = n.links.getNext(); p != &n.links; p = p->getNext())
    out.push_back(static_cast<const Link<Node>*>(p)->get());
  return out;
}

TEST(Link, CopiesJoinTheRingAndTheTargetsDeathEmptiesThemAll) {
  auto a = std::make_unique<Node>("a");
  Link<Node> first(a.get());
  {
    Link<Node> copy(first);
    EXPECT_EQ(copy.get(), a.get());
    EXPECT_EQ(a->links.countLinks(), 2);
  }
  EXPECT_EQ(a->links.countLinks(), 1);
  EXPECT_EQ(first.get(), a.get());

  first = a.get();  // its own target: nothing moves
  EXPECT_EQ(a->links.countLinks(), 1);

  Link<Node> second(first), third;
  third = second;
  a->name = Name("renamed");
  EXPECT_EQ(third.getName(), Name("renamed"));  // follows the target, no lookup
  a.reset();
  for (Link<Node>* l : {&first, &second, &third}) {
    EXPECT_EQ(l->get(), nullptr);
    EXPECT_EQ(l->getHook(), nullptr);
    EXPECT_FALSE(*l);
    EXPECT_EQ(l->getNext(), l);
  }
}

TEST(Link, PlaceholderIsHookedButNullUntilResolved) {
  Node real("r/p"), placeholder("r/p"), other("r/o");
  placeholder.placeholder = true;
  Link<Node> early(&other);
  early = &real;  // already on the real object's ring
  Link<Node> a(&placeholder), b(&placeholder);
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_TRUE(a.isPlaceHolder());
  EXPECT_EQ(a.getHook(), &placeholder);

  real.links.replacePlaceHolder(&placeholder);
  EXPECT_EQ(a.get(), &real);
  EXPECT_EQ(b.get(), &real);
  EXPECT_FALSE(placeholder.links.hasLinks());
  EXPECT_EQ(ring(real), (std::vector<const Node*>{&real, &real, &real}));
  EXPECT_EQ(real.links.getNext(), &early);  // links already there keep their place
}

TEST(Link, SwapExchangesRingsKeepingOrderAndReplaceMovesOrResets) {
  Node x("x"), y("y"), z("z");
  Link<Node> x1(&x), x2(&x), y1(&y);
  x.links.swap(y.links);
  EXPECT_EQ(x1.get(), &y);
  EXPECT_EQ(x2.get(), &y);
  EXPECT_EQ(y1.get(), &x);
  EXPECT_EQ(y.links.getNext(), &x1);  // order kept
  EXPECT_EQ(y.links.getNext()->getNext(), &x2);

  z.links.swap(x.links);  // z has none: all of x's move one way
  EXPECT_EQ(y1.get(), &z);
  EXPECT_FALSE(x.links.hasLinks());

  y.links.replaceObject(&x);
  EXPECT_EQ(x1.get(), &x);
  y.links.replaceObject(nullptr);
  x.links.replaceObject(nullptr);
  EXPECT_EQ(x1.get(), nullptr);
  EXPECT_EQ(x2.get(), nullptr);
}

TEST(Link, OrderPutsUnsetFirstThenUnnamedByAddressThenNamesAndSetsStaySorted) {
  Node named1("b"), named2("a"), unnamed1(""), unnamed2("");
  Link<Node> none1, none2, a(&named2), b(&named1), u1(&unnamed1), u2(&unnamed2);
  EXPECT_FALSE(none1 < none2);
  EXPECT_FALSE(none2 < none1);
  EXPECT_TRUE(none1 < u1);
  EXPECT_TRUE(u1 < a);
  EXPECT_FALSE(a < u1);
  EXPECT_EQ(u1 < u2, &unnamed1 < &unnamed2);
  EXPECT_TRUE(a < b);

  ListSet<Link<Node>> set;
  for (Link<Node>* l : {&b, &u1, &a, &none1}) set.insertItem(*l);
  ASSERT_EQ(set.getCount(), 4);
  EXPECT_EQ(set[0].get(), nullptr);
  EXPECT_EQ(set[1].get(), &unnamed1);
  EXPECT_EQ(set[2].get(), &named2);
  EXPECT_EQ(set[3].get(), &named1);
  EXPECT_GE(set.findIndexOf(a), 0);
}

TEST(Link, HashMapKeyedByLinksStopsFindingADeadTarget) {
  auto a = std::make_unique<Node>("r/a");
  Node twin("r/a");  // same name, another object
  HashMap<Link<Node>, int> map;
  Link<Node> key(a.get()), keyTwin(&twin), empty;
  EXPECT_EQ(hashKey(empty), 0u);
  map.insertItem(key, 1);
  EXPECT_TRUE(map.hasItem(key));
  EXPECT_FALSE(map.hasItem(keyTwin));  // identity, not name
  map.insertItem(keyTwin, 2);
  EXPECT_EQ(map.getCount(), 2);

  a.reset();
  EXPECT_EQ(map.getCount(), 2);
  EXPECT_EQ(map.getBegin()->index.get(), nullptr);  // the stored key emptied, not dangling
  EXPECT_FALSE(map.hasItem(key));
  EXPECT_FALSE(map.hasItem(empty));
  EXPECT_EQ(map.findItem(keyTwin)->value, 2);
  // The emptied entry can still be removed by position.
  map.removeItem(map.getBegin());
  EXPECT_EQ(map.getCount(), 1);
  EXPECT_EQ(map.findItem(&twin)->value, 2);  // looked up by the object itself
}

TEST(Link, HistoryOfLinksSurvivesTargetsThatDieOrAreRenamed) {
  auto x = std::make_unique<Node>("x");
  auto y = std::make_unique<Node>("y");
  auto z = std::make_unique<Node>("z");
  HistorySet<Link<Node>> h;
  for (Node* n : {x.get(), y.get(), z.get()}) h.insertItem(Link<Node>(n));

  y->name = Name("y-renamed");  // its key hashes elsewhere now
  h.remove(y.get());
  EXPECT_EQ(h.getCount(), 2);

  z.reset();  // the newest entry now reads nothing
  EXPECT_EQ(h.editLastItem()->get(), nullptr);
  h.removeLastItem();
  EXPECT_EQ(h.getCount(), 1);
  EXPECT_EQ(h.bimap.backward.getCount(), 1);
  EXPECT_EQ(h.editLastItem()->get(), x.get());

  Node w("w");
  EXPECT_TRUE(h.insertItem(Link<Node>(&w)));
  std::vector<const Node*> walk;
  for (Integer n = h.first(); n <= 0; n = h.next(n)) walk.push_back(h.get(n)->get());
  EXPECT_EQ(walk, (std::vector<const Node*>{&w, x.get()}));
}

// A link that notes, at each refresh, where it stands and which links are still on the ring
// it is leaving.
struct Seen {
  const LinkNode* link;
  const LinkTarget* hook;
  const Node* data;
  bool alone;
  std::vector<const LinkNode*> left;
  bool operator==(const Seen&) const = default;
};
class Watched : public Link<Node> {
 public:
  Watched(std::vector<Seen>& log, const Node& from) : log(log), from(from) {}
  using Link<Node>::operator=;

 protected:
  void refresh() override {
    Link<Node>::refresh();
    Seen seen{this, getHook(), get(), getNext() == this && getBack() == this, {}};
    for (const LinkNode* p = from.links.getNext(); p != &from.links; p = p->getNext()) seen.left.push_back(p);
    log.push_back(std::move(seen));
  }

 private:
  std::vector<Seen>& log;
  const Node& from;
};

// Resetting a ring (the target dies) against moving it link by link to another target: the
// same links are refreshed in the same order and each sees the same links still to come;
// only where each ends up differs. Links to a bystander, hooked in between, stay as they are.
TEST(Link, ResetOfAWholeRingRefreshesInRingOrderAsMovingItDoes) {
  for (int count : {0, 1, 2, 7, 300}) {
    SCOPED_TRACE(count);
    std::vector<Seen> moved, reset;
    Node bystander("b"), elsewhere("e");
    std::vector<std::unique_ptr<Link<Node>>> others;
    auto build = [&](Node& target, std::vector<Seen>& log, std::vector<std::unique_ptr<Watched>>& links) {
      for (int k = 0; k < count + 1; ++k) {
        links.push_back(std::make_unique<Watched>(log, target));
        *links.back() = &target;
        others.push_back(std::make_unique<Link<Node>>(&bystander));
      }
      links.front().reset();  // a link that dies first leaves the ring and is never refreshed
      links.erase(links.begin());
    };

    Node first("t");
    std::vector<std::unique_ptr<Watched>> movedLinks;
    build(first, moved, movedLinks);
    first.links.replaceObject(&elsewhere);

    std::vector<std::unique_ptr<Watched>> resetLinks;
    {
      Node second("t");
      build(second, reset, resetLinks);
    }

    ASSERT_EQ(moved.size(), size_t(count));
    ASSERT_EQ(reset.size(), size_t(count));
    for (int k = 0; k < count; ++k) {
      EXPECT_EQ(moved[k].link, movedLinks[k].get());
      EXPECT_EQ(reset[k].link, resetLinks[k].get());
      EXPECT_EQ(moved[k].hook, &elsewhere);
      EXPECT_EQ(moved[k].data, &elsewhere);
      EXPECT_EQ(reset[k], (Seen{resetLinks[k].get(), nullptr, nullptr, true, reset[k].left}));
      // The links still to come, as positions in each run.
      ASSERT_EQ(moved[k].left.size(), reset[k].left.size());
      ASSERT_EQ(reset[k].left.size(), size_t(count - k - 1));
      for (size_t j = 0; j < reset[k].left.size(); ++j) {
        EXPECT_EQ(moved[k].left[j], movedLinks[k + 1 + j].get());
        EXPECT_EQ(reset[k].left[j], resetLinks[k + 1 + j].get());
      }
    }
    for (auto& l : resetLinks) EXPECT_EQ(l->getNext(), l.get());
    EXPECT_EQ(elsewhere.links.countLinks(), count);
    EXPECT_EQ(bystander.links.countLinks(), Integer(others.size()));
    for (auto& o : others) EXPECT_EQ(o->get(), &bystander);
    movedLinks.clear();  // off elsewhere's ring before it dies
  }
}

}  // namespace
