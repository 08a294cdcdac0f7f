#pragma once
// The process-wide settings of the object framework: the folders its paths start from and the
// HTTP ports of the node's object roots. One instance per process, reached through settings().
#include "system/core/Global.h"
#include "system/core/Types.h"
#include "system/text/Path.h"

class Descriptor;

// The settings file's name, in the folder of the executable by default.
extern const char* const SETTINGS_FILE_NAME;

class Settings {
 public:
  // "/usr/rodizo", 17510, 17511, and the folder current now as output folder.
  Settings();
  // Empties the library and output paths and clears isInit, so that the next
  // System::initialize reads the settings file again.
  void clearInit();

  static const Descriptor* getClassDescriptor();
  const Descriptor* getDescriptor() const { return getClassDescriptor(); }

  // The root of the process's paths; also the module path of the path registry.
  Path libraryPath;
  // The kernel modules live in its subfolder "modules".
  Path modulesPath;
  Path outputPath;
  Integer masterNodeHttpPort;
  Integer sessionNodesHttpPortFirst;
  // The path registry has been set from these settings (not reflected: never saved or read).
  bool isInit;
};

// The process settings in Globals under "settings"; the first reader makes the defaults.
Global<Settings>& settings();
