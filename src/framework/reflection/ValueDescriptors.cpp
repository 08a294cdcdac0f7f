#include "framework/reflection/ValueDescriptors.h"

#include "system/Reader.h"
#include "system/Writer.h"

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

Status NameDescriptor::get(const Instance& source, const Instance& destination) const {
  if (!source.instance) return STATUS_FAILURE;
  if (holds<Name>(destination)) {
    *destination.get<Name>() = *source.get<Name>();
    return STATUS_SUCCESS;
  }
  if (holds<String>(destination)) {
    *destination.get<String>() = source.get<Name>()->toString();
    return STATUS_SUCCESS;
  }
  return STATUS_FAILURE;
}

Status NameDescriptor::set(const Instance& destination, const Instance& source) const {
  if (!destination.instance) return STATUS_FAILURE;
  if (holds<Name>(source)) {
    *destination.get<Name>() = *source.get<Name>();
    return STATUS_SUCCESS;
  }
  if (holds<String>(source)) {
    *destination.get<Name>() = Name(*source.get<String>());
    return STATUS_SUCCESS;
  }
  return STATUS_FAILURE;
}

Status GuidDescriptor::get(const Instance& source, const Instance& destination) const {
  if (!source.instance) return STATUS_FAILURE;
  if (holds<Guid>(destination)) {
    *destination.get<Guid>() = *source.get<Guid>();
    return STATUS_SUCCESS;
  }
  if (holds<String>(destination)) {
    String* out = destination.get<String>();
    out->setEmpty();
    valueToString(*source.get<Guid>(), *out);
    return STATUS_SUCCESS;
  }
  return STATUS_FAILURE;
}

Status GuidDescriptor::set(const Instance& destination, const Instance& source) const {
  if (!destination.instance) return STATUS_FAILURE;
  if (holds<Guid>(source)) {
    *destination.get<Guid>() = *source.get<Guid>();
    return STATUS_SUCCESS;
  }
  if (holds<String>(source)) {
    *destination.get<Guid>() = Guid(*source.get<String>());
    return STATUS_SUCCESS;
  }
  return STATUS_FAILURE;
}

Status PathDescriptor::get(const Instance& source, const Instance& destination) const {
  if (!source.instance) return STATUS_FAILURE;
  if (holds<Path>(destination) || holds<String>(destination)) {
    *destination.get<String>() = *source.get<Path>();
    return STATUS_SUCCESS;
  }
  return STATUS_FAILURE;
}

Status PathDescriptor::set(const Instance& destination, const Instance& source) const {
  if (!destination.instance) return STATUS_FAILURE;
  if (holds<Path>(source) || holds<String>(source)) {
    Path* out = destination.get<Path>();
    if (out != source.get<String>()) out->String::set(source.get<String>()->get(), source.get<String>()->getCount());
    out->replace("\\", "/");
    return STATUS_SUCCESS;
  }
  return STATUS_FAILURE;
}

Status DateTimeDescriptor::get(const Instance& source, const Instance& destination) const {
  if (!source.instance) return STATUS_FAILURE;
  if (holds<DateTime>(destination)) {
    *destination.get<DateTime>() = *source.get<DateTime>();
    return STATUS_SUCCESS;
  }
  if (holds<String>(destination)) {
    String* out = destination.get<String>();
    out->setEmpty();
    source.get<DateTime>()->toString(*out);
    return STATUS_SUCCESS;
  }
  return STATUS_FAILURE;
}

Status DateTimeDescriptor::set(const Instance& destination, const Instance& source) const {
  if (!destination.instance) return STATUS_FAILURE;
  if (holds<DateTime>(source)) {
    *destination.get<DateTime>() = *source.get<DateTime>();
    return STATUS_SUCCESS;
  }
  if (holds<String>(source)) return destination.get<DateTime>()->set(*source.get<String>()) ? STATUS_SUCCESS : STATUS_FAILURE;
  return STATUS_FAILURE;
}
