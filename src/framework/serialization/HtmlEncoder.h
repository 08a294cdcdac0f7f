#pragma once
// The HTML format: one object as a self-contained edit page. The serializer's walk becomes
// nested tables, one row per field or list item, with controls that call the object server
// back (PUT a value, DELETE an item, POST a new item or link, dialogs from "/commands").
// Anything that is not an object is written as JSON without version header instead.
#include "framework/serialization/Encoder.h"
#include "framework/serialization/HtmlText.h"
#include "system/containers/List.h"

class LinkBasedDescriptor;
class Object;

class HtmlEncoder : public Encoder {
 public:
  // One open structure of the page.
  struct LevelState {
    String name;     // path inside the page's object; empty for the object itself
    int items = -1;  // -1 unless a list; then the value and link items written so far
  };

  HtmlEncoder(StreamProvider* stream, Serializer_Indentation indentation, Serializer_NewLine newLine);
  ~HtmlEncoder() override;

  bool writeStartDocument(const Instance& instance, const String& inlineHeader) override;
  void writeEndDocument() override;
  void writeObjectHeader(const String& name, const Descriptor* descriptor, bool isList, bool isListItem) override;
  void writeObjectFooter(const String& name, const Descriptor* descriptor, bool isList, bool isListItem) override;
  void writeFieldValue(const String& name, const String& value, const Descriptor* descriptor,
                       bool isListItem) override;
  void writeLinkedObjectHeader(const String&, const Descriptor*, bool) override {}
  void writeLinkedObjectFooter(const String&, const Descriptor*, bool) override {}
  // The element index in decimal.
  String getItemName(unsigned index) override;
  bool hasIndexedItemNames() const override { return true; }

  void writeCss();
  static void getCss(String& out);
  // Nothing for a null object.
  void writeJavaScript(const Object* object);
  static void getJavaScript(String& out);
  // The style sheet and the script, each built by the first page of the process (once, also
  // when two threads write their first pages together) and only read afterwards.
  static const String& getCompiledCss();
  static const String& getCompiledScript();
  // Each string of the array followed by "\n", up to the first empty one.
  static void prepareText(const String* lines, String& out);

  // For text and attribute values: & < > " ' as entities.
  static String encodeText(const String& text) { return HtmlText::escape(text); }
  // For a single-quoted script string: \ ' " line breaks < > as \xNN.
  static String encodeTextJavascript(const String& text) { return HtmlText::escapeScriptString(text); }
  // A link target: the name's full form with each path part percent-encoded.
  static String encodeUrl(const String& text);
  // The href of a link to the object `name` on the page of `pageObject`: where both names
  // start with the same server ("host:port/"), the path alone, so that the browser follows it
  // to where it reached the page, whatever address the server publishes; otherwise
  // "http://" and the name. Both percent-encoded as encodeUrl does.
  static String pageLink(const String& name, const String& pageObject);
  // "<a href=\"/types/T\">T</a>" for the descriptor's base name; empty for null.
  static String getDescriptorLink(const Descriptor* descriptor);
  // The path a control sends after "&": the level's path, "/", then the name (or, for a list
  // item, the level's item count).
  static String getFieldName(const LevelState* level, const String& name, bool isListItem);
  unsigned getNextControlId() { return controlId++; }
  void writeBeginLine();
  void writeEndLine();

  void writeWritableField(const String& name, const String& value, const Descriptor* descriptor, int size,
                          unsigned id);
  void writeWritableField(const String& name, const String& value, const Descriptor* descriptor, int size);
  void writeWritableEnumField(const String& name, const String& value, const Descriptor* descriptor, int size,
                              unsigned id);
  void writeWritableListItem(const String& name, const String& value, const Descriptor* descriptor, int size);
  void writeLinkField(const String& name, const String& value, const String& display, const Descriptor* target);
  void writeLinkListItem(const String& name, const String& value, const String& display, const Descriptor* target);
  void writeReadOnlyListItem(const String& name, const String& value, const String& display);
  void writeUpdatableListLink(const String& name, const LinkBasedDescriptor* itemDescriptor);
  void writeUpdatableListItem(const String& name, const Descriptor* listDescriptor);

 private:
  LevelState* innermost() const { return levels.isEmpty() ? nullptr : levels[levels.getCount() - 1]; }
  void writeLinkControls(const String& name, const String& display, const Descriptor* target, bool listItem);
  // The link display of a value whose target type is target.
  String linkDisplay(const String& value, const Descriptor* target) const;

  unsigned controlId = 1;
  List<LevelState*> levels;
  String line;        // reused for each piece written
  String pageObject;  // the full name of the page's object, for the links to its neighbours
};
