// Descriptor lookup by name and a native conversion through descriptors, next to std::map
// and std::unordered_map lookups of the same names and std::to_chars (into a char buffer
// and into a String), each on inputs the compiler cannot fold.
#include <benchmark/benchmark.h>
#include "PeerRatio.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/reflection/NativeDescriptor.h"
#include "framework/reflection/FieldInstance.h"
#include "framework/reflection/SystemEnums.h"
#include "framework/reflection/ValueDescriptors.h"

namespace {

const std::vector<std::string>& names() {
  static std::vector<std::string> list = [] {
    Descriptors::registerBaseTypes();
    std::vector<std::string> out;
    for (const auto& entry : Descriptors::getEntries()) out.emplace_back(entry.index.get());
    return out;
  }();
  return list;
}

void RegistryLookup(benchmark::State& state) {
  std::vector<String> keys;
  for (const auto& n : names()) keys.emplace_back(n.c_str());
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Descriptors::get(keys[i]));
    if (++i == keys.size()) i = 0;
  }
  state.counters["names"] = double(keys.size());
}
BENCHMARK(RegistryLookup);

void UnorderedMapLookup(benchmark::State& state) {
  std::unordered_map<std::string, const void*> map;
  for (const auto& n : names()) map.emplace(n, &n);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(names()[i]));
    if (++i == names().size()) i = 0;
  }
}
BENCHMARK(UnorderedMapLookup);

// The registry's own order and keys: a sorted tree of String names.
void StdMapLookup(benchmark::State& state) {
  std::map<String, const void*> map;
  std::vector<String> keys;
  for (const auto& n : names()) {
    keys.emplace_back(n.c_str());
    map.emplace(keys.back(), &n);
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(keys[i]));
    if (++i == keys.size()) i = 0;
  }
}
BENCHMARK(StdMapLookup);

void CachedAccessor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(DescriptorHelper<double>::getDescriptor());
}
BENCHMARK(CachedAccessor);

// I16 into I32 through the caster table.
void NativeCast(benchmark::State& state) {
  const Descriptor* i32 = DescriptorHelper<int>::getDescriptor();
  short source = -1234;
  int destination = 0;
  Instance to(&destination, i32), from(&source);
  for (auto _ : state) {
    benchmark::DoNotOptimize(i32->set(to, from));
    benchmark::DoNotOptimize(destination);
  }
}
BENCHMARK(NativeCast);

// An I32 written as text through its descriptor, and with std::to_chars.
void NativeToText(benchmark::State& state) {
  const Descriptor* i32 = DescriptorHelper<int>::getDescriptor();
  int value = -123456;
  String text;
  Instance from(&value, i32), to(&text, getStringDescriptor());
  for (auto _ : state) {
    benchmark::DoNotOptimize(value);
    benchmark::DoNotOptimize(i32->get(from, to));
    benchmark::DoNotOptimize(text.get());
  }
}
BENCHMARK(NativeToText);

// The floor: the digits alone, into a char buffer, with no String to fill.
void ToChars(benchmark::State& state) {
  int value = -123456;
  char buf[16];
  for (auto _ : state) {
    benchmark::DoNotOptimize(value);
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    benchmark::DoNotOptimize(r.ptr);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(ToChars);

// The same digits into a String, the target of NativeToText.
void ToCharsString(benchmark::State& state) {
  int value = -123456;
  String text;
  for (auto _ : state) {
    benchmark::DoNotOptimize(value);
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    text.set(buf, int(r.ptr - buf));
    benchmark::DoNotOptimize(text.get());
  }
}
BENCHMARK(ToCharsString);

// The real-time text of an enum value (a late item of the longest enum type), next to a
// hand-written switch that copies its text.
void EnumTextRT(benchmark::State& state) {
  const Descriptor* type = RTMethod::getClassDescriptor();
  RTMethod value(RTMethod::EndIdxLight);
  char buffer[64];
  Integer length = 0;
  Instance at(&value, type);
  for (auto _ : state) {
    benchmark::DoNotOptimize(type->getAsStringRT(at, sizeof buffer, buffer, length));
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(EnumTextRT);

void EnumTextSwitch(benchmark::State& state) {
  volatile int value = 13;
  char buffer[64];
  for (auto _ : state) {
    const char* text = "";
    size_t length = 0;
    switch (value) {
      case 0: text = "StartIdx"; length = 8; break;
      case 9: text = "EndIdx"; length = 6; break;
      case 13: text = "EndIdxLight"; length = 11; break;
      default: break;
    }
    std::memcpy(buffer, text, length + 1);
    benchmark::DoNotOptimize(length);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(EnumTextSwitch);

// A three-step path (field, list index, field) from an enum descriptor to an item's text.
void PathWalk(benchmark::State& state) {
  const Descriptor* threads = ThreadModes::getClassDescriptor();
  Instance self(const_cast<Descriptor*>(threads), BaseEnumDescriptor::getClassDescriptor());
  String path("mItems/2/text");
  for (auto _ : state) benchmark::DoNotOptimize(self.getSubInstance(path));
}
BENCHMARK(PathWalk);

}  // namespace

VX_PEER("RegistryLookup", "StdMapLookup");
VX_PEER("RegistryLookup", "UnorderedMapLookup");
VX_PEER("NativeToText", "ToCharsString");
VX_FLOOR("NativeToText", "ToChars");
VX_PEER_TARGET("EnumTextRT", "EnumTextSwitch", 2);
