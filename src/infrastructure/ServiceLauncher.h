#pragma once
// Runs one main-execution service of the process to its end: installs the data path, records
// the service as the root's main service, calls its update every 100 ms while it is running,
// then uninitialises it.
#include "framework/object/Object.h"
#include "system/text/Path.h"
#include "system/text/String.h"

class Root;

// The settings file of a launch: a text-format document whose top object is one of these.
class ServiceLauncherSettings : public Object {
 public:
  ~ServiceLauncherSettings() override = default;

  const Descriptor* getDescriptor() const override;
  // "ServiceLauncherSettings", fields "serviceToRun" (String) and "dataPath" (Path).
  static const Descriptor* getClassDescriptor();

  // "Plugin/Service", as the services registry looks it up.
  String serviceToRun;
  Path dataPath;
};

class ServiceLauncher {
 public:
  // The service and data folder named by the settings file at settingsFile. Blocks until
  // the service has finished.
  Status launch(Root* root, const Path& settingsFile);
  // The service serviceName of root, with dataPath installed as the process's data path.
  // Blocks until the service has finished. An update that fails ends the launch at once:
  // the service stays the root's main service and is not uninitialised.
  Status launch(Root* root, const Path& dataPath, const String& serviceName);
};
