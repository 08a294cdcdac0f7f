#include "framework/serialization/XmlEncoder.h"

#include <new>

#include "framework/reflection/Descriptor.h"

XmlEncoder::XmlEncoder(StreamProvider* stream, Serializer_Indentation indentation, Serializer_NewLine newLine)
    : Encoder(stream, indentation, newLine) {
  if (indentation == SerializerIndentation::NONE) newLineStr.clear();
  currentLevel = 1;
}

XmlEncoder::~XmlEncoder() { releaseNodes(); }

void XmlEncoder::releaseNodes() {
  while (currentNode) {
    Node* parent = currentNode->parent;
    delete currentNode;
    currentNode = parent;
  }
}

String XmlEncoder::encodeText(const String& text) {
  String out;
  const char* p = text.get();
  for (int i = 0; i < text.getCount(); ++i) {
    switch (p[i]) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      default: out.pushBackItem(p[i]);
    }
  }
  return out;
}

bool XmlEncoder::writeStartDocument(const Instance&, const String& inlineHeader) {
  writer.writeItem(inlineHeader);
  writer.writeItem("<?xml version=\"1.0\"?>");
  writer.writeItem(newLineStr);
  writer.writeItem("<objects>");
  currentNode = new (std::nothrow) Node{nullptr, false};
  return currentNode != nullptr;
}

void XmlEncoder::writeEndDocument() {
  writer.writeItem(newLineStr);
  writer.writeItem("</objects>");
  releaseNodes();
}

void XmlEncoder::writeObjectHeader(const String& name, const Descriptor*, bool, bool) {
  if (!currentNode) return;
  Node* node = new (std::nothrow) Node{currentNode, false};
  if (!node) {
    // Silences the rest of the document rather than write elements that do not nest.
    releaseNodes();
    failed = true;
    return;
  }
  currentNode->haveChilds = true;
  if (completeStartElement) writer.writeItem(">");
  line = "<";
  line.append(encodeText(name));
  writeIndentedText(currentLevel, line);
  candAddAttrib = true;
  completeStartElement = true;
  ++currentLevel;
  currentNode = node;
}

void XmlEncoder::writeObjectFooter(const String& name, const Descriptor*, bool, bool) {
  if (!currentNode) return;
  --currentLevel;
  if (currentNode->haveChilds) {
    line = "</";
    line.append(encodeText(name));
    line.append(">");
    writeIndentedText(currentLevel, line);
  } else {
    writer.writeItem(indentation == SerializerIndentation::NONE ? "/>" : " />");
  }
  candAddAttrib = false;
  completeStartElement = false;
  Node* parent = currentNode->parent;
  delete currentNode;
  currentNode = parent;
}

void XmlEncoder::writeAttribute(const String& name, const String& value) {
  line = " ";
  line.append(encodeText(name));
  line.append("=\"");
  line.append(encodeText(value));
  line.append("\"");
  writer.writeItem(line);
}

void XmlEncoder::writeAttribute(const char* name, const String& value) { writeAttribute(String(name), value); }

void XmlEncoder::writeFieldValue(const String& name, const String& value, const Descriptor* descriptor,
                                 bool isListItem) {
  if (!descriptor) return;
  if (descriptor->isLink()) {
    writeObjectHeader(name, nullptr, false, isListItem);
    if (candAddAttrib) writeAttribute("link", value);
    writeObjectFooter(name, nullptr, false, isListItem);
  } else if (isListItem) {
    writeObjectHeader(name, descriptor, false, true);
    if (candAddAttrib) writeAttribute("value", value);
    writeObjectFooter(name, descriptor, false, true);
  } else if (candAddAttrib) {
    writeAttribute(name, value);
  }
  // Otherwise the element already has a child: a later attribute cannot be written.
}
