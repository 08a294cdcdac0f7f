// Test plug-ins that each break one rule of the plug-in contract, built once per fault:
//   VX_FAULT_FAILING_INFOS      "getServicesInfos" fails
//   VX_FAULT_NULL_INSTANCE      "createInstance" succeeds without an instance
//   VX_FAULT_FAILING_UNINIT     the service refuses to be uninitialised
// Each offers one autorun service "Probe" and exports frameworkView, which tells what the
// plug-in sees of the process-wide registries.
#include "framework/reflection/Descriptors.h"
#include "infrastructure/Plugin.h"
#include "system/core/Globals.h"
#include "system/core/Log.h"

namespace {

class Probe : public Service {
 public:
  Status initialize() override {
    Log::info("Probe: initialize %0", getName().toString());
    return STATUS_SUCCESS;
  }
  Status uninitialize() override {
#ifdef VX_FAULT_FAILING_UNINIT
    return STATUS_FAILURE;
#else
    return STATUS_SUCCESS;
#endif
  }
};

}  // namespace

extern "C" {

ApiStatus initialize(Plugin*) { return STATUS_SUCCESS; }

ApiStatus getServicesInfos(Plugin* plugin) {
  ServiceInfo info;
  info.service = "Probe";
  info.autorun = true;
  plugin->registerService(info);
#ifdef VX_FAULT_FAILING_INFOS
  return STATUS_FAILURE;
#else
  return STATUS_SUCCESS;
#endif
}

ApiStatus createInstance(const String& serviceName, Service** instance) {
  if (!instance || serviceName != "Probe") return STATUS_FAILURE;
#ifdef VX_FAULT_NULL_INSTANCE
  *instance = nullptr;
#else
  *instance = new Probe();
#endif
  return STATUS_SUCCESS;
}

void frameworkView(void** globals, const void** f64) {
  *globals = Globals::getInstance();
  *f64 = Descriptors::get("F64");
}
}
