// Lists and sorted sets whose items are links or records, reached only through their
// descriptors: links stay on their targets' rings through every insertion, removal, copy
// and text replacement; sets keep their order and their first of equal items; free items
// handed out by a set stay the caller's.
#include <gtest/gtest.h>

#include <map>

#include "framework/LinkListFixtures.h"
#include "framework/reflection/SerializerSeam.h"

namespace {

const Descriptor* text() { return getStringDescriptor(); }

struct Tree : ::testing::Test {
  Objects root{"r"};
  std::map<const Object*, Integer> registryLinks;  // the registry's own links to a block
  ~Tree() override { root.deleteAllObjects(); }
  Block* block(const char* name) {
    auto* b = new Block();
    b->addToRoot(&root, Name(name));
    registryLinks[b] = linksTo(b);
    return b;
  }
  // The links to an object besides the registry's.
  Integer linksTo(const Object* o) { return o->links.countLinks() - registryLinks[o]; }
};

struct Queue : Tree {
  BlockQueue queue;
  const Field* field = BlockQueue::getClassDescriptor()->getField("items");
  const ListBasedDescriptor* type = static_cast<const ListBasedDescriptor*>(field->getType());
  const LinkBasedDescriptor* item = static_cast<const LinkBasedDescriptor*>(type->child);
  Instance list() { return Instance(&queue.items, type); }
  void append(Block* target) {
    void* link = type->newInstance(field, &queue);
    item->setInstance(link, target);
    type->addInstance(field, &queue, link);
  }
  std::vector<Object*> targets() {
    std::vector<Object*> out;
    for (const Link<Block>& l : queue.items) out.push_back(l.edit());
    return out;
  }
};

TEST(LinkContainers, AreRegisteredUnderTheirItemDescriptorsNames) {
  const Descriptor* list = DescriptorHelper<List<Link<Block>>>::getDescriptor();
  const Descriptor* set = DescriptorHelper<ListSet<Link<Block>>>::getDescriptor();
  const Descriptor* records = DescriptorHelper<ListSet<FixtureService>>::getDescriptor();
  ASSERT_TRUE(list && set && records);
  EXPECT_EQ(Descriptors::get("List<Link<Block>>"), list);
  EXPECT_EQ(Descriptors::get("ListSet<Link<Block>>"), set);
  EXPECT_EQ(Descriptors::get("ListSet<FixtureService>"), records);
  const Descriptor* link = Descriptors::get("Link<Block>");
  EXPECT_EQ(static_cast<const ListBasedDescriptor*>(list)->child, link);
  EXPECT_EQ(static_cast<const ListBasedDescriptor*>(set)->child, link);
  EXPECT_EQ(list->getChildType("item"), link);
  EXPECT_EQ(set->getChildType("item"), link);
  EXPECT_EQ(link->getChildType("link"), Block::getClassDescriptor());
  EXPECT_FALSE(static_cast<const ListBasedDescriptor*>(list)->isKeyBased());
  EXPECT_TRUE(static_cast<const ListBasedDescriptor*>(set)->isKeyBased());
  EXPECT_EQ(BlockSets::getClassDescriptor()->getField("blocks")->getType(), set);
}

TEST_F(Queue, InsertionsAtAnyIndexKeepEveryTargetLinkedOnce) {
  Block* a = block("a");
  Block* b = block("b");
  struct Case {
    int index;
    int at;  // where the empty link lands
  } cases[] = {{-1, 2}, {2, 2}, {7, 2}, {-7, 2}, {0, 0}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    queue.items.clear();
    append(a);
    append(b);
    void* made = type->newInstance(field, &queue, c.index);
    ASSERT_EQ(queue.items.getCount(), 3);
    EXPECT_EQ(made, &queue.items[c.at]);
    EXPECT_EQ(queue.items[c.at].getHook(), nullptr);
    std::vector<Object*> others;
    for (int i = 0; i < 3; ++i)
      if (i != c.at) others.push_back(queue.items[i].edit());
    EXPECT_EQ(others, (std::vector<Object*>{a, b}));
    EXPECT_EQ(linksTo(a), 1);
    EXPECT_EQ(linksTo(b), 1);
  }
}

TEST_F(Queue, InsertCallbackHearsOfEachAnnouncedLink) {
  BlockQueue::inserted.clear();
  Block* a = block("a");
  append(a);
  append(a);
  ASSERT_EQ(BlockQueue::inserted.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const InsertCall& c = BlockQueue::inserted[i];
    EXPECT_EQ(c.container, &queue);
    EXPECT_EQ(c.containerType, type);
    EXPECT_EQ(c.item, &queue.items[i]);
    EXPECT_EQ(c.itemType, item);
  }
  EXPECT_EQ(linksTo(a), 2);
}

TEST_F(Queue, RemovalsAndReplacementsReleaseExactlyTheirLinks) {
  Block* a = block("a");
  Block* b = block("b");
  Block* c = block("c");
  for (Block* t : {a, b, c}) append(t);
  EXPECT_EQ(type->removeIndex(field, &queue, 3), STATUS_FAILURE);
  EXPECT_EQ(type->removeIndex(field, &queue, -1), STATUS_FAILURE);
  EXPECT_EQ(type->removeIndex(field, &queue, 0), STATUS_SUCCESS);
  EXPECT_EQ(targets(), (std::vector<Object*>{b, c}));
  EXPECT_EQ(linksTo(a), 0);
  EXPECT_EQ(linksTo(b), 1);

  // Re-targeting an item: an object of the target class takes, a text does not.
  String word("a");
  EXPECT_EQ(type->setListItemInstance(list(), 0, Instance(&word, text())), STATUS_SUCCESS);
  EXPECT_EQ(queue.items[0].edit(), b);
  EXPECT_EQ(type->setListItemInstance(list(), 0, Instance(a, Block::getClassDescriptor())), STATUS_SUCCESS);
  EXPECT_EQ(targets(), (std::vector<Object*>{a, c}));
  EXPECT_EQ(linksTo(b), 0);
  EXPECT_EQ(type->setListItemInstance(list(), 2, Instance(a, Block::getClassDescriptor())), STATUS_FAILURE);

  // A deleted target leaves its item in place, empty.
  root.deleteObject(c);
  EXPECT_EQ(queue.items.getCount(), 2);
  EXPECT_EQ(queue.items[1].getHook(), nullptr);
  EXPECT_EQ(queue.items[1].edit(), nullptr);

  // Text: one piece per link, empty or not; tokens never name targets, even existing ones.
  String out;
  EXPECT_EQ(type->get(list(), Instance(&out, text())), STATUS_SUCCESS);
  EXPECT_STREQ(out.get(), "[[Link<Block>] [Link<Block>]]");
  String unbracketed("r/a r/b");
  EXPECT_EQ(type->set(list(), Instance(&unbracketed, text())), STATUS_FAILURE);
  EXPECT_EQ(linksTo(a), 1);
  String names("[r/a r/b r/a]");
  EXPECT_EQ(type->set(list(), Instance(&names, text())), STATUS_SUCCESS);
  EXPECT_EQ(targets(), (std::vector<Object*>{nullptr, nullptr, nullptr}));
  EXPECT_EQ(linksTo(a), 0);
}

TEST_F(Queue, CopiesLinkTheSameTargetsAndPlaceholdersStayUnreadable) {
  Block* a = block("a");
  Block later;  // stands for an object not loaded yet
  later.placeholder = true;
  Block* held = &later;
  append(a);
  queue.items.pushBackItem(Link<Block>());
  queue.items[1].LinkNode::assign(held);  // as a decoder leaves a forward link
  for (bool viaGet : {true, false}) {
    SCOPED_TRACE(viaGet);
    List<Link<Block>> copy;
    Instance to(&copy, type);
    EXPECT_EQ(viaGet ? type->get(list(), to) : type->set(to, list()), STATUS_SUCCESS);
    ASSERT_EQ(copy.getCount(), 2);
    EXPECT_EQ(copy[0].edit(), a);
    EXPECT_EQ(copy[0].owner, nullptr);
    EXPECT_EQ(copy[1].getHook(), held);
    EXPECT_EQ(copy[1].edit(), nullptr);
    EXPECT_EQ(linksTo(a), 2);
  }
  EXPECT_EQ(linksTo(a), 1);
  // The same list on both sides changes nothing.
  EXPECT_EQ(type->set(list(), list()), STATUS_SUCCESS);
  EXPECT_EQ(linksTo(a), 1);
  // Another item type is refused both ways.
  List<Link<Object>> foreign;
  Instance other(&foreign, DescriptorHelper<List<Link<Object>>>::getDescriptor());
  EXPECT_EQ(type->get(list(), other), STATUS_FAILURE);
  EXPECT_EQ(type->set(list(), other), STATUS_FAILURE);
}

TEST_F(Queue, EnumerationHandsOutTheLinksThemselvesAndForeignValuesNothing) {
  Block* a = block("a");
  append(a);
  type->newInstance(field, &queue);
  StoredEnumerator<Instance> items;
  type->getEnumerable(items, list());
  Instance got;
  ASSERT_TRUE(items->getNext(got));
  EXPECT_EQ(got.instance, &queue.items[0]);
  EXPECT_EQ(got.descriptor, item);
  EXPECT_EQ(item->getReferencedItem(got.instance).instance, a);
  ASSERT_TRUE(items->getNext(got));
  EXPECT_EQ(got.get<Link<Block>>()->edit(), nullptr);
  EXPECT_FALSE(items->getNext(got));

  // Foreign instances: nothing enumerated, nothing appended.
  List<String> strings;
  strings.pushBackItem(String("x"));
  Instance foreign(&strings, DescriptorHelper<List<String>>::getDescriptor());
  type->getEnumerable(items, foreign);
  EXPECT_FALSE(items->getNext(got));
  Instance word(&strings[0], text());
  EXPECT_FALSE(type->addListItemInstance(list(), word));
  Link<Block> toA(a);
  Instance link(&toA, item);
  EXPECT_FALSE(type->addListItemInstance(foreign, link));
  EXPECT_EQ(queue.items.getCount(), 2);
}

TEST_F(Queue, ListsMadeByTheDescriptorReleaseTheirLinksWhenDeleted) {
  Block* a = block("a");
  void* made = type->createInstance();
  ASSERT_TRUE(made);
  Link<Block> toA(a);
  Instance link(&toA, item);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(type->addListItemInstance(Instance(made, type), link));
  EXPECT_EQ(linksTo(a), 4);
  type->deleteInstance(made);
  type->deleteInstance(nullptr);
  EXPECT_EQ(linksTo(a), 1);
}

struct Sets : Tree {
  BlockSets sets;
  const Field* field = BlockSets::getClassDescriptor()->getField("blocks");
  KeyBasedListBasedDescriptor* type =
      static_cast<KeyBasedListBasedDescriptor*>(const_cast<Descriptor*>(field->getType()));
  const LinkBasedDescriptor* item = static_cast<const LinkBasedDescriptor*>(type->child);
  Instance set() { return Instance(&sets.blocks, type); }
  // The decoders' path: a free link, pointed, stored as a copy, freed by the caller.
  void* add(Object* target) {
    void* link = type->newInstance(field, &sets, 3);
    EXPECT_TRUE(link);
    item->setInstance(link, target);
    void* stored = type->addInstance(field, &sets, link);
    item->deleteInstance(link);
    return stored;
  }
  std::vector<Object*> targets() {
    std::vector<Object*> out;
    for (const Link<Block>& l : sets.blocks.data) out.push_back(l.getHook() ? static_cast<Object*>(l.getHook()) : nullptr);
    return out;
  }
};

TEST_F(Sets, OrderEmptyThenUnnamedByAddressThenByNameAndFirstOfEqualsKept) {
  BlockSets::inserted.clear();
  Block* b = block("b");
  Block* a = block("a");
  Block twin;
  twin.name = a->name;
  Block u1, u2;
  Block* low = &u1 < &u2 ? &u1 : &u2;
  Block* high = low == &u1 ? &u2 : &u1;
  add(b);
  void* storedA = add(a);
  EXPECT_EQ(add(&twin), storedA);
  EXPECT_EQ(linksTo(&twin), 0);  // the free link is gone, nothing stored
  add(high);
  add(low);
  add(nullptr);
  EXPECT_EQ(targets(), (std::vector<Object*>{nullptr, low, high, a, b}));
  // Every addInstance told the callback, the refused twin too (with A's item).
  ASSERT_EQ(BlockSets::inserted.size(), 6u);
  EXPECT_EQ(BlockSets::inserted[2].item, storedA);
  EXPECT_EQ(BlockSets::inserted[2].container, &sets.blocks);
  EXPECT_EQ(BlockSets::inserted[2].containerType, type);
  EXPECT_EQ(linksTo(a), 1);
  Instance first;
  ASSERT_TRUE(type->getListItemInstance(set(), 3, first));
  EXPECT_EQ(first.get<Link<Block>>()->edit(), a);
  // Items are never replaced in place.
  EXPECT_EQ(type->setListItemInstance(set(), 3, Instance(b, Block::getClassDescriptor())), STATUS_FAILURE);
  EXPECT_EQ(targets()[3], a);
  sets.blocks.clear();
}

TEST_F(Sets, KeysAreTargetNames) {
  Block* a = block("a");
  Block* b = block("b");
  Block* c = block("c");
  for (Block* t : {c, a, b}) add(t);
  Instance found;
  EXPECT_TRUE(type->getInstanceItem(field, &sets, "r/b", found));
  EXPECT_EQ(found.instance, &sets.blocks.data[1]);
  EXPECT_EQ(found.descriptor, item);
  found = Instance();
  EXPECT_FALSE(type->getInstanceItem(field, &sets, "r/x", found));
  EXPECT_EQ(found.instance, nullptr);
  EXPECT_EQ(type->removeItem(field, &sets, "r/a"), STATUS_SUCCESS);
  EXPECT_EQ(targets(), (std::vector<Object*>{b, c}));
  EXPECT_EQ(linksTo(a), 0);
  EXPECT_EQ(type->removeItem(field, &sets, "r/a"), STATUS_FAILURE);
  EXPECT_EQ(type->removeIndex(field, &sets, 2), STATUS_FAILURE);
  EXPECT_EQ(type->removeIndex(field, &sets, 1), STATUS_SUCCESS);
  EXPECT_EQ(targets(), (std::vector<Object*>{b}));
}

TEST_F(Sets, TextsAndForeignValues) {
  Block* a = block("a");
  Block* b = block("b");
  add(a);
  add(b);
  String out;
  EXPECT_EQ(type->get(set(), Instance(&out, text())), STATUS_SUCCESS);
  EXPECT_STREQ(out.get(), "[[Link<Block>] [Link<Block>]]");
  // Another kind of destination is left alone, and that is no failure.
  Link<Block> single(b);
  EXPECT_EQ(type->get(set(), Instance(&single, item)), STATUS_SUCCESS);
  EXPECT_EQ(single.edit(), b);
  I32 number = 5;
  EXPECT_EQ(type->get(set(), Instance(&number, DescriptorHelper<I32>::getDescriptor())), STATUS_SUCCESS);
  EXPECT_EQ(number, 5);
  EXPECT_EQ(type->set(set(), Instance(&number, DescriptorHelper<I32>::getDescriptor())), STATUS_FAILURE);
  String unbracketed("[r/a r/b");
  EXPECT_EQ(type->set(set(), Instance(&unbracketed, text())), STATUS_FAILURE);
  EXPECT_EQ(targets(), (std::vector<Object*>{a, b}));
  // A copy holds the same targets.
  ListSet<Link<Block>> copy;
  EXPECT_EQ(type->get(set(), Instance(&copy, type)), STATUS_SUCCESS);
  EXPECT_EQ(copy.getCount(), 2);
  EXPECT_EQ(linksTo(a), 2);
  copy.clear();
  // Every token gives the same empty link: one is kept, the old links are released.
  String tokens("[r/a r/b r/c]");
  EXPECT_EQ(type->set(set(), Instance(&tokens, text())), STATUS_SUCCESS);
  EXPECT_EQ(targets(), (std::vector<Object*>{nullptr}));
  EXPECT_EQ(linksTo(a), 0);
  String none("[]");
  EXPECT_EQ(type->set(set(), Instance(&none, text())), STATUS_SUCCESS);
  EXPECT_EQ(sets.blocks.getCount(), 0);
}

TEST_F(Sets, NullOrForeignItemsAreRefused) {
  Block* a = block("a");
  EXPECT_EQ(type->addInstance(field, &sets, nullptr), nullptr);
  String word("r/a");
  Instance notALink(&word, text());
  EXPECT_FALSE(type->addListItemInstance(set(), notALink));
  List<Link<Block>> list;
  Link<Block> toA(a);
  Instance link(&toA, item);
  EXPECT_FALSE(type->addListItemInstance(Instance(&list, DescriptorHelper<List<Link<Block>>>::getDescriptor()), link));
  EXPECT_TRUE(type->addListItemInstance(set(), link));
  EXPECT_TRUE(type->addListItemInstance(set(), link));
  EXPECT_EQ(sets.blocks.getCount(), 1);
  EXPECT_EQ(list.getCount(), 0);
  StoredEnumerator<Instance> items;
  type->getEnumerable(items, Instance(&list, DescriptorHelper<List<Link<Block>>>::getDescriptor()));
  Instance got;
  EXPECT_FALSE(items->getNext(got));
  type->getEnumerable(items, set());
  ASSERT_TRUE(items->getNext(got));
  EXPECT_EQ(got.instance, &sets.blocks.data[0]);
  EXPECT_FALSE(items->getNext(got));
  sets.blocks.clear();
}

// Reads a service record from its service text alone, in place of the serializer.
Status loadService(const String& text, const Instance& instance) {
  if (!instance.descriptor || !instance.descriptor->isADescriptor(FixtureService::getClassDescriptor()))
    return STATUS_FAILURE;
  instance.get<FixtureService>()->service = text;
  return STATUS_SUCCESS;
}

struct Records : ::testing::Test {
  Records() : previous(SerializerSeam::installLoad(loadService)) {}
  ~Records() override { SerializerSeam::installLoad(previous); }
  SerializerSeam::Load previous;
  BlockSets sets;
  const Field* field = BlockSets::getClassDescriptor()->getField("services");
  KeyBasedListBasedDescriptor* type =
      static_cast<KeyBasedListBasedDescriptor*>(const_cast<Descriptor*>(field->getType()));
  FixtureService* add(const char* service, I32 port) {
    auto* free = static_cast<FixtureService*>(type->newInstance(field, &sets));
    free->service = service;
    free->port = port;
    auto* stored = static_cast<FixtureService*>(type->addInstance(field, &sets, free));
    type->child->deleteInstance(free);
    return stored;
  }
};

TEST_F(Records, SortedByTheirKeyTextAndWrittenByTheirDescriptor) {
  BlockSets::inserted.clear();
  EXPECT_EQ(type->child, FixtureService::getClassDescriptor());
  add("beta", 2);
  FixtureService* alpha = add("alpha", 1);
  EXPECT_EQ(add("alpha", 9), alpha);
  ASSERT_EQ(sets.services.getCount(), 2);
  EXPECT_EQ(sets.services[0].port, 1);
  EXPECT_STREQ(sets.services[1].service.get(), "beta");
  EXPECT_EQ(BlockSets::inserted.size(), 3u);
  EXPECT_EQ(BlockSets::inserted.back().item, alpha);

  String expected("[");
  appendValueText(sets.services[0], expected);
  expected.append(" ");
  appendValueText(sets.services[1], expected);
  expected.append("]");
  String out;
  EXPECT_EQ(type->get(Instance(&sets.services, type), Instance(&out, getStringDescriptor())), STATUS_SUCCESS);
  EXPECT_STREQ(out.get(), expected.get());

  Instance found;
  EXPECT_TRUE(type->getInstanceItem(field, &sets, "beta", found));
  EXPECT_EQ(found.instance, &sets.services[1]);
  EXPECT_FALSE(type->getInstanceItem(field, &sets, "gamma", found));
  EXPECT_EQ(type->removeItem(field, &sets, "alpha"), STATUS_SUCCESS);
  EXPECT_EQ(type->removeItem(field, &sets, "alpha"), STATUS_FAILURE);

  // Tokens read as records; equal ones collapse into the first.
  String tokens("[c a c b]");
  EXPECT_EQ(type->set(Instance(&sets.services, type), Instance(&tokens, getStringDescriptor())), STATUS_SUCCESS);
  ASSERT_EQ(sets.services.getCount(), 3);
  EXPECT_STREQ(sets.services[0].service.get(), "a");
  EXPECT_STREQ(sets.services[2].service.get(), "c");
}

}  // namespace
