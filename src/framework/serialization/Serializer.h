#pragma once
// Turns a reflected instance into a document: the settings, the format and encoder choice,
// the save entry points, and the walk over fields, lists and links that drives an encoder.
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Instance.h"
#include "framework/serialization/Encoder.h"
#include "framework/serialization/SerializerTypes.h"
#include "system/containers/List.h"
#include "system/containers/ListSet.h"
#include "system/text/Path.h"

class Context;
class Field;
class Object;

class Serializer {
 public:
  using Format = SerializerFormat;
  using LinkedObjects = SerializerLinkedObjects;
  using Indentation = SerializerIndentation;
  using NewLine = SerializerNewLine;
  using FormatHeader = SerializerFormatHeader;

  Serializer() = default;
  virtual ~Serializer() = default;

  Format::Type getFormat() const { return format; }
  LinkedObjects::Type getLinkedObjects() const { return linkedObjectsExport; }
  Indentation::Type getIndentation() const { return indentation; }
  NewLine::Type getNewLine() const { return newLine; }
  FormatHeader::Type getFormatHeader() const { return formatHeader; }
  void setFormat(Format::Type format);
  void setFormat(const String& name) { setFormat(getFormat(name)); }
  void setLinkedObjects(LinkedObjects::Type type) { linkedObjectsExport = type; }
  void setIndentation(Indentation::Type type);
  void setNewLine(NewLine::Type type);
  void setFormatHeader(FormatHeader::Type type);
  void addDontExportObject(const Object* object);

  static Format::Type getFormat(const String& name);
  static Encoder* makeEncoder(Format::Type format, StreamProvider* stream, Indentation::Type indentation,
                              NewLine::Type newLine);
  static Encoder* makeEncoder(Format::Type format, const Path& path, Indentation::Type indentation,
                              NewLine::Type newLine);
  static Encoder* makeEncoder(const String& format, StreamProvider* stream, Indentation::Type indentation,
                              NewLine::Type newLine) {
    return makeEncoder(getFormat(format), stream, indentation, newLine);
  }
  static Encoder* makeEncoder(const String& format, const Path& path, Indentation::Type indentation,
                              NewLine::Type newLine) {
    return makeEncoder(getFormat(format), path, indentation, newLine);
  }

  // Takes over encoder; -1 for a null one or when the encoder could not write the document.
  Status save(const Instance& instance, Encoder* encoder, Context* context);
  Status save(const Instance& instance, StreamProvider* stream, Context* context);
  // -1 also when the file cannot be opened.
  Status save(const Instance& instance, const Path& path, Context* context);
  Status saveIntoFile(Object* object, const Path& path, Context* context);
  Status saveIntoStream(Object* object, StreamProvider* stream, Context* context);
  // A typed value (the "get" command's List<String>) with its type's descriptor; a null
  // value writes nothing.
  template <class T>
  Status save(const T* value, StreamProvider* stream, Context* context) {
    Instance instance;
    if (value) instance.set(const_cast<T*>(value), DescriptorHelper<T>::getDescriptor());
    return save(instance, stream, context);
  }

  virtual bool isCanSave(const Field* field) const;
  virtual bool isCanSave(const Object* obj) const;

  void saveInstance(const Instance& instance, Encoder* encoder);
  void saveTopWithFields(Encoder* encoder, const Instance& instance);
  void saveFields(Encoder* encoder, const Instance& instance);
  void saveList(Encoder* encoder, const Instance& instance, bool expendLinks);
  void saveLinkedObject(Encoder* encoder, const String& name, const Instance& instance, bool isListItem, bool expend);
  void saveLinkedObject(Encoder* encoder, const Instance& instance, String& linkId, bool expend, bool notPersistent);
  void savePolymorphicItem(Encoder* encoder, const String& name, const Instance& instance, bool isListItem);
  bool isCanSaveListItem(const Instance& instance) const;

  // Written in place of a value that cannot be converted to text.
  static const char* const failedValue;

 private:
  bool isExported(const Object* object) const;
  void setExported(const Object* object);
  bool isStructure(const Descriptor* descriptor) const;
  // The text of a scalar field or list element, in a buffer kept across values.
  Status scalarText(const Descriptor* type, const Instance& value, String& text) const;
  // What the walk asks of a field's type, answered once per type and save.
  struct TypeKind {
    const Descriptor* type;
    bool value;      // written as one value in the first pass (Tool fields are not)
    bool nested;     // written in the second pass: a structure, link, polymorphic item or list
    bool structure;  // has fields and is not an enum
    bool name;       // a Name, written relative to the context
    bool path;       // a Path, whose leading "//" is written "\\\\"
  };
  TypeKind kindOf(const Descriptor* type);

  List<Instance> linkedObjects;
  List<const Object*> exportedObjects;  // sorted by address
  Format::Type format = Format::JSON;
  LinkedObjects::Type linkedObjectsExport = LinkedObjects::EXPORT_LIST;
  Indentation::Type indentation = Indentation::FULL;
  NewLine::Type newLine = NewLine::WINDOWS;
  FormatHeader::Type formatHeader = FormatHeader::NONE;
  Context* context = nullptr;
  List<const Object*> exclude;  // sorted by address
  // A scalar's text lives only until the encoder has written it, so one buffer serves all.
  String scalar;
  // The kinds of the types met by the current save, by address (a type that takes the slot
  // of another is asked again).
  static constexpr int kKindBits = 5;
  static constexpr int kKindSlots = 1 << kKindBits;
  TypeKind kinds[kKindSlots] = {};
  void forgetKinds();
};

// The serializer's JSON (no line ends, the calling thread's version) of the instance.
Status instanceToString(const Instance& instance, String& text);
