#include "infrastructure/ServiceLauncher.h"

#include "framework/reflection/GenericDescriptor.h"
#include "framework/serialization/ObjectLoader.h"
#include "infrastructure/MainExecution.h"
#include "infrastructure/Root.h"
#include "infrastructure/Services.h"
#include "system/core/Log.h"
#include "system/threads/Thread.h"

namespace {
constexpr int UPDATE_PERIOD_MS = 100;

void setMainService(Root* root, Vexa::MainExecution* service) {
  if (Services* services = root->getServices()) services->mainService = service;
}
}  // namespace

const Descriptor* ServiceLauncherSettings::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* ServiceLauncherSettings::getClassDescriptor() {
  return ClassDescriptorBuilder<ServiceLauncherSettings, Object>::build("ServiceLauncherSettings", [](auto& b) {
    b.field("serviceToRun", &ServiceLauncherSettings::serviceToRun);
    b.field("dataPath", &ServiceLauncherSettings::dataPath);
  });
}

Status ServiceLauncher::launch(Root* root, const Path& settingsFile) {
  ServiceLauncherSettings* settings = ObjectLoader::loadFromFile<ServiceLauncherSettings>(settingsFile);
  if (!settings) {
    Log::debug("Unable to read '%0'", settingsFile);
    return STATUS_FAILURE;
  }
  // The settings are copied out before any check, so that every path frees them here.
  const String serviceToRun = settings->serviceToRun;
  const Path dataPath = settings->dataPath;
  settings->getDescriptor()->deleteInstance(settings);
  if (serviceToRun.isEmpty()) {
    Log::debug("nothing to start");
    return STATUS_FAILURE;
  }
  if (dataPath.isEmpty()) {
    Log::debug("no data path");
    return STATUS_FAILURE;
  }
  return launch(root, dataPath, serviceToRun);
}

Status ServiceLauncher::launch(Root* root, const Path& dataPath, const String& serviceName) {
  if (!root) {
    Log::debug("no root");
    return STATUS_FAILURE;
  }
  Path::setDataPath(dataPath);
  Vexa::MainExecution* mainExec = root->getService(serviceName);
  if (!mainExec) {
    Log::debug("unable to start");
    return STATUS_FAILURE;
  }
  setMainService(root, mainExec);
  // running is read before each pass: a service that is not running is never updated.
  while (mainExec->getRunning()) {
    if (mainExec->update() == STATUS_FAILURE) return VX_REPORT(STATUS_FAILURE, "mainExec->update()");
    Thread::sleep(UPDATE_PERIOD_MS);
  }
  mainExec->uninitialize();
  setMainService(root, nullptr);
  return STATUS_SUCCESS;
}

namespace {
bool registrator = ServiceLauncherSettings::getClassDescriptor() != nullptr;
}  // namespace
