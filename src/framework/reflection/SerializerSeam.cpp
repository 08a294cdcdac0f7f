#include "framework/reflection/SerializerSeam.h"

#include <atomic>

#include "framework/reflection/Descriptors.h"
#include "framework/reflection/LinkDescriptor.h"

namespace SerializerSeam {
namespace {

Status refuseDecoding(const String&, const Instance&) { return STATUS_FAILURE; }

std::atomic<Save> installedSave{&saveAsText};
std::atomic<Save> installedDescription{&saveAsText};
std::atomic<Load> installedLoad{&refuseDecoding};

// Deep enough for any real structure; a cycle through embedded values cannot exist, this
// only bounds a corrupt description.
constexpr int maxDepth = 16;

void writeValue(const Instance& value, int depth, String& out);

void writeFields(const Instance& value, int depth, String& out) {
  out.append(value.descriptor->getClassName());
  out.append(" {\n");
  for (Descriptor::Accessor a = value.descriptor->getBegin(); !a.isAtEnd(); ++a) {
    const Field* field = *a;
    for (int i = 0; i <= depth; ++i) out.append("  ");
    out.append(field->getName());
    out.append(": ");
    const Descriptor* type = field->getType();
    if (field->isVirtualField() || field->hasGetter() || !type) {
      String text;
      if (field->getInstance(value, Instance(&text, getStringDescriptor())) == STATUS_FAILURE) text = "[?]";
      out.append(text);
    } else {
      writeValue(Instance(field->getInstance(value.instance), type), depth + 1, out);
    }
    out.append("\n");
  }
  for (int i = 0; i < depth; ++i) out.append("  ");
  out.append("}");
}

void writeValue(const Instance& value, int depth, String& out) {
  const Descriptor* type = value.descriptor;
  if (type->isLink()) {
    Instance target = static_cast<const ReferencedItemBaseDescriptor*>(type)->getReferencedItem(value.instance);
    if (target.instance) out.append(static_cast<Object*>(target.instance)->getName().toString());
    return;
  }
  if (type->getHaveFields() && depth < maxDepth) {
    writeFields(value, depth, out);
    return;
  }
  String text;
  if (type->get(value, Instance(&text, getStringDescriptor())) != STATUS_FAILURE) {
    out.append(text);
    return;
  }
  out.append("[");
  out.append(type->getClassName());
  out.append("]");
}

// A class value read as text comes back here through its descriptor's get; this bounds the
// nesting of such calls.
thread_local int nesting = 0;

}  // namespace

void installSave(Save text, Save description) {
  installedSave.store(text ? text : &saveAsText);
  installedDescription.store(description ? description : &saveAsText);
}

Load installLoad(Load load) { return installedLoad.exchange(load ? load : &refuseDecoding); }

Status saveDescription(const Instance& instance, const String& format, String& out) {
  return installedDescription.load()(instance, format, out);
}

Status save(const Instance& instance, const String& format, String& out) {
  return installedSave.load()(instance, format, out);
}

Status load(const String& text, const Instance& instance) { return installedLoad.load()(text, instance); }

Status saveAsText(const Instance& instance, const String&, String& out) {
  if (!instance.instance || !instance.descriptor || nesting >= maxDepth) return STATUS_FAILURE;
  ++nesting;
  writeValue(instance, 0, out);
  --nesting;
  return STATUS_SUCCESS;
}

}  // namespace SerializerSeam
