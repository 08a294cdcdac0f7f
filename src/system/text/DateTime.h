#pragma once
// A calendar time in whole seconds since 1970-01-01 UTC, kept in 32 bits (valid to 2038).
#include "system/text/String.h"

class DateTime {
 public:
  DateTime() = default;
  explicit DateTime(Integer seconds) : time(seconds) {}
  static DateTime getCurrent();
  // The file's last modification; the default value when the file cannot be read.
  static DateTime getFileModificationTime(const String& path);

  // Appends "YYYY-MM-DD hh:mm:ss" (UTC).
  void toString(String& text) const;
  // Parses the same form; malformed or out-of-range text leaves the value unchanged and
  // tells so (callers that do not look keep the value).
  bool set(const String& text);

  Integer getTime() const { return time; }
  bool operator==(const DateTime& o) const { return time == o.time; }
  bool operator!=(const DateTime& o) const { return time != o.time; }

  Integer time = 0;
};
