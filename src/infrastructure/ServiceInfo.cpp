#include "infrastructure/ServiceInfo.h"

#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/LinkDescriptor.h"
#include "framework/reflection/TypedFieldCallbacks.h"
#include "framework/reflection/ValueDescriptors.h"
#include "infrastructure/Plugin.h"
#include "system/core/Log.h"

const Descriptor* ServiceInfo::getClassDescriptor() {
  return ClassDescriptorBuilder<ServiceInfo>::build("ServiceInfo", [](auto& b) {
    b.field("service", &ServiceInfo::service);
    b.field("description", &ServiceInfo::description);
    b.field("category", &ServiceInfo::category);
    b.field("visible", &ServiceInfo::visible);
    b.field("autorun", &ServiceInfo::autorun);
    b.field("instance", &ServiceInfo::instance);
    b.field("activated", &ServiceInfo::activated)
        ->setCustomSetter(new TypedSetter<bool, ServiceInfo>(&ServiceInfo::setActivated));
  });
}

Service* ServiceInfo::get(bool preloadOnly) {
  if (!instance) initializeInstance(preloadOnly);
  return instance.edit();
}

bool ServiceInfo::onGet() {
  const bool first = firstGet;
  firstGet = false;
  return first;
}

Status ServiceInfo::setActivated(const bool& value) {
  if (!plugin) return STATUS_SUCCESS;
  return value ? initializeInstance(false) : uninitializeInstance();
}

Status ServiceInfo::initializeInstance(bool preloadOnly) {
  // An instance made earlier, preloaded or not, stays as it is.
  if (activated) return STATUS_SUCCESS;
  if (!plugin || plugin->loadLib() == STATUS_FAILURE || !plugin->createInstanceFct) return STATUS_FAILURE;
  Service* made = nullptr;
  if (Status(plugin->createInstanceFct(service, &made)) == STATUS_FAILURE || !made) return STATUS_FAILURE;
  activated = true;
  made->addToRoot(plugin, Name(service));
  made->notPersistent = true;
  // What the service's own start-up answers does not undo its creation.
  if (!preloadOnly) made->initialize();
  instance = made;
  return STATUS_SUCCESS;
}

Status ServiceInfo::uninitializeInstance() {
  if (!activated) return STATUS_SUCCESS;
  Service* s = instance.edit();
  if (!s) return STATUS_FAILURE;
  if (s->uninitialize() == STATUS_FAILURE) return VX_REPORT(STATUS_FAILURE, "s->uninitialize()");
  instance = nullptr;
  s->replaceWith(nullptr);
  s->unregisterFromRoot();
  delete s;
  activated = false;
  return STATUS_SUCCESS;
}

static const bool serviceInfoRegistered = ServiceInfo::getClassDescriptor() != nullptr;
