// Prints, for each case, the operation on a container value through its descriptor, the
// status it answered and the value's text afterwards; then the registered names of the
// composite accessors. The output is compared with golden/descriptor_text.txt.
#include <cstdio>

#include "framework/object/Memento.h"
#include "framework/reflection/BitsetDescriptor.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/NativeDescriptor.h"
#include "system/core/CommandLine.h"

namespace {

String textOf(const Descriptor* type, void* value) {
  String text;
  type->get(Instance(value, type), Instance(&text, getStringDescriptor()));
  return text;
}

// "<type> set "<text>" -> <status> <value's text>"
void setFromText(const Descriptor* type, void* value, const char* text) {
  String in(text);
  Status status = type->set(Instance(value, type), Instance(&in, getStringDescriptor()));
  std::printf("%s set \"%s\" -> %d %s\n", type->getTypeName().get(), text, status, textOf(type, value).get());
}

template <class T>
void setFromText(T& value, const char* text) {
  setFromText(DescriptorHelper<T>::getDescriptor(), &value, text);
}

struct Holder {
  ListMap<String, String> map;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Holder>::build("DescriptorTextHolder",
                                                 [](auto& b) { b.field("map", &Holder::map); });
  }
};

}  // namespace

int main(int argc, char** argv) {
  static const char* const kUsage =
      "usage: descriptor_text\n"
      "Prints operations on container values through their descriptors, the status each\n"
      "answered and the value's text afterwards, then the registered names of the composite\n"
      "types. Takes no argument.\n";
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  if (argc > 1) return Vexa::commandLineError(kUsage, "descriptor_text: takes no argument: %s", argv[1]);
  Descriptors::registerBaseTypes();

  List<String> strings;
  setFromText(strings, "[a b c]");
  setFromText(strings, "[]");
  setFromText(strings, "[a b c]");
  setFromText(strings, "a b c");
  setFromText(strings, " [a b c]");
  setFromText(strings, "[");

  List<U32> numbers;
  setFromText(numbers, "[1 2 x]");
  std::printf("List<U32> count %d\n", numbers.getCount());

  List<bool> flags;
  setFromText(flags, "[true false true]");
  std::printf("List<Boolean> item bytes %d\n", int(reinterpret_cast<const char*>(flags.getEnd()) -
                                                 reinterpret_cast<const char*>(flags.getBegin())));

  // b -> y, then a -> x, each as a free pair filled and handed to addInstance.
  Holder holder;
  const Field* field = Holder::getClassDescriptor()->getField("map");
  auto* mapType = static_cast<const ListBasedDescriptor*>(field->getType());
  for (const char* pairText : {"b y", "a x"}) {
    void* pair = mapType->newInstance(field, &holder);
    String in(pairText);
    mapType->child->set(Instance(pair, mapType->child), Instance(&in, getStringDescriptor()));
    mapType->addInstance(field, &holder, pair);
    mapType->child->deleteInstance(pair);
    std::printf("%s add \"%s\" -> %s\n", mapType->getTypeName().get(), pairText, textOf(mapType, &holder.map).get());
  }
  setFromText(holder.map, "[a 1 a 2]");
  setFromText(holder.map, "[a 1 b]");

  List<ListMap<String, String>> maps;
  setFromText(maps, "[[a 1 b 2] [c 3]]");
  setFromText(maps, "[[]]");

  Pair<I32, I32> ints(0, 0);
  setFromText(ints, "3 4");
  setFromText(ints, "3");
  setFromText(ints, "3 4 5");

  Pair<String, Link<Descriptor>> linked("k", Link<Descriptor>(Descriptor::getClassDescriptor()));
  const Descriptor* linkedType = DescriptorHelper<Pair<String, Link<Descriptor>>>::getDescriptor();
  std::printf("%s get -> %s\n", linkedType->getTypeName().get(), textOf(linkedType, &linked).get());

  const Descriptor* accessors[] = {
      DescriptorHelper<List<String>>::getDescriptor(),
      DescriptorHelper<List<Guid>>::getDescriptor(),
      DescriptorHelper<List<Name>>::getDescriptor(),
      DescriptorHelper<List<ListMap<String, String>>>::getDescriptor(),
      DescriptorHelper<Pair<U64, F64>>::getDescriptor(),
      DescriptorHelper<Pair<U64, F32>>::getDescriptor(),
      DescriptorHelper<Pair<U64, I64>>::getDescriptor(),
      DescriptorHelper<Pair<U64, I32>>::getDescriptor(),
      DescriptorHelper<Pair<U64, I16>>::getDescriptor(),
      DescriptorHelper<Pair<U64, I8>>::getDescriptor(),
      DescriptorHelper<Pair<U64, U64>>::getDescriptor(),
      DescriptorHelper<Pair<U64, U32>>::getDescriptor(),
      DescriptorHelper<Pair<U64, U16>>::getDescriptor(),
      DescriptorHelper<Pair<U64, U8>>::getDescriptor(),
      DescriptorHelper<Pair<U64, char>>::getDescriptor(),
      DescriptorHelper<Pair<U64, bool>>::getDescriptor(),
      DescriptorHelper<Link<Descriptor>>::getDescriptor(),
      DescriptorHelper<Link<Object>>::getDescriptor(),
      DescriptorHelper<Link<Vexa::Memento>>::getDescriptor(),
      DescriptorHelper<Bitset<1>>::getDescriptor(),
      DescriptorHelper<Bitset<2>>::getDescriptor(),
      DescriptorHelper<Bitset<3>>::getDescriptor(),
      DescriptorHelper<Bitset<4>>::getDescriptor(),
      DescriptorHelper<Bitset<5>>::getDescriptor(),
      DescriptorHelper<Bitset<8>>::getDescriptor(),
  };
  for (const Descriptor* d : accessors) std::printf("registered %s\n", d ? d->getTypeName().get() : "(null)");
  return 0;
}
