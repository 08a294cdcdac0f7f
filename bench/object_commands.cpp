// The object tree's lookups and text commands next to plain C++ doing the same work: the
// registry's getObject by full path over 100,000 objects against a locked std::unordered_set
// of objects keyed by their own names (and, as a floor, std::unordered_map of copied names),
// and "run r/calc sum 2 3 __output__" through the command registry against a direct call of
// the member.
#include <benchmark/benchmark.h>
#include "PeerRatio.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "framework/object/RootObjects.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/MethodBinding.h"
#include "framework/reflection/ValueDescriptors.h"

namespace {

constexpr int objectCount = 100000;

class BenchCalc : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  // Out of line, so that the direct call stays a real call, as the bound one is.
  [[gnu::noinline]] virtual Status sum(int a, int b, int* out) {
    *out = a + b;
    return STATUS_SUCCESS;
  }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<BenchCalc, Object>::build("Bench::CommandCalc", [](auto& b) {
      MethodBuilder sum;
      sum.create(&BenchCalc::sum);
      b.descriptor().addMethod("sum", sum);
    });
  }
};

// Appended rather than concatenated: g++ 12 warns wrongly about "literal" + std::string.
std::string numbered(const char* prefix, int i) {
  std::string text(prefix);
  text.append(std::to_string(i));
  return text;
}

// A registry of objectCount objects, made once for the program.
struct Registry {
  Objects root{"b"};
  std::vector<Name> names;
  Registry() {
    names.reserve(objectCount);
    for (int i = 0; i < objectCount; ++i) {
      root.createChildObject<Object>(Name(numbered("o", i).c_str()));
      names.emplace_back(numbered("b/o", i).c_str());
    }
  }
  ~Registry() { root.deleteAllObjects(); }
};

Registry& registry() {
  static Registry made;
  return made;
}

void GetObjectByFullPath(benchmark::State& state) {
  Registry& r = registry();
  size_t i = 0;
  for (auto _ : state) {
    const Object* found = r.root.getObject(r.names[i]);
    benchmark::DoNotOptimize(found);
    if (++i == r.names.size()) i = 0;
  }
  state.counters["objects"] = double(r.names.size());
}
BENCHMARK(GetObjectByFullPath);

void UnorderedMapByFullPath(benchmark::State& state) {
  Registry& r = registry();
  std::unordered_map<std::string, Object*> index;
  std::vector<std::string> keys;
  for (int i = 0; i < objectCount; ++i) {
    keys.push_back(numbered("b/o", i));
    index.emplace(keys.back(), r.root.editObject(r.names[size_t(i)]));
  }
  size_t i = 0;
  for (auto _ : state) {
    auto found = index.find(keys[i]);
    benchmark::DoNotOptimize(found);
    if (++i == keys.size()) i = 0;
  }
  state.counters["objects"] = double(keys.size());
}
BENCHMARK(UnorderedMapByFullPath);

// The registry's work in plain C++: objects bear their own names and the index holds only
// pointers to them, hashed and compared through those names (a rename leaves no stale copy
// of a key), behind a mutex (the registry is shared between threads).
struct NamedObject {
  std::string name;
};
struct ByOwnName {
  using is_transparent = void;
  size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  size_t operator()(const NamedObject* o) const { return (*this)(std::string_view(o->name)); }
  bool operator()(const NamedObject* a, const NamedObject* b) const { return a->name == b->name; }
  bool operator()(std::string_view key, const NamedObject* o) const { return key == o->name; }
  bool operator()(const NamedObject* o, std::string_view key) const { return key == o->name; }
};

void LockedSetByOwnName(benchmark::State& state) {
  std::vector<std::unique_ptr<NamedObject>> objects;
  std::unordered_set<const NamedObject*, ByOwnName, ByOwnName> index;
  std::mutex lock;
  std::vector<std::string> keys;
  for (int i = 0; i < objectCount; ++i) {
    keys.push_back(numbered("/b/o", i));
    objects.push_back(std::make_unique<NamedObject>(NamedObject{keys.back()}));
    index.insert(objects.back().get());
  }
  size_t i = 0;
  for (auto _ : state) {
    const NamedObject* found = nullptr;
    {
      std::lock_guard<std::mutex> hold(lock);
      auto at = index.find(std::string_view(keys[i]));
      if (at != index.end()) found = *at;
    }
    benchmark::DoNotOptimize(found);
    if (++i == keys.size()) i = 0;
  }
  state.counters["objects"] = double(keys.size());
}
BENCHMARK(LockedSetByOwnName);

void RunCommand(benchmark::State& state) {
  RootObjects root("r");
  root.createChildObject<BenchCalc>(Name("calc"));
  List<String> words;
  for (const char* w : {"run", "r/calc", "sum", "2", "3", "__output__"}) words.pushBackItem(String(w));
  for (auto _ : state) {
    String reply;
    benchmark::DoNotOptimize(Commands::run(words, reply));
    benchmark::DoNotOptimize(reply);
  }
  root.deleteAllObjects();
}
BENCHMARK(RunCommand);

void DirectMemberCall(benchmark::State& state) {
  BenchCalc calc;
  BenchCalc* target = &calc;
  for (auto _ : state) {
    int out = 0;
    benchmark::DoNotOptimize(target);
    benchmark::DoNotOptimize(target->sum(2, 3, &out));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(DirectMemberCall);

}  // namespace

VX_PEER("GetObjectByFullPath", "LockedSetByOwnName");
// Copies of the keys beside the pointers and no lock: less work than a registry does.
VX_FLOOR_TARGET("GetObjectByFullPath", "UnorderedMapByFullPath", 3);
VX_FLOOR("RunCommand", "DirectMemberCall");
