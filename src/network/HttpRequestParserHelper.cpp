#include "network/HttpRequestParser.h"

#include "system/text/Stringizer.h"

namespace {
void dropTrailingSlashes(String& text) {
  int n = text.getCount();
  while (n > 0 && text.get()[n - 1] == '/') --n;
  if (n != text.getCount()) text.set(text.get(), n);
}
}  // namespace

Status HttpRequestParserHelper::getObjectAndElement(const String& path, String& object, String& element,
                                                    char separator) {
  object.clear();
  element.clear();
  if (path.isEmpty()) return STATUS_SUCCESS;
  String objectPart = path;
  String elementPart;
  int at = path.findIndexOfFirst(separator);
  if (at >= 0) {
    objectPart = path.getSubString(0, at);
    elementPart = path.getSubString(at + 1);
  }
  dropTrailingSlashes(objectPart);
  dropTrailingSlashes(elementPart);
  decodeField(objectPart, object);
  decodeField(elementPart, element);
  return STATUS_SUCCESS;
}

void HttpRequestParserHelper::decodeField(const String& encoded, String& decoded) {
  decoded.clear();
  const char* s = encoded.get();
  int n = encoded.getCount();
  for (int i = 0; i < n; ++i) {
    if (s[i] == '%' && i + 2 < n) {
      int hi = String::getHexadecimalValue(s[i + 1]);
      int lo = String::getHexadecimalValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        decoded.pushBackItem(char(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    decoded.pushBackItem(s[i]);
  }
}

bool HttpRequestParserHelper::hasControlBytes(const String& text) {
  for (int i = 0; i < text.getCount(); ++i) {
    unsigned char c = static_cast<unsigned char>(text.get()[i]);
    if (c < 32 || c == 127) return true;
  }
  return false;
}

void HttpRequestParserHelper::getContentAsSerializedData(const String& content, String& format, String& data) {
  format.clear();
  data.clear();
  int colon = content.findIndexOfFirst(':');
  if (colon < 0 || colon > 16) return;
  format = content.getSubString(0, colon);
  data = content.getSubString(colon + 1);
}

Status HttpRequestParserHelper::readWord(TextReader* reader, String& word) {
  char c = 0;
  while (reader->readItem(c) == STATUS_SUCCESS && c != '\r' && c != '\n' && c != ' ') word.pushBackItem(c);
  return STATUS_SUCCESS;
}

int getVersionNumber(const String& line) {
  List<String> parts;
  line.splitString(':', parts);
  if (parts.getCount() != 2) return -1;
  int v = -1;
  if (!stringToValue(parts[1], v)) return -1;
  return v;
}

namespace {
struct FormatType {
  const char* format;
  const char* contentType;
};
// The words the serializer selects a document form by; "json" is mapped to a versioned word
// before it reaches a handler, but a client may name those directly too.
constexpr FormatType FORMAT_TYPES[] = {
    {"html", "text/html; charset=utf-8"},   {"json", "application/json"},
    {"json_noversion", "application/json"}, {"json_v1", "application/json"},
    {"text", "text/plain; charset=utf-8"},
};
}  // namespace

const char* HttpRequestParserHelper::contentTypeOf(const String& format) {
  for (const FormatType& f : FORMAT_TYPES)
    if (format == f.format) return f.contentType;
  return nullptr;
}

const char* HttpRequestParserHelper::knownFormats() { return "html, json, json_noversion, json_v1, text"; }
