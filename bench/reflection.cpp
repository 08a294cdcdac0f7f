// Descriptor lookup by name and a native conversion through descriptors, next to a plain
// std::unordered_map lookup and std::to_chars.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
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
    benchmark::DoNotOptimize(i32->get(from, to));
    benchmark::DoNotOptimize(text.get());
  }
}
BENCHMARK(NativeToText);

void ToChars(benchmark::State& state) {
  int value = -123456;
  char buf[16];
  for (auto _ : state) {
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    benchmark::DoNotOptimize(r.ptr);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(ToChars);

// The real-time text of an enum value (a late item of the longest enum type), next to a
// hand-written switch.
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
    switch (value) {
      case 0: text = "StartIdx"; break;
      case 9: text = "EndIdx"; break;
      case 13: text = "EndIdxLight"; break;
      default: break;
    }
    benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, "%s", text));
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
