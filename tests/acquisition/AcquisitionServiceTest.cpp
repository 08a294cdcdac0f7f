// The service's step and buffers, the sources, their creators and descriptors, against a root of
// the test program's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AcqFixture.h"
#include "acquisition/Acquisition.h"
#include "acquisition/AcquisitionSourceCreator.h"
#include "acquisition/TypedSource.h"
#include "framework/LogCapture.h"
#include "framework/reflection/ListMapDescriptor.h"

using namespace Vexa;
using acqtest::AcqRoot;
using acqtest::instanceOf;

namespace {

AcquisitionBuffer* bufferFor(const std::vector<AcquisitionSourceInfos>& entries, const AcquisitionBuffer::TypesCount& c,
                             Integer bytes) {
  auto* buffer = new AcquisitionBuffer(0, c);
  buffer->data.setCount(bytes);
  if (bytes > 0) std::memset(buffer->data.get(), 0xEE, size_t(bytes));
  for (const AcquisitionSourceInfos& e : entries) buffer->sources.pushBackItem(e);
  return buffer;
}

// A service whose free-buffer queue the test fills itself.
struct OwnBuffers {
  Acquisition service;
  Acquisition::ActiveBuffersQueue* empty = new Acquisition::ActiveBuffersQueue();
  OwnBuffers() { empty->setCapacity(16); }
  void supply() { service.supplyEmptyBufferQueue(empty); }
  ~OwnBuffers() {
    if (!service.getEmptyBufferQueue()) delete empty;
  }
};

}  // namespace

// The step: no free-buffer queue is not a lost value, an empty one is; a buffer is stamped with
// the step's time as given and queued as full even without entries.
TEST(AcquisitionStep, LostValuesOnlyWhenAQueueHasNoBuffer) {
  AcqRoot root(false);
  OwnBuffers own;
  const U64 time = 123456789012345ull;
  EXPECT_EQ(own.service.update(time), STATUS_FAILURE);
  EXPECT_EQ(own.service.getLostValues(), 0u);
  own.supply();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(updateAcquisitionSources(&own.service, const_cast<U64*>(&time)), -1);
  EXPECT_EQ(own.service.getLostValues(), 3u);

  own.empty->pushItem(bufferFor({}, {}, 0));
  EXPECT_EQ(own.service.update(time), STATUS_SUCCESS);
  AcquisitionBuffer* full = nullptr;
  ASSERT_TRUE(own.service.fullBufferQueue.popItem(full));
  EXPECT_EQ(full->timestamp, time);
  delete full;
  EXPECT_EQ(updateAcquisitionSources(nullptr, const_cast<U64*>(&time)), -1);
}

// One entry per group and a bool after them: each group copies its own width, the bool its
// entry's size; bytes beyond a value's width are left alone.
TEST(AcquisitionStep, FillCopiesEachGroupAtItsWidth) {
  AcqRoot root(false);
  const unsigned widths[] = {8, 8, 8, 4, 4, 4, 2, 2, 1, 1, 1, 1};
  unsigned char inputs[12][8];
  std::vector<AcquisitionSourceInfos> entries;
  Integer offset = 0;
  for (int i = 0; i < 12; ++i) {
    std::memset(inputs[i], 0x10 + i, 8);
    AcquisitionSourceInfos e;
    e.input = inputs[i];
    e.offsetOut = offset;
    e.dataSize = widths[i];
    entries.push_back(e);
    offset += 8;  // a whole 8-byte slot each, to see how much was written
  }
  AcquisitionBuffer::TypesCount c;
  c.countF64 = c.countU64 = c.countI64 = c.countF32 = c.countU32 = c.countI32 = 1;
  c.countU16 = c.countI16 = c.countU8 = c.countI8 = c.countChar = 1;
  AcquisitionBuffer* buffer = bufferFor(entries, c, offset);
  buffer->fill();
  for (int i = 0; i < 12; ++i)
    for (unsigned b = 0; b < 8; ++b)
      EXPECT_EQ(buffer->data[i * 8 + Integer(b)], b < widths[i] ? 0x10 + i : 0xEE) << "entry " << i << " byte " << b;

  // Counters that cover fewer entries than there are: the rest go by their own sizes.
  AcquisitionBuffer::TypesCount few;
  few.countF64 = 1;
  AcquisitionBuffer* short_ = bufferFor(entries, few, offset);
  short_->fill();
  for (int i = 0; i < 12; ++i)
    for (unsigned b = 0; b < 8; ++b)
      EXPECT_EQ(short_->data[i * 8 + Integer(b)], b < (i == 0 ? 8 : widths[i]) ? 0x10 + i : 0xEE);
  // Counters that claim more entries than there are copy only what is there.
  AcquisitionBuffer::TypesCount many;
  many.countF64 = 60000;
  AcquisitionBuffer* over = bufferFor(entries, many, offset);
  over->fill();
  delete buffer;
  delete short_;
  delete over;
}

// A layout shared by many buffers copies exactly the bytes the entries copy one by one, and
// joins into one copy only entries whose inputs and places in the buffer both follow each
// other.
TEST(AcquisitionStep, SharedLayoutCopiesWhatTheEntriesCopy) {
  AcqRoot root(false);
  struct Entry {
    int input;  // byte offset in the input block
    Integer out;
    U32 dataSize;
  };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    AcquisitionBuffer::TypesCount counts;
    Integer runs;
  };
  auto f64 = [](U16 n) {
    AcquisitionBuffer::TypesCount c;
    c.countF64 = n;
    return c;
  };
  AcquisitionBuffer::TypesCount mixed;
  mixed.countF64 = mixed.countF32 = mixed.countU16 = 1;
  const Case cases[] = {
      {"adjacent inputs into adjacent places", {{0, 0, 8}, {8, 8, 8}, {16, 16, 8}}, f64(3), 1},
      {"adjacent inputs, a gap in the buffer", {{0, 0, 8}, {8, 16, 8}}, f64(2), 2},
      {"adjacent places, inputs swapped", {{8, 0, 8}, {0, 8, 8}}, f64(2), 2},
      {"one signal twice", {{0, 0, 8}, {0, 8, 8}}, f64(2), 2},
      {"groups of every width and a bool after them", {{0, 0, 8}, {8, 8, 4}, {12, 12, 2}, {14, 14, 1}}, mixed, 1},
      {"entries past the counters by their own sizes", {{0, 0, 8}, {8, 8, 4}, {16, 12, 2}}, f64(1), 2},
      {"counters past the entries", {{0, 0, 8}, {8, 8, 8}}, f64(60000), 1},
      {"an entry of no size inside a run", {{0, 0, 8}, {40, 8, 0}, {8, 8, 8}}, f64(1), 1},
  };
  unsigned char inputs[48];
  for (int i = 0; i < 48; ++i) inputs[i] = static_cast<unsigned char>(0x40 + i);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    List<AcquisitionSourceInfos> list;
    Integer bytes = 0;
    for (const Entry& e : c.entries) {
      AcquisitionSourceInfos info;
      info.input = inputs + e.input;
      info.offsetOut = e.out;
      info.dataSize = e.dataSize;
      list.pushBackItem(info);
      bytes = std::max(bytes, e.out + 8);
    }
    auto layout = std::make_shared<const AcquisitionLayout>(list, c.counts);
    EXPECT_EQ(layout->getRunCount(), c.runs);
    std::unique_ptr<AcquisitionBuffer> own(bufferFor(std::vector<AcquisitionSourceInfos>(list.begin(), list.end()),
                                                     c.counts, bytes + 8));
    std::unique_ptr<AcquisitionBuffer> shared(bufferFor({}, c.counts, bytes + 8));
    shared->layout = layout;
    own->fill();
    shared->fill();
    EXPECT_EQ(shared->getEntries().getCount(), list.getCount());
    for (Integer b = 0; b < bytes + 8; ++b) ASSERT_EQ(shared->data[b], own->data[b]) << "byte " << b;
  }
}

// A full queue with no free node keeps its buffers: the step's values are lost and counted, no
// buffer leaves circulation (a leak would show under the leak checker), and the next step
// after the consumer took one succeeds.
TEST(AcquisitionStep, FullQueueWithoutNodeLosesTheStepNotABuffer) {
  AcqRoot root(false);
  OwnBuffers own;
  own.supply();
  const Integer nodes = Acquisition::kFullQueueNodes;
  own.empty->setCapacity(nodes + 1);
  for (Integer i = 0; i < nodes + 1; ++i) own.empty->pushItem(bufferFor({}, {}, 0));
  for (Integer i = 0; i < nodes; ++i) ASSERT_EQ(own.service.update(U64(i)), STATUS_SUCCESS);
  EXPECT_EQ(own.service.update(U64(nodes)), STATUS_FAILURE);
  EXPECT_EQ(own.service.getLostValues(), 1u);
  AcquisitionBuffer* oldest = nullptr;
  ASSERT_TRUE(own.service.fullBufferQueue.popItem(oldest));
  EXPECT_EQ(oldest->timestamp, 0u);
  own.empty->pushItem(oldest);
  EXPECT_EQ(own.service.update(U64(nodes + 1)), STATUS_SUCCESS);
  EXPECT_EQ(own.service.getLostValues(), 1u);
}

// updateSources hands each entry its captured value; a source that refuses is logged once and
// the next entries still get theirs.
TEST(AcquisitionBufferSources, EntriesReachTheirSourcesPastAFailure) {
  AcqRoot root(false);
  double live = 7.0, captured = 5.0;
  MemorySource<double> memory(&live);
  TypedSource<double> refusing;
  std::vector<AcquisitionSourceInfos> entries(3);
  entries[0].source = &memory;
  entries[1].source = &refusing;
  entries[2].source = &memory;
  entries[0].offsetOut = 0;
  entries[2].offsetOut = 8;
  AcquisitionBuffer* buffer = bufferFor(entries, {}, 16);
  std::memcpy(buffer->data.get(), &captured, 8);
  captured = 6.0;
  std::memcpy(buffer->data.get() + 8, &captured, 8);
  buffer->setTime(300);
  LogCapture log;
  buffer->updateSources();
  EXPECT_EQ(log.count("fail"), 1);
  ASSERT_EQ(memory.sharedBuffer.getCount(), 2);
  EXPECT_EQ(memory.sharedBuffer[0].index, 300u);
  EXPECT_EQ(memory.sharedBuffer[0].value, 5.0);
  EXPECT_EQ(memory.sharedBuffer[1].value, 6.0);
  EXPECT_EQ(refusing.sharedBuffer.getCount(), 0);
  double last = 0;
  EXPECT_EQ(memory.getLastSample(last), STATUS_SUCCESS);
  EXPECT_EQ(last, 7.0);  // the live value, not a captured one
  memory.flushUserBuffer();
  EXPECT_EQ(memory.sharedBuffer.getCount(), 0);
  delete buffer;
}

// The live value as a double, per element type.
TEST(AcquisitionSources, LastSampleConversions) {
  unsigned int u32 = 4294967295u;
  char c = char(255);
  unsigned char u8 = 255;
  unsigned long long u64 = ~0ull;
  long long i64 = (1ll << 53) + 1;
  float f = 0.1f;
  bool b = true;
  struct Case {
    AcquisitionSource* source;
    double expected;
  };
  MemorySource<unsigned int> s1(&u32);
  MemorySource<char> s2(&c);
  MemorySource<unsigned char> s3(&u8);
  MemorySource<unsigned long long> s4(&u64);
  MemorySource<long long> s5(&i64);
  MemorySource<float> s6(&f);
  MemorySource<bool> s7(&b);
  const Case cases[] = {{&s1, 4294967295.0}, {&s2, -1.0},           {&s3, 255.0}, {&s4, 18446744073709551616.0},
                        {&s5, 9007199254740992.0}, {&s6, 0.100000001490116119384765625}, {&s7, 1.0}};
  for (const Case& k : cases) {
    double v = -42;
    EXPECT_EQ(k.source->getLastSample(v), STATUS_SUCCESS);
    EXPECT_EQ(v, k.expected) << k.source->getDescriptor()->getClassName().get();
    EXPECT_TRUE(k.source->isPeriodic());
  }
  MemorySource<double> noInput;
  double untouched = 3.0;
  EXPECT_EQ(noInput.getLastSample(untouched), STATUS_FAILURE);
  EXPECT_EQ(untouched, 3.0);
  TypedSource<int> plain;
  EXPECT_FALSE(plain.isPeriodic());
  EXPECT_EQ(plain.fillUserBuffer(&u32, 1), STATUS_FAILURE);
}

// The 36 names, the aliases of the bare names, and the is-a chain.
TEST(AcquisitionSources, DescriptorNamesAliasesAndChain) {
  EXPECT_EQ(std::string(MemorySource<unsigned short>::getClassDescriptor()->getClassName().get()), "MemorySource<U16>");
  EXPECT_EQ(std::string(StreamSource<char>::getClassDescriptor()->getClassName().get()), "StreamSource<Char>");
  EXPECT_EQ(std::string(TypedSource<bool>::getClassDescriptor()->getClassName().get()), "TypedSource<Boolean>");
  EXPECT_EQ(std::string(StreamSource<signed char>::getClassDescriptor()->getClassName().get()), "StreamSource<I8>");
  EXPECT_EQ(TypedSource<int>::getClassDescriptor(), TypedSource<int>::getClassDescriptor());
  MemorySource<double>::getClassDescriptor();
  EXPECT_EQ(Descriptors::get("MemorySource"), MemorySource<double>::getClassDescriptor());
  EXPECT_EQ(Descriptors::get("TypedSource"), TypedSource<double>::getClassDescriptor());
  const Descriptor* d = MemorySource<double>::getClassDescriptor();
  EXPECT_TRUE(d->isADescriptor(TypedSource<double>::getClassDescriptor()));
  EXPECT_TRUE(d->isADescriptor(AcquisitionSource::getClassDescriptor()));
  EXPECT_TRUE(d->isADescriptor(Object::getClassDescriptor()));
  EXPECT_FALSE(d->isADescriptor(TypedSource<float>::getClassDescriptor()));
  EXPECT_FALSE(d->isADescriptor(StreamSource<double>::getClassDescriptor()));
}

// Copies through the descriptors: a memory source into its typed base copies everything, the
// other way round and between siblings is refused; a stream copy keeps each queue its own.
TEST(AcquisitionSources, CopiesThroughDescriptors) {
  double v = 1.5;
  MemorySource<double> memory(&v);
  memory.fillUserBuffer(&v, 10);
  TypedSource<double> typed;
  const Descriptor* typedType = TypedSource<double>::getClassDescriptor();
  EXPECT_EQ(typedType->set(Instance(&typed, typedType), Instance(&memory, memory.getDescriptor())), STATUS_SUCCESS);
  EXPECT_EQ(typed._input, &v);
  ASSERT_EQ(typed.sharedBuffer.getCount(), 1);
  memory.fillUserBuffer(&v, 11);
  EXPECT_EQ(typed.sharedBuffer.getCount(), 1);
  const Descriptor* memoryType = MemorySource<double>::getClassDescriptor();
  EXPECT_EQ(memoryType->set(Instance(&memory, memoryType), Instance(&typed, typedType)), STATUS_FAILURE);
  StreamSource<double> stream, other;
  EXPECT_EQ(memoryType->set(Instance(&memory, memoryType), Instance(&stream, stream.getDescriptor())), STATUS_FAILURE);
  stream.buffer.setCapacity(2);
  stream.sample = {5, 2.5};
  stream.refresh();
  const Descriptor* streamType = StreamSource<double>::getClassDescriptor();
  EXPECT_EQ(streamType->set(Instance(&other, streamType), Instance(&stream, streamType)), STATUS_SUCCESS);
  EXPECT_EQ(other.sample.value, 2.5);
  other.fillUserBuffer(nullptr, 0);
  EXPECT_EQ(other.sharedBuffer.getCount(), 0);  // the pending sample stayed with its source
  stream.fillUserBuffer(nullptr, 0);
  EXPECT_EQ(stream.sharedBuffer.getCount(), 1);

  AcquisitionSink a("a", 3, 800), b;
  a.configure(1000000, 800);
  EXPECT_EQ(AcquisitionSink::getClassDescriptor()->set(Instance(&b, AcquisitionSink::getClassDescriptor()),
                                                       Instance(&a, AcquisitionSink::getClassDescriptor())),
            STATUS_SUCCESS);
  EXPECT_EQ(b.getTimePerPixel(), 1250.0);
  EXPECT_EQ(b.index, 3);
}

// Stream sources: no node drops every sample; three nodes keep the newest three of five; the
// drained nodes go back to the pool; only the double source tells its last value.
TEST(AcquisitionSources, StreamQueueKeepsTheNewest) {
  StreamSource<int> none;
  none.refresh();
  EXPECT_EQ(none.fillUserBuffer(nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(none.sharedBuffer.getCount(), 0);

  StreamSource<double> s;
  s.buffer.setCapacity(3);
  for (int i = 1; i <= 5; ++i) {
    s.sample = {U64(i), 10.0 * i};
    s.refresh();
  }
  s.fillUserBuffer(nullptr, 0);
  ASSERT_EQ(s.sharedBuffer.getCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s.sharedBuffer[i].index, U64(3 + i));
    EXPECT_EQ(s.sharedBuffer[i].value, 10.0 * (3 + i));
  }
  EXPECT_TRUE(s.buffer.isEmpty());
  EXPECT_FALSE(s.buffer.isFull());  // every node is back in the pool
  double v = 0;
  EXPECT_EQ(s.getLastSample(v), STATUS_SUCCESS);
  EXPECT_EQ(v, 50.0);
  int unchanged = 0;
  double out = 9;
  EXPECT_EQ(none.getLastSample(out), STATUS_FAILURE);
  EXPECT_EQ(out, 9 + unchanged);
}

// The two readers a connection sends from: every sample in order (what the list held before
// goes) and the newest one; with no sample the newest is refused and left as it was. Neither
// takes anything from the source.
TEST(AcquisitionSources, ReadersCopyTheSamplesAndLeaveThem) {
  using UserSample = TypedSource<short>::UserSample;
  struct Case {
    const char* name;
    std::vector<std::pair<U64, short>> samples;
  };
  const Case cases[] = {{"none", {}}, {"one", {{5, -1}}}, {"three", {{1, 10}, {2, -20}, {3, 30}}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    StreamSource<short> source;
    for (const auto& [t, v] : k.samples) source.sharedBuffer.pushBackItem(UserSample(t, v));
    List<UserSample> all;
    all.pushBackItem(UserSample(99, 99));
    EXPECT_EQ(source.getData(all), STATUS_SUCCESS);
    ASSERT_EQ(all.getCount(), Integer(k.samples.size()));
    for (size_t i = 0; i < k.samples.size(); ++i) {
      EXPECT_EQ(all[Integer(i)].index, k.samples[i].first) << i;
      EXPECT_EQ(all[Integer(i)].value, k.samples[i].second) << i;
    }
    UserSample last(99, 99);
    if (k.samples.empty()) {
      EXPECT_EQ(source.getLastData(last), STATUS_FAILURE);
      EXPECT_EQ(last.index, 99u);
    } else {
      EXPECT_EQ(source.getLastData(last), STATUS_SUCCESS);
      EXPECT_EQ(last.index, k.samples.back().first);
      EXPECT_EQ(last.value, k.samples.back().second);
    }
    EXPECT_EQ(source.sharedBuffer.getCount(), Integer(k.samples.size()));
  }
}

// The sink's "configure".
TEST(AcquisitionSink, Configure) {
  struct Case {
    U64 duration;
    U32 length;
    double timePerPixel;
  };
  const Case cases[] = {{1000000, 800, 1250.0}, {5, 0, 1.0}, {5, 1, 1.0}, {5, 2, 2.5}, {~0ull, 2, 9223372036854775808.0}};
  for (const Case& c : cases) {
    AcquisitionSink sink;
    EXPECT_EQ(sink.getLength(), 1);
    EXPECT_TRUE(sink.isDeltaTNeedToBeUpdated());
    sink.resetDeltaTNeedToBeUpdated();
    sink.setDeltaT(7.0);
    EXPECT_EQ(sink.configure(c.duration, c.length), STATUS_SUCCESS);
    EXPECT_EQ(sink.getTimePerPixel(), c.timePerPixel);
    EXPECT_EQ(sink.getLength(), Integer(c.length));
    EXPECT_EQ(sink.deltaT, 7.0);
    EXPECT_TRUE(sink.isDeltaTNeedToBeUpdated());
  }
}

// With the plug-in behind the root: one lookup registers twelve creators; each type makes a
// memory source of its size and identifier under the container; other types, and a second
// source on a path, get nothing; the source's fields read through the service.
TEST(AcquisitionCreators, SourcesPerTypeUnderTheContainer) {
  AcqRoot root;
  auto* service = static_cast<Acquisition*>(getAcquisitionService());
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(getAcquisitionService(), service);
  EXPECT_EQ(gAcquisitionSourceCreators().getCount(), 12);

  double d = 1;
  float f = 2;
  long long ll = 3;
  int i = 4;
  short s = 5;
  signed char sc = 6;
  unsigned long long ull = 7;
  unsigned int ui = 8;
  unsigned short us = 9;
  unsigned char uc = 10;
  char c = 11;
  bool b = true;
  struct Case {
    const char* path;
    Instance instance;
    U32 size;
    AcquisitionSourceType::ID id;
  };
  const Case cases[] = {{"d", instanceOf(d), 8, AcquisitionSourceType::F64},
                        {"f", instanceOf(f), 4, AcquisitionSourceType::F32},
                        {"ll", instanceOf(ll), 8, AcquisitionSourceType::I64},
                        {"i", instanceOf(i), 4, AcquisitionSourceType::I32},
                        {"s", instanceOf(s), 2, AcquisitionSourceType::I16},
                        {"sc", instanceOf(sc), 1, AcquisitionSourceType::I8},
                        {"ull", instanceOf(ull), 8, AcquisitionSourceType::U64},
                        {"ui", instanceOf(ui), 4, AcquisitionSourceType::U32},
                        {"us", instanceOf(us), 2, AcquisitionSourceType::U16},
                        {"uc", instanceOf(uc), 1, AcquisitionSourceType::U8},
                        {"c", instanceOf(c), 1, AcquisitionSourceType::Char},
                        {"b", instanceOf(b), 1, AcquisitionSourceType::UNKNOWN}};
  for (const Case& k : cases) {
    AcquisitionSource* source = createAcquisitionMemorySource(String("model/") + k.path, k.instance);
    ASSERT_NE(source, nullptr) << k.path;
    EXPECT_EQ(source->getInput(), k.instance.instance);
    EXPECT_EQ(source->getDataSize(), k.size);
    EXPECT_EQ(source->getTypeId(), k.id);
    EXPECT_EQ(service->getSource(String("model/") + k.path), source);
  }
  EXPECT_EQ(service->getSource("nothing"), nullptr);
  EXPECT_EQ(service->getSource(""), nullptr);

  {
    LogCapture log;
    EXPECT_EQ(createAcquisitionMemorySource("model/d", instanceOf(d)), nullptr);
    EXPECT_EQ(log.count("exists already"), 1);
  }
  AcquisitionSink sink;
  EXPECT_EQ(createAcquisitionMemorySource("x", Instance(&sink, AcquisitionSink::getClassDescriptor())), nullptr);
  EXPECT_EQ(createAcquisitionStreamSource("x", Instance(&sink, AcquisitionSink::getClassDescriptor())), nullptr);
  AcquisitionSource* stream = createAcquisitionStreamSource("model/stream", instanceOf(d));
  ASSERT_NE(stream, nullptr);
  EXPECT_FALSE(stream->isPeriodic());
  EXPECT_EQ(stream->getInput(), nullptr);

  AcquisitionSource* source = service->getSource("model/i");
  MementoData memento;
  memento.insertItem("type", "kept");
  ASSERT_EQ(source->getMemento(memento), STATUS_SUCCESS);
  EXPECT_EQ(memento.findItem(String("type"))->value, String("kept"));
  EXPECT_EQ(memento.findItem(String("id"))->value, String("model/i"));
  EXPECT_EQ(memento.findItem(String("direction"))->value, String("out"));
  MementoData handler;
  source->getFieldInstance("handlerMemento", instanceOf(handler));
  EXPECT_EQ(handler.findItem(String("type"))->value, String("acquisition service"));
  double value = 0;
  ASSERT_EQ(source->getFieldInstance("value", instanceOf(value)), STATUS_SUCCESS);
  EXPECT_EQ(value, 4.0);
}

// The service's own typed constructions, which the creators go through: a memory source reads
// the T it was given, a stream source has no input; both sit under the container, and a taken
// path is refused.
TEST(AcquisitionCreators, TheServiceMakesTypedSourcesUnderItsContainer) {
  AcqRoot root;
  auto* service = static_cast<Acquisition*>(getAcquisitionService());
  ASSERT_NE(service, nullptr);
  int counter = 41;
  const int* at = &counter;
  MemorySource<int>* memory = service->createSource("typed/counter", at);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(service->getSource("typed/counter"), memory);
  counter = 42;
  EXPECT_EQ(memory->readSample(), 42);
  EXPECT_EQ(memory->getTypeId(), AcquisitionSourceType::I32);

  StreamSource<float>* stream = service->createSource<float>("typed/stream");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(service->getSource("typed/stream"), stream);
  // The plug-in's consumer drains it from now on: only what it is can be looked at here.
  EXPECT_EQ(stream->getDescriptor(), StreamSource<float>::getClassDescriptor());
  EXPECT_FALSE(stream->isPeriodic());
  EXPECT_EQ(stream->getInput(), nullptr);

  {
    LogCapture log;
    EXPECT_EQ(service->createSource<double>("typed/counter"), nullptr);
    EXPECT_EQ(service->getSource("typed/counter"), memory);
  }
}

// A root without the plug-in, and a process without a root: no service, and the creators
// make nothing.
TEST(AcquisitionCreators, NoPluginNoService) {
  {
    AcqRoot root(false);
    EXPECT_EQ(getAcquisitionService(), nullptr);
    double d = 0;
    EXPECT_EQ(createAcquisitionMemorySource("x/d", instanceOf(d)), nullptr);
  }
  EXPECT_EQ(getAcquisitionService(), nullptr);
}
