#pragma once
// The HTML format's text functions. Every text that a page shows inside markup goes through
// encodeText, so that what a peer stored in a name or a value is displayed, never parsed.
#include "system/text/String.h"

class HtmlEncoder {
 public:
  // The text with '&', '"', '\'', '<' and '>' written as entities; every other byte copied.
  // The ampersand is escaped too: a value holding "&lt;" is shown as typed, so that a page
  // which edits it sends back the same text.
  static String encodeText(const String& text);
};
