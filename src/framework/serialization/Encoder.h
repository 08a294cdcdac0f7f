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

  // Flushes and detaches the writer; later writes go nowhere.
  void close();
  // Line end, level indent units (unless indentation is NONE), then text.
  void writeIndentedText(int level, const String& text);
  void writeIndentedText(int level, const char* text);
  // True once the encoder met something its format cannot hold: the document is a failed one.
  bool hasFailed() const { return failed; }

 protected:
  Writer writer;
  Serializer_Indentation indentation;
  String newLineStr;
  int currentLevel = 0;
  String indentText;
  bool failed = false;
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
  void separate();
  void releaseNodes();
  void appendEncoded(String& out, const String& text) const;

  Node* currentNode = nullptr;
  JsonFileFormat::Version jsonVersion;
  String line;  // reused for each line written
};
