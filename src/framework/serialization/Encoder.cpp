#include "framework/serialization/Encoder.h"

#include <cstring>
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

void Encoder::writeLineStart(int level) {
  Integer width = 0;
  const char* start = getLineStart(level, width);
  writer.writeItems(start, width);
}

const char* Encoder::makeLineStart(Integer width) {
  lineStart = newLineStr;
  lineEndCount = newLineStr.getCount();
  if (!indentText.isEmpty())
    while (lineStart.getCount() < width) lineStart.append(indentText);
  return lineStart.get();
}

void Encoder::writeIndentedText(int level, const String& text) {
  writeLineStart(level);
  writer.writeItem(text);
}

void Encoder::writeIndentedText(int level, const char* text) {
  if (!text) return;
  writeLineStart(level);
  writer.writeItem(text);
}

JsonEncoder::JsonEncoder(StreamProvider* stream, Serializer_Indentation indentation, Serializer_NewLine newLine,
                         JsonFileFormat::Version jsonVersion)
    : Encoder(stream, indentation, newLine), jsonVersion(jsonVersion) {
  if (indentation == SerializerIndentation::NONE) newLineStr.clear();
  currentLevel = 1;
}

JsonEncoder::~JsonEncoder() {
  releaseNodes();
  while (spareNodes) {
    Node* next = spareNodes->parent;
    delete spareNodes;
    spareNodes = next;
  }
}

JsonEncoder::Node* JsonEncoder::takeNode(Node* parent) {
  Node* node = spareNodes;
  if (node)
    spareNodes = node->parent;
  else
    node = new (std::nothrow) Node;
  if (node) *node = Node{parent, true};
  return node;
}

void JsonEncoder::putNode(Node* node) {
  node->parent = spareNodes;
  spareNodes = node;
}

void JsonEncoder::releaseNodes() {
  while (currentNode) {
    Node* parent = currentNode->parent;
    putNode(currentNode);
    currentNode = parent;
  }
}

namespace {
// Which bytes each version escapes, from escapeJsonChar itself.
struct EscapedBytes {
  bool byVersion[2][256] = {};
  constexpr EscapedBytes() {
    for (int v2 = 0; v2 < 2; ++v2)
      for (int b = 0; b < 256; ++b) {
        char out[6] = {};
        byVersion[v2][b] = escapeJsonChar(char(b), v2 != 0, out) != 0;
      }
  }
};
constexpr EscapedBytes escapedBytes;

// Hands sink the text in pieces: runs of bytes that stand as themselves and the escapes of
// the others.
template <class Sink>
void encodeRuns(const String& text, bool v2, Sink&& sink) {
  const bool* escaped = escapedBytes.byVersion[v2 ? 1 : 0];
  const char* p = text.get();
  const char* e = p + text.getCount();
  while (p < e) {
    const char* run = p;
    while (p < e && !escaped[static_cast<unsigned char>(*p)]) ++p;
    if (p > run) sink(run, Integer(p - run));
    if (p == e) return;
    char esc[6];
    sink(esc, Integer(escapeJsonChar(*p++, v2, esc)));
  }
}
}  // namespace

String JsonEncoder::encodeText(const String& text) const {
  String out;
  appendEncoded(out, text);
  return out;
}

void JsonEncoder::appendEncoded(String& out, const String& text) const {
  encodeRuns(text, jsonVersion == JsonFileFormat::V2, [&](const char* p, Integer n) { out.append(p, int(n)); });
}

void JsonEncoder::writeEncoded(const String& text) {
  encodeRuns(text, jsonVersion == JsonFileFormat::V2, [&](const char* p, Integer n) { writer.writeItems(p, n); });
}

namespace {
// The text escaped by the version's rule at out; the end of what was put there.
char* putEncoded(char* out, const String& text, bool v2) {
  const bool* escaped = escapedBytes.byVersion[v2 ? 1 : 0];
  const char* p = text.get();
  for (const char* e = p + text.getCount(); p < e; ++p) {
    if (!escaped[static_cast<unsigned char>(*p)])
      *out++ = *p;
    else
      out += escapeJsonChar(*p, v2, out);
  }
  return out;
}
}  // namespace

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
  currentNode = takeNode(nullptr);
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
  if (takeComma()) writer.writeChar(',');
}

void JsonEncoder::writeObjectHeader(const String& name, const Descriptor*, bool isList, bool isListItem) {
  if (!currentNode) return;
  Node* node = takeNode(currentNode);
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
    writer.writeChar(',');
  if (isListItem) {
    writeIndentedText(currentLevel, "{");
    ++currentLevel;
  }
  writeLineStart(currentLevel);
  writer.writeChar('"');
  writeEncoded(name);
  writer.writeItems("\":", 2);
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
  putNode(currentNode);
  currentNode = parent;
}

namespace {
// The JSON number grammar, or true/false: such text may stand bare.
bool isBareValue(const String& v) {
  const char* p = v.get();
  const char* e = p + v.getCount();
  if ((e - p == 4 && std::memcmp(p, "true", 4) == 0) || (e - p == 5 && std::memcmp(p, "false", 5) == 0)) return true;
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
  // A numeric type's text that is not a JSON number (a failed conversion's asterisks, nan,
  // inf) is quoted so the document stays valid JSON; the reader takes both forms as text.
  bool bare = descriptor->isNumeric() && isBareValue(value);
  // The usual member is a few dozen bytes: it is put together on the stack (an escape takes
  // at most six bytes) and written at once.
  Integer width = 0;
  const char* start = getLineStart(currentLevel, width);
  Integer worst = 1 + width + (isListItem ? 0 : 3 + 6 * name.getCount()) + 2 + 6 * value.getCount();
  const bool v2 = jsonVersion == JsonFileFormat::V2;
  char line[kLineRoom];
  char* o = worst <= kLineRoom ? writer.reserve(worst) : nullptr;
  char* begin = o;
  if (!o && worst <= kLineRoom) begin = o = line;
  if (o) {
    if (takeComma()) *o++ = ',';
    o = copyShort(o, start, width);
    if (!isListItem) {
      *o++ = '"';
      o = putEncoded(o, name, v2);
      *o++ = '"';
      *o++ = ':';
    }
    if (bare) {
      // A JSON number, true or false: nothing in it is escaped.
      o = copyShort(o, value.get(), value.getCount());
    } else {
      *o++ = '"';
      o = putEncoded(o, value, v2);
      *o++ = '"';
    }
    if (begin == line)
      writer.writeItems(line, Integer(o - line));
    else
      writer.commit(o);
    return;
  }
  separate();
  writeLineStart(currentLevel);
  if (!isListItem) {
    writer.writeChar('"');
    writeEncoded(name);
    writer.writeItems("\":", 2);
  }
  if (bare) {
    // A JSON number, true or false: nothing in it is escaped.
    writer.writeItem(value);
    return;
  }
  writer.writeChar('"');
  writeEncoded(value);
  writer.writeChar('"');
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
