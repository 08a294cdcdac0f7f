#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/object/Objects.h"
#include "framework/reflection/HashSetDescriptor.h"
#include "framework/LogCapture.h"

namespace {


// Records hook calls and destruction into a shared journal.
struct Tracked : Object {
  std::vector<std::string>* journal;
  int added = 0;
  explicit Tracked(std::vector<std::string>* j = nullptr) : journal(j) {}
  ~Tracked() override {
    if (journal) journal->push_back("destroy " + std::string(getName().toString().get()));
  }
  void onUnload() override {
    if (journal) journal->push_back("unload " + std::string(getName().toString().get()));
  }
  Status onAddedToRoot() override {
    ++added;
    return STATUS_SUCCESS;
  }
};

struct TrackedRoot : Objects {
  std::vector<std::string>* journal;
  TrackedRoot(const char* name, std::vector<std::string>* j) : Objects(name), journal(j) {}
  void onUnload() override { journal->push_back("unload root"); }
};

// A registry "r" and objects made under it; the registry is emptied at the end.
struct Tree : ::testing::Test {
  Objects root{"r"};
  ~Tree() override { root.deleteAllObjects(); }
  Tracked* add(const char* name, Object* parent = nullptr) {
    auto* o = new Tracked();
    o->addToRoot(parent ? parent : &root, Name(name));
    return o;
  }
  // The registry's entry for a text, through its descriptor as remote lookups go.
  Object* byText(const char* path) {
    const Field* field = ObjectsInternal::ObjectsList::getClassDescriptor()->getField("mItems");
    auto* set = static_cast<KeyBasedListBasedDescriptor*>(const_cast<Descriptor*>(field->getType()));
    Instance entry;
    if (!set->getInstanceItem(field, &root.getItems(), String(path), entry)) return nullptr;
    return entry.get<ObjectsInternal::ObjectLink>()->getTarget();
  }
};

TEST(Object, ANameWithoutParentRegistersNothing) {
  Object a(String("a"));
  EXPECT_EQ(a.getName(), Name("a"));
  EXPECT_EQ(a.getParent(), nullptr);
  EXPECT_EQ(a.getRoot(), nullptr);
  EXPECT_FALSE(a.getSelfLink().isOnRing());
  EXPECT_EQ(a.setName(), STATUS_FAILURE);  // no registry: no automatic name
  EXPECT_EQ(a.getName(), Name("a"));
}

TEST_F(Tree, RelativeNamesGoUnderTheParentAndRegisterOnce) {
  EXPECT_EQ(root.getObject(Name("r")), &root);
  Tracked* p = add("p");
  EXPECT_EQ(p->getName(), Name("r/p"));
  Tracked* b = add("b", p);
  EXPECT_EQ(b->getName().toString(), String("r/p/b"));
  EXPECT_EQ(root.getObject(Name("r/p/b")), b);
  EXPECT_EQ(root.getObject(Name("/r/p/b/")), b);  // the key is the full path
  EXPECT_EQ(b->added, 1);
  EXPECT_EQ(p->getChildObject(Name("b")), b);
  EXPECT_EQ(b->getObject(Name("r/p")), p);

  // Renamed: entries match by their target's current name, so the entry left under the
  // former name no longer matches it.
  b->setName(Name("c"));
  EXPECT_EQ(root.getObject(Name("r/p/c")), b);
  EXPECT_EQ(root.getObject(Name("r/p/b")), nullptr);
  root.deleteObject(b);
  EXPECT_EQ(root.getObject(Name("r/p/c")), nullptr);
}

// Each name keeps its full path and hash: after a rename or a move under another parent
// (of the object or of its parent), lookups by name and by text follow the current names,
// and the names an object no longer bears find nothing.
TEST_F(Tree, LookupsFollowRenamesAndMovesUnderAnotherParent) {
  auto expectFoundOnlyAt = [&](Object* o, const char* path, const char* former) {
    EXPECT_STREQ(o->getName().getObjectFullPath().get(), (String("/") + path).get());
    EXPECT_EQ(o->getName().getHash(), Hashing::computeSimpleKeyOver(o->getName().getObjectFullPath()));
    EXPECT_EQ(root.getObject(Name(path)), o) << path;
    EXPECT_EQ(byText(path), o) << path;
    EXPECT_EQ(root.getObject(Name(former)), nullptr) << former;
    EXPECT_EQ(byText(former), nullptr) << former;
  };
  Tracked* p = add("p");
  Tracked* q = add("q");
  Tracked* b = add("b", p);
  expectFoundOnlyAt(b, "r/p/b", "r/q/b");

  b->setName(Name("renamed"));
  expectFoundOnlyAt(b, "r/p/renamed", "r/p/b");

  ASSERT_EQ(b->addToRoot(q, Name("moved")), STATUS_SUCCESS);
  expectFoundOnlyAt(b, "r/q/moved", "r/p/renamed");

  // The parent moves: it is named anew under its new parent, while its child keeps the
  // name it was given (names are full paths fixed when given).
  ASSERT_EQ(q->addToRoot(p, Name("q2")), STATUS_SUCCESS);
  expectFoundOnlyAt(q, "r/p/q2", "r/q");
  expectFoundOnlyAt(b, "r/q/moved", "r/p/q2/moved");
  EXPECT_EQ(b->getParent(), q);
}

// A rename files a new entry under the new name; the former entry, filed under the old
// name's code, must not stand in for it. Hundreds of renames make some old and new names
// share a bucket; the registry then grows (its entries are filed anew by their codes) and
// every object must still be found by its current name only.
TEST_F(Tree, RenamedObjectsAreFoundByTheirNewNamesAfterTheRegistryGrows) {
  std::vector<Tracked*> renamed;
  for (int k = 0; k < 300; ++k) {
    Tracked* o = add(String::format("old%0", k).get());
    o->setName(Name(String::format("new%0", k)));
    renamed.push_back(o);
  }
  for (int k = 0; k < 3000; ++k) add(String::format("filler%0", k).get());
  for (int k = 0; k < 300; ++k) {
    const String now = String::format("r/new%0", k);
    const String former = String::format("r/old%0", k);
    EXPECT_EQ(root.getObject(Name(now)), renamed[size_t(k)]) << now.get();
    EXPECT_EQ(byText(now.get()), renamed[size_t(k)]) << now.get();
    EXPECT_EQ(root.getObject(Name(former)), nullptr) << former.get();
  }
}

// Objects whose full paths hash alike share a bucket: each is found by its own name only,
// by name and by text, through renames and removals of the others.
TEST_F(Tree, ObjectsWithCollidingHashesAreFoundByTheirOwnNames) {
  auto expectAt = [&](Object* o, const char* path) {
    EXPECT_EQ(root.getObject(Name(path)), o) << path;
    EXPECT_EQ(byText(path), o) << path;
  };
  // Two pairs of equal hashes: "/r/k..." (short) and "/r/colliding/names/..." (long).
  const char* names[] = {"k056558", "k094835", "colliding/names/00001393", "colliding/names/00082506"};
  const char* paths[] = {"r/k056558", "r/k094835", "r/colliding/names/00001393", "r/colliding/names/00082506"};
  ASSERT_EQ(Name(paths[0]).getHash(), Name(paths[1]).getHash());
  ASSERT_EQ(Name(paths[2]).getHash(), Name(paths[3]).getHash());
  Tracked* o[4];
  for (int k = 0; k < 4; ++k) o[k] = add(names[k]);
  for (int k = 0; k < 4; ++k) expectAt(o[k], paths[k]);

  // The first of each pair leaves; its partner stays found and its name finds nothing.
  o[0]->unregisterFromRoot();
  delete o[0];
  o[2]->setName(Name("elsewhere"));
  expectAt(nullptr, paths[0]);
  expectAt(nullptr, paths[2]);
  expectAt(o[1], paths[1]);
  expectAt(o[3], paths[3]);
  expectAt(o[2], "r/elsewhere");

  // A renamed object takes the colliding name that was freed, beside its partner.
  o[2]->setName(Name("k056558"));
  expectAt(o[2], paths[0]);
  expectAt(o[1], paths[1]);
  expectAt(nullptr, "r/elsewhere");
}

TEST_F(Tree, AutomaticNamesAreConsecutive) {
  Tracked* p = add("auto");
  auto* x = new Tracked();
  auto* y = new Tracked();
  x->parent = p;
  y->parent = p;
  ASSERT_EQ(x->setName(), STATUS_SUCCESS);
  ASSERT_EQ(y->setName(), STATUS_SUCCESS);
  std::string xs = x->getName().toString().get(), ys = y->getName().toString().get();
  ASSERT_EQ(xs.rfind("r/auto/", 0), 0u);
  EXPECT_EQ(std::stoul(ys.substr(7)), std::stoul(xs.substr(7)) + 1);
  EXPECT_EQ(root.getObject(y->getName()), y);
}

TEST_F(Tree, DestroyingResetsLinksAndEntriesAndReportsAMissingUnregistration) {
  LogCapture log;
  Tracked* a = add("a");
  Link<Object> l1(a), l2(a);
  a->unregisterFromRoot();
  EXPECT_EQ(l1.get(), nullptr);
  EXPECT_EQ(root.getObject(Name("r/a")), nullptr);
  delete a;
  EXPECT_EQ(log.count("deleted without safeDelete"), 0);

  Tracked* b = add("b");
  Link<Object> lb(b);
  delete b;  // still registered
  EXPECT_EQ(log.count("A registered object has been deleted without safeDelete()."), 1);
  EXPECT_EQ(lb.get(), nullptr);
  EXPECT_EQ(root.getObject(Name("r/b")), nullptr);
}

TEST_F(Tree, ASecondObjectUnderATakenNameIsNotEnteredAndItsDeathSparesTheFirst) {
  Tracked* first = add("a");
  auto* second = new Tracked();
  second->addToRoot(&root, Name("a"));
  EXPECT_EQ(root.getObject(Name("r/a")), first);
  // Removal on behalf of the second object never takes the first one's entry.
  second->unregisterFromRoot();
  root.removeObject(second);
  delete second;
  EXPECT_EQ(root.getObject(Name("r/a")), first);
  EXPECT_EQ(root.getItems().getCount(), 2);
}

TEST_F(Tree, ADestroyedObjectsFormerEntryDoesNotBlockItsName) {
  Tracked* x = add("x");
  x->setName(Name("y"));  // the entry under r/x stays, designating x
  delete x;               // r/y goes; r/x is emptied
  EXPECT_EQ(root.getObject(Name("r/x")), nullptr);
  Tracked* z = add("x");
  EXPECT_EQ(root.getObject(Name("r/x")), z);
  Link<Object> lz(z);
  root.deleteObject(z);
  EXPECT_EQ(lz.get(), nullptr);
  EXPECT_EQ(root.getObject(Name("r/x")), nullptr);
}

TEST_F(Tree, APlaceholderHandsItsLinksAndEntriesToTheRealObject) {
  auto* placeholder = new PlaceHolder();
  placeholder->addToRoot(&root, Name("p"));
  Link<Object> links[3] = {Link<Object>(placeholder), Link<Object>(placeholder), Link<Object>(placeholder)};
  for (auto& l : links) {
    EXPECT_EQ(l.get(), nullptr);
    EXPECT_TRUE(l.isPlaceHolder());
  }
  EXPECT_EQ(root.getObject(Name("r/p")), placeholder);

  Tracked* real = add("p");
  EXPECT_EQ(root.getObject(Name("r/p")), real);
  for (auto& l : links) EXPECT_EQ(l.get(), real);
  EXPECT_FALSE(placeholder->links.hasLinks());
  EXPECT_FALSE(placeholder->getSelfLink().isOnRing());
  delete placeholder;  // nothing designates it any more
  EXPECT_EQ(root.getObject(Name("r/p")), real);
}

TEST_F(Tree, IdentityOperationsMoveNamesOrLinks) {
  Tracked* a = add("a");
  Tracked* b = add("b");
  Link<Object> la(a), lb(b);
  a->swapIdentity(b);
  EXPECT_EQ(root.getObject(Name("r/a")), b);
  EXPECT_EQ(root.getObject(Name("r/b")), a);
  EXPECT_EQ(la.get(), a);  // links untouched
  a->swapLinks(b);
  EXPECT_EQ(la.get(), b);
  EXPECT_EQ(lb.get(), a);
  b->replaceWith(nullptr);
  EXPECT_EQ(la.get(), nullptr);

  auto* upgraded = new Tracked();
  Link<Object> la2(a);
  upgradeToTypeObject(upgraded, a);
  EXPECT_EQ(root.getObject(a->getName()), upgraded);
  EXPECT_EQ(la2.get(), upgraded);
  EXPECT_EQ(upgraded->added, 1);
  // The raw ring moves above also took the history's links: a and b are the test's to free.
  root.deleteObject(a);
  root.deleteObject(b);
}

TEST_F(Tree, TenThousandObjectsAreFoundAndDeletionLeavesNoDanglingEntry) {
  std::vector<Tracked*> objects;
  for (int i = 0; i < 10000; ++i) objects.push_back(add(String::format("c%0", i).get()));
  int hits = 0;
  for (int i = 0; i < 10000; ++i) hits += root.getObject(Name(String::format("r/c%0", i))) == objects[i];
  EXPECT_EQ(hits, 10000);

  std::vector<Link<Object>> links;
  for (int i = 0; i < 10000; i += 1000) links.emplace_back(objects[i]);
  for (int i = 0; i < 10000; i += 1000) root.deleteObject(objects[i]);
  for (auto& l : links) EXPECT_EQ(l.get(), nullptr);
  for (int i = 0; i < 10000; i += 1000) EXPECT_EQ(root.getObject(Name(String::format("r/c%0", i))), nullptr);
  // Every entry designates a live object; the history holds the same objects.
  const auto& items = root.getItems();
  EXPECT_EQ(items.getCount(), 1 + 9990);
  for (const auto* e = items.getBegin(); e != items.getEnd(); ++e) EXPECT_NE(e->getTarget(), nullptr);
  EXPECT_EQ(items.getOrderedCount(), 1 + 9990);
  EXPECT_EQ(root.getObject(Name("r/c9999")), objects[9999]);
}

TEST(Objects, DeleteAllUnloadsAndDestroysNewestFirst) {
  std::vector<std::string> journal;
  TrackedRoot root("r", &journal);
  Link<Object> watch;
  for (const char* n : {"a", "b", "c"}) {
    auto* o = new Tracked(&journal);
    o->addToRoot(&root, Name(n));
    watch = o;
  }
  std::vector<std::string> walk;
  auto& items = root.getItems();
  for (Integer n = items.firstOrdered(); n <= 0; n = items.nextOrdered(n))
    walk.push_back(items.getOrdered(n)->get()->getName().toString().get());
  EXPECT_EQ(walk, (std::vector<std::string>{"r/c", "r/b", "r/a", "r"}));

  root.deleteAllObjects();
  EXPECT_EQ(journal, (std::vector<std::string>{"unload r/c", "unload r/b", "unload r/a", "unload root", "destroy r/c",
                                               "destroy r/b", "destroy r/a", "unload root"}));
  EXPECT_EQ(watch.get(), nullptr);
  EXPECT_EQ(root.getItems().getCount(), 0);
  EXPECT_EQ(root.getItems().firstOrdered(), 1);
  EXPECT_TRUE(root.isDeleting());
  // Usable again afterwards.
  auto* again = new Tracked();
  again->addToRoot(&root, Name("d"));
  EXPECT_EQ(root.getObject(Name("r/d")), again);
  root.deleteObject(again);
}

TEST(Objects, DeleteAllSkipsHistoryEntriesWhoseObjectIsGone) {
  std::vector<std::string> journal;
  TrackedRoot root("r", &journal);
  auto* parent = new Tracked(&journal);
  parent->addToRoot(&root, Name("p"));
  auto* child = new Tracked(&journal);
  child->addToRoot(parent, Name("c"));
  auto* late = new Tracked(&journal);
  late->addToRoot(&root, Name("late"));
  // The child is renamed (its history key now hashes elsewhere), then dies on its own
  // after its parent is gone, so its entries and history link are emptied, not removed.
  child->setName(Name("c2"));
  child->parent = nullptr;
  delete child;
  root.deleteAllObjects();
  EXPECT_EQ(root.getItems().getCount(), 0);
  EXPECT_EQ(root.getItems().getOrderedCount(), 0);
  // A new registration after the purge gets a history entry again.
  auto* again = new Tracked();
  again->addToRoot(&root, Name("again"));
  EXPECT_EQ(root.getItems().editOrderedLast()->get(), again);
  root.deleteObject(again);
}

TEST(Objects, OwnershipOfQualifiedNames) {
  Objects root("10.0.0.1:80/r");
  struct Case {
    const char* name;
    bool owned;
  } cases[] = {{"10.0.0.1:80/r/x", true},
               {"10.0.0.1:81/r/x", false},
               {"127.0.0.1:80/r/x", true},
               {"10.0.0.9:80/r/x", false},
               {"r/x", false}};
  for (const Case& c : cases) EXPECT_EQ(root.getIsOwner(Name(c.name)), c.owned) << c.name;
  Objects::setPublicAddressTest([](const String& a) { return a == "10.0.0.9"; });
  EXPECT_TRUE(root.getIsOwner(Name("10.0.0.9:80/r/x")));
  Objects::setPublicAddressTest(nullptr);

  Objects plain("r");
  EXPECT_TRUE(plain.getIsOwner(Name("10.0.0.1:81/x")));

  auto* x = new Object();
  x->addToRoot(&root, Name("x"));
  EXPECT_EQ(root.getObject(Name("10.0.0.1:80/r/x")), x);
  EXPECT_EQ(root.getObject(Name("127.0.0.1:80/r/x")), x);
  EXPECT_EQ(root.getObject(Name("10.0.0.1:81/r/x")), nullptr);
  root.deleteObject(x);
}

}  // namespace
