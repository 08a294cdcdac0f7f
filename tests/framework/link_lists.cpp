// A list of links and a set of links to blocks, driven only through their descriptors as
// the decoders and the object tree drive them; after each step the items (the target's
// label, "-" for an empty link) and the incoming link count of every block are printed.
#include <cstdio>
#include <string>
#include <vector>

#include "framework/LinkListFixtures.h"
#include "system/core/CommandLine.h"

namespace {

struct Labelled {
  const char* label;
  Block* block;
  Integer registry;  // links the registry itself holds to the block
};
std::vector<Labelled> blocks;

const char* labelOf(const LinkNode& link) {
  for (const Labelled& b : blocks)
    if (b.block && link.getHook() == b.block) return b.label;
  return link.getHook() ? "?" : "-";
}

template <class Items>
void show(const char* step, const Items& items) {
  std::string line = std::string(step) + ": [";
  bool first = true;
  for (const auto& link : items) {
    line += first ? "" : " ";
    line += labelOf(link);
    first = false;
  }
  line += "]";
  for (const Labelled& b : blocks)
    if (b.block) line += std::string(" ") + b.label + "=" + std::to_string(b.block->links.countLinks() - b.registry);
  std::printf("%s\n", line.c_str());
}

Block* add(Objects& root, const char* label, const char* name) {
  auto* b = new Block();
  if (name) b->addToRoot(&root, Name(name));
  blocks.push_back({label, b, b->links.countLinks()});
  return b;
}

void forget(Block* b) {
  for (Labelled& l : blocks)
    if (l.block == b) l.block = nullptr;
}

String textOf(const Descriptor* type, const Instance& value) {
  String text;
  type->get(value, Instance(&text, getStringDescriptor()));
  return text;
}

void linkList(Objects& root) {
  std::printf("-- list of links\n");
  Block* a = add(root, "A", "A");
  Block* b = add(root, "B", "B");
  BlockQueue queue;
  const Field* field = BlockQueue::getClassDescriptor()->getField("items");
  auto* type = static_cast<const ListBasedDescriptor*>(field->getType());
  auto* item = static_cast<const LinkBasedDescriptor*>(type->child);
  Instance list(&queue.items, type);
  for (Block* target : {a, b}) {
    void* link = type->newInstance(field, &queue);
    item->setInstance(link, target);
    type->addInstance(field, &queue, link);
  }
  show("add A, add B", queue.items);
  type->newInstance(field, &queue, 0);
  show("insert at 0", queue.items);
  std::printf("remove at 0: %d\n", type->removeIndex(field, &queue, 0));
  show("removed", queue.items);
  std::printf("text: %s\n", textOf(type, list).get());
  Link<Block> second(a);
  Instance source(&second, item);
  std::printf("append a copy of a link to A: %d\n", type->addListItemInstance(list, source));
  second = nullptr;
  show("appended", queue.items);
  root.deleteObject(b);
  forget(b);
  show("B deleted", queue.items);
  std::printf("text: %s\n", textOf(type, list).get());
  String words("x y");
  std::printf("set from \"x y\": %d\n", type->set(list, Instance(&words, getStringDescriptor())));
  show("unchanged", queue.items);
  String bracketed("[x y z]");
  std::printf("set from \"[x y z]\": %d\n", type->set(list, Instance(&bracketed, getStringDescriptor())));
  show("three empty links", queue.items);
  std::printf("insert callback calls: %d\n", int(BlockQueue::inserted.size()));
  root.deleteObject(a);
}

// Through the decoders' path: a free link, pointed at the target, stored as a copy, freed.
void* addTo(const Field* field, BlockSets& sets, Block* target) {
  auto* type = static_cast<const ListBasedDescriptor*>(field->getType());
  auto* item = static_cast<const LinkBasedDescriptor*>(type->child);
  void* link = type->newInstance(field, &sets, 0);
  item->setInstance(link, target);
  void* stored = type->addInstance(field, &sets, link);
  item->deleteInstance(link);
  return stored;
}

void linkSet(Objects& root) {
  std::printf("-- set of links\n");
  blocks.clear();
  BlockSets sets;
  const Field* field = BlockSets::getClassDescriptor()->getField("blocks");
  auto* type = static_cast<KeyBasedListBasedDescriptor*>(const_cast<Descriptor*>(field->getType()));
  Block* b = add(root, "B", "B");
  Block* a = add(root, "A", "A");
  addTo(field, sets, b);
  addTo(field, sets, a);
  show("add B, add A", sets.blocks);
  Block twin;
  twin.name = a->name;  // same full name, another object
  blocks.push_back({"A'", &twin, 0});
  void* kept = addTo(field, sets, &twin);
  std::printf("second object named like A: stored item is A's: %s\n",
              kept == sets.blocks.getIterator(0) ? "yes" : "no");
  show("twin added", sets.blocks);
  Block* low = add(root, "u1", nullptr);
  Block* high = add(root, "u2", nullptr);
  if (high < low) std::swap(blocks[blocks.size() - 1].block, blocks[blocks.size() - 2].block);
  addTo(field, sets, blocks[blocks.size() - 1].block);
  addTo(field, sets, blocks[blocks.size() - 2].block);
  show("two unnamed added", sets.blocks);
  std::printf("removeItem r/A: %d\n", type->removeItem(field, &sets, "r/A"));
  std::printf("removeItem r/A again: %d\n", type->removeItem(field, &sets, "r/A"));
  show("A removed", sets.blocks);
  sets.blocks.clear();
  blocks.clear();
  delete low;
  delete high;
}

}  // namespace

int main(int argc, char** argv) {
  static const char* const kUsage =
      "usage: link_lists\n"
      "Drives a list and a set of links to blocks through their descriptors and prints the\n"
      "items and every block's incoming link count after each step. Takes no argument.\n";
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  if (argc > 1) return Vexa::commandLineError(kUsage, "link_lists: takes no argument: %s", argv[1]);
  Objects root("r");
  linkList(root);
  linkSet(root);
  root.deleteAllObjects();
  return 0;
}
