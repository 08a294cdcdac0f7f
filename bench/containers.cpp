// Hash and sorted containers against the standard library on the same keys: HashMap and
// HashSet lookup and insert against std::unordered_map/set, ListMap lookup against std::map.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include "PeerRatio.h"

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "system/containers/HashMap.h"
#include "system/containers/ListMap.h"

namespace {

// The heap is kept as a real-time process keeps it: freed memory is not handed back to the
// system and large blocks come from the heap too. With the allocator's defaults, the heap
// top freed by each map is returned and faulted in again by the next one; on a virtual
// machine those page faults cost several times the map's own work and fall only on the
// side whose storage lies in large blocks. Both sides run under the same setting.
[[maybe_unused]] const bool heapKept = [] {
  bool kept = mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1 && mallopt(M_TRIM_THRESHOLD, 256 << 20) == 1;
  benchmark::AddCustomContext("heap", kept ? "kept (no trimming, no mmap below 32 MiB)" : "allocator defaults");
  return kept;
}();

std::vector<String> makeKeys(int n) {
  std::vector<String> keys;
  for (int i = 0; i < n; ++i) keys.push_back(String::format("root/group%0/object%1", i % 37, i));
  return keys;
}
std::vector<std::string> asStd(const std::vector<String>& keys) {
  std::vector<std::string> out;
  for (const String& k : keys) out.emplace_back(k.get(), size_t(k.getCount()));
  return out;
}
std::vector<int> lookupOrder(int n) {
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  return order;
}

void HashMapInsert(benchmark::State& state) {
  auto keys = makeKeys(int(state.range(0)));
  for (auto _ : state) {
    HashMap<String, int> map;
    for (size_t i = 0; i < keys.size(); ++i) map.insertItem(keys[i], int(i));
    benchmark::DoNotOptimize(map.getCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void StdUnorderedMapInsert(benchmark::State& state) {
  auto keys = asStd(makeKeys(int(state.range(0))));
  for (auto _ : state) {
    std::unordered_map<std::string, int> map;
    for (size_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], int(i));
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void HashMapLookup(benchmark::State& state) {
  auto keys = makeKeys(int(state.range(0)));
  auto order = lookupOrder(int(keys.size()));
  HashMap<String, int> map;
  for (size_t i = 0; i < keys.size(); ++i) map.insertItem(keys[i], int(i));
  for (auto _ : state)
    for (int i : order) benchmark::DoNotOptimize(map.findItem(keys[i]));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void StdUnorderedMapLookup(benchmark::State& state) {
  auto keys = asStd(makeKeys(int(state.range(0))));
  auto order = lookupOrder(int(keys.size()));
  std::unordered_map<std::string, int> map;
  for (size_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], int(i));
  for (auto _ : state)
    for (int i : order) benchmark::DoNotOptimize(map.find(keys[i]));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void HashSetIntInsertLookup(benchmark::State& state) {
  const int n = int(state.range(0));
  for (auto _ : state) {
    HashSet<int> set;
    for (int i = 0; i < n; ++i) set.insertItem(i * 7);
    int hits = 0;
    for (int i = 0; i < n; ++i) hits += set.hasItem(i * 7);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * n * 2);
}
void StdUnorderedSetIntInsertLookup(benchmark::State& state) {
  const int n = int(state.range(0));
  for (auto _ : state) {
    std::unordered_set<int> set;
    for (int i = 0; i < n; ++i) set.insert(i * 7);
    int hits = 0;
    for (int i = 0; i < n; ++i) hits += int(set.count(i * 7));
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * n * 2);
}

void ListMapLookup(benchmark::State& state) {
  auto keys = makeKeys(int(state.range(0)));
  auto order = lookupOrder(int(keys.size()));
  ListMap<String, int> map;
  for (size_t i = 0; i < keys.size(); ++i) map.insertItem(keys[i], int(i));
  for (auto _ : state)
    for (int i : order) benchmark::DoNotOptimize(map.findItem(keys[i]));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void StdMapLookup(benchmark::State& state) {
  auto keys = asStd(makeKeys(int(state.range(0))));
  auto order = lookupOrder(int(keys.size()));
  std::map<std::string, int> map;
  for (size_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], int(i));
  for (auto _ : state)
    for (int i : order) benchmark::DoNotOptimize(map.find(keys[i]));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(HashMapInsert)->Arg(100)->Arg(10000);
BENCHMARK(StdUnorderedMapInsert)->Arg(100)->Arg(10000);
BENCHMARK(HashMapLookup)->Arg(100)->Arg(10000);
BENCHMARK(StdUnorderedMapLookup)->Arg(100)->Arg(10000);
BENCHMARK(HashSetIntInsertLookup)->Arg(100)->Arg(10000);
BENCHMARK(StdUnorderedSetIntInsertLookup)->Arg(100)->Arg(10000);
BENCHMARK(ListMapLookup)->Arg(100)->Arg(10000);
BENCHMARK(StdMapLookup)->Arg(100)->Arg(10000);

VX_PEER("HashMapInsert", "StdUnorderedMapInsert");
VX_PEER("HashMapLookup", "StdUnorderedMapLookup");
VX_PEER("HashSetIntInsertLookup", "StdUnorderedSetIntInsertLookup");
VX_PEER("ListMapLookup", "StdMapLookup");
