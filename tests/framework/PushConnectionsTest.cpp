// Push connections: local sending connections into fields, and receiving connections fed
// with frames as a peer writes them, including frames and types that must be refused.
#include <gtest/gtest.h>

#include <cstring>

#include "TrackedAllocations.h"
#include "framework/LogCapture.h"
#include "framework/PushFixtures.h"
#include "system/core/Commands.h"

namespace {

using namespace PushFixture;
using Manager = PushConnectionsManager;

const Descriptor* sampleType() { return DescriptorHelper<Sample>::getDescriptor(); }

Status open(Tree& t, const char* target, const char* path, const Descriptor* type, ObjectPtr* handle = nullptr,
            unsigned* id = nullptr) {
  ObjectPtr h;
  unsigned i = 0;
  return t.manager->openConnection(Name(target), String(path), Link<Descriptor>(type), handle ? handle : &h, id ? id : &i);
}

// Reads the header as the transports do and hands the payload over; -1 ends the stream.
Status deliver(Tree& t, const std::vector<char>& bytes) {
  Reader reader(bytes.data(), Integer(bytes.size()));
  PushHeader header;
  if (header.read(reader) == STATUS_FAILURE || reader.getRemaining() < Integer(header.size)) return STATUS_FAILURE;
  Reader payload(bytes.data() + reader.getPosition(), Integer(header.size));
  return t.manager->receiveFrame(header, &payload);
}

const Manager::Connection* connectionOf(const ObjectPtr& handle) {
  const Object* object = handle.getInterface() ? handle.getInterface()->getLocalReference() : nullptr;
  return object ? static_cast<const Manager::Connection*>(
                      object->getAsObject(Manager::Connection::getClassDescriptor()))
                : nullptr;
}

std::vector<char> bytesOf(std::initializer_list<int> values) {
  std::vector<char> out;
  for (int v : values) out.push_back(char(v));
  return out;
}

std::vector<char> stringValue(I32 count, const char* text) {
  std::vector<char> out(4);
  std::memcpy(out.data(), &count, 4);
  out.insert(out.end(), text, text + std::strlen(text));
  return out;
}

TEST(PushHeader, IsTwelveLittleEndianBytes) {
  std::vector<char> bytes = frame(PushHeader::Message::RAW_DATA, 0x01020304, {});
  EXPECT_EQ(bytes, bytesOf({1, 0, 0, 0, 4, 3, 2, 1, 0, 0, 0, 0}));
  Reader shortInput(bytes.data(), 11);
  PushHeader header;
  EXPECT_EQ(header.read(shortInput), STATUS_FAILURE);
  EXPECT_EQ(shortInput.getPosition(), 0);
}

// What openConnection accepts and refuses, and the kind of connection it makes.
TEST(PushConnectionsManager, OpensOnlyFieldsItCanWriteSafely) {
  struct Case {
    const char* target;
    const char* path;
    const Descriptor* (*type)();
    Status status;
    const char* kind;  // class of the connection made
  };
  const Descriptor* (*none)() = [] { return static_cast<const Descriptor*>(nullptr); };
  const Case cases[] = {
      {"r/sink", "sample", &DescriptorHelper<Sample>::getDescriptor, STATUS_SUCCESS, "PushConnectionsManager::ConnectionDirect"},
      {"r/sink", "level", &DescriptorHelper<Sample>::getDescriptor, STATUS_SUCCESS, "PushConnectionsManager::ConnectionSet"},
      {"r/sink", "label", &DescriptorHelper<String>::getDescriptor, STATUS_SUCCESS, "PushConnectionsManager::ConnectionDirect"},
      // The inline buffer holds a type of 8 bytes whose descriptor makes no instance.
      {"r/sink", "narrow", &DescriptorHelper<Narrow>::getDescriptor, STATUS_SUCCESS, "PushConnectionsManager::ConnectionSet"},
      {"r/nothing", "sample", &DescriptorHelper<Sample>::getDescriptor, STATUS_FAILURE, nullptr},
      {"r/sink", "nothing", &DescriptorHelper<Sample>::getDescriptor, STATUS_FAILURE, nullptr},
      {"r/sink", "", &DescriptorHelper<Sample>::getDescriptor, STATUS_FAILURE, nullptr},
      {"r/sink", "sample", &DescriptorHelper<Pair<U64, F32>>::getDescriptor, STATUS_FAILURE, nullptr},
      {"r/sink", "sample", none, STATUS_FAILURE, nullptr},
      // No binary form: a push would read nothing.
      {"r/sink", "values", &DescriptorHelper<List<I32>>::getDescriptor, STATUS_FAILURE, nullptr},
      // A getter-only virtual field has no storage: a direct write would land in the object.
      {"r/sink", "doubled", &DescriptorHelper<I32>::getDescriptor, STATUS_FAILURE, nullptr},
      // 16 bytes, no instance made: the inline buffer would overflow.
      {"r/sink", "wide", &DescriptorHelper<Wide>::getDescriptor, STATUS_FAILURE, nullptr},
  };
  Tree t;
  Natural given = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(String::format("%0 %1", c.target, c.path).get());
    ObjectPtr handle(static_cast<const Object*>(t.sink));  // a failure must empty it
    unsigned id = 99;
    ASSERT_EQ(open(t, c.target, c.path, c.type(), &handle, &id), c.status);
    if (c.status == STATUS_FAILURE) {
      EXPECT_FALSE(handle.getInterface());
      EXPECT_EQ(t.manager->getNextId(), given);
      continue;
    }
    EXPECT_EQ(id, ++given);
    const Manager::Connection* made = connectionOf(handle);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->getDescriptor()->getClassName(), c.kind);
    EXPECT_TRUE(made->isOpened());
    EXPECT_EQ(made->getId(), id);
    EXPECT_EQ(made->getTargetDescriptor(), c.type());
    EXPECT_EQ(made->getParent(), t.manager);
    EXPECT_EQ(t.root.getObject(handle.getName()), made);
    EXPECT_EQ(t.manager->findConnection(id), made);
  }
}

TEST(PushConnectionsManager, CloseKeepsTheConnectionUntilTheNextOpeningSweepsIt) {
  Tree t;
  ObjectPtr first, second, third;
  unsigned a = 0, b = 0, c = 0;
  ASSERT_EQ(open(t, "r/sink", "sample", sampleType(), &first, &a), STATUS_SUCCESS);
  ASSERT_EQ(open(t, "r/sink", "level", sampleType(), &second, &b), STATUS_SUCCESS);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  const Name firstName = first.getName();
  Manager::Connection* closing = t.manager->findConnection(a);
  ASSERT_TRUE(closing);
  EXPECT_EQ(closing->close(), STATUS_SUCCESS);
  EXPECT_FALSE(closing->isOpened());
  // Still there, and a frame for it ends the stream.
  EXPECT_EQ(t.root.getObject(firstName), closing);
  EXPECT_EQ(deliver(t, frame(PushHeader::Message::RAW_DATA, a, samples({{1, 1.0}}))), STATUS_FAILURE);
  EXPECT_EQ(t.sink->sample.index, 0u);

  ASSERT_EQ(open(t, "r/sink", "sample", sampleType(), &third, &c), STATUS_SUCCESS);
  // A closed id is not given again; the closed connection is gone from map, tree and handles.
  EXPECT_EQ(c, 3u);
  EXPECT_EQ(t.manager->findConnection(a), nullptr);
  EXPECT_EQ(t.manager->getConnectionCount(), 2);
  EXPECT_EQ(t.root.getObject(firstName), nullptr);
  EXPECT_FALSE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(deliver(t, frame(PushHeader::Message::RAW_DATA, c, samples({{4, 4.5}}))), STATUS_SUCCESS);
  EXPECT_EQ(t.sink->sample.value, 4.5);
}

// The same through the text commands a peer sends.
TEST(PushConnectionsManager, TextCommandsOpenCloseAndReopen) {
  Tree t;
  auto run = [](const char* line, String& reply) {
    reply.setEmpty();
    return Commands::run(String(line), reply);
  };
  String reply;
  ASSERT_EQ(run("run r/push_connections_manager openConnection r/sink sample Pair<U64,F64> __output__ __output__", reply),
            STATUS_SUCCESS);
  List<String> lines;
  reply.splitString('\n', lines);
  ASSERT_GE(lines.getCount(), 3) << reply.get();
  EXPECT_EQ(lines[0], "0");
  ASSERT_TRUE(lines[1].beginsWith("3>r/push_connections_manager/_")) << reply.get();
  EXPECT_EQ(lines[2], "4>1");
  const String firstName = lines[1].getSubString(2);
  ASSERT_EQ(run(String::format("run %0 close", firstName).get(), reply), STATUS_SUCCESS);
  EXPECT_EQ(reply, "0\n");
  ASSERT_EQ(run(String::format("get %0", firstName).get(), reply), STATUS_SUCCESS);

  ASSERT_EQ(run("run r/push_connections_manager openConnection r/sink sample Pair<U64,F64> __output__ __output__", reply),
            STATUS_SUCCESS);
  EXPECT_TRUE(reply.contains("\n4>2\n")) << reply.get();
  EXPECT_EQ(run(String::format("get %0", firstName).get(), reply), STATUS_FAILURE);
  EXPECT_EQ(reply, String::format("object not found: %0\n", firstName));
  // A mismatched type: the call fails, the handle output is empty.
  ASSERT_EQ(run("run r/push_connections_manager openConnection r/sink sample Pair<U64,F32> __output__ __output__", reply),
            STATUS_SUCCESS);
  EXPECT_TRUE(reply.beginsWith("-1\n3>\n")) << reply.get();
}

// Frames on a direct connection into "sample", in order; the field after each.
TEST(PushConnectionsManager, FramesIntoAFieldAndTheOnesThatEndTheStream) {
  Tree t;
  unsigned id = 0;
  ASSERT_EQ(open(t, "r/sink", "sample", sampleType(), nullptr, &id), STATUS_SUCCESS);
  std::vector<char> oneAndAHalf = samples({{21, 21.5}});
  oneAndAHalf.insert(oneAndAHalf.end(), 4, 0);
  std::vector<char> truncated = frame(PushHeader::Message::RAW_DATA, id, samples({{30, 3.0}, {31, 3.1}}));
  truncated.resize(truncated.size() - 1);
  struct Case {
    const char* what;
    std::vector<char> bytes;
    Status status;
    U64 key;  // of the field afterwards
  };
  const Case cases[] = {
      {"two values", frame(1, id, samples({{5, 1.5}, {7, 2.5}})), STATUS_SUCCESS, 7},
      {"empty payload", frame(1, id, {}), STATUS_SUCCESS, 7},
      {"delta-t update", frame(2, id, {}), STATUS_SUCCESS, 7},
      {"unknown id", frame(1, id + 1, samples({{9, 9.0}})), STATUS_FAILURE, 7},
      {"id 0", frame(1, 0, samples({{9, 9.0}})), STATUS_FAILURE, 7},
      {"unknown message", frame(7, id, samples({{9, 9.0}})), STATUS_FAILURE, 7},
      {"payload shorter than its size", truncated, STATUS_FAILURE, 7},
      // The whole value before the stray bytes is written; the stray bytes are not.
      {"a value and a half", frame(1, id, oneAndAHalf), STATUS_FAILURE, 21},
      {"end of push mode", frame(3, id, {}), STATUS_FAILURE, 21},
      {"after the faults", frame(1, id, samples({{8, 8.5}})), STATUS_SUCCESS, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(deliver(t, c.bytes), c.status);
    EXPECT_EQ(t.sink->sample.index, c.key);
  }
  EXPECT_EQ(t.sink->sample.value, 8.5);
}

// Fields of pair types whose binary forms differ in width, in padding and in their parts'
// kinds; a frame is one run of values of the connection's type.
class MixedSink : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  Pair<U64, F32> reading{0, 0.0f};
  Pair<I16, bool> flag{0, false};
  Pair<U64, String> note{0, String()};
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<MixedSink, Object>::build("PushFixture::MixedSink", [](auto& b) {
      b.field("reading", &MixedSink::reading);
      b.field("flag", &MixedSink::flag);
      b.field("note", &MixedSink::note);
    });
  }
};

template <class T>
void append(std::vector<char>& bytes, T value) {
  const char* p = reinterpret_cast<const char*>(&value);
  bytes.insert(bytes.end(), p, p + sizeof(T));
}

// A run is read value by value whatever the width of its values (12 bytes for a pair that
// is 16 in memory, 3 bytes with a one-byte bool): the field ends with the last whole value,
// and stray bytes after it fail the frame without being read.
TEST(PushConnectionsManager, RunsOfValuesOfEveryWidthEndWithTheLastWholeValue) {
  Tree t;
  auto* mixed = t.root.createChildObject<MixedSink>(Name("mixed"));
  unsigned reading = 0, flag = 0, note = 0;
  ASSERT_EQ(open(t, "r/mixed", "reading", DescriptorHelper<Pair<U64, F32>>::getDescriptor(), nullptr, &reading),
            STATUS_SUCCESS);
  ASSERT_EQ(open(t, "r/mixed", "flag", DescriptorHelper<Pair<I16, bool>>::getDescriptor(), nullptr, &flag),
            STATUS_SUCCESS);
  ASSERT_EQ(open(t, "r/mixed", "note", DescriptorHelper<Pair<U64, String>>::getDescriptor(), nullptr, &note),
            STATUS_SUCCESS);

  std::vector<char> readings;
  for (U64 k : {1, 2, 3}) {
    append<U64>(readings, k);
    append<F32>(readings, 0.5f * float(k));
  }
  std::vector<char> flags;
  append<I16>(flags, -7);
  append<char>(flags, 0);
  append<I16>(flags, -8);
  append<char>(flags, 2);  // any byte but 0 reads as true
  std::vector<char> notes;
  for (const char* text : {"ab", "xyz"}) {
    append<U64>(notes, U64(std::strlen(text)));
    const std::vector<char> value = stringValue(I32(std::strlen(text)), text);
    notes.insert(notes.end(), value.begin(), value.end());
  }
  std::vector<char> readingsAndStray = readings;
  readingsAndStray.insert(readingsAndStray.end(), readings.begin(), readings.begin() + 11);
  std::vector<char> flagAndStray = bytesOf({9, 0, 0, 5});

  EXPECT_EQ(deliver(t, frame(1, reading, readings)), STATUS_SUCCESS);
  EXPECT_EQ(mixed->reading.index, 3u);
  EXPECT_EQ(mixed->reading.value, 1.5f);
  EXPECT_EQ(deliver(t, frame(1, flag, flags)), STATUS_SUCCESS);
  EXPECT_EQ(mixed->flag.index, -8);
  EXPECT_TRUE(mixed->flag.value);
  EXPECT_EQ(deliver(t, frame(1, note, notes)), STATUS_SUCCESS);
  EXPECT_EQ(mixed->note.index, 3u);
  EXPECT_STREQ(mixed->note.value.get(), "xyz");

  EXPECT_EQ(deliver(t, frame(1, reading, readingsAndStray)), STATUS_FAILURE);
  EXPECT_EQ(mixed->reading.index, 3u);
  EXPECT_EQ(deliver(t, frame(1, flag, flagAndStray)), STATUS_FAILURE);
  EXPECT_EQ(mixed->flag.index, 9);
  EXPECT_FALSE(mixed->flag.value);
  // The other connections still take their runs.
  EXPECT_EQ(deliver(t, frame(1, reading, std::vector<char>(readings.begin(), readings.begin() + 12))), STATUS_SUCCESS);
  EXPECT_EQ(mixed->reading.index, 1u);
}

// A String's count comes from the peer: it must be neither negative nor larger than what is
// left of the frame.
TEST(PushConnectionsManager, StringCountsAreBoundedByThePayload) {
  Tree t;
  unsigned id = 0;
  ASSERT_EQ(open(t, "r/sink", "label", DescriptorHelper<String>::getDescriptor(), nullptr, &id), STATUS_SUCCESS);
  std::vector<char> two = stringValue(2, "ok");
  std::vector<char> then = stringValue(3, "end");
  two.insert(two.end(), then.begin(), then.end());
  struct Case {
    const char* what;
    std::vector<char> payload;
    Status status;
    const char* label;
  };
  const Case cases[] = {
      {"one string", stringValue(3, "abc"), STATUS_SUCCESS, "abc"},
      {"two strings", two, STATUS_SUCCESS, "end"},
      {"empty string", stringValue(0, ""), STATUS_SUCCESS, ""},
      {"negative count", stringValue(-1, "abc"), STATUS_FAILURE, ""},
      {"count past the payload", stringValue(1000, "abc"), STATUS_FAILURE, ""},
      {"largest count", stringValue(0x7fffffff, "x"), STATUS_FAILURE, ""},
      {"count cut short", bytesOf({3, 0}), STATUS_FAILURE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(deliver(t, frame(PushHeader::Message::RAW_DATA, id, c.payload)), c.status);
    EXPECT_EQ(t.sink->label, c.label);
  }
}

TEST(PushConnectionsManager, ASetterIsCalledOncePerValueAndStopsTheFrameWhenItRefuses) {
  Tree t;
  unsigned id = 0;
  ASSERT_EQ(open(t, "r/sink", "level", sampleType(), nullptr, &id), STATUS_SUCCESS);
  ASSERT_EQ(deliver(t, frame(1, id, samples({{1, 0.5}, {2, 1.5}, {3, 2.5}}))), STATUS_SUCCESS);
  ASSERT_EQ(t.sink->levels.size(), 3u);
  for (U64 i = 0; i < 3; ++i) EXPECT_EQ(t.sink->levels[i].index, i + 1);
  EXPECT_EQ(t.sink->level.value, 2.5);

  // The refused value ends the frame: the value after it is not delivered.
  EXPECT_EQ(deliver(t, frame(1, id, samples({{4, 4.0}, {13, 13.0}, {5, 5.0}}))), STATUS_FAILURE);
  ASSERT_EQ(t.sink->levels.size(), 5u);
  EXPECT_EQ(t.sink->level.index, 4u);

  // A value that does not decode never reaches the setter (not even the previous one again).
  std::vector<char> half = samples({{6, 6.0}});
  half.resize(12);
  EXPECT_EQ(deliver(t, frame(1, id, half)), STATUS_FAILURE);
  EXPECT_EQ(t.sink->levels.size(), 5u);
}

// The HTTP push streams apply a payload held whole: a value the setter refuses is skipped and
// the rest still delivered; the payload fails only when its values do not end at its end.
TEST(PushConnectionsManager, ApplyPayloadSkipsRefusedValuesAndFailsOnStrayBytes) {
  Tree t;
  unsigned id = 0;
  ASSERT_EQ(open(t, "r/sink", "level", sampleType(), nullptr, &id), STATUS_SUCCESS);
  std::vector<char> stray = samples({{21, 21.0}});
  stray.insert(stray.end(), 4, 0);
  struct Case {
    const char* what;
    Natural id;
    std::vector<char> payload;
    Status status;
    size_t calls;  // of the setter, counted from the start
    U64 key;       // of the field afterwards
  };
  const Case cases[] = {
      {"a refused value in the middle", id, samples({{4, 4.0}, {13, 13.0}, {5, 5.0}}), STATUS_SUCCESS, 3, 5},
      {"a value and stray bytes", id, stray, STATUS_FAILURE, 4, 21},
      {"an unknown id", id + 1, samples({{6, 6.0}}), STATUS_FAILURE, 4, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reader payload(c.payload.data(), Integer(c.payload.size()));
    EXPECT_EQ(t.manager->applyPayload(c.id, &payload), c.status);
    EXPECT_EQ(t.sink->levels.size(), c.calls);
    EXPECT_EQ(t.sink->level.index, c.key);
  }
}

TEST(PushConnectionsManager, TheInlineBufferServesATypeThatMakesNoInstance) {
  Tree t;
  unsigned id = 0;
  ASSERT_EQ(open(t, "r/sink", "narrow", DescriptorHelper<Narrow>::getDescriptor(), nullptr, &id), STATUS_SUCCESS);
  std::vector<char> payload(16);
  const U64 words[2] = {0x1111, 0x2222};
  std::memcpy(payload.data(), words, 16);
  ASSERT_EQ(deliver(t, frame(1, id, payload)), STATUS_SUCCESS);
  EXPECT_EQ(t.sink->narrows, (std::vector<U64>{0x1111, 0x2222}));
  EXPECT_EQ(t.sink->narrow.w[0], 0x2222u);
}

// The target object deleted while its stream is open: the value is refused and the
// connection closes (before, the write landed in freed memory).
TEST(PushConnectionsManager, AGoneTargetClosesTheConnection) {
  for (const char* path : {"sample", "level"}) {
    SCOPED_TRACE(path);
    Tree t;
    unsigned id = 0;
    ASSERT_EQ(open(t, "r/sink", path, sampleType(), nullptr, &id), STATUS_SUCCESS);
    Manager::Connection* connection = t.manager->findConnection(id);
    ASSERT_TRUE(connection);
    t.sink->unregisterFromRoot();
    delete t.sink;
    t.sink = nullptr;
    std::vector<char> payload = samples({{1, 1.0}});
    Reader reader(payload.data(), Integer(payload.size()));
    EXPECT_EQ(connection->push(&reader), STATUS_FAILURE);
    EXPECT_FALSE(connection->isOpened());
    EXPECT_EQ(deliver(t, frame(1, id, payload)), STATUS_FAILURE);
  }
}

TEST(PushConnectionsManager, PushPayloadStopsWhenAValueReadsNothing) {
  // A connection kind whose push succeeds without reading: the loop must not spin.
  struct Idle : Manager::Connection {
    Idle() : Manager::Connection(1, DescriptorHelper<I32>::getDescriptor()) {}
    int calls = 0;
    Status pushData(Reader*) override {
      ++calls;
      return STATUS_SUCCESS;
    }
  } idle;
  std::vector<char> payload(8);
  Reader reader(payload.data(), 8);
  EXPECT_EQ(idle.pushPayload(&reader), STATUS_FAILURE);
  EXPECT_EQ(idle.calls, 1);
  // The base kind reads nothing and refuses.
  Manager::Connection base(2, DescriptorHelper<I32>::getDescriptor());
  Reader again(payload.data(), 8);
  EXPECT_EQ(base.push(&again), STATUS_FAILURE);
}

TEST(PushConnectionsManager, OpenAllConnections) {
  auto list = [](std::initializer_list<const char*> items) {
    List<String> out;
    for (const char* i : items) out.pushBackItem(String(i));
    return out;
  };
  auto names = [](std::initializer_list<const char*> items) {
    List<Name> out;
    for (const char* i : items) out.pushBackItem(Name(i));
    return out;
  };
  {
    Tree t;
    List<Name> made;
    List<unsigned int> ids;
    made.pushBackItem(Name("kept"));
    ids.pushBackItem(77);
    ASSERT_EQ(t.manager->openAllConnections(names({"r/sink", "r/sink", "r/sink"}), list({"sample", "sample", "level"}),
                                            list({"Pair<U64,F64>", "", "Pair<U64,F64>"}), &made, &ids),
              STATUS_SUCCESS);
    // Appended to what the lists held.
    ASSERT_EQ(ids.getCount(), 4);
    EXPECT_EQ(ids[0], 77u);
    EXPECT_EQ(ids[1], 1u);
    EXPECT_EQ(ids[2], 0u);
    EXPECT_EQ(ids[3], 2u);
    EXPECT_TRUE(made[2].isEmpty());
    EXPECT_EQ(t.root.getObject(made[1]), t.manager->findConnection(1));
    EXPECT_EQ(t.root.getObject(made[3]), t.manager->findConnection(2));
  }
  struct Case {
    const char* what;
    List<String> fields;
    List<String> types;
    const char* report;
    Integer opened;
  };
  const Case cases[] = {
      {"fewer fields", list({"sample", "level"}), list({"Pair<U64,F64>", "Pair<U64,F64>", "Pair<U64,F64>"}),
       "fieldNames.getCount() == NbConnections", 0},
      {"fewer types", list({"sample", "level", "sample"}), list({"Pair<U64,F64>", "Pair<U64,F64>"}),
       "descriptors.getCount() == NbConnections", 0},
      {"unknown type at 1", list({"sample", "level", "sample"}), list({"Pair<U64,F64>", "NoSuchType", "Pair<U64,F64>"}),
       "openConnection(targetNames[i], fieldNames[i], Descriptors::get(descriptors[i]), &connection, &id)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree t;
    LogCapture log;
    List<Name> made;
    List<unsigned int> ids;
    EXPECT_EQ(t.manager->openAllConnections(names({"r/sink", "r/sink", "r/sink"}), c.fields, c.types, &made, &ids),
              STATUS_FAILURE);
    EXPECT_EQ(log.count(c.report), 1);
    EXPECT_EQ(t.manager->getConnectionCount(), c.opened);
    EXPECT_EQ(ids.getCount(), c.opened);
  }
}

// ---- local sending connections

TEST(PushConnectionLocal, OpensByDeclaredTypeAndPushesRuns) {
  Tree t;
  ObjectPtr handle(static_cast<const Object*>(t.sink));
  Vexa::SharedPtr<ObjectPtr::Interface> target = *handle;
  struct Refused {
    const char* path;
    const Descriptor* type;
  };
  const Refused refused[] = {
      {"nothing", sampleType()},
      {"sample", DescriptorHelper<Pair<U64, F32>>::getDescriptor()},
      {"sample", nullptr},
      {"doubled", DescriptorHelper<I32>::getDescriptor()},
  };
  // Both local kinds come from the tracked allocation, one block each under "Local connection";
  // a refused path makes none.
  const unsigned long long madeBefore = vxtest::blocksUnder("Local connection");
  for (const Refused& r : refused) EXPECT_EQ(target->openPushConnection(String(r.path), r.type), nullptr) << r.path;
  EXPECT_EQ(vxtest::blocksUnder("Local connection"), madeBefore);

  Vexa::SharedPtr<PushConnection> direct(target->openPushConnection("sample", sampleType()));
  EXPECT_EQ(vxtest::blocksUnder("Local connection"), madeBefore + 1);
  Vexa::SharedPtr<PushConnection> set(target->openPushConnection("level", sampleType()));
  EXPECT_EQ(vxtest::blocksUnder("Local connection"), madeBefore + 2);
  ASSERT_TRUE(direct && set);
  List<Sample> run;
  run.pushBackItem(Sample(1, 0.25));
  run.pushBackItem(Sample(2, 0.5));
  run.pushBackItem(Sample(3, 0.75));
  EXPECT_EQ(direct->pushList(run), STATUS_SUCCESS);
  EXPECT_EQ(t.sink->sample.index, 3u);
  EXPECT_EQ(set->pushList(run), STATUS_SUCCESS);
  EXPECT_EQ(t.sink->levels.size(), 3u);
  EXPECT_EQ(set->pushList(List<Sample>()), STATUS_SUCCESS);
  EXPECT_EQ(direct->pushMessage(PushHeader::Message::DELTAT_UPDATE), STATUS_FAILURE);

  // A run of plain numbers goes through the same path as a run of records.
  Vexa::SharedPtr<PushConnection> counter(target->openPushConnection("count", DescriptorHelper<I32>::getDescriptor()));
  ASSERT_TRUE(counter);
  List<I32> counts;
  counts.pushBackItem(5);
  counts.pushBackItem(7);
  EXPECT_EQ(counter->pushList(counts), STATUS_SUCCESS);
  EXPECT_EQ(t.sink->count, 7);

  // The setter refuses the second value: the first stays written, the third is not sent.
  List<Sample> refusedRun;
  refusedRun.pushBackItem(Sample(4, 4.0));
  refusedRun.pushBackItem(Sample(13, 13.0));
  refusedRun.pushBackItem(Sample(5, 5.0));
  EXPECT_EQ(set->pushList(refusedRun), STATUS_FAILURE);
  EXPECT_EQ(t.sink->levels.size(), 5u);
  EXPECT_EQ(t.sink->level.index, 4u);

  // A local handle opens no connection over a receiving one.
  EXPECT_FALSE(ObjectRef(handle).openPushConnection<double>(ObjectPtr(), 1));

  // The object is gone: runs are refused instead of written into freed memory.
  t.sink->unregisterFromRoot();
  delete t.sink;
  t.sink = nullptr;
  EXPECT_EQ(direct->pushList(run), STATUS_FAILURE);
  EXPECT_EQ(set->pushList(run), STATUS_FAILURE);
}

}  // namespace
