#pragma once
// The framework's start-up: the settings read from settings.json, the base types registered,
// the folders handed to the path registry.
#include "framework/object/Settings.h"

class System {
 public:
  // Reads the settings file beside the executable when no library path is set yet, then sets
  // the path registry once. -1, silently, when the library path is not an existing folder.
  static Status initialize();
  // Reads settings.json in folder into the process settings; relative paths in it are taken
  // from base. A missing file changes nothing; one that cannot be read is logged and changes
  // nothing either.
  static void readSettings(const Path& folder, const Path& base);
  // Writes settings to settings.json in folder, replacing the file.
  static Status writeSettings(const Path& folder, const Settings* settings);
  // Copies everything but isInit into the process settings.
  static Status setSettings(const Settings& settings);
  // The settings file's path in folder ("settings.json" alone for an empty folder).
  static Path getSettingsFilePath(const Path& folder);
};
