#include "infrastructure/Plugin.h"

#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ListSetDescriptor.h"
#include "framework/reflection/ValueDescriptors.h"
#include "system/core/Log.h"

Plugin::Plugin() { transient = true; }

Plugin::~Plugin() = default;

const Descriptor* Plugin::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* Plugin::getClassDescriptor() {
  return ClassDescriptorBuilder<Plugin, Object>::build("Plugin", [](auto& b) {
    b.field("libFileTime", &Plugin::libFileTime);
    b.field("services", &Plugin::services);
    b.field("version", &Plugin::version);
  });
}

void Plugin::setLibPath(const Path& path) {
  libPath = path;
  libFileTime = DateTime::getFileModificationTime(path);
}

Status Plugin::loadLib() {
  if (libPath.isEmpty()) {
    Log::debug("Path is empty");
    return STATUS_FAILURE;
  }
  if (lib.isLoaded()) return STATUS_SUCCESS;
  if (lib.load(libPath) == STATUS_FAILURE) {
    Log::debug("Library %0 cannot be loaded", libPath);
    return STATUS_FAILURE;
  }
  auto init = reinterpret_cast<VEXAPLUGIN_INIT>(lib.getProc("initialize"));
  if (!init) {
    Log::debug("initialize method cannot be found");
    return STATUS_FAILURE;
  }
  if (Status(init(this)) == STATUS_FAILURE) {
    Log::debug("initialize fail");
    return STATUS_FAILURE;
  }
  innerName = getName().getShortName();
  createInstanceFct = reinterpret_cast<VEXAPLUGIN_CREATE_SERVICE>(lib.getProc("createInstance"));
  return STATUS_SUCCESS;
}

Status Plugin::getInfos() {
  if (loadLib() == STATUS_FAILURE) return STATUS_FAILURE;
  auto describe = reinterpret_cast<VEXAPLUGIN_GET_SERVICES_INFOS>(lib.getProc("getServicesInfos"));
  if (!describe) return STATUS_FAILURE;
  return Status(describe(this));
}

void Plugin::updateInfos() {
  for (ServiceInfo& info : services) info.plugin = this;
}

void Plugin::registerService(const ServiceInfo& info) { services.insertItem(info); }

ServiceInfo* Plugin::getServiceInfo(const String& name) {
  auto found = services.findItem(name);
  return found == services.getEnd() ? nullptr : found;
}

Service* Plugin::getService(const String& name, bool& firstGet) {
  firstGet = false;
  if (loadLib() == STATUS_FAILURE) return nullptr;
  ServiceInfo* info = getServiceInfo(name);
  if (!info) return nullptr;
  firstGet = info->onGet();
  return info->get(false);
}

Service* Plugin::createServiceInstance(const String& name) {
  if (loadLib() == STATUS_FAILURE || !createInstanceFct) return nullptr;
  Service* made = nullptr;
  if (Status(createInstanceFct(name, &made)) == STATUS_FAILURE) return nullptr;
  return made;
}

Status Plugin::preload() {
  if (loadLib() == STATUS_FAILURE) return STATUS_FAILURE;
  for (ServiceInfo& info : services)
    if (!info.getInstance()) info.initializeInstance(true);
  return STATUS_SUCCESS;
}

Status Plugin::unload() {
  for (ServiceInfo& ite : services)
    if (ite.uninitializeInstance() == STATUS_FAILURE) return VX_REPORT(STATUS_FAILURE, "ite->uninitializeInstance()");
  return STATUS_SUCCESS;
}

void Plugin::startAutorun() {
  for (ServiceInfo& info : services)
    if (info.autorun) info.initializeInstance(false);
}

static const bool pluginRegistered = Plugin::getClassDescriptor() != nullptr;
