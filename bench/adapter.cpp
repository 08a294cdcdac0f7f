// The model-side adapter's per-connection and per-step costs: a registry lookup by path among
// the first model's 1073 points (469 parameters, 604 signals, named as its creator files name
// them) against std::unordered_map<std::string, void*> on the same names; and the parameters
// plug-in's update with no change pending (updateRealTimeParameters through the plug-in's
// delegate) against an empty function call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "BinDir.h"
#include "PeerRatio.h"
#include "adapter/ParametersClient.h"
#include "adapter/RodiZoModel.h"
#include "framework/object/System.h"
#include "framework/reflection/Descriptors.h"
#include "infrastructure/Service.h"
#include "system/core/Posix.h"

namespace {

constexpr int kParameters = 469;
constexpr int kSignals = 604;

struct Points {
  std::vector<String> names;
  std::vector<int> order;
  std::vector<double> memory = std::vector<double>(kParameters + kSignals);
  RodiZoModel model;
  Points() {
    (void)System::initialize();
    const Descriptor* f64 = Descriptors::get("F64");
    for (int i = 0; i < kParameters + kSignals; ++i) {
      const bool parameter = i < kParameters;
      String name = parameter ? String::format("karvel_1_sm/parameters/%0", i)
                              : String::format("karvel_1_sm/signals/%0", i - kParameters);
      RodiZoModel::DataPoints entry;
      entry.name = name;
      entry.instance = Instance(&memory[size_t(i)], f64);
      entry.count = 1;
      (parameter ? model.mParameters : model.mAcquisitionSources).insertItem(name, entry);
      names.push_back(name);
      order.push_back(i);
    }
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
  }
};
Points& points() {
  static Points p;
  return p;
}

void RegistryLookup(benchmark::State& state) {
  Points& p = points();
  size_t k = 0;
  for (auto _ : state) {
    const int i = p.order[k];
    k = k + 1 == p.order.size() ? 0 : k + 1;
    const auto& map = i < kParameters ? p.model.mParameters : p.model.mAcquisitionSources;
    benchmark::DoNotOptimize(p.model.getDataPoint(p.names[size_t(i)], map).value.getData());
  }
}
void StdUnorderedMapLookup(benchmark::State& state) {
  Points& p = points();
  std::unordered_map<std::string, void*> map;
  std::vector<std::string> names;
  for (size_t i = 0; i < p.names.size(); ++i) {
    names.emplace_back(p.names[i].get(), size_t(p.names[i].getCount()));
    map.emplace(names.back(), &p.memory[i]);
  }
  size_t k = 0;
  for (auto _ : state) {
    const int i = p.order[k];
    k = k + 1 == p.order.size() ? 0 : k + 1;
    benchmark::DoNotOptimize(map.find(names[size_t(i)])->second);
  }
}
BENCHMARK(RegistryLookup);
BENCHMARK(StdUnorderedMapLookup);
VX_PEER("RegistryLookup", "StdUnorderedMapLookup");

// The plug-in's service, made by the plug-in from bin/Services/ beside the program.
Service* parametersService() {
  static Service* service = [] () -> Service* {
    static Posix::Lib lib;
    if (lib.load(Path((benchBinDir() + "/Services/libParameters.so").c_str())) != STATUS_SUCCESS) return nullptr;
    auto create = reinterpret_cast<ApiStatus (*)(const String&, Service**)>(lib.getProc("createInstance"));
    Service* made = nullptr;
    return create && create("ParametersService", &made) == STATUS_SUCCESS ? made : nullptr;
  }();
  return service;
}

void UpdateRealTimeParametersIdle(benchmark::State& state) {
  Service* service = parametersService();
  U64 address = 0;
  if (!service ||
      service->getFieldInstance("UpdateCallback", Instance(&address, DescriptorHelper<U64>::getDescriptor())) != 0) {
    state.SkipWithError("no Parameters plug-in in bin/Services");
    return;
  }
  void* callback = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
  unsigned long long time = 0;
  for (auto _ : state) {
    ++time;
    benchmark::DoNotOptimize(updateRealTimeParameters(callback, &time));
  }
}
__attribute__((noinline)) int emptyStep(void*, unsigned long long* time) {
  benchmark::DoNotOptimize(time);
  return 0;
}
void EmptyFunctionCall(benchmark::State& state) {
  int (*volatile step)(void*, unsigned long long*) = &emptyStep;
  unsigned long long time = 0;
  for (auto _ : state) {
    ++time;
    benchmark::DoNotOptimize(step(nullptr, &time));
  }
}
BENCHMARK(UpdateRealTimeParametersIdle);
BENCHMARK(EmptyFunctionCall);
VX_FLOOR("UpdateRealTimeParametersIdle", "EmptyFunctionCall");

}  // namespace
