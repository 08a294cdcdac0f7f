#include "framework/serialization/HtmlEncoder.h"

String HtmlEncoder::encodeText(const String& text) {
  String out;
  for (Integer i = 0; i < text.getCount(); ++i) {
    char c = text.get()[i];
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '"': out.append("&quot;"); break;
      case '\'': out.append("&#39;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      default: out.append(&c, 1);
    }
  }
  return out;
}
