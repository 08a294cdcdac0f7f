#pragma once
// The compact form of the text format's structure, used for in-memory copies: tagged records
// for block starts, block ends, named values and list values, each string preceded by its
// 16-bit little-endian length; no header, no indentation, no escaping.
#include "framework/serialization/Encoder.h"

class TinyBinaryEncoder : public Encoder {
 public:
  // The record tags.
  static constexpr char blockStart = 0x7B;
  static constexpr char blockEnd = 0x7D;
  static constexpr char namedValue = 0x4E;
  static constexpr char listValue = 0x55;
  // The longest string a 16-bit length can announce.
  static constexpr Integer maxStringLength = 65535;

  TinyBinaryEncoder(StreamProvider* stream, Serializer_Indentation indentation, Serializer_NewLine newLine)
      : Encoder(stream, indentation, newLine) {}

  bool writeStartDocument(const Instance&, const String&) override { return true; }
  void writeEndDocument() override {}
  void writeObjectHeader(const String& name, const Descriptor* descriptor, bool isList, bool isListItem) override;
  void writeObjectFooter(const String& name, const Descriptor* descriptor, bool isList, bool isListItem) override;
  void writeFieldValue(const String& name, const String& value, const Descriptor* descriptor,
                       bool isListItem) override;
  void writeLinkedObjectHeader(const String& name, const Descriptor* descriptor, bool isListItem) override;
  void writeLinkedObjectFooter(const String& name, const Descriptor* descriptor, bool isListItem) override;
  // A string without a tag.
  void writeText(const String& text);

 private:
  // A length the 16-bit field cannot hold fails the document instead of writing a wrong one;
  // nothing is written after that.
  void writeString(const String& text);
  void writeTag(char tag);
};
