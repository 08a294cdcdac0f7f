#include "framework/serialization/HtmlText.h"

namespace HtmlText {

namespace {
const char HEX[] = "0123456789ABCDEF";

void appendHex(String& out, const char* prefix, unsigned char c) {
  out.append(prefix);
  out.append(HEX[c >> 4]);
  out.append(HEX[c & 15]);
}
}  // namespace

void appendEscaped(String& out, const String& text) {
  const char* p = text.get();
  Integer n = text.getCount();
  Integer plain = 0;  // start of the run not yet copied
  for (Integer i = 0; i < n; ++i) {
    const char* entity = nullptr;
    switch (p[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&#39;"; break;
      default: continue;
    }
    out.append(p + plain, int(i - plain));
    out.append(entity);
    plain = i + 1;
  }
  out.append(p + plain, int(n - plain));
}

String escape(const String& text) {
  String out;
  appendEscaped(out, text);
  return out;
}

String escapeScriptString(const String& text) {
  String out;
  const char* p = text.get();
  for (Integer i = 0; i < text.getCount(); ++i) {
    char c = p[i];
    if (c == '\\' || c == '\'' || c == '"' || c == '\n' || c == '\r' || c == '<' || c == '>')
      appendHex(out, "\\x", static_cast<unsigned char>(c));
    else
      out.append(c);
  }
  return out;
}

String escapeHandlerArgument(const String& text) { return escape(escapeScriptString(text)); }

String encodeUrlPath(const String& text) {
  String out;
  const char* p = text.get();
  for (Integer i = 0; i < text.getCount(); ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~' || c == ':' || c == '/';
    if (kept)
      out.append(char(c));
    else
      appendHex(out, "%", c);
  }
  return out;
}

}  // namespace HtmlText
