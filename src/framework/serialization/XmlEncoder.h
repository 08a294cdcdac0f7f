#pragma once
// The XML export: one element per structure, list and list element, scalar values as
// attributes of the element that holds them. Written only; no reader exists. Names and
// values have & < > " escaped, so any text gives well-formed XML.
#include "framework/serialization/Encoder.h"

class XmlEncoder : public Encoder {
 public:
  XmlEncoder(StreamProvider* stream, Serializer_Indentation indentation, Serializer_NewLine newLine);
  ~XmlEncoder() override;

  static String encodeText(const String& text);

  bool writeStartDocument(const Instance& instance, const String& inlineHeader) override;
  void writeEndDocument() override;
  void writeObjectHeader(const String& name, const Descriptor* descriptor, bool isList, bool isListItem) override;
  void writeObjectFooter(const String& name, const Descriptor* descriptor, bool isList, bool isListItem) override;
  void writeFieldValue(const String& name, const String& value, const Descriptor* descriptor,
                       bool isListItem) override;
  // An object written in place of a link has no element of its own: its fields go to the
  // enclosing element.
  void writeLinkedObjectHeader(const String&, const Descriptor*, bool) override {}
  void writeLinkedObjectFooter(const String&, const Descriptor*, bool) override {}

 private:
  struct Node {
    Node* parent;
    bool haveChilds;
  };
  void writeAttribute(const char* name, const String& value);
  void writeAttribute(const String& name, const String& value);
  void releaseNodes();

  Node* currentNode = nullptr;
  bool candAddAttrib = false;
  bool completeStartElement = false;
  String line;  // reused for each tag or attribute written
};
