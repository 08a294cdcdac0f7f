// Writes the Pump example to standard output as JSON: argument 2, 1 or 0 picks the version
// with full indentation; no argument writes version 2 without indentation.
#include <cstdio>
#include <cstring>

#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/NativeDescriptor.h"
#include "framework/reflection/ValueDescriptors.h"
#include "framework/serialization/Serializer.h"
#include "system/io/Stream.h"

struct Pump {
  String name;
  F64 speed = 0;
  List<String> tags;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Pump>::build("Pump", [](auto& b) {
      b.field("name", &Pump::name);
      b.field("speed", &Pump::speed);
      b.field("tags", &Pump::tags);
    });
  }
};

int main(int argc, char** argv) {
  Pump pump;
  pump.name = "A\"1";
  pump.speed = 1.5;
  pump.tags.pushBackItem("x");
  pump.tags.pushBackItem("");
  Serializer serializer;
  if (argc < 2) {
    serializer.setIndentation(Serializer::Indentation::NONE);
  } else if (!std::strcmp(argv[1], "1")) {
    serializer.setFormat(Serializer::Format::JSON_V1);
  } else if (!std::strcmp(argv[1], "0")) {
    serializer.setFormat(Serializer::Format::JSON_NOVERSION);
  } else if (std::strcmp(argv[1], "2") != 0) {
    std::fprintf(stderr, "usage: json_pump [2|1|0]\n");
    return 2;
  }
  String text;
  StringStream stream(&text, 1024);
  if (serializer.save(Instance(&pump, Pump::getClassDescriptor()), static_cast<StreamProvider*>(&stream), nullptr))
    return 1;
  std::fwrite(text.get(), 1, size_t(text.getCount()), stdout);
  return 0;
}
