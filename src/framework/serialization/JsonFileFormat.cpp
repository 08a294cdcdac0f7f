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

void encodeChar(String& text, char c) {
  if (c == '"' || c == '\\') text.pushBackItem('\\');
  text.pushBackItem(c);
}

// Raw control bytes make the document invalid JSON for every standard reader; version 2
// exists to escape them, so the ones without a short escape get \u00XX, which our reader
// decodes back to the byte. Bytes above 127 stay as they are (the system's 8-bit text).
void encodeCharV2(String& text, char c) {
  switch (c) {
    case 8: text.append("\\b"); return;
    case 9: text.append("\\t"); return;
    case 10: text.append("\\n"); return;
    case 12: text.append("\\f"); return;
    case 13: text.append("\\r"); return;
    case '"': text.append("\\\""); return;
    case '\\': text.append("\\\\"); return;
    default: break;
  }
  unsigned char u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7f) {
    static const char hex[] = "0123456789abcdef";
    char esc[6] = {'\\', 'u', '0', '0', hex[u >> 4], hex[u & 15]};
    text.append(esc, 6);
    return;
  }
  text.pushBackItem(c);
}
