#pragma once
// Which JSON version is written and read: the decoder version is one process-wide value
// (shared with plug-ins through Globals), the encoder version is per thread, so threads that
// talk to older peers write the older version without disturbing the others.
#include "system/text/String.h"

class JsonFileFormat {
 public:
  enum Version { V0 = 0, V1 = 1, V2 = 2, CURRENT_VERSION = 2 };
  struct FormatVersion {
    Version version = CURRENT_VERSION;
  };

  static void forceDecoderVersion(Version version);
  static Version getDecoderVersionToUse();
  static void forceThreadEncoderVersion(Version version);
  static Version getThreadEncoderVersionToUse();
};

// A backslash before a double quote and before a backslash; nothing else (versions 0 and 1).
void encodeChar(String& text, char c);
// Version 2: also backspace, tab, line feed, form feed and carriage return as their escapes.
// Other control bytes are written as \u00XX (see the note in JsonFileFormat.cpp).
void encodeCharV2(String& text, char c);
