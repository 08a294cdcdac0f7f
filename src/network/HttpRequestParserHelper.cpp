#include "network/HttpRequestParser.h"

#include "system/text/Stringizer.h"

namespace {
// The n characters at s, percent-decoded, appended to out; runs without '%' go in whole.
void decodeRun(const char* s, int n, String& out) {
  int run = 0;
  for (int i = 0; i < n; ++i) {
    if (s[i] != '%' || i + 2 >= n) continue;
    int hi = String::getHexadecimalValue(s[i + 1]);
    int lo = String::getHexadecimalValue(s[i + 2]);
    if (hi < 0 || lo < 0) continue;
    out.append(s + run, i - run);
    out.append(char(hi * 16 + lo));
    i += 2;
    run = i + 1;
  }
  out.append(s + run, n - run);
}
// The end of the first n characters at s without their trailing '/'.
int withoutTrailingSlashes(const char* s, int n) {
  while (n > 0 && s[n - 1] == '/') --n;
  return n;
}
}  // namespace

Status HttpRequestParserHelper::getObjectAndElement(const String& path, String& object, String& element,
                                                    char separator) {
  object.clear();
  element.clear();
  if (path.isEmpty()) return STATUS_SUCCESS;
  // Both parts are cut and decoded where they stand in the path.
  const char* s = path.get();
  const int n = path.getCount();
  const int at = path.findIndexOfFirst(separator);
  const int objectEnd = at >= 0 ? at : n;
  const int elementBegin = at >= 0 ? at + 1 : n;
  decodeRun(s, withoutTrailingSlashes(s, objectEnd), object);
  decodeRun(s + elementBegin, withoutTrailingSlashes(s + elementBegin, n - elementBegin), element);
  return STATUS_SUCCESS;
}

void HttpRequestParserHelper::decodeField(const String& encoded, String& decoded) {
  decoded.clear();
  decodeRun(encoded.get(), encoded.getCount(), decoded);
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
