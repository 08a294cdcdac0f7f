#include "framework/serialization/CloneSerializer.h"

#include "framework/object/Context.h"
#include "framework/object/Objects.h"
#include "system/io/Stream.h"

CloneSerializer::CloneSerializer() {
  setFormat(Format::TINY_BINARY);
  setLinkedObjects(LinkedObjects::DONT_EXPORT);
}

void CloneTranslator::onFieldName(Name& name) {
  if (name == oldName) name = newName;
}

Object* CloneSerializer::clone(const Object& source, const Name& newName, Format::Type format) {
  MemoryStream stream;
  CloneSerializer serializer;
  Instance instance(const_cast<Object*>(&source), source.getDescriptor());
  Encoder* encoder = makeEncoder(format, &stream, serializer.getIndentation(), serializer.getNewLine());
  const char* decoderName = format == Format::TINY_BINARY ? "tiny_bin" : format == Format::TEXT ? "text" : "json";
  // A value the format cannot hold (a text too long for tiny binary) fails the copy.
  if (serializer.save(instance, encoder, nullptr) == STATUS_FAILURE) return nullptr;
  Context context(source.getRoot());
  CloneTranslator translator(&context, newName, source.getName());
  if (Decoder::parse<StreamProvider*>(&stream, &translator, decoderName) != STATUS_SUCCESS) {
    // A copy cut short is not left in the tree.
    translator.releaseAfterFailure(nullptr);
    return nullptr;
  }
  Object* copy = const_cast<Object*>(translator.getCreatedInstance());
  translator.releaseUnreachedInstances(copy, nullptr);
  return copy;
}

Object* Object::clone(const Name& newName) const { return CloneSerializer::clone(*this, newName); }
