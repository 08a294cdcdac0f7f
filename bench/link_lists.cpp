// Links in containers next to the plain C++ doing the same work: finding a link by its
// target's name in a set of 10,000 links (std::map by name), finding a registry entry by
// full path through the registry's descriptor (std::unordered_map), and destroying an
// object linked from 10,000 or 100,000 list items (nulling as many pointers of a std::vector).
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "PeerRatio.h"
#include "framework/object/ObjectLinkDescriptor.h"
#include "framework/object/Objects.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/HashSetDescriptor.h"
#include "framework/reflection/ListSetDescriptor.h"

namespace {

class BenchBlock : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<BenchBlock, Object>::build("BenchBlock", [](auto&) {});
  }
};

class BenchSets : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  ListSet<Link<BenchBlock>> blocks;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<BenchSets, Object>::build("BenchSets",
                                                           [](auto& b) { b.field("blocks", &BenchSets::blocks); });
  }
};

constexpr int kNamed = 10000;

// A root with kNamed registered blocks "r/b<k>", made once for the program.
struct Tree {
  Objects root{"r"};
  std::vector<BenchBlock*> blocks;
  std::vector<String> paths;
  std::vector<std::string> keys;
  Tree() {
    for (int k = 0; k < kNamed; ++k) {
      auto* b = new BenchBlock();
      b->addToRoot(&root, Name(String::format("b%0", k)));
      blocks.push_back(b);
      paths.push_back(b->getName().getFullName());
      keys.emplace_back(paths.back().get());
    }
  }
};
// Kept to the end of the process: the registry outlives every benchmark.
Tree& tree() {
  static Tree* t = new Tree();
  return *t;
}

// ---- a link by its target's name among 10,000
void SetFindLinkByName(benchmark::State& state) {
  Tree& t = tree();
  BenchSets sets;
  const Field* field = BenchSets::getClassDescriptor()->getField("blocks");
  auto* type = static_cast<KeyBasedListBasedDescriptor*>(const_cast<Descriptor*>(field->getType()));
  for (BenchBlock* b : t.blocks) sets.blocks.insertItem(Link<BenchBlock>(b));
  size_t k = 0;
  for (auto _ : state) {
    Instance item;
    bool found = type->getInstanceItem(field, &sets, t.paths[k], item);
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(item.instance);
    k = (k + 7919) % t.paths.size();
  }
}
BENCHMARK(SetFindLinkByName);

void MapFindByName(benchmark::State& state) {
  Tree& t = tree();
  std::map<std::string, BenchBlock*> byName;
  for (size_t k = 0; k < t.blocks.size(); ++k) byName[t.keys[k]] = t.blocks[k];
  size_t k = 0;
  for (auto _ : state) {
    auto found = byName.find(t.keys[k]);
    benchmark::DoNotOptimize(found);
    k = (k + 7919) % t.keys.size();
  }
}
BENCHMARK(MapFindByName);
VX_PEER_TARGET("SetFindLinkByName", "MapFindByName", 3);

// ---- a registry entry by full path
void RegistryFindByPath(benchmark::State& state) {
  Tree& t = tree();
  const Field* field = ObjectsInternal::ObjectsList::getClassDescriptor()->getField("mItems");
  auto* type = static_cast<KeyBasedListBasedDescriptor*>(const_cast<Descriptor*>(field->getType()));
  size_t k = 0;
  for (auto _ : state) {
    Instance item;
    bool found = type->getInstanceItem(field, &t.root.getItems(), t.paths[k], item);
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(item.instance);
    k = (k + 7919) % t.paths.size();
  }
}
BENCHMARK(RegistryFindByPath);

void UnorderedMapFindByPath(benchmark::State& state) {
  Tree& t = tree();
  std::unordered_map<std::string, Object*> byPath;
  for (size_t k = 0; k < t.blocks.size(); ++k) byPath[t.keys[k]] = t.blocks[k];
  size_t k = 0;
  for (auto _ : state) {
    auto found = byPath.find(t.keys[k]);
    benchmark::DoNotOptimize(found);
    k = (k + 7919) % t.keys.size();
  }
}
BENCHMARK(UnorderedMapFindByPath);
VX_PEER_TARGET("RegistryFindByPath", "UnorderedMapFindByPath", 3);

// ---- destroying an object linked from 10,000 and 100,000 list items. At 10,000 the links
// (48 bytes each) stay in a core's cache; at 100,000 they take 4.8 MB against the peer's
// 0.8 MB of pointers, and the floor writes the same bytes as ours in place, in array order,
// without walking a ring.
void DestroyLinkedObject(benchmark::State& state) {
  const int count = int(state.range(0));
  List<Link<BenchBlock>> items;
  items.setCapacity(count);
  for (int k = 0; k < count; ++k) items.pushBackItem(Link<BenchBlock>());
  for (auto _ : state) {
    state.PauseTiming();
    auto* target = new BenchBlock();
    for (Link<BenchBlock>& l : items) l = target;
    state.ResumeTiming();
    delete target;  // every link is reset in place
    benchmark::DoNotOptimize(items.get());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(DestroyLinkedObject)->Arg(10000)->Arg(100000);

void VectorClearPointers(benchmark::State& state) {
  BenchBlock target;
  std::vector<BenchBlock*> items(size_t(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    for (BenchBlock*& p : items) p = &target;
    state.ResumeTiming();
    for (BenchBlock*& p : items) {
      p = nullptr;
      benchmark::DoNotOptimize(p);  // one pointer at a time, as the ring walk is
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(VectorClearPointers)->Arg(10000)->Arg(100000);

// Records of a link's size whose target and neighbour fields are set back in array order.
struct LinkSized {
  void* table;
  void* hook;
  LinkSized* next;
  LinkSized* back;
  void* owner;
  void* data;
};
static_assert(sizeof(LinkSized) == sizeof(Link<BenchBlock>));

void RecordsClearInPlace(benchmark::State& state) {
  BenchBlock target;
  std::vector<LinkSized> items(size_t(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t k = 0; k < items.size(); ++k) {
      LinkSized& r = items[k];
      r.hook = r.data = &target;
      r.next = k + 1 < items.size() ? &items[k + 1] : nullptr;
      r.back = k ? &items[k - 1] : nullptr;
    }
    state.ResumeTiming();
    for (LinkSized& r : items) {
      r.hook = r.data = nullptr;
      r.next = r.back = &r;
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(RecordsClearInPlace)->Arg(10000)->Arg(100000);
VX_PEER_TARGET("DestroyLinkedObject", "VectorClearPointers", 3);
VX_FLOOR("DestroyLinkedObject", "RecordsClearInPlace");

}  // namespace
