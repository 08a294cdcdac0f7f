#pragma once
// The line-oriented, hand-editable format: a header line, then blocks (a name and an opening
// brace, the block's lines, a closing brace), "name=value" lines and bare value lines. Each
// line is written as the line end, the indent, then the content; the document ends without
// a line end.
#include "framework/serialization/Encoder.h"

class TextEncoder : public Encoder {
 public:
  TextEncoder(StreamProvider* stream, Serializer_Indentation indentation, Serializer_NewLine newLine)
      : Encoder(stream, indentation, newLine) {}

  // Each of { } " \ becomes \x and two hexadecimal digits of its code.
  static String encodeText(const String& text);
  // The text a value is written as: escaped, and quoted where the reader would otherwise
  // change it (an '=', a comment start, a line break, leading or trailing blanks).
  static String encodeValue(const String& text);

  bool writeStartDocument(const Instance& instance, const String& inlineHeader) override;
  void writeEndDocument() override {}
  void writeObjectHeader(const String& name, const Descriptor* descriptor, bool isList, bool isListItem) override;
  void writeObjectFooter(const String& name, const Descriptor* descriptor, bool isList, bool isListItem) override;
  void writeFieldValue(const String& name, const String& value, const Descriptor* descriptor,
                       bool isListItem) override;
  void writeLinkedObjectHeader(const String& name, const Descriptor* descriptor, bool isListItem) override;
  void writeLinkedObjectFooter(const String& name, const Descriptor* descriptor, bool isListItem) override;

 private:
  String line;  // reused for each line written
};
