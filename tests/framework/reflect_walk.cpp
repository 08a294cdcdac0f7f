// Walks paths through the demo object graph (object, list of records, text-keyed map, link
// to a second object, owned polymorphic item) and prints what each reaches; writes through
// a path; calls a reflected method by name with text arguments; lists the enum types' items
// and writes single bits.
#include <cstdio>

#include "framework/PathFixtures.h"
#include "framework/reflection/BitDescriptor.h"
#include "framework/reflection/SystemEnums.h"

using namespace PathFixture;

int main() {
  Descriptors::registerBaseTypes();
  Graph g;
  const char* paths[] = {"title",
                         "records/1",
                         "records/1/id",
                         "records/1/channels",
                         "records/1/channels/gain/level",
                         "records/1/channels/gain/target",
                         "records/1/channels/gain/target/mode",
                         "records/1/channels/gain/target/modifier/factor",
                         "nosuch",
                         "records/5",
                         "records/1/channels/missing",
                         "records/1/channels/idle/target/mode"};
  for (const char* path : paths) {
    FieldInstance cursor(&g.plant);
    if (!cursor.moveToField(path)) {
      std::printf("%s -> not found\n", path);
      continue;
    }
    const Instance& at = cursor.getInstance();
    std::printf("%s -> %s = %s (listItemIndex %d, object %s)\n", path,
                at.descriptor ? at.descriptor->getTypeName().get() : "?", textOf(at).get(), cursor.getListItemIndex(),
                cursor.getObject() ? cursor.getObject()->getName().toString().get() : "none");
  }

  FieldInstance factor(&g.plant, "records/1/channels/gain/target/modifier/factor");
  int before = changes();
  Status written = factor.getField()->set(factor.getParent(), String("2.5"));
  std::printf("write 2.5: status %d, now %s, change callbacks %d\n", written, textOf(factor.getInstance()).get(),
              changes() - before);

  const Method* sum = g.plant.getDescriptor()->getMethod("sum");
  const char* texts[] = {"2", "3", ""};
  List<const Argument*> arguments;
  for (Integer i = 0; i < sum->getArguments().getCount(); ++i)
    arguments.pushBackItem(sum->getArguments()[i]->createArgument(texts[i]));
  Status called = sum->call(&g.plant, arguments);
  String request, reply;
  arguments[2]->serialize(true, request);
  arguments[2]->serialize(false, reply);
  std::printf("run sum 2 3 __output__: status %d, output in a request \"%s\", in a reply \"%s\"\n", called,
              request.get(), reply.get());
  for (const Argument* a : arguments) delete a;

  for (const Descriptor* e : getSystemEnumDescriptors()) {
    const auto& items = static_cast<const BaseEnumDescriptor*>(e)->getItems();
    std::printf("%s (%d):", e->getTypeName().get(), items.getCount());
    for (const auto& item : items) std::printf(" %s=%d", item.text.get(), item.value);
    std::printf("\n");
  }

  Byte bytes[2] = {0xF0, 0xFF};
  bool on = true, off = false;
  const Descriptor* boolean = DescriptorHelper<bool>::getDescriptor();
  Instance bit0 = Bit::getOffsetInstance(bytes, 16, 0), bit15 = Bit::getOffsetInstance(bytes, 16, 15);
  bit0.descriptor->set(bit0, Instance(&on, boolean));
  bit15.descriptor->set(bit15, Instance(&off, boolean));
  std::printf("bit 0 of 0xF0 set: 0x%02X (%s); bit 15 of 0xFF cleared: 0x%02X (%s)\n", bytes[0],
              bit0.descriptor->getTypeName().get(), bytes[1], bit15.descriptor->getTypeName().get());
  return 0;
}
