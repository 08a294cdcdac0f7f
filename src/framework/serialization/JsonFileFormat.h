#pragma once
// Which JSON version is written and read: the decoder version is one process-wide value
// (shared with plug-ins through Globals), the encoder version is per thread, so threads that
// talk to older peers write the older version without disturbing the others.
#include <cstring>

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

// The escape of c in a version's form: its bytes in out (room for 6) and their count, or 0
// when c stands as itself. encodeChar and encodeCharV2 append this (or c) to a text.
constexpr int escapeJsonChar(char c, bool v2, char* out) {
  if (!v2) {
    if (c != '"' && c != '\\') return 0;
    out[0] = '\\';
    out[1] = c;
    return 2;
  }
  // Raw control bytes make the document invalid JSON for every standard reader; version 2
  // exists to escape them, so the ones without a short escape get \u00XX, which our reader
  // decodes back to the byte. Bytes above 127 stay as they are (the system's 8-bit text).
  char shortForm = 0;
  switch (c) {
    case 8: shortForm = 'b'; break;
    case 9: shortForm = 't'; break;
    case 10: shortForm = 'n'; break;
    case 12: shortForm = 'f'; break;
    case 13: shortForm = 'r'; break;
    case '"': shortForm = '"'; break;
    case '\\': shortForm = '\\'; break;
    default: break;
  }
  out[0] = '\\';
  if (shortForm) {
    out[1] = shortForm;
    return 2;
  }
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u != 0x7f) return 0;
  constexpr const char* hex = "0123456789abcdef";
  out[1] = 'u';
  out[2] = '0';
  out[3] = '0';
  out[4] = hex[u >> 4];
  out[5] = hex[u & 15];
  return 6;
}

// n bytes from p at out, returning the end: the short runs of a JSON line (names, numbers,
// indents) are copied in a few moves instead of a call.
inline char* copyShort(char* out, const char* p, Integer n) {
  if (n > 16) {
    std::memcpy(out, p, size_t(n));
  } else if (n >= 8) {
    std::memcpy(out, p, 8);
    std::memcpy(out + n - 8, p + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(out, p, 4);
    std::memcpy(out + n - 4, p + n - 4, 4);
  } else {
    for (Integer i = 0; i < n; ++i) out[i] = p[i];
  }
  return out + n;
}

// A backslash before a double quote and before a backslash; nothing else (versions 0 and 1).
void encodeChar(String& text, char c);
// Version 2: also backspace, tab, line feed, form feed and carriage return as their escapes.
// Other control bytes are written as \u00XX (see escapeJsonChar).
void encodeCharV2(String& text, char c);
