// Sample service plug-in "Main": a main execution "Main" that prints "update N <ms>" (the
// milliseconds since its start) at each update and stops itself after the fifth.
#include <cstdio>

#include "framework/reflection/GenericDescriptor.h"
#include "infrastructure/MainExecution.h"
#include "infrastructure/Plugin.h"
#include "system/threads/PerformanceCounter.h"

namespace {

class CountingMain : public Vexa::MainExecution {
 public:
  static constexpr int UPDATES = 5;

  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<CountingMain, Vexa::MainExecution>::build("CountingMain", [](auto&) {});
  }
  Status initialize() override {
    started = PerformanceCounter::getCurrent();
    updates = 0;
    return STATUS_SUCCESS;
  }
  Status update() override {
    ++updates;
    const U64 ms = (PerformanceCounter::getCurrent() - started) / 1000000;
    std::printf("update %d %llu\n", updates, static_cast<unsigned long long>(ms));
    std::fflush(stdout);
    if (updates >= UPDATES) stop();
    return STATUS_SUCCESS;
  }

 private:
  U64 started = 0;
  int updates = 0;
};

}  // namespace

extern "C" {

ApiStatus initialize(Plugin*) { return CountingMain::getClassDescriptor() ? STATUS_SUCCESS : STATUS_FAILURE; }

ApiStatus getServicesInfos(Plugin* plugin) {
  ServiceInfo info;
  info.service = "Main";
  info.category = "Samples";
  info.description = "Counts five updates, then stops";
  info.className = "CountingMain";
  plugin->registerService(info);
  plugin->setVersion("1.0");
  return STATUS_SUCCESS;
}

ApiStatus createInstance(const String& serviceName, Service** instance) {
  if (!instance || serviceName != "Main") return STATUS_FAILURE;
  *instance = new CountingMain();
  return STATUS_SUCCESS;
}
}
