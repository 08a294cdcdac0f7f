#include "framework/serialization/Encoder.h"

#include <new>

#include "framework/reflection/Descriptor.h"

Encoder::Encoder(StreamProvider* stream, Serializer_Indentation indentation, Serializer_NewLine newLine)
    : writer(stream), indentation(indentation), newLineStr(newLine == SerializerNewLine::LINUX ? "\n" : "\r\n"),
      indentText("  ") {}

Encoder::Encoder(const Path&, Serializer_Indentation, Serializer_NewLine) : indentation(SerializerIndentation::FULL) {}

Encoder::~Encoder() {
  if (writer.getStreamSource()) {
    writer.flushBuffer();
    writer.setStreamSource(nullptr);
  }
}

String Encoder::getItemName(unsigned) { return "item"; }

void Encoder::close() {
  writer.flushBuffer();
  writer.setStreamSource(nullptr);
}

void Encoder::writeIndentedText(int level, const String& text) {
  writer.writeItem(newLineStr);
  if (indentation == SerializerIndentation::FULL)
    for (int i = 0; i < level; ++i) writer.writeItem(indentText);
  writer.writeItem(text);
}

void Encoder::writeIndentedText(int level, const char* text) {
  if (!text) return;
  writer.writeItem(newLineStr);
  if (indentation == SerializerIndentation::FULL)
    for (int i = 0; i < level; ++i) writer.writeItem(indentText);
  writer.writeItem(text);
}

JsonEncoder::JsonEncoder(StreamProvider* stream, Serializer_Indentation indentation, Serializer_NewLine newLine,
                         JsonFileFormat::Version jsonVersion)
    : Encoder(stream, indentation, newLine), jsonVersion(jsonVersion) {
  if (indentation == SerializerIndentation::NONE) newLineStr.clear();
  currentLevel = 1;
}

JsonEncoder::~JsonEncoder() { releaseNodes(); }

void JsonEncoder::releaseNodes() {
  while (currentNode) {
    Node* parent = currentNode->parent;
    delete currentNode;
    currentNode = parent;
  }
}

String JsonEncoder::encodeText(const String& text) const {
  String out;
  appendEncoded(out, text);
  return out;
}

void JsonEncoder::appendEncoded(String& out, const String& text) const {
  const char* p = text.get();
  for (Integer i = 0; i < text.getCount(); ++i) {
    if (jsonVersion == JsonFileFormat::V2)
      encodeCharV2(out, p[i]);
    else
      encodeChar(out, p[i]);
  }
}

void JsonEncoder::writeStartElement() {
  writeIndentedText(currentLevel, "{");
  ++currentLevel;
}

void JsonEncoder::writeEndElement() {
  --currentLevel;
  writeIndentedText(currentLevel, "}");
}

bool JsonEncoder::writeStartDocument(const Instance&, const String& inlineHeader) {
  writer.writeItem(inlineHeader);
  if (jsonVersion == JsonFileFormat::V0) {
    writer.writeItem("{");
  } else {
    // The wrapper's own indents are written whatever the indentation setting.
    writer.writeItem("[");
    writer.writeItem(newLineStr);
    writer.writeItem(indentText);
    writer.writeItem(jsonVersion == JsonFileFormat::V1 ? "{\"version\":1}," : "{\"version\":2},");
    writer.writeItem(newLineStr);
    writer.writeItem(indentText);
    writer.writeItem("{");
    currentLevel = 2;
  }
  currentNode = new (std::nothrow) Node{nullptr, true};
  return currentNode != nullptr;
}

void JsonEncoder::writeEndDocument() {
  if (jsonVersion == JsonFileFormat::V0) {
    writer.writeItem(newLineStr);
    writer.writeItem("}");
  } else {
    writer.writeItem(newLineStr);
    writer.writeItem(indentText);
    writer.writeItem("}");
    writer.writeItem(newLineStr);
    writer.writeItem("]");
  }
  releaseNodes();
}

void JsonEncoder::separate() {
  if (currentNode->firstChild)
    currentNode->firstChild = false;
  else
    writer.writeItem(",");
}

void JsonEncoder::writeObjectHeader(const String& name, const Descriptor*, bool isList, bool isListItem) {
  if (!currentNode) return;
  Node* node = new (std::nothrow) Node{currentNode, true};
  if (!node) {
    // Silences the rest of the document rather than write one that does not nest.
    releaseNodes();
    return;
  }
  Node* parent = currentNode;
  currentNode = node;
  if (parent->firstChild)
    parent->firstChild = false;
  else
    writer.writeItem(",");
  if (isListItem) {
    writeIndentedText(currentLevel, "{");
    ++currentLevel;
  }
  line.setEmpty();
  line.pushBackItem('"');
  appendEncoded(line, name);
  line.append("\":");
  writeIndentedText(currentLevel, line);
  writeIndentedText(currentLevel, isList ? "[" : "{");
  ++currentLevel;
}

void JsonEncoder::writeObjectFooter(const String&, const Descriptor*, bool isList, bool isListItem) {
  if (!currentNode) return;
  --currentLevel;
  writeIndentedText(currentLevel, isList ? "]" : "}");
  if (isListItem) {
    --currentLevel;
    writeIndentedText(currentLevel, "}");
  }
  Node* parent = currentNode->parent;
  delete currentNode;
  currentNode = parent;
}

namespace {
// The JSON number grammar, or true/false: such text may stand bare.
bool isBareValue(const String& v) {
  if (v == "true" || v == "false") return true;
  const char* p = v.get();
  const char* e = p + v.getCount();
  if (p < e && *p == '-') ++p;
  if (p == e || *p < '0' || *p > '9') return false;
  if (*p == '0')
    ++p;
  else
    while (p < e && *p >= '0' && *p <= '9') ++p;
  if (p < e && *p == '.') {
    ++p;
    if (p == e || *p < '0' || *p > '9') return false;
    while (p < e && *p >= '0' && *p <= '9') ++p;
  }
  if (p < e && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < e && (*p == '+' || *p == '-')) ++p;
    if (p == e || *p < '0' || *p > '9') return false;
    while (p < e && *p >= '0' && *p <= '9') ++p;
  }
  return p == e;
}
}  // namespace

void JsonEncoder::writeFieldValue(const String& name, const String& value, const Descriptor* descriptor,
                                  bool isListItem) {
  if (!currentNode || !descriptor) return;
  separate();
  // A numeric type's text that is not a JSON number (a failed conversion's asterisks, nan,
  // inf) is quoted so the document stays valid JSON; the reader takes both forms as text.
  bool bare = descriptor->isNumeric() && isBareValue(value);
  line.setEmpty();
  if (!isListItem) {
    line.pushBackItem('"');
    appendEncoded(line, name);
    line.append("\":");
  }
  if (!bare) line.pushBackItem('"');
  appendEncoded(line, value);
  if (!bare) line.pushBackItem('"');
  writeIndentedText(currentLevel, line);
}

void JsonEncoder::writeLinkedObjectHeader(const String& name, const Descriptor* descriptor, bool isListItem) {
  if (!descriptor) return;
  if (isListItem) {
    writeObjectHeader(descriptor->getClassExportName(), Descriptor::getClassDescriptor(), false, true);
    return;
  }
  writeObjectHeader(name, nullptr, false, false);
  writeObjectHeader(descriptor->getClassExportName(), Descriptor::getClassDescriptor(), false, false);
}

void JsonEncoder::writeLinkedObjectFooter(const String& name, const Descriptor* descriptor, bool isListItem) {
  if (!descriptor) return;
  if (isListItem) {
    writeObjectFooter(descriptor->getClassExportName(), Descriptor::getClassDescriptor(), false, true);
    return;
  }
  writeObjectFooter(descriptor->getClassExportName(), Descriptor::getClassDescriptor(), false, false);
  writeObjectFooter(name, nullptr, false, false);
}
