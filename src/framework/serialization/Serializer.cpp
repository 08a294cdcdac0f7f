#include "framework/serialization/Serializer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "framework/object/Context.h"
#include "framework/object/Object.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/LinkDescriptor.h"
#include "framework/reflection/ListBasedDescriptor.h"
#include "framework/reflection/SerializerSeam.h"
#include "framework/serialization/HtmlEncoder.h"
#include "framework/serialization/MatFileEncoder.h"
#include "framework/serialization/SerializableInstance.h"
#include "framework/serialization/TextEncoder.h"
#include "framework/serialization/TinyBinaryEncoder.h"
#include "framework/serialization/XmlEncoder.h"
#include "system/containers/Enumerable.h"
#include "system/io/Stream.h"

const char* const Serializer::failedValue = "*****************";

namespace {
void insertSorted(List<const Object*>& set, const Object* object) {
  const Object* const* b = set.getBegin();
  const Object* const* e = set.getEnd();
  const Object* const* at = std::lower_bound(b, e, object);
  if (at != e && *at == object) return;
  set.insertItemAt(Integer(at - b), object);
}

bool containsSorted(const List<const Object*>& set, const Object* object) {
  const Object* const* b = set.getBegin();
  const Object* const* e = set.getEnd();
  const Object* const* at = std::lower_bound(b, e, object);
  return at != e && *at == object;
}

Serializer::Format::Type jsonFormatForThread() {
  switch (JsonFileFormat::getThreadEncoderVersionToUse()) {
    case JsonFileFormat::V2: return Serializer::Format::JSON;
    case JsonFileFormat::V1: return Serializer::Format::JSON_V1;
    default: return Serializer::Format::JSON_NOVERSION;
  }
}

bool isJson(Serializer::Format::Type f) {
  return f == Serializer::Format::JSON || f == Serializer::Format::JSON_NOVERSION || f == Serializer::Format::JSON_V1;
}

// The referenced item of a link or owned pointer value.
Instance referencedItem(const Instance& value) {
  if (!value.descriptor) return Instance();
  return static_cast<const ReferencedItemBaseDescriptor*>(value.descriptor)->getReferencedItem(value.instance);
}

// Tool fields are not saved. The class name is the type name after its owners, so only a
// type name that ends "Tool" can give it: the class name is built only then.
bool isToolType(const Descriptor* type) {
  static const char tool[] = "Tool";
  const String& name = type->getTypeName();
  Integer n = name.getCount();
  if (n > 4 || std::memcmp(tool + 4 - n, name.get(), size_t(n)) != 0) return false;
  return type->getClassName() == tool;
}
}  // namespace

Status Serializer::scalarText(const Descriptor* type, const Instance& value, String& text) const {
  text.setEmpty();
  if (type && type->get(Instance(value.instance, type), Instance(&text, getStringDescriptor())) != STATUS_FAILURE)
    return STATUS_SUCCESS;
  text = failedValue;
  return STATUS_FAILURE;
}

void Serializer::setFormat(Format::Type f) {
  format = f == Format::JSON ? jsonFormatForThread() : f;
  if (f == Format::MATLAB) {
    linkedObjectsExport = LinkedObjects::EXPORT_INLINE;
    indentation = Indentation::FULL;
    newLine = NewLine::WINDOWS;
  } else if (f == Format::HTML) {
    newLine = NewLine::LINUX;
    linkedObjectsExport = LinkedObjects::DONT_EXPORT;
    indentation = Indentation::FULL;
  }
}

void Serializer::setIndentation(Indentation::Type type) {
  if (format != Format::MATLAB) indentation = type;
}

void Serializer::setNewLine(NewLine::Type type) {
  if (format != Format::MATLAB) newLine = type;
}

void Serializer::setFormatHeader(FormatHeader::Type type) {
  if (isJson(format) || format == Format::XML) formatHeader = type;
}

void Serializer::addDontExportObject(const Object* object) {
  if (object) insertSorted(exclude, object);
}

Serializer::Format::Type Serializer::getFormat(const String& name) {
  if (name == "json") return Format::JSON;
  if (name == "json_noversion") return Format::JSON_NOVERSION;
  if (name == "json_v1") return Format::JSON_V1;
  if (name == "text") return Format::TEXT;
  if (name == "html") return Format::HTML;
  return Format::TEXT;
}

Encoder* Serializer::makeEncoder(Format::Type f, StreamProvider* stream, Indentation::Type ind, NewLine::Type nl) {
  switch (f) {
    case Format::JSON: return new JsonEncoder(stream, ind, nl, JsonFileFormat::V2);
    case Format::JSON_NOVERSION: return new JsonEncoder(stream, ind, nl, JsonFileFormat::V0);
    case Format::JSON_V1: return new JsonEncoder(stream, ind, nl, JsonFileFormat::V1);
    case Format::TEXT: return new TextEncoder(stream, ind, nl);
    case Format::TINY_BINARY: return new TinyBinaryEncoder(stream, ind, nl);
    case Format::XML: return new XmlEncoder(stream, ind, nl);
    case Format::HTML: return new HtmlEncoder(stream, ind, nl);
    default: return nullptr;
  }
}

Encoder* Serializer::makeEncoder(Format::Type f, const Path& path, Indentation::Type ind, NewLine::Type nl) {
  // Only the MAT-file encoder writes to a path of its own.
  return f == Format::MATLAB ? new MatFileEncoder(path, ind, nl) : nullptr;
}

Status Serializer::save(const Instance& instance, Encoder* encoder, Context* ctx) {
  if (!encoder) return STATUS_FAILURE;
  context = ctx;
  forgetKinds();
  linkedObjects.setEmpty(1024);
  exportedObjects.setEmpty();
  for (const Object* o : exclude) exportedObjects.pushBackItem(o);
  saveInstance(instance, encoder);
  bool failed = encoder->hasFailed();
  delete encoder;
  linkedObjects.setEmpty();
  exportedObjects.setEmpty();
  forgetKinds();
  context = nullptr;
  return failed ? STATUS_FAILURE : STATUS_SUCCESS;
}

Status Serializer::save(const Instance& instance, StreamProvider* stream, Context* ctx) {
  return save(instance, makeEncoder(format, stream, indentation, newLine), ctx);
}

Status Serializer::save(const Instance& instance, const Path& path, Context* ctx) {
  if (format == Format::MATLAB) return save(instance, makeEncoder(format, path, indentation, newLine), ctx);
  FileStream stream(path, File::Mode::OVERWRITE, 0x80000);
  // A file that could not be opened is a failed save, not an empty success.
  if (!stream.isOpen()) return STATUS_FAILURE;
  Status s = save(instance, static_cast<StreamProvider*>(&stream), ctx);
  stream.close();
  if (stream.getStatus() == STATUS_FAILURE) return STATUS_FAILURE;
  return s;
}

Status Serializer::saveIntoFile(Object* object, const Path& path, Context* ctx) {
  if (!object) return STATUS_FAILURE;
  return save(Instance(object, object->getDescriptor()), path, ctx);
}

Status Serializer::saveIntoStream(Object* object, StreamProvider* stream, Context* ctx) {
  if (!object) return STATUS_FAILURE;
  return save(Instance(object, object->getDescriptor()), stream, ctx);
}

bool Serializer::isCanSave(const Field* field) const {
  if (field->getRouter()) return false;
  if (field->isVirtualField() && !field->hasGetter()) return false;
  if (context) return !field->transient;
  return !field->confidential;
}

bool Serializer::isCanSave(const Object* obj) const { return !(context && obj && obj->transient); }

bool Serializer::isCanSaveListItem(const Instance& item) const {
  if (!context) return true;
  if (!item.instance || !item.descriptor) return false;
  Instance candidate;
  item.descriptor->getSerializableCandidate(item, candidate);
  if (!candidate.descriptor || !candidate.descriptor->isLink()) return true;
  Object* target = referencedItem(candidate).get<Object>();
  return target && isCanSave(target);
}

bool Serializer::isExported(const Object* object) const { return containsSorted(exportedObjects, object); }
void Serializer::setExported(const Object* object) { insertSorted(exportedObjects, object); }

bool Serializer::isStructure(const Descriptor* d) const { return d && (d->structureType || d->getHaveFields()); }

void Serializer::saveInstance(const Instance& instance, Encoder* encoder) {
  if (!instance.instance) return;
  String header;
  if (formatHeader == FormatHeader::INLINE) {
    if (isJson(format)) header = "json:";
    if (format == Format::XML) header = "xml:";
  }
  if (!encoder->writeStartDocument(instance, header)) return;
  const Descriptor* d = instance.descriptor;
  if (d) {
    String name = d->getClassExportName();
    bool body = true;
    if (isStructure(d)) {
      if (d->isA<Object>()) {
        Object* object = instance.get<Object>();
        if (context && object->transient)
          body = false;
        else
          setExported(object);
      }
      if (body) {
        encoder->writeObjectHeader(name, Descriptor::getClassDescriptor(), false, false);
        saveFields(encoder, instance);
        encoder->writeObjectFooter(name, Descriptor::getClassDescriptor(), false, false);
      }
    } else if (d->isLink()) {
      saveLinkedObject(encoder, name, instance, false, false);
    } else if (d->isPolymorphicItem()) {
      savePolymorphicItem(encoder, name, instance, false);
    } else if (d->isArray()) {
      encoder->writeObjectHeader(name, d, true, false);
      saveList(encoder, instance, false);
      encoder->writeObjectFooter(name, d, true, false);
    } else {
      scalarText(d, instance, scalar);
      encoder->writeFieldValue(name, scalar, d, false);
    }
    if (body && linkedObjectsExport == LinkedObjects::EXPORT_LIST) {
      // First in, first out; an index walk keeps entries queued while writing.
      for (Integer i = 0; i < linkedObjects.getCount(); ++i) {
        Instance entry = linkedObjects[i];
        const Object* object = entry.get<Object>();
        if (isExported(object) || !entry.descriptor) continue;
        String entryName = entry.descriptor->getClassExportName();
        encoder->writeObjectHeader(entryName, Descriptor::getClassDescriptor(), false, false);
        saveFields(encoder, entry);
        encoder->writeObjectFooter(entryName, Descriptor::getClassDescriptor(), false, false);
        setExported(object);
      }
      linkedObjects.setEmpty();
    }
  }
  encoder->writeEndDocument();
}

void Serializer::saveTopWithFields(Encoder* encoder, const Instance& instance) {
  if (!instance.descriptor) return;
  String name = instance.descriptor->getClassExportName();
  encoder->writeObjectHeader(name, Descriptor::getClassDescriptor(), false, false);
  saveFields(encoder, instance);
  encoder->writeObjectFooter(name, Descriptor::getClassDescriptor(), false, false);
}

void Serializer::forgetKinds() {
  for (TypeKind& k : kinds) k.type = nullptr;
}

Serializer::TypeKind Serializer::kindOf(const Descriptor* type) {
  // Descriptors lie at addresses with a common stride: the address is mixed before the slot
  // is taken from it.
  U64 mixed = U64(reinterpret_cast<uintptr_t>(type)) * 0x9e3779b97f4a7c15ull;
  TypeKind& slot = kinds[mixed >> (64 - kKindBits)];
  if (slot.type == type) return slot;
  const Descriptor* nameType = DescriptorHelper<Name>::getDescriptor();
  const Descriptor* pathType = DescriptorHelper<Path>::getDescriptor();
  TypeKind k{type, false, false, false, false, false};
  bool scalar = type->isEnum() ||
                (!type->getHaveFields() && !type->isLink() && !type->isPolymorphicItem() && !type->isArray());
  k.value = scalar && !isToolType(type);
  k.structure = type->getHaveFields() && !type->isEnum();
  k.nested = k.structure || type->isLink() || type->isPolymorphicItem() || type->isArray();
  k.name = nameType && type->isADescriptor(nameType);
  k.path = !k.name && pathType && type->isADescriptor(pathType);
  slot = k;
  return k;
}

void Serializer::saveFields(Encoder* encoder, const Instance& instance) {
  if (!instance.descriptor || !instance.instance) return;
  const Descriptor* nameType = DescriptorHelper<Name>::getDescriptor();
  for (Descriptor::Accessor a = instance.descriptor->getBegin(); !a.isAtEnd(); ++a) {
    const Field* field = *a;
    const Descriptor* type = field->getType();
    if (!isCanSave(field) || !type) continue;
    const TypeKind kind = kindOf(type);
    if (!kind.value) continue;
    String& text = this->scalar;
    text.setEmpty();
    if (kind.name) {
      Name name;
      if (field->getInstance(instance, Instance(&name, nameType)) == STATUS_FAILURE)
        text = failedValue;
      else
        text = context ? context->getRelativeName(name).toString() : name.toString();
    } else {
      if (field->getInstance(instance, Instance(&text, getStringDescriptor())) == STATUS_FAILURE) text = failedValue;
      if (kind.path && text.beginsWith("//")) text.replace("//", "\\\\");
    }
    encoder->writeFieldValue(field->getName(), text, type, false);
  }
  for (Descriptor::Accessor a = instance.descriptor->getBegin(); !a.isAtEnd(); ++a) {
    const Field* field = *a;
    const Descriptor* type = field->getType();
    if (!type || !isCanSave(field)) continue;
    const TypeKind kind = kindOf(type);
    if (!kind.nested) continue;
    const bool structure = kind.structure;
    void* temporary = nullptr;
    Instance value;
    if (field->isVirtualField()) {
      temporary = type->createInstance();
      if (!temporary) continue;
      value = Instance(temporary, type);
      field->getInstance(instance, value);
    } else {
      value = Instance(field->getInstance(instance.instance), type);
    }
    const String& name = field->getName();
    if (structure) {
      encoder->writeObjectHeader(name, type, false, false);
      saveFields(encoder, value);
      encoder->writeObjectFooter(name, type, false, false);
    } else if (type->isLink()) {
      saveLinkedObject(encoder, name, value, false, field->expendable);
    } else if (type->isPolymorphicItem()) {
      savePolymorphicItem(encoder, name, value, false);
    } else {
      encoder->writeObjectHeader(name, type, true, false);
      saveList(encoder, value, field->expendable);
      encoder->writeObjectFooter(name, type, true, false);
    }
    if (temporary) type->deleteInstance(temporary);
  }
}

void Serializer::saveList(Encoder* encoder, const Instance& instance, bool expendLinks) {
  if (!instance.descriptor) return;
  const Descriptor* itemType = static_cast<const ListBasedDescriptor*>(instance.descriptor)->child;
  if (!itemType) return;
  StoredEnumerator<Instance> items;
  instance.descriptor->getEnumerable(items, instance);
  if (items.isEmpty()) return;
  // The item type is the list's: what kind of value it is, is decided once.
  const bool structure = isStructure(itemType);
  const bool link = !structure && itemType->isLink();
  const bool polymorphic = !structure && !link && itemType->isPolymorphicItem();
  const bool array = !structure && !link && !polymorphic && itemType->isArray();
  const bool indexedNames = encoder->hasIndexedItemNames();
  String name;
  Instance item;
  for (unsigned index = 0; items->getNext(item); ++index) {
    if (indexedNames || index == 0) name = encoder->getItemName(index);
    if (!isCanSaveListItem(item)) continue;
    if (structure) {
      encoder->writeObjectHeader(name, itemType, false, true);
      saveFields(encoder, item);
      encoder->writeObjectFooter(name, itemType, false, true);
    } else if (link) {
      saveLinkedObject(encoder, name, item, true, expendLinks);
    } else if (polymorphic) {
      const Descriptor* own = item.descriptor ? item.descriptor : itemType;
      Instance referenced = static_cast<const ReferencedItemBaseDescriptor*>(own)->getReferencedItem(item.instance);
      String listName = instance.descriptor->getClassExportName();
      if (referenced.instance) {
        encoder->writeLinkedObjectHeader(listName, referenced.descriptor, true);
        saveFields(encoder, referenced);
        encoder->writeLinkedObjectFooter(listName, referenced.descriptor, true);
      } else {
        encoder->writeFieldValue(listName, "", own, true);
      }
    } else if (array) {
      encoder->writeObjectHeader(name, itemType, true, true);
      saveList(encoder, item, false);
      encoder->writeObjectFooter(name, itemType, true, true);
    } else {
      scalarText(itemType, item, scalar);
      encoder->writeFieldValue(name, scalar, itemType, true);
    }
  }
}

void Serializer::saveLinkedObject(Encoder* encoder, const String& name, const Instance& instance, bool isListItem,
                                  bool expend) {
  if (!instance.instance) return;
  Object* target = referencedItem(instance).get<Object>();
  bool notPersistent = !target || target->notPersistent;
  if (context && target && target->transient && isListItem) return;
  if (expend && linkedObjectsExport == LinkedObjects::EXPORT_INLINE && target && !notPersistent &&
      !isExported(target)) {
    const Descriptor* d = target->getDescriptor();
    // Marked before its fields so a link back to it inside them is written as a name.
    setExported(target);
    encoder->writeLinkedObjectHeader(name, d, isListItem);
    saveFields(encoder, Instance(target, d));
    encoder->writeLinkedObjectFooter(name, d, isListItem);
    return;
  }
  String linkId;
  saveLinkedObject(encoder, instance, linkId, expend, notPersistent);
  encoder->writeFieldValue(name, linkId, instance.descriptor, isListItem);
}

void Serializer::saveLinkedObject(Encoder*, const Instance& instance, String& linkId, bool expend, bool notPersistent) {
  linkId.clear();
  Object* target = referencedItem(instance).get<Object>();
  if (!target || !isCanSave(target)) return;
  linkId = context ? context->getRelativeName(target->getName()).toString() : target->getName().toString();
  if (expend && !notPersistent) linkedObjects.pushBackItem(Instance(target, target->getDescriptor()));
}

void Serializer::savePolymorphicItem(Encoder* encoder, const String& name, const Instance& instance, bool isListItem) {
  Instance referenced = referencedItem(instance);
  if (referenced.instance) {
    encoder->writeLinkedObjectHeader(name, referenced.descriptor, isListItem);
    saveFields(encoder, referenced);
    encoder->writeLinkedObjectFooter(name, referenced.descriptor, isListItem);
  } else {
    encoder->writeFieldValue(name, "", instance.descriptor, isListItem);
  }
}

namespace {
// Renders through a serializer set up by the caller.
Status render(Serializer& serializer, const Instance& instance, String& out) {
  if (!instance.instance) return STATUS_SUCCESS;
  String text;
  StringStream stream(&text, 1024);
  if (serializer.save(instance, static_cast<StreamProvider*>(&stream), nullptr) == STATUS_FAILURE) return STATUS_FAILURE;
  out.append(text);
  return STATUS_SUCCESS;
}

// A value's text: one line of JSON in the calling thread's version. A wrapped object is
// written as itself, under its own class.
Status valueToText(const Instance& given, const String& formatName, String& out) {
  Instance instance = given;
  if (given.descriptor && given.instance && given.descriptor->isADescriptor(SerializableInstance::getClassDescriptor())) {
    Object* held = given.get<SerializableInstance>()->getObject();
    instance = held ? Instance(held, held->getDescriptor()) : Instance();
  }
  Serializer serializer;
  serializer.setFormat(formatName.isEmpty() ? Serializer::Format::JSON : Serializer::getFormat(formatName));
  serializer.setIndentation(Serializer::Indentation::NONE);
  return render(serializer, instance, out);
}

// The "type" reply: JSON (version 2 unless a format is named), indented, links by name.
Status describeType(const Instance& instance, const String& formatName, String& out) {
  Serializer serializer;
  if (!formatName.isEmpty()) serializer.setFormat(formatName);
  serializer.setLinkedObjects(Serializer::LinkedObjects::DONT_EXPORT);
  return render(serializer, instance, out);
}

struct InstallSerializer {
  InstallSerializer() { SerializerSeam::installSave(&valueToText, &describeType); }
} installSerializer;
}  // namespace
