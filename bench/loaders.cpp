// Reading documents back into live instances: the JSON benchmark's graph loaded through
// InstanceLoader next to RapidJSON's DOM parse of the same bytes filling the same records
// (and, as a floor, the parse alone); an object cloned through
// tiny binary next to a JSON save and load of the same object; property-tree files shaped as
// a chain and as a fan loaded and deleted, whose time grows linearly with their size.
#include <benchmark/benchmark.h>
#include "PeerRatio.h"

#include <rapidjson/document.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "JsonGraph.h"
#include "exchange/driver/PropertyTree.h"
#include "framework/object/Objects.h"
#include "framework/serialization/CloneSerializer.h"
#include "framework/serialization/InstanceLoader.h"
#include "framework/serialization/JsonDecoder.h"
#include "framework/serialization/Serializer.h"
#include "system/io/Stream.h"

namespace {

using namespace bench;

const String& document() {
  static String text = [] {
    Serializer serializer;
    String made;
    StringStream stream(&made, 1024);
    serializer.save(Instance(&graph(), Graph::getClassDescriptor()), static_cast<StreamProvider*>(&stream), nullptr);
    return made;
  }();
  return text;
}

void LoadGraph(benchmark::State& state) {
  for (auto _ : state) {
    // Reading leaves the text as it is: the same bytes as the peer's, not a copy of them.
    StringStream stream(const_cast<String*>(&document()), 65536);
    const Graph* loaded = InstanceLoader<Graph>::loadFromStream<JsonDecoder>(&stream);
    if (!loaded || loaded->records.getCount() != kRecords) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded);
    delete loaded;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * document().getCount());
}
BENCHMARK(LoadGraph)->Unit(benchmark::kMillisecond);

void RapidJsonDom(benchmark::State& state) {
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(document().get(), size_t(document().getCount()));
    if (doc.HasParseError()) state.SkipWithError("peer parse failed");
    benchmark::DoNotOptimize(&doc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * document().getCount());
}
BENCHMARK(RapidJsonDom)->Unit(benchmark::kMillisecond);

// The fair peer of LoadGraph: RapidJSON's DOM parse, then the same typed records filled from
// it (RapidJsonDom alone builds no typed object and is the floor).
void RapidJsonDomToRecords(benchmark::State& state) {
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(document().get(), size_t(document().getCount()));
    if (doc.HasParseError() || !doc.IsArray() || doc.Size() < 2) {
      state.SkipWithError("peer parse failed");
      break;
    }
    auto* loaded = new Graph();
    const rapidjson::Value& records = doc[1]["BenchGraph"]["records"];
    loaded->records.setCapacity(Integer(records.Size()));
    for (const rapidjson::Value& entry : records.GetArray()) {
      const rapidjson::Value& item = entry["item"];
      Record& r = loaded->records.pushBackItem(Record());
      r.a = item["a"].GetInt();
      r.b = item["b"].GetInt();
      r.c = item["c"].GetInt();
      r.d = item["d"].GetDouble();
      r.e = item["e"].GetDouble();
      r.f = item["f"].GetDouble();
      r.g = item["g"].GetBool();
      r.h = item["h"].GetUint();
      r.i.set(item["i"].GetString(), int(item["i"].GetStringLength()));
      r.j = item["j"].GetInt64();
      for (const rapidjson::Value& v : item["values"].GetArray()) r.values.pushBackItem(v.GetDouble());
    }
    if (loaded->records.getCount() != kRecords) state.SkipWithError("peer load failed");
    benchmark::DoNotOptimize(loaded);
    delete loaded;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * document().getCount());
}
BENCHMARK(RapidJsonDomToRecords)->Unit(benchmark::kMillisecond);

// One object of the tree with the graph's record shape.
class Item : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  Record record;
  Link<Object> peer;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Item, Object>::build("BenchItem", [](auto& b) {
      b.field("record", &Item::record);
      b.field("peer", &Item::peer);
    });
  }
};

struct Tree {
  Objects root{"bench"};
  Item* source = nullptr;
  Tree() {
    source = root.createChildObject<Item>(Name("source"));
    source->record = graph().records[0];
    source->peer.set(root.createChildObject<Item>(Name("peer")));
  }
  ~Tree() { root.deleteAllObjects(); }
};

void Clone(benchmark::State& state) {
  Tree tree;
  for (auto _ : state) {
    Object* copy = tree.source->clone(Name("copy"));
    if (!copy) state.SkipWithError("clone failed");
    benchmark::DoNotOptimize(copy);
    tree.root.deleteObject(copy);
  }
}
BENCHMARK(Clone)->Unit(benchmark::kMicrosecond);

void JsonSaveAndLoad(benchmark::State& state) {
  Tree tree;
  for (auto _ : state) {
    Object* copy = CloneSerializer::clone(*tree.source, Name("copy"), Serializer::Format::JSON);
    if (!copy) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(copy);
    tree.root.deleteObject(copy);
  }
}
BENCHMARK(JsonSaveAndLoad)->Unit(benchmark::kMicrosecond);

VX_PEER_TARGET("LoadGraph", "RapidJsonDomToRecords", 3);
VX_FLOOR("LoadGraph", "RapidJsonDom");
VX_PEER("Clone", "JsonSaveAndLoad");

// A text file of n property trees: a chain (each the parent of the next) or a fan (the first
// the parent of all others), as a save writes them: the parent's children by name, and
// each tree's parent.
std::string treeFile(int n, bool fan) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    text += "Driver::PropertyTree {\n  name=n" + std::to_string(i) + "\n  children {\n";
    if (!fan && i + 1 < n) text += "    n" + std::to_string(i + 1) + "\n";
    if (fan && i == 0)
      for (int j = 1; j < n; ++j) text += "    n" + std::to_string(j) + "\n";
    text += "  }\n";
    if (i > 0) text += "  parent=n" + std::to_string(fan ? 0 : i - 1) + "\n";
    text += "}\n";
  }
  const std::string path = "/tmp/vx_bench_trees_" + std::to_string(::getpid()) + (fan ? "_fan.vexa" : "_chain.vexa");
  std::ofstream(path) << text;
  return path;
}

void LoadAndDeleteTrees(benchmark::State& state, bool fan) {
  const int n = int(state.range(0));
  (void)Driver::PropertyTree::getClassDescriptor();
  const std::string path = treeFile(n, fan);
  for (auto _ : state) {
    Driver::PropertyTree* tree = Driver::PropertyTree::loadFromFile(Path(path.c_str()), SerializerFormat::TEXT);
    if (!tree) state.SkipWithError("load failed");
    delete tree;
  }
  std::remove(path.c_str());
  state.SetComplexityN(n);
}
BENCHMARK_CAPTURE(LoadAndDeleteTrees, chain, false)
    ->RangeMultiplier(4)
    ->Range(1000, 64000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(LoadAndDeleteTrees, fan, true)
    ->RangeMultiplier(4)
    ->Range(1000, 64000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
