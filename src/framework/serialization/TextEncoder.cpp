#include "framework/serialization/TextEncoder.h"

#include "framework/reflection/Descriptor.h"
#include "system/text/Stringizer.h"

namespace {
bool isEscaped(char c) { return c == '{' || c == '}' || c == '"' || c == '\\'; }

void appendEscape(String& out, char c) {
  out.append("\\x");
  String hex;
  valueToHex(static_cast<unsigned char>(c), hex);
  if (hex.getCount() < 2) out.pushBackItem('0');
  out.append(hex);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// What the reader would not give back unquoted: '=' ends a name, "//" and the control
// character 0x05 start a comment, line breaks end the line, blanks around a token are dropped.
bool needsQuotes(const String& text) {
  const char* p = text.get();
  Integer n = text.getCount();
  if (n > 0 && (isBlank(p[0]) || isBlank(p[n - 1]))) return true;
  for (Integer i = 0; i < n; ++i) {
    char c = p[i];
    if (c == '=' || c == '\n' || c == '\r' || c == 0x05) return true;
    if (c == '/' && i + 1 < n && p[i + 1] == '/') return true;
  }
  return false;
}
}  // namespace

String TextEncoder::encodeText(const String& text) {
  String out;
  const char* p = text.get();
  for (Integer i = 0; i < text.getCount(); ++i) {
    if (isEscaped(p[i]))
      appendEscape(out, p[i]);
    else
      out.pushBackItem(p[i]);
  }
  return out;
}

String TextEncoder::encodeValue(const String& text) {
  if (!needsQuotes(text)) return encodeText(text);
  // Between quotes the reader takes every character as it stands, escapes included; only a
  // quote cannot stand there, so it is written escaped between two quoted runs.
  String out("\"");
  const char* p = text.get();
  for (Integer i = 0; i < text.getCount(); ++i) {
    if (p[i] == '"') {
      out.pushBackItem('"');
      appendEscape(out, '"');
    }
    out.pushBackItem(p[i]);
  }
  out.pushBackItem('"');
  return out;
}

bool TextEncoder::writeStartDocument(const Instance&, const String&) {
  writer.writeItem("VEXA-1.0 Object");
  return true;
}

void TextEncoder::writeObjectHeader(const String& name, const Descriptor*, bool, bool) {
  line = name;
  line.append(" {");
  writeIndentedText(currentLevel, line);
  ++currentLevel;
}

void TextEncoder::writeObjectFooter(const String&, const Descriptor*, bool, bool) {
  --currentLevel;
  writeIndentedText(currentLevel, "}");
}

void TextEncoder::writeFieldValue(const String& name, const String& value, const Descriptor*, bool isListItem) {
  if (isListItem) {
    writeIndentedText(currentLevel, encodeValue(value));
    return;
  }
  line = name;
  line.pushBackItem('=');
  line.append(encodeValue(value));
  writeIndentedText(currentLevel, line);
}

void TextEncoder::writeLinkedObjectHeader(const String& name, const Descriptor* descriptor, bool isListItem) {
  if (!descriptor) return;
  if (isListItem) {
    writeObjectHeader(descriptor->getClassExportName(), descriptor, false, true);
    return;
  }
  line = name;
  line.pushBackItem('=');
  line.append(descriptor->getClassExportName());
  line.append(" {");
  writeIndentedText(currentLevel, line);
  ++currentLevel;
}

void TextEncoder::writeLinkedObjectFooter(const String&, const Descriptor* descriptor, bool) {
  if (!descriptor) return;
  writeObjectFooter(String(), descriptor, false, false);
}
