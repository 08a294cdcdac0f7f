#include "framework/object/Settings.h"

#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ValueDescriptors.h"
#include "system/core/Posix.h"

const char* const SETTINGS_FILE_NAME = "settings.json";

Settings::Settings()
    : modulesPath("/usr/rodizo"),
      outputPath(Vexa::Folder::getCurrent()),
      masterNodeHttpPort(17510),
      sessionNodesHttpPortFirst(17511),
      isInit(false) {}

void Settings::clearInit() {
  libraryPath.setEmpty();
  outputPath.setEmpty();
  isInit = false;
}

const Descriptor* Settings::getClassDescriptor() {
  return ClassDescriptorBuilder<Settings>::build("Settings", [](ClassDescriptorBuilder<Settings>& b) {
    // The module path decides where plug-ins and drivers load from: a peer must not redirect
    // it, nor the other folders, through the object tree.
    b.field("libraryPath", &Settings::libraryPath)->remoteWritable = false;
    b.field("modulesPath", &Settings::modulesPath)->remoteWritable = false;
    b.field("outputPath", &Settings::outputPath)->remoteWritable = false;
    b.field("masterNodeHttpPort", &Settings::masterNodeHttpPort);
    b.field("sessionNodesHttpPortFirst", &Settings::sessionNodesHttpPortFirst);
  });
}

Global<Settings>& settings() {
  static Global<Settings> handle("settings");
  return handle;
}

namespace {
bool registrator = Settings::getClassDescriptor() != nullptr;
}  // namespace
