#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/reflection/BitDescriptor.h"
#include "framework/reflection/FieldInstance.h"
#include "framework/reflection/NativeDescriptor.h"
#include "framework/reflection/SystemEnums.h"
#include "system/text/Stringizer.h"

namespace {

// "text=value,..." of a parsed declaration.
std::string parsed(const char* code) {
  List<BaseEnumDescriptor::EnumItem> items;
  BaseEnumDescriptor::serializeEnum("", code, items);
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ",";
    out += std::string(item.text.get()) + "=" + std::to_string(item.value);
  }
  return out;
}

TEST(EnumCodeParser, DeclarationTexts) {
  struct Case {
    const char* code;
    const char* items;
  } cases[] = {
      {"UNKNOWN, NON_VYN, VYN,", "UNKNOWN=0,NON_VYN=1,VYN=2"},
      {"A=5,B", "A=5,B=6"},
      {"A = 5 6", "A=6"},
      {"A B, C", "A=0,C=1"},
      {"A, , B", "A=0,B=1"},
      {"", ""},
      {" , ,, ", ""},
      {"X ENUM_ITEM_ARGS(Shown), Y", "Shown=0,Y=1"},
      {"X = 4 ENUM_ITEM_ARGS(\"Q\")", "\"Q\"=4"},
      {"A = -3,\tB\n,C\r", "A=-3,B=-2,C=-1"},
      {"A = x, B", "A=0,B=1"},                      // a value that is not a number keeps 0
      {"A = 2147483647, B", "A=2147483647,B=-2147483648"},  // the count wraps, it does not overflow
      {"=, = 3, A", "3=0,A=1"},                      // "=" before a name is ignored
      {"a;b{c} = 1, \xc3\xa9", "a;b{c}=1,\xc3\xa9=2"},   // other characters belong to words
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.code), c.items) << c.code;
}

struct EnumType {
  const Descriptor* descriptor;
  const char* name;
  Integer count;
  const char* items;  // "text=value,..." in declaration order
};

TEST(EnumDescriptors, TheSystemsEnumTypes) {
  const EnumType types[] = {
      {SEM_SimulationMode::getClassDescriptor(), "SyncExchangerManager::SEM_SimulationMode", 7,
       "Not_Set=-1,HardwareSync=0,Sim=1,SoftwareSync=2,SimWNoDataLoss=3,SimWLowPrio=4,Count=5"},
      {ThreadModes::getClassDescriptor(), "ThreadModes", 3, "UNKNOWN=0,NON_VYN=1,VYN=2"},
      {RTMethod::getClassDescriptor(), "RTMethod", 19,
       "UnknownMethod=-1,StartIdx=0,BeginNextStep=0,WaitUntilReceiveDone=1,TransferExchangerToModel=2,"
       "ReadyToReceive=3,WaitUntilSendDone=4,TransferModelToExchanger=5,ReadyToSend=6,AfterIO=7,"
       "WaitUntilNextStep=8,EndIdx=9,StartIdxLight=9,BeginNextStepLight=9,TransferExchangerToModelLight=10,"
       "TransferModelToExchangerLight=11,WaitUntilNextStepLight=12,EndIdxLight=13,Count=13"},
      {SyncExchangerFileToTransferStep::getClassDescriptor(), "SyncExchangerFileToTransferStep", 2,
       "PRELOAD=0,POSTRESET=1"},
      {SyncExchangerCommandsToExecuteStep::getClassDescriptor(), "SyncExchangerCommandsToExecuteStep", 4,
       "HOST_PRELOAD=0,TARGET_PRELOAD=1,HOST_POSTRESET=2,TARGET_POSTRESET=3"},
      {SyncExchangerCommandsToExecutePlatform::getClassDescriptor(), "SyncExchangerCommandsToExecutePlatform", 4,
       "WINDOWS=0,INTEL_LINUX=1,ARM_LINUX=2,ALL_LINUX=3"},
      {Driver::EventType::getClassDescriptor(), "Driver::EventType", 7,
       "NO_EVENT=0,ASYNC_SHARED_MEM_OPEN=1,ASYNC_CONFIG_DONE=2,SYNC_FIFO_INITIALIZED=3,ASYNC_PROCESS_STOPPED=4,"
       "SYNC_STOP_PROCESS=5,ASYNC_INIT_DONE=6"},
      {SourceType::getClassDescriptor(), "GenericTypeHandlerBase::SourceType", 12,
       "_F64=0,_U64=1,_I64=2,_F32=3,_U32=4,_I32=5,_U16=6,_I16=7,_U8=8,_I8=9,_Char=10,_Boolean=11"},
  };
  const Descriptor* text = getStringDescriptor();
  for (const EnumType& t : types) {
    SCOPED_TRACE(t.name);
    ASSERT_NE(t.descriptor, nullptr);
    EXPECT_EQ(Descriptors::get(t.name), t.descriptor);
    EXPECT_TRUE(t.descriptor->isEnum());
    auto e = static_cast<const BaseEnumDescriptor*>(t.descriptor);
    EXPECT_EQ(e->getItems().getCount(), t.count);
    std::string listed;
    for (const auto& item : e->getItems()) {
      if (!listed.empty()) listed += ",";
      listed += std::string(item.text.get()) + "=" + std::to_string(item.value);
    }
    EXPECT_EQ(listed, t.items);
    // Text to value to text: every text gives its own value; the value reads back as the
    // first item that has it.
    for (const auto& item : e->getItems()) {
      Integer value = 12345;
      String source(item.text), back;
      ASSERT_EQ(e->set(Instance(&value, e), Instance(&source, text)), STATUS_SUCCESS);
      EXPECT_EQ(value, item.value);
      ASSERT_EQ(e->get(Instance(&value, e), Instance(&back, text)), STATUS_SUCCESS);
      const BaseEnumDescriptor::EnumItem* first = nullptr;
      for (const auto& other : e->getItems())
        if (!first && other.value == item.value) first = &other;
      EXPECT_EQ(back, first->text);
    }
    // An unknown text gives the first item's value and succeeds.
    Integer value = 12345;
    String unknown("no such item");
    EXPECT_EQ(e->set(Instance(&value, e), Instance(&unknown, text)), STATUS_SUCCESS);
    EXPECT_EQ(value, e->getItems()[0].value);
  }
}

TEST(EnumDescriptors, ConversionsAndRefusals) {
  const Descriptor* mode = RTMethod::getClassDescriptor();
  const Descriptor* text = getStringDescriptor();
  const Descriptor* i32 = DescriptorHelper<int>::getDescriptor();
  auto read = [&](Integer v) {
    String out("unchanged");
    EXPECT_EQ(mode->get(Instance(&v, mode), Instance(&out, text)), STATUS_SUCCESS);
    return std::string(out.get());
  };
  EXPECT_EQ(read(0), "StartIdx");
  EXPECT_EQ(read(9), "EndIdx");
  EXPECT_EQ(read(13), "EndIdxLight");
  EXPECT_EQ(read(77), "unchanged");
  RTMethod target(RTMethod::AfterIO), source(RTMethod::ReadyToSend);
  String begin("BeginNextStep"), count("Count");
  EXPECT_EQ(mode->set(Instance(&target, mode), Instance(&begin, text)), STATUS_SUCCESS);
  EXPECT_EQ(target, RTMethod::BeginNextStep);
  EXPECT_EQ(mode->set(Instance(&target, mode), Instance(&count, text)), STATUS_SUCCESS);
  EXPECT_EQ(target, 13);
  // Into the same enum type: a copy. From it, or from an integer, or into one: refused.
  Integer number = 4;
  EXPECT_EQ(mode->get(Instance(&source, mode), Instance(&target, mode)), STATUS_SUCCESS);
  EXPECT_EQ(target, RTMethod::ReadyToSend);
  target = RTMethod::AfterIO;
  EXPECT_EQ(mode->set(Instance(&target, mode), Instance(&source, mode)), STATUS_FAILURE);
  EXPECT_EQ(mode->set(Instance(&target, mode), Instance(&number, i32)), STATUS_FAILURE);
  EXPECT_EQ(mode->get(Instance(&target, mode), Instance(&number, i32)), STATUS_FAILURE);
  EXPECT_EQ(target, RTMethod::AfterIO);
  EXPECT_EQ(number, 4);
  EXPECT_EQ(mode->set(Instance(nullptr, mode), Instance(&begin, text)), STATUS_FAILURE);

  // Created instances are 32-bit values the operations work on.
  void* made = mode->createInstance();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(*static_cast<Integer*>(made), 0);
  EXPECT_EQ(mode->set(Instance(made, mode), Instance(&count, text)), STATUS_SUCCESS);
  EXPECT_EQ(read(*static_cast<Integer*>(made)), "EndIdxLight");
  mode->deleteInstance(made);
  mode->deleteInstance(nullptr);

  // An enum type without items stores nothing.
  struct Nothing {
    Integer value;
    static const Descriptor* getClassDescriptor() { return getEnumDescriptor<Nothing>("ReflTestNoItems", "", ""); }
  };
  const Descriptor* none = Nothing::getClassDescriptor();
  Integer kept = 3;
  EXPECT_EQ(none->set(Instance(&kept, none), Instance(&begin, text)), STATUS_FAILURE);
  EXPECT_EQ(kept, 3);
  EXPECT_EQ(Nothing::getClassDescriptor(), none);
}

TEST(EnumDescriptors, RealTimeText) {
  const Descriptor* event = Driver::EventType::getClassDescriptor();
  Driver::EventType value(Driver::EventType::ASYNC_CONFIG_DONE);
  char buffer[32];
  Integer length = -1;
  EXPECT_EQ(event->getAsStringRT(Instance(&value, event), sizeof buffer, buffer, length), STATUS_SUCCESS);
  EXPECT_STREQ(buffer, "ASYNC_CONFIG_DONE");
  EXPECT_EQ(length, 17);
  // Truncated to the buffer; an unknown value writes the empty text.
  EXPECT_EQ(event->getAsStringRT(Instance(&value, event), 6, buffer, length), STATUS_SUCCESS);
  EXPECT_STREQ(buffer, "ASYNC");
  EXPECT_EQ(length, 5);
  Integer unknown = 99;
  length = -1;
  EXPECT_EQ(event->getAsStringRT(Instance(&unknown, event), sizeof buffer, buffer, length), STATUS_SUCCESS);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(length, 0);
  EXPECT_EQ(event->getAsStringRT(Instance(&value, event), 0, buffer, length), STATUS_SUCCESS);
  EXPECT_EQ(length, 0);
  // Log arguments of ThreadModes render through the descriptor.
  ThreadModes mode(ThreadModes::NON_VYN);
  EXPECT_EQ(ValueStringizer<ThreadModes>(mode).rtappend(buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "NON_VYN");
}

// Enum types made from declaration texts of every shape the value index meets.
template <int N>
struct ProbeEnum {
  Integer value = 0;
  static const char* code();
  static const Descriptor* getClassDescriptor() {
    static const std::string name = "ReflTestProbeEnum" + std::to_string(N);
    return getEnumDescriptor<ProbeEnum<N>>(name.c_str(), "", code());
  }
};
template <> const char* ProbeEnum<0>::code() { return "A, B, C"; }
template <> const char* ProbeEnum<1>::code() { return "A = -3, B, C = 7, D = 7, E = -3, F = 5"; }
template <> const char* ProbeEnum<2>::code() { return "A = 0, B = 1000, C = -1000"; }  // too sparse to index
template <> const char* ProbeEnum<3>::code() { return "A = 2147483647, B"; }           // B wraps to the lowest value
template <> const char* ProbeEnum<4>::code() { return "A = 5"; }
template <> const char* ProbeEnum<5>::code() { return "A = 0, B = 63"; }  // the widest span indexed
template <> const char* ProbeEnum<6>::code() { return "A = 0, B = 64"; }  // one wider
template <> const char* ProbeEnum<7>::code() { return ""; }
template <> const char* ProbeEnum<8>::code() {
  static const std::string many = [] {
    std::string code;
    for (int k = 0; k < 130; ++k) code += "E" + std::to_string(k) + (k % 3 ? " = 1, " : ", ");
    return code;
  }();
  return many.c_str();
}

// The text of a value through the descriptor, for real-time threads and into a String, next
// to the first item of that value found by walking the items: the same text, byte for byte,
// truncated alike, for every item's value, its neighbours, the ends of the range of 32-bit
// values and values no item has; a value without item writes the empty text and leaves a
// String as it was. Items edited after the descriptor was made are found while the edit
// changes the item the index points at or the number of items, and again once re-indexed.
TEST(EnumDescriptors, TextOfAValueIsThatOfItsFirstItem) {
  auto check = [](const Descriptor* type) {
    const auto& items = static_cast<const BaseEnumDescriptor*>(type)->getItems();
    std::vector<Integer> values = {0, 1, -1, 2147483647, -2147483647 - 1, 64, -64};
    for (const auto& item : items)
      for (Integer d : {-1, 0, 1}) values.push_back(Integer(U32(item.value) + U32(d)));
    for (Integer v : values) {
      SCOPED_TRACE(std::string(type->getTypeName().get()) + " " + std::to_string(v));
      const BaseEnumDescriptor::EnumItem* first = nullptr;
      for (const auto& item : items)
        if (item.value == v) {
          first = &item;
          break;
        }
      const std::string text = first ? first->text.get() : "";
      for (Integer size : {64, 1, 4, 9}) {
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        Integer length = -1;
        ASSERT_EQ(type->getAsStringRT(Instance(&v, type), size, buffer, length), STATUS_SUCCESS);
        const std::string expected = text.substr(0, size_t(size - 1));
        EXPECT_EQ(length, Integer(expected.size()));
        EXPECT_EQ(std::string(buffer), expected);
      }
      String out("unchanged");
      ASSERT_EQ(type->get(Instance(&v, type), Instance(&out, getStringDescriptor())), STATUS_SUCCESS);
      EXPECT_EQ(std::string(out.get()), first ? text : "unchanged");
    }
  };
  const Descriptor* types[] = {
      SEM_SimulationMode::getClassDescriptor(), ThreadModes::getClassDescriptor(), RTMethod::getClassDescriptor(),
      SyncExchangerFileToTransferStep::getClassDescriptor(), SyncExchangerCommandsToExecuteStep::getClassDescriptor(),
      SyncExchangerCommandsToExecutePlatform::getClassDescriptor(), Driver::EventType::getClassDescriptor(),
      SourceType::getClassDescriptor(), ProbeEnum<0>::getClassDescriptor(), ProbeEnum<1>::getClassDescriptor(),
      ProbeEnum<2>::getClassDescriptor(), ProbeEnum<3>::getClassDescriptor(), ProbeEnum<4>::getClassDescriptor(),
      ProbeEnum<5>::getClassDescriptor(), ProbeEnum<6>::getClassDescriptor(), ProbeEnum<7>::getClassDescriptor(),
      ProbeEnum<8>::getClassDescriptor()};
  for (const Descriptor* type : types) {
    ASSERT_NE(type, nullptr);
    check(type);
  }
  EXPECT_EQ(static_cast<const BaseEnumDescriptor*>(ProbeEnum<8>::getClassDescriptor())->getItems().getCount(), 130);

  // Items edited through the reflected list after the descriptor was made.
  auto* edited = const_cast<BaseEnumDescriptor*>(static_cast<const BaseEnumDescriptor*>(ProbeEnum<1>::getClassDescriptor()));
  edited->mItems[1].value = 40;  // B: -2 -> 40
  check(edited);
  edited->mItems[5].value = -3;  // F: 5 -> -3, behind A
  check(edited);
  edited->mItems.pushBackItem(BaseEnumDescriptor::EnumItem(5, "G"));
  check(edited);
  edited->mItems.removeItemAt(0);  // A goes: E is the first -3 now; indexed again, as after any edit
  edited->indexItems();
  check(edited);
}

TEST(EnumDescriptors, ItemsAreReflected) {
  const Descriptor* base = BaseEnumDescriptor::getClassDescriptor();
  const Descriptor* item = BaseEnumDescriptor::EnumItem::getClassDescriptor();
  EXPECT_EQ(Descriptors::get("BaseEnumDescriptor"), base);
  EXPECT_EQ(Descriptors::get("BaseEnumDescriptor::EnumItem"), item);
  EXPECT_EQ(base->getSuperclass(), Descriptor::getClassDescriptor());
  ASSERT_NE(base->getField("mItems"), nullptr);
  EXPECT_EQ(base->getField("mItems")->getType(), Descriptors::get("List<BaseEnumDescriptor::EnumItem>"));
  EXPECT_EQ(item->getField("value")->getType(), DescriptorHelper<int>::getDescriptor());
  // An enum descriptor read as an instance of its class: its items by path.
  const Descriptor* threads = ThreadModes::getClassDescriptor();
  EXPECT_EQ(threads->getDescriptor(), base);
  Instance self(const_cast<Descriptor*>(threads), base);
  Instance text = self.getSubInstance("mItems/2/text");
  ASSERT_TRUE(text.isNotNull());
  EXPECT_EQ(*text.get<String>(), "VYN");
  EXPECT_TRUE(self.getSubInstance("mItems/3/text").isNull());
}

TEST(Bits, PositionedBitsReadAndWriteOneBit) {
  Descriptors::registerBaseTypes();
  Byte bytes[3] = {0x08, 0xF0, 0xFF};
  struct Case {
    U32 position;
    Integer byte;
    const char* descriptor;
  } cases[] = {{0, 0, "PositionedBit<0>"}, {7, 0, "PositionedBit<7>"}, {8, 1, "PositionedBit<0>"},
               {13, 1, "PositionedBit<5>"}, {23, 2, "PositionedBit<7>"}};
  for (const Case& c : cases) {
    Instance bit = Bit::getOffsetInstance(bytes, 0, c.position);
    EXPECT_EQ(bit.instance, bytes + c.byte) << c.position;
    EXPECT_EQ(bit.descriptor, Descriptors::get(c.descriptor)) << c.position;
  }
  const Descriptor* boolean = DescriptorHelper<bool>::getDescriptor();
  const Descriptor* f64 = DescriptorHelper<double>::getDescriptor();
  const Descriptor* i32 = DescriptorHelper<int>::getDescriptor();
  // Reading bit 3 of 0x08.
  Instance bit3 = Bit::getOffsetInstance(bytes, 8, 3);
  bool b = false;
  double d = 0;
  Integer i = 42;
  EXPECT_EQ(bit3.descriptor->get(bit3, Instance(&b, boolean)), STATUS_SUCCESS);
  EXPECT_TRUE(b);
  EXPECT_EQ(bit3.descriptor->get(bit3, Instance(&d, f64)), STATUS_SUCCESS);
  EXPECT_EQ(d, 1.0);
  EXPECT_EQ(bit3.descriptor->get(bit3, Instance(&i, i32)), STATUS_SUCCESS);
  EXPECT_EQ(i, 42);
  // Writing: bit 0 of 0xF0 set, bit 7 of 0xFF cleared, the others kept.
  bool yes = true, no = false;
  Instance bit8 = Bit::getOffsetInstance(bytes, 24, 8), bit23 = Bit::getOffsetInstance(bytes, 24, 23);
  EXPECT_EQ(bit8.descriptor->set(bit8, Instance(&yes, boolean)), STATUS_SUCCESS);
  EXPECT_EQ(bytes[1], 0xF1);
  EXPECT_EQ(bit23.descriptor->set(bit23, Instance(&no, boolean)), STATUS_SUCCESS);
  EXPECT_EQ(bytes[2], 0x7F);
  // Other native sources: F64 by its sign, text by the Boolean's conversion; a source that
  // gives no Boolean is refused with the byte unchanged.
  double zero = 0.0;
  String on("true"), junk("maybe");
  EXPECT_EQ(bit8.descriptor->set(bit8, Instance(&zero, f64)), STATUS_SUCCESS);
  EXPECT_EQ(bytes[1], 0xF0);
  EXPECT_EQ(bit8.descriptor->set(bit8, Instance(&on, getStringDescriptor())), STATUS_SUCCESS);
  EXPECT_EQ(bytes[1], 0xF1);
  EXPECT_EQ(bit8.descriptor->set(bit8, Instance(&junk, getStringDescriptor())), STATUS_FAILURE);
  EXPECT_EQ(bytes[1], 0xF1);
  // A positioned bit on the other side, or a class value, is refused.
  EXPECT_EQ(bit8.descriptor->set(bit8, bit3), STATUS_FAILURE);
  EXPECT_EQ(bit8.descriptor->get(bit8, bit3), STATUS_FAILURE);
  EXPECT_EQ(bytes[0], 0x08);

  // Descriptors: positions, sizes, the shared unnamed base, idempotent registration.
  auto p6 = static_cast<const BitDescriptor*>(PositionedBitDescriptor::getPositionDescriptor(6));
  EXPECT_EQ(p6->getPosition(), 6);
  EXPECT_EQ(p6->getTypeSize(), 1u);
  auto shared = static_cast<const BitDescriptor*>(p6->getSuperclass());
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->getPosition(), -1);
  EXPECT_EQ(Descriptors::get("Bit"), nullptr);
  EXPECT_TRUE(PositionedBitDescriptor::getPositionDescriptor(2)->isADescriptor(shared));
  EXPECT_EQ(PositionedBitDescriptor::getPositionDescriptor(8), nullptr);
  EXPECT_EQ(PositionedBitDescriptor::getName(8), "PositionedBit<8>");
  PositionedBitDescriptor::registerAllDescriptor();
  registerAllBitsetDescriptors();
  EXPECT_EQ(PositionedBitDescriptor::getPositionDescriptor(6), p6);
  EXPECT_EQ(Descriptors::get("Bitset<17>"), DescriptorHelper<Bitset<17>>::getDescriptor());
  EXPECT_EQ(Descriptors::get("Bitset<17>")->getTypeSize(), 0u);
}

}  // namespace
