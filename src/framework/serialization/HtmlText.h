#pragma once
// Escapes for text that a page or a script on it shows. Names and values come from the tree,
// and the tree is writable over HTTP: each text is escaped for the place it lands in, so that
// it is displayed, never parsed as markup, script or URL syntax.
#include "system/text/String.h"

namespace HtmlText {

// For element content and quoted attribute values: & < > " ' as entities, every other byte
// copied. An entity already in the text is shown as typed.
String escape(const String& text);
void appendEscaped(String& out, const String& text);

// For a single- or double-quoted script string: \ ' " line feed, carriage return, < and > as
// \xNN, every other byte copied. Inside an inline handler (onclick="...") the result is passed
// through escape() as well.
String escapeScriptString(const String& text);

// escape(escapeScriptString(text)): a script string argument inside an inline handler.
String escapeHandlerArgument(const String& text);

// Each '/'-separated part percent-encoded: letters, digits, - . _ ~ and ':' stay, '/' stays as
// the separator, every other byte is %XX (upper-case hexadecimal).
String encodeUrlPath(const String& text);

}  // namespace HtmlText
