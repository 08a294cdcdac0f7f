#include "framework/serialization/TinyBinaryEncoder.h"

#include "framework/reflection/Descriptor.h"
#include "system/core/Log.h"

void TinyBinaryEncoder::writeTag(char tag) {
  if (!failed) writer.writeItem(tag);
}

void TinyBinaryEncoder::writeString(const String& text) {
  if (failed) return;
  if (text.getCount() > maxStringLength) {
    Log::logFormat(8, "TinyBinaryEncoder: a text of %0 bytes does not fit the format's %1", text.getCount(),
                   maxStringLength);
    failed = true;
    return;
  }
  writer.writeItem(static_cast<unsigned short>(text.getCount()));
  writer.writeItem(text);
}

void TinyBinaryEncoder::writeText(const String& text) { writeString(text); }

void TinyBinaryEncoder::writeObjectHeader(const String& name, const Descriptor*, bool, bool) {
  writeTag(blockStart);
  writeString(name);
}

void TinyBinaryEncoder::writeObjectFooter(const String&, const Descriptor*, bool, bool) { writeTag(blockEnd); }

void TinyBinaryEncoder::writeFieldValue(const String& name, const String& value, const Descriptor*, bool isListItem) {
  if (isListItem) {
    writeTag(listValue);
  } else {
    writeTag(namedValue);
    writeString(name);
  }
  writeString(value);
}

void TinyBinaryEncoder::writeLinkedObjectHeader(const String& name, const Descriptor* descriptor, bool isListItem) {
  if (!descriptor) return;
  if (!isListItem) writeObjectHeader(name, nullptr, false, false);
  writeObjectHeader(descriptor->getClassExportName(), Descriptor::getClassDescriptor(), false, isListItem);
}

void TinyBinaryEncoder::writeLinkedObjectFooter(const String&, const Descriptor* descriptor, bool isListItem) {
  if (!descriptor) return;
  writeTag(blockEnd);
  if (!isListItem) writeTag(blockEnd);
}
