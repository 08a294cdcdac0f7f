// Sample service plug-in "Echo": one service "Echo", started when the services start. It
// says when it is started and stopped, so a run shows the order.
#include "framework/reflection/GenericDescriptor.h"
#include "infrastructure/Plugin.h"
#include "system/core/Log.h"

namespace {

class EchoService : public Service {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<EchoService, Service>::build("EchoService", [](auto&) {});
  }
  Status initialize() override {
    Log::info("Echo: initialize %0", getName().toString());
    return STATUS_SUCCESS;
  }
  Status uninitialize() override {
    Log::info("Echo: uninitialize %0", getName().toString());
    return STATUS_SUCCESS;
  }
};

}  // namespace

extern "C" {

ApiStatus initialize(Plugin*) { return EchoService::getClassDescriptor() ? STATUS_SUCCESS : STATUS_FAILURE; }

ApiStatus getServicesInfos(Plugin* plugin) {
  ServiceInfo info;
  info.service = "Echo";
  info.category = "Samples";
  info.description = "Logs its start and its stop";
  info.className = "EchoService";
  info.autorun = true;
  plugin->registerService(info);
  plugin->setVersion("1.0");
  return STATUS_SUCCESS;
}

ApiStatus createInstance(const String& serviceName, Service** instance) {
  if (!instance || serviceName != "Echo") return STATUS_FAILURE;
  *instance = new EchoService();
  return STATUS_SUCCESS;
}
}
