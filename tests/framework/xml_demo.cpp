// xml_demo example|escapes: writes the XML export of a pump to standard output. "example" is
// the pump named A with speed 1.5, a link to P and the tags x and y; "escapes" holds & < > "
// in its name and values.
#include <cstdio>
#include <cstring>

#include "framework/object/Object.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/NativeDescriptor.h"
#include "framework/reflection/ValueDescriptors.h"
#include "framework/serialization/Serializer.h"
#include "system/io/Stream.h"

struct Pump {
  String name;
  F64 speed = 0;
  Link<Object> peer;
  List<String> tags;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Pump>::build("Pump", [](auto& b) {
      b.field("name", &Pump::name);
      b.field("speed", &Pump::speed);
      b.field("peer", &Pump::peer);
      b.field("tags", &Pump::tags);
    });
  }
};

int main(int argc, char** argv) {
  bool escapes = argc == 2 && !std::strcmp(argv[1], "escapes");
  if (argc != 2 || (!escapes && std::strcmp(argv[1], "example") != 0)) {
    std::fprintf(stderr, "usage: xml_demo example|escapes\n");
    return 2;
  }
  Object peer(escapes ? "r/P&<Q>" : "P");
  Pump pump;
  pump.name = escapes ? "A&B <\"pump\">" : "A";
  pump.speed = 1.5;
  pump.peer = &peer;
  pump.tags.pushBackItem(escapes ? "x<y" : "x");
  pump.tags.pushBackItem(escapes ? "\"q\"&" : "y");
  Serializer serializer;
  serializer.setFormat(Serializer::Format::XML);
  serializer.setLinkedObjects(Serializer::LinkedObjects::DONT_EXPORT);
  serializer.setNewLine(Serializer::NewLine::LINUX);
  String text;
  StringStream stream(&text, 1024);
  if (serializer.save(Instance(&pump, Pump::getClassDescriptor()), static_cast<StreamProvider*>(&stream), nullptr))
    return 1;
  std::fwrite(text.get(), 1, size_t(text.getCount()), stdout);
  return 0;
}
