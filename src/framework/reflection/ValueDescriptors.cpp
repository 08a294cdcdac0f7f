#include "framework/reflection/ValueDescriptors.h"

#include "system/io/Reader.h"
#include "system/io/Writer.h"

const Descriptor* DescriptorHelper<String>::getDescriptor() { return getUniqueDescriptor<StringDescriptor>("String"); }
const Descriptor* DescriptorHelper<Name>::getDescriptor() { return getUniqueDescriptor<NameDescriptor>("Name"); }
const Descriptor* DescriptorHelper<Guid>::getDescriptor() { return getUniqueDescriptor<GuidDescriptor>("Guid"); }
const Descriptor* DescriptorHelper<Path>::getDescriptor() { return getUniqueDescriptor<PathDescriptor>("Path"); }
const Descriptor* DescriptorHelper<DateTime>::getDescriptor() {
  return getUniqueDescriptor<DateTimeDescriptor>("DateTime");
}
const Descriptor* getStringDescriptor() { return DescriptorHelper<String>::getDescriptor(); }

namespace {
// The other side is of type T (its descriptor is-a T's) and addresses a value.
template <class T>
bool holds(const Instance& other) {
  const Descriptor* mine = DescriptorHelper<T>::getDescriptor();
  return other.descriptor && other.instance && mine && other.descriptor->isADescriptor(mine);
}
}  // namespace

Status StringDescriptor::get(const Instance& source, const Instance& destination) const {
  if (!source.instance || !holds<String>(destination)) return STATUS_FAILURE;
  *destination.get<String>() = *source.get<String>();
  return STATUS_SUCCESS;
}

Status StringDescriptor::set(const Instance& destination, const Instance& source) const {
  if (!destination.instance || !source.descriptor) return STATUS_FAILURE;
  if (holds<String>(source)) {
    *destination.get<String>() = *source.get<String>();
    return STATUS_SUCCESS;
  }
  return source.descriptor->get(source, Instance(destination.instance, this));
}

Status StringDescriptor::binarize(const Instance& value, Writer* writer) const {
  if (!value.instance || !writer) return STATUS_FAILURE;
  const String& text = *value.get<String>();
  writer->writeItem(int(text.getCount()));
  writer->writeItems(text.get(), text.getCount());
  return STATUS_SUCCESS;
}

Status StringDescriptor::unbinarize(Reader* reader, const Instance& value) const {
  if (!value.instance || !reader) return STATUS_FAILURE;
  Reader probe(*reader);
  int count = 0;
  if (probe.readItem(count) == STATUS_FAILURE) return STATUS_FAILURE;
  // The count comes from outside: it must fit what is left.
  if (count < 0 || count > probe.getRemaining()) return STATUS_FAILURE;
  String& text = *value.get<String>();
  text.set(count);
  if (count) probe.readItems(text.editData(), count);
  *reader = probe;
  return STATUS_SUCCESS;
}

namespace {
// The conversions every text-valued type has: a copy to or from its own type, else its
// text form to or from a String; anything else is refused and left unchanged.
template <class T, class ToText>
Status copyOrWriteText(const Instance& source, const Instance& destination, ToText toText) {
  if (!source.instance) return STATUS_FAILURE;
  if (holds<T>(destination)) {
    *destination.get<T>() = *source.get<T>();
    return STATUS_SUCCESS;
  }
  if (!holds<String>(destination)) return STATUS_FAILURE;
  String* out = destination.get<String>();
  out->setEmpty();
  toText(*source.get<T>(), *out);
  return STATUS_SUCCESS;
}

template <class T, class FromText>
Status copyOrReadText(const Instance& destination, const Instance& source, FromText fromText) {
  if (!destination.instance) return STATUS_FAILURE;
  if (holds<T>(source)) {
    *destination.get<T>() = *source.get<T>();
    return STATUS_SUCCESS;
  }
  if (!holds<String>(source)) return STATUS_FAILURE;
  return fromText(*source.get<String>(), *destination.get<T>()) ? STATUS_SUCCESS : STATUS_FAILURE;
}
}  // namespace

Status NameDescriptor::get(const Instance& source, const Instance& destination) const {
  return copyOrWriteText<Name>(source, destination, [](const Name& v, String& text) { text.append(v.toString()); });
}

Status NameDescriptor::set(const Instance& destination, const Instance& source) const {
  return copyOrReadText<Name>(destination, source, [](const String& text, Name& v) {
    v = Name(text);
    return true;
  });
}

Status GuidDescriptor::get(const Instance& source, const Instance& destination) const {
  return copyOrWriteText<Guid>(source, destination, [](const Guid& v, String& text) { valueToString(v, text); });
}

Status GuidDescriptor::set(const Instance& destination, const Instance& source) const {
  return copyOrReadText<Guid>(destination, source, [](const String& text, Guid& v) {
    v = Guid(text);
    return true;
  });
}

// A Path is a String: both sides may be either.
Status PathDescriptor::get(const Instance& source, const Instance& destination) const {
  if (!source.instance || !(holds<Path>(destination) || holds<String>(destination))) return STATUS_FAILURE;
  *destination.get<String>() = *source.get<Path>();
  return STATUS_SUCCESS;
}

Status PathDescriptor::set(const Instance& destination, const Instance& source) const {
  if (!destination.instance || !(holds<Path>(source) || holds<String>(source))) return STATUS_FAILURE;
  Path* out = destination.get<Path>();
  const String* in = source.get<String>();
  if (out != in) out->String::set(in->get(), in->getCount());
  out->replace("\\", "/");
  return STATUS_SUCCESS;
}

Status DateTimeDescriptor::get(const Instance& source, const Instance& destination) const {
  return copyOrWriteText<DateTime>(source, destination, [](const DateTime& v, String& text) { v.toString(text); });
}

Status DateTimeDescriptor::set(const Instance& destination, const Instance& source) const {
  return copyOrReadText<DateTime>(destination, source, [](const String& text, DateTime& v) { return v.set(text); });
}
