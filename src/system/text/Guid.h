#pragma once
// Globally unique identifiers as their 36-character upper-case text "8-4-4-4-12". A Guid may
// also hold any other text given to it (fixed well-known names).
#include "system/text/Stringizer.h"

class Guid {
 public:
  // The nil identifier, not set.
  Guid();
  // Upper-cased, set; the text is not checked.
  explicit Guid(const String& text);
  static Guid getNew();

  const String& toString() const { return uuid; }
  bool isNull() const { return !notNull; }

  bool operator<(const Guid& o) const { return uuid < o.uuid; }
  bool operator==(const Guid& o) const { return uuid == o.uuid; }
  bool operator!=(const Guid& o) const { return !(uuid == o.uuid); }

 private:
  String uuid;
  bool notNull;
};

int valueToString(const Guid& v, String& text);
bool stringToValue(const String& text, Guid& v);

class GuidStringizer : public Stringizer {
 public:
  explicit GuidStringizer(const Guid& item) : item(item) {}
  void append(String& out) const override { out.append(item.toString()); }
  Integer rtappend(char* buf, size_t size) const override {
    return RTvalueToString(item.toString().get(), size, buf, "%s");
  }

 private:
  const Guid& item;
};
inline GuidStringizer stringizerOf(const Guid& v) { return GuidStringizer(v); }
