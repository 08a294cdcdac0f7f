// Test plug-ins for the service launcher, each offering one main execution "Main" that prints
// "update N" at each update, built once per behaviour:
//   VX_LAUNCHER_HELD         runs until its "running" field is written false from outside
//   VX_LAUNCHER_FAIL_THIRD   its third update fails
#include <cstdio>

#include "framework/reflection/GenericDescriptor.h"
#include "infrastructure/MainExecution.h"
#include "infrastructure/Plugin.h"

namespace {

class ScriptedMain : public Vexa::MainExecution {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<ScriptedMain, Vexa::MainExecution>::build("LauncherScriptedMain", [](auto&) {});
  }
  Status update() override {
    ++updates;
    std::printf("update %d\n", updates);
    std::fflush(stdout);
#ifdef VX_LAUNCHER_FAIL_THIRD
    if (updates == 3) return STATUS_FAILURE;
#endif
    return STATUS_SUCCESS;
  }
  Status uninitialize() override {
    std::printf("uninitialize\n");
    std::fflush(stdout);
    return STATUS_SUCCESS;
  }

 private:
  int updates = 0;
};

}  // namespace

extern "C" {

ApiStatus initialize(Plugin*) { return ScriptedMain::getClassDescriptor() ? STATUS_SUCCESS : STATUS_FAILURE; }

ApiStatus getServicesInfos(Plugin* plugin) {
  ServiceInfo info;
  info.service = "Main";
  info.className = "LauncherScriptedMain";
  plugin->registerService(info);
  return STATUS_SUCCESS;
}

ApiStatus createInstance(const String& serviceName, Service** instance) {
  if (!instance || serviceName != "Main") return STATUS_FAILURE;
  *instance = new ScriptedMain();
  return STATUS_SUCCESS;
}
}
