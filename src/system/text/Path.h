#pragma once
// A file-system path: a String joined with exactly one '/' between folder and name.
#include "system/text/String.h"

class Path : public String {
 public:
  Path() = default;
  Path(const String& text) : String(text) {}
  Path(const char* text) : String(text) {}

  // Exactly one '/' between this folder and name; nothing added to an empty folder or one
  // ending in '/'; a name beginning with '/' drops the folder's trailing '/'.
  Path& append(const String& name);
  // The text before the last '/' ("" when there is none).
  Path getParent() const;
};
