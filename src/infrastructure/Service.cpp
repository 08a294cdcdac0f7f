#include "infrastructure/Service.h"

#include "framework/reflection/GenericDescriptor.h"
#include "infrastructure/Plugin.h"
#include "infrastructure/Services.h"

Service::~Service() = default;

const Descriptor* Service::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* Service::getClassDescriptor() {
  return ClassDescriptorBuilder<Service, Object>::build("Service", [](auto&) {});
}

Status Service::initialize() { return STATUS_SUCCESS; }

Status Service::uninitialize() { return STATUS_SUCCESS; }

Service* Service::getService(const String& name) const {
  Object* plugin = getParent();
  if (!plugin || !plugin->getAsObject(Plugin::getClassDescriptor())) return nullptr;
  Object* services = plugin->getParent();
  if (!services || !services->getAsObject(Services::getClassDescriptor())) return nullptr;
  return static_cast<Services*>(services)->getService(name);
}

static const bool serviceRegistered = Service::getClassDescriptor() != nullptr;
