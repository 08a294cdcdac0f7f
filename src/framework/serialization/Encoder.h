#pragma once
// The abstract writer of one serialised document: the serializer's walk calls these
// operations in a fixed order and each format turns them into bytes. The base owns the
// buffered writer over the output stream and the layout shared by the text formats.
#include "framework/serialization/JsonFileFormat.h"
#include "framework/serialization/SerializerTypes.h"
#include "system/io/Writer.h"
#include "system/text/Path.h"
#include "system/text/String.h"

class Descriptor;
class Instance;

class Encoder {
 public:
  Encoder(StreamProvider* stream, Serializer_Indentation indentation, Serializer_NewLine newLine);
  Encoder(const Path& path, Serializer_Indentation indentation, Serializer_NewLine newLine);
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  // Pushes buffered output to the stream before the stream goes back to its owner.
  virtual ~Encoder();

  // False: the document was not started and nothing more is called.
  virtual bool writeStartDocument(const Instance& instance, const String& inlineHeader) = 0;
  virtual void writeEndDocument() = 0;
  virtual void writeObjectHeader(const String& name, const Descriptor* descriptor, bool isList, bool isListItem) = 0;
  virtual void writeObjectFooter(const String& name, const Descriptor* descriptor, bool isList, bool isListItem) = 0;
  virtual void writeFieldValue(const String& name, const String& value, const Descriptor* descriptor,
                               bool isListItem) = 0;
  virtual void writeLinkedObjectHeader(const String& name, const Descriptor* descriptor, bool isListItem) = 0;
  virtual void writeLinkedObjectFooter(const String& name, const Descriptor* descriptor, bool isListItem) = 0;
  virtual String getItemName(unsigned index);
  // Whether getItemName gives each index a name of its own; when not, a list asks once.
  virtual bool hasIndexedItemNames() const { return false; }

  // Flushes and detaches the writer; later writes go nowhere.
  void close();
  // Line end, level indent units (unless indentation is NONE), then text.
  void writeIndentedText(int level, const String& text);
  void writeIndentedText(int level, const char* text);
  // The line end and indent units that writeIndentedText puts before its text.
  void writeLineStart(int level);
  // The same bytes, not written: width of them at the result, valid until the next call.
  const char* getLineStart(int level, Integer& width) {
    Integer lineEnd = newLineStr.getCount();
    width = lineEnd;
    if (indentation == SerializerIndentation::FULL && level > 0) width += indentText.getCount() * Integer(level);
    // The line end is set by the constructors; it is checked anyway, since it can be assigned.
    bool same = lineEnd == lineEndCount && width <= lineStart.getCount();
    for (Integer i = 0; same && i < lineEnd; ++i) same = lineStart.get()[i] == newLineStr.get()[i];
    const char* start = same ? lineStart.get() : makeLineStart(width);
    if (width > lineStart.getCount()) width = lineStart.getCount();
    return start;
  }
  // True once the encoder met something its format cannot hold: the document is a failed one.
  bool hasFailed() const { return failed; }

 protected:
  Writer writer;
  Serializer_Indentation indentation;
  String newLineStr;
  int currentLevel = 0;
  const String indentText;
  bool failed = false;

 private:
  // newLineStr then indentText repeated: any line start so far is its first bytes, written in
  // one piece. lineEndCount is the length of the line end it was made with.
  String lineStart;
  Integer lineEndCount = -1;
  const char* makeLineStart(Integer width);
};

// JSON in its three versions: V0 writes one bare object, V1 and V2 wrap it in an array whose
// first element is the version object; V2 also escapes control characters.
class JsonEncoder : public Encoder {
 public:
  JsonEncoder(StreamProvider* stream, Serializer_Indentation indentation, Serializer_NewLine newLine,
              JsonFileFormat::Version jsonVersion);
  ~JsonEncoder() override;

  String encodeText(const String& text) const;
  void writeStartElement();
  void writeEndElement();

  bool writeStartDocument(const Instance& instance, const String& inlineHeader) override;
  void writeEndDocument() override;
  void writeObjectHeader(const String& name, const Descriptor* descriptor, bool isList, bool isListItem) override;
  void writeObjectFooter(const String& name, const Descriptor* descriptor, bool isList, bool isListItem) override;
  void writeFieldValue(const String& name, const String& value, const Descriptor* descriptor,
                       bool isListItem) override;
  void writeLinkedObjectHeader(const String& name, const Descriptor* descriptor, bool isListItem) override;
  void writeLinkedObjectFooter(const String& name, const Descriptor* descriptor, bool isListItem) override;

 private:
  struct Node {
    Node* parent;
    bool firstChild;
  };
  // Room for one member put together on the stack before it is written.
  static constexpr Integer kLineRoom = 256;
  void separate();
  // Whether a comma goes before the current structure's next member (not before its first).
  bool takeComma() {
    if (!currentNode->firstChild) return true;
    currentNode->firstChild = false;
    return false;
  }
  void releaseNodes();
  void appendEncoded(String& out, const String& text) const;
  // The text escaped by the version's rule, straight into the output.
  void writeEncoded(const String& text);
  // A new node under parent: a released one when there is one, so that a document allocates
  // only as many nodes as its deepest nesting needs.
  Node* takeNode(Node* parent);
  void putNode(Node* node);

  Node* currentNode = nullptr;
  Node* spareNodes = nullptr;  // released nodes, chained through parent
  JsonFileFormat::Version jsonVersion;
};
