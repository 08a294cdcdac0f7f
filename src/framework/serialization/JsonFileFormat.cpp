#include "framework/serialization/JsonFileFormat.h"

#include "system/core/Global.h"

namespace {
Global<JsonFileFormat::FormatVersion>& decoderVersion() {
  static Global<JsonFileFormat::FormatVersion> handle("JsonDecoderFormatVersion");
  return handle;
}
thread_local bool threadVersionSet = false;
thread_local JsonFileFormat::Version threadVersion = JsonFileFormat::V2;
}  // namespace

void JsonFileFormat::forceDecoderVersion(Version version) {
  if (FormatVersion* v = decoderVersion().get()) v->version = version;
}

JsonFileFormat::Version JsonFileFormat::getDecoderVersionToUse() {
  FormatVersion* v = decoderVersion().get();
  return v ? v->version : V2;
}

void JsonFileFormat::forceThreadEncoderVersion(Version version) {
  threadVersionSet = true;
  threadVersion = version;
}

JsonFileFormat::Version JsonFileFormat::getThreadEncoderVersionToUse() { return threadVersionSet ? threadVersion : V2; }

namespace {
void encodeCharIn(String& text, char c, bool v2) {
  char esc[6];
  int n = escapeJsonChar(c, v2, esc);
  if (n)
    text.append(esc, n);
  else
    text.pushBackItem(c);
}
}  // namespace

void encodeChar(String& text, char c) { encodeCharIn(text, c, false); }

void encodeCharV2(String& text, char c) { encodeCharIn(text, c, true); }
