// Writes to standard output, in the tiny-binary format, an object of a class exported as T
// with a = 1 and a list L holding x and y.
#include <cstdio>

#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/NativeDescriptor.h"
#include "framework/reflection/ValueDescriptors.h"
#include "framework/serialization/Serializer.h"
#include "system/io/Stream.h"

struct Sample {
  I32 a = 0;
  List<String> L;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Sample>::build("T", [](auto& b) {
      b.field("a", &Sample::a);
      b.field("L", &Sample::L);
    });
  }
};

int main() {
  Sample sample;
  sample.a = 1;
  sample.L.pushBackItem("x");
  sample.L.pushBackItem("y");
  Serializer serializer;
  serializer.setFormat(Serializer::Format::TINY_BINARY);
  MemoryStream stream;
  if (serializer.save(Instance(&sample, Sample::getClassDescriptor()), static_cast<StreamProvider*>(&stream), nullptr))
    return 1;
  std::fwrite(stream.getData().getBegin(), 1, size_t(stream.getData().getCount()), stdout);
  return 0;
}
