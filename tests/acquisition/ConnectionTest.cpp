// Connections of a source to a display: the decimation that fits samples to pixels, the
// per-batch update with its modes and its failed-send path, and the transmitter's pushes
// into a display object of this process.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "acquisition/Connection.h"
#include "framework/reflection/TypedFieldCallbacks.h"
#include "infrastructure/TestRoot.h"

using namespace Vexa;
using Vexa::DataAcquisition::Connection;
using Vexa::DataAcquisition::TypedConnection;

namespace {

// The log lines of the given levels while it lives.
struct LogLines : Log::DelegateRecord {
  explicit LogLines(int levels = Log::WARNING | Log::ERROR | Log::DEBUG) {
    Log::delegateRegister("connection-test", this);
    Log::enable("connection-test", "*", levels);
  }
  ~LogLines() override { Log::delegateUnregister("connection-test"); }
  Status write(int, unsigned, const char* text) override {
    std::lock_guard<std::mutex> hold(mutex);
    lines.emplace_back(text);
    return STATUS_SUCCESS;
  }
  int count(const std::string& part) {
    Log::flush();
    std::lock_guard<std::mutex> hold(mutex);
    int n = 0;
    for (const std::string& line : lines) n += line.find(part) != std::string::npos;
    return n;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// The acquisition service as the connections see it: it only records the sinks it is asked
// to disconnect.
class RecordingService : public Acquisition {
 public:
  Status requestDisconnection(AcquisitionSink& sink) override {
    requested.push_back(&sink);
    return STATUS_SUCCESS;
  }
  std::vector<AcquisitionSink*> requested;
};

class ServiceRoot : public TestRoot {
 public:
  Service* getServiceInstance(const String& name) override {
    return name == "DataAcquisition/DataAcquisition" ? service : nullptr;
  }
  Service* service = nullptr;
};

class Holder : public BaseGlobalRoot {
 public:
  Root* getAsRoot() override { return &root; }
  bool isInitialized() const override { return true; }
  ServiceRoot root;
};

// A display stand-in: every pair pushed into its field "samples" (of type Pair<U64,T>) is kept.
template <class T>
class Display : public Object {
 public:
  using Sample = Pair<U64, T>;
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Display<T>, Object>::build(Descriptor::makeName<T>("ConnectionTestDisplay").get(),
                                                            [](auto& b) {
                                                              Field* f = b.template virtualField<Sample>("samples");
                                                              f->setCustomGetter(&Display<T>::getLast);
                                                              f->setCustomSetter(
                                                                  new TypedSetter<Sample, Display<T>>(&Display<T>::add));
                                                              b.field("wrong", &Display<T>::wrong);
                                                            });
  }
  Status getLast(Sample& s) {
    if (received.empty()) return STATUS_FAILURE;
    s = received.back();
    return STATUS_SUCCESS;
  }
  Status add(const Sample& s) {
    received.push_back(s);
    return STATUS_SUCCESS;
  }
  std::vector<Sample> received;
  Pair<U64, float> wrong{};
};

// A root with the recording service (or none), a double memory source and a display.
class Connections : public ::testing::Test {
 protected:
  void SetUp() override {
    holder = Vexa::SharedPtr<Holder>(new Holder());
    BaseGlobalRoot::setGlobalRoot(holder);
    holder->root.initialize();
    service = new RecordingService();
    holder->root.service = service;
    source = holder->root.createChildObject<MemorySource<double>>(Name("source"));
    display = holder->root.createChildObject<Display<double>>(Name("display"));
  }
  void TearDown() override {
    holder->root.service = nullptr;
    delete service;
    holder->root.deleteAllObjects();
    BaseGlobalRoot::setGlobalRoot(Vexa::SharedPtr<BaseGlobalRoot>());
  }
  TypedConnection<double>* make(const Name& remote, const char* member = "samples") {
    return static_cast<TypedConnection<double>*>(source->createConnection(remote, member));
  }
  void feed(U64 t0, std::initializer_list<double> values, U64 step = 100) {
    source->flushUserBuffer();
    U64 t = t0;
    for (double v : values) {
      source->sharedBuffer.pushBackItem(Pair<U64, double>(t, v));
      t += step;
    }
  }

  Vexa::SharedPtr<Holder> holder;
  RecordingService* service = nullptr;
  MemorySource<double>* source = nullptr;
  Display<double>* display = nullptr;
};

using P = std::pair<U64, double>;
std::vector<P> pairs(const List<Pair<U64, double>>& list) {
  std::vector<P> out;
  for (const auto& s : list) out.emplace_back(s.index, s.value);
  return out;
}
std::vector<double> ramp(int from, int to) {
  std::vector<double> v;
  for (int i = from; from <= to ? i <= to : i >= to; from <= to ? ++i : --i) v.push_back(i);
  return v;
}

constexpr U64 t0 = 1000000;
const double nan = std::numeric_limits<double>::quiet_NaN();

// One batch into a fresh connection whose sink shows timePerPixel per pixel.
struct DecimationCase {
  const char* name;
  double timePerPixel;
  std::vector<U64> times;  // empty: t0 + 100 i
  std::vector<double> values;
  std::vector<P> sent;
  Integer pending;
  U64 timestep;
  double deltaT;
  double remainder;
};

TEST_F(Connections, DecimationOfAFirstBatch) {
  const U64 a = t0, b = t0 + 1250, c = t0 + 2500;
  const std::vector<DecimationCase> cases = {
      // 12.5 samples per pixel: groups of 12 then 13, the second stamped with an offset of 50.
      {"rising", 1250, {}, ramp(1, 30), {{a, 1}, {a, 12}, {b, 13}, {b, 25}}, 5, 100, 1250, 0.0},
      // The maximum 30 is farther from the reference 0 than the minimum 19: minimum first.
      {"falling", 1250, {}, ramp(30, 1), {{a, 19}, {a, 30}, {b, 18}, {b, 6}}, 5, 100, 1250, 0.0},
      // Exactly ten per pixel reduces: groups of ten, stamped with their first sample's time.
      {"ten per pixel", 1000, {}, ramp(1, 25), {{a, 1}, {a, 10}, {t0 + 1000, 11}, {t0 + 1000, 20}}, 5, 100, 1000, 0.0},
      // Equal values: the tie puts the maximum first.
      {"flat", 1250, {}, std::vector<double>(13, 4.0), {{a, 4}, {a, 4}}, 1, 100, 1250, 0.5},
      // Extremes equally far from the previous point (0, then the first pixel's last value
      // -3): the maximum goes first both times.
      {"equally far",
       1000,
       {},
       {-3, 3, 0, 0, 0, 0, 0, 0, 0, 0, -5, -1, -3, -3, -3, -3, -3, -3, -3, -3},
       {{a, 3}, {a, -3}, {t0 + 1000, -1}, {t0 + 1000, -5}},
       0,
       100,
       1000,
       0.0},
      // Below ten per pixel the samples pass unchanged and deltaT is the interval.
      {"pass-through", 500, {}, {3, 1, 2}, {{a, 3}, {a + 100, 1}, {a + 200, 2}}, 0, 100, 100, 0.0},
      {"two pending", 500, {}, {3, 1}, {}, 2, 100, 100, 0.0},
      // Leading equal stamps collapse to the last of them before the interval is measured.
      {"equal stamps", 200, {a, a, a, a + 40, a + 80}, {1, 2, 3, 4, 5}, {{a, 3}, {a + 40, 4}, {a + 80, 5}}, 0, 40, 40,
       0.0},
      // NaN after a group's first value is skipped; a NaN first value stays both extremes.
      {"nan inside", 1000, {}, {5, nan, 1, nan, 9, 2, 2, 2, 2, 2}, {{a, 1}, {a, 9}}, 0, 100, 1000, 0.0},
      {"nan first", 1000, {}, {nan, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {{a, nan}, {a, nan}}, 0, 100, 1000, 0.0},
      {"one sample", 1250, {}, {7}, {}, 1, 0, 0, 0.0},
      {"nothing", 1250, {}, {}, {}, 0, 0, 0, 0.0},
  };
  (void)c;
  for (const DecimationCase& k : cases) {
    SCOPED_TRACE(k.name);
    std::unique_ptr<TypedConnection<double>> connection(make(display->getName()));
    connection->sink->configure(U64(k.timePerPixel * 800), 800);
    List<Pair<U64, double>> data;
    for (size_t i = 0; i < k.values.size(); ++i)
      data.pushBackItem(Pair<U64, double>(k.times.empty() ? t0 + 100 * i : k.times[i], k.values[i]));
    connection->applyDecimation(data);
    const std::vector<P> got = pairs(data);
    ASSERT_EQ(got.size(), k.sent.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, k.sent[i].first) << i;
      if (std::isnan(k.sent[i].second))
        EXPECT_TRUE(std::isnan(got[i].second)) << i;
      else
        EXPECT_EQ(got[i].second, k.sent[i].second) << i;
    }
    EXPECT_EQ(connection->pendingData.getCount(), k.pending);
    EXPECT_EQ(connection->timestep, k.timestep);
    EXPECT_EQ(connection->sink->deltaT, k.deltaT);
    EXPECT_DOUBLE_EQ(connection->remainderSamplesPerPixel, k.remainder);
    EXPECT_FALSE(connection->sink->isDeltaTNeedToBeUpdated());
  }
}

// The carried fraction holds over any cut of the samples into batches: groups of 12, 13, 12,
// 13 ... stamped exactly t0 + 1250 k, however the batches fall.
TEST_F(Connections, DecimationCarriesTheFractionAcrossBatches) {
  for (int batch : {1, 7, 12, 13, 100, 1000}) {
    SCOPED_TRACE(batch);
    std::unique_ptr<TypedConnection<double>> connection(make(display->getName()));
    connection->sink->configure(1000000, 800);
    std::vector<P> sent;
    int i = 0;
    while (i < 5000) {
      List<Pair<U64, double>> data;
      for (int j = 0; j < batch && i < 5000; ++j, ++i) data.pushBackItem(Pair<U64, double>(t0 + 100 * U64(i), i));
      connection->applyDecimation(data);
      for (const P& p : pairs(data)) sent.push_back(p);
    }
    // 5000 samples at 12.5 per pixel: 400 groups, the last one ends at sample 4999.
    ASSERT_EQ(sent.size(), 800u);
    int first = 0;
    for (size_t g = 0; g < 400; ++g) {
      const int size = g % 2 == 0 ? 12 : 13;
      EXPECT_EQ(sent[2 * g].first, t0 + 1250 * g) << g;
      EXPECT_EQ(sent[2 * g].second, first) << g;
      EXPECT_EQ(sent[2 * g + 1].second, first + size - 1) << g;
      first += size;
    }
    EXPECT_EQ(connection->pendingData.getCount(), 0);
  }
}

// A reconfiguration drops what was held back, publishes again and resets the reference; the
// interval and the carried fraction stay.
TEST_F(Connections, ReconfigurationDropsThePendingSamples) {
  std::unique_ptr<TypedConnection<double>> connection(make(display->getName()));
  connection->sink->configure(1000000, 800);
  List<Pair<U64, double>> data;
  for (int i = 0; i < 20; ++i) data.pushBackItem(Pair<U64, double>(t0 + 100 * U64(i), -i));
  connection->applyDecimation(data);
  EXPECT_EQ(connection->pendingData.getCount(), 8);
  EXPECT_EQ(connection->lastAggregateSample.value, -11);
  connection->sink->configure(2000000, 800);
  data.setEmpty();
  data.pushBackItem(Pair<U64, double>(t0 + 2000, 1));
  connection->applyDecimation(data);
  EXPECT_EQ(connection->pendingData.getCount(), 1);
  EXPECT_EQ(connection->sink->deltaT, 2500);
  EXPECT_EQ(connection->lastAggregateSample.value, 0);
  EXPECT_EQ(connection->timestep, 100u);
  EXPECT_DOUBLE_EQ(connection->remainderSamplesPerPixel, 0.5);
}

// A display that asks for more time per pixel than the connection may hold samples for is
// clamped (with a warning), never left to gather samples for ever; zero time gives
// pass-through, never a division by zero.
TEST_F(Connections, ConfigureExtremesAreClampedOrPassedThrough) {
  struct Case {
    U64 duration;
    U32 length;
    double deltaT;
    bool warns;
  } cases[] = {
      {~U64(0), 2, 100.0 * (1 << 20), true},
      {U64(1) << 40, 800, 100.0 * (1 << 20), true},
      {0, 800, 100, false},
      {5, 2, 100, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.duration);
    LogLines log(Log::WARNING);
    std::unique_ptr<TypedConnection<double>> connection(make(display->getName()));
    connection->sink->configure(k.duration, k.length);
    List<Pair<U64, double>> data;
    for (int i = 0; i < 5; ++i) data.pushBackItem(Pair<U64, double>(t0 + 100 * U64(i), i));
    connection->applyDecimation(data);
    EXPECT_EQ(connection->sink->deltaT, k.deltaT);
    EXPECT_EQ(log.count("samples per pixel"), k.warns ? 1 : 0);
    EXPECT_EQ(data.getCount(), k.warns ? 0 : 5);
  }
}

// The extremes and their order per element type.
template <class T>
std::vector<std::pair<U64, T>> reduceOne(const std::vector<T>& values, T reference) {
  MemorySource<T> source;
  TypedConnection<T> connection(source, Name("nowhere"), "samples");
  connection.sink->configure(1000 * values.size(), 1000);  // one pixel's worth: the whole group
  connection.timestep = 1;
  connection.sink->resetDeltaTNeedToBeUpdated();
  connection.lastAggregateSample.value = reference;
  List<Pair<U64, T>> data;
  for (size_t i = 0; i < values.size(); ++i) data.pushBackItem(Pair<U64, T>(U64(i), values[i]));
  connection.applyDecimation(data);
  std::vector<std::pair<U64, T>> out;
  for (const auto& s : data) out.emplace_back(s.index, s.value);
  delete connection.sink;
  return out;
}

TEST(ConnectionTypes, ExtremesAndTheirOrderFollowTheElementType) {
  using I8 = signed char;
  // Reference -100: the minimum -100 is nearer (0) than the maximum 100 (200, beyond I8).
  EXPECT_EQ(reduceOne<I8>({I8(-100), 0, 0, 0, 0, 0, 0, 0, 0, 100}, I8(-100)),
            (std::vector<std::pair<U64, I8>>{{0, I8(-100)}, {0, I8(100)}}));
  EXPECT_EQ(reduceOne<short>({-30000, 0, 0, 0, 0, 0, 0, 0, 0, 30000}, short(30000)),
            (std::vector<std::pair<U64, short>>{{0, 30000}, {0, -30000}}));
  EXPECT_EQ(reduceOne<short>({-30000, 0, 0, 0, 0, 0, 0, 0, 0, 20000}, short(-20000)),
            (std::vector<std::pair<U64, short>>{{0, -30000}, {0, 20000}}));
  EXPECT_EQ(reduceOne<unsigned>({5, 9, 9, 9, 9, 9, 9, 9, 9, 4000000000u}, 4000000000u),
            (std::vector<std::pair<U64, unsigned>>{{0, 4000000000u}, {0, 5}}));
  EXPECT_EQ(reduceOne<long long>({-(1LL << 62), 0, 0, 0, 0, 0, 0, 0, 0, 1LL << 62}, -(1LL << 62)),
            (std::vector<std::pair<U64, long long>>{{0, -(1LL << 62)}, {0, 1LL << 62}}));
  // char compares as signed 8-bit: -1 is the minimum.
  EXPECT_EQ(reduceOne<char>({'a', char(-1), 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'z'}, char(0)),
            (std::vector<std::pair<U64, char>>{{0, char(-1)}, {0, 'z'}}));
  // bool: the maximum first whatever the reference.
  EXPECT_EQ(reduceOne<bool>({false, true, false, false, false, false, false, false, false, false}, true),
            (std::vector<std::pair<U64, bool>>{{0, true}, {0, false}}));
  EXPECT_EQ(reduceOne<float>({1.5f, 2.5f, 2, 2, 2, 2, 2, 2, 2, 2}, 2.4f),
            (std::vector<std::pair<U64, float>>{{0, 2.5f}, {0, 1.5f}}));
}

// Every connection of one element type reports one descriptor; other types another.
TEST_F(Connections, SinksNamesMatchesAndDescriptors) {
  std::unique_ptr<Connection> one(make(display->getName()));
  std::unique_ptr<Connection> two(make(Name()));
  ASSERT_TRUE(one && two);
  AcquisitionSink* sinkOne = one->getSink();
  ASSERT_NE(sinkOne, two->getSink());
  EXPECT_EQ(sinkOne->getParent(), source);
  EXPECT_EQ(two->getSink()->getParent(), source);
  const std::string nameOne = sinkOne->getName().getFullName().get();
  EXPECT_NE(nameOne.find("sink_"), std::string::npos);
  EXPECT_NE(nameOne, std::string(two->getSink()->getName().getFullName().get()));
  EXPECT_EQ(sinkOne->getLength(), 1);
  EXPECT_TRUE(one->contains(display->getName()));
  EXPECT_FALSE(one->contains(Name()));
  EXPECT_FALSE(two->contains(Name()));
  EXPECT_FALSE(two->contains(display->getName()));
  EXPECT_TRUE(one->contains(*source));
  MemorySource<double> namesake;
  EXPECT_FALSE(one->contains(namesake));
  EXPECT_TRUE(one->contains(*sinkOne));
  EXPECT_FALSE(one->contains(*two->getSink()));
  EXPECT_EQ(one->getDataType(), two->getDataType());
  EXPECT_STREQ(one->getDataType()->getName().getBaseName().get(), "Pair<U64,F64>");
  MemorySource<bool> flags;
  std::unique_ptr<Connection> other(flags.createConnection(Name("x"), "samples"));
  EXPECT_STREQ(other->getDataType()->getName().getBaseName().get(), "Pair<U64,Boolean>");
  delete other->getSink();
  // The sink outlives its connection.
  one.reset();
  EXPECT_EQ(sinkOne->getParent(), source);
  EXPECT_EQ(sinkOne->configure(10, 2), 0);
  Connection base;
  EXPECT_EQ(base.update(), -1);
  EXPECT_EQ(base.connect(ObjectPtr(), 0), -1);
  EXPECT_FALSE(base.contains(display->getName()));
}

// The sink's length picks the samples; a batch reaches a display of this process as one push.
TEST_F(Connections, UpdateSendsTheNewestAllOrTheDecimatedSamples) {
  struct Case {
    const char* name;
    U32 length;
    U64 duration;
    std::vector<P> received;
  } cases[] = {
      {"newest", 1, 0, {{t0 + 200, 3}}},
      {"all", 0, 0, {{t0, 1}, {t0 + 100, 2}, {t0 + 200, 3}}},
      {"pass-through", 800, 40000, {{t0, 1}, {t0 + 100, 2}, {t0 + 200, 3}}},
      {"reduced", 2, 2000, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    display->received.clear();
    std::unique_ptr<Connection> connection(make(display->getName()));
    ASSERT_EQ(connection->connect(ObjectPtr(), 0), 0);
    if (k.length != 1) connection->getSink()->configure(k.duration, k.length);
    feed(t0, {1, 2, 3});
    EXPECT_EQ(connection->update(), 0);
    std::vector<P> got;
    for (const auto& s : display->received) got.emplace_back(s.index, s.value);
    EXPECT_EQ(got, k.received);
    EXPECT_EQ(source->sharedBuffer.getCount(), 3);
    // Nothing new: nothing pushed, success.
    display->received.clear();
    source->flushUserBuffer();
    EXPECT_EQ(connection->update(), 0);
    EXPECT_TRUE(display->received.empty());
  }
  EXPECT_TRUE(service->requested.empty());
}

// A send that fails warns once per call and asks the service to disconnect the sink; without
// a service nothing is asked, without a root the root's own error is all.
TEST_F(Connections, FailedSendsAskTheServiceToDisconnectTheSink) {
  LogLines log;
  std::unique_ptr<Connection> connection(make(display->getName()));
  feed(t0, {1, 2});
  EXPECT_EQ(connection->update(), -1);
  EXPECT_EQ(connection->update(), -1);
  EXPECT_EQ(log.count("Unable to send data to acquisition sink. Disconnecting the source."), 2);
  ASSERT_EQ(service->requested.size(), 2u);
  EXPECT_EQ(service->requested[0], connection->getSink());

  // The display is gone: the open push connection refuses, the same path follows.
  ASSERT_EQ(connection->connect(ObjectPtr(), 0), 0);
  EXPECT_EQ(connection->update(), 0);
  delete display;
  display = nullptr;
  EXPECT_EQ(connection->update(), -1);
  EXPECT_EQ(service->requested.size(), 3u);

  holder->root.service = nullptr;
  EXPECT_EQ(connection->update(), -1);
  EXPECT_EQ(service->requested.size(), 3u);
  EXPECT_EQ(log.count("Unable to send data to acquisition sink."), 3);

  Vexa::SharedPtr<BaseGlobalRoot> kept = holder;
  BaseGlobalRoot::setGlobalRoot(Vexa::SharedPtr<BaseGlobalRoot>());
  EXPECT_EQ(connection->update(), -1);
  EXPECT_EQ(log.count("Global root not initialized"), 1);
  EXPECT_EQ(log.count("Unable to send data to acquisition sink."), 3);
  BaseGlobalRoot::setGlobalRoot(kept);
}

// Connecting to a display of this process needs a field of exactly the pair type; a name that
// matches nothing changes nothing; messages do not travel to a display of this process.
TEST_F(Connections, TransmitterConnectsOnlyToAFieldOfTheRightPairType) {
  LogLines log;
  std::unique_ptr<TypedConnection<double>> connection(make(display->getName()));
  auto& transmitter = *connection->transmitter;
  EXPECT_EQ(transmitter.transmit(PushHeader::Message::DELTAT_UPDATE), -1);
  EXPECT_EQ(transmitter.transmit(List<Pair<U64, double>>()), -1);
  ASSERT_EQ(connection->connect(ObjectPtr(), 0), 0);
  EXPECT_EQ(log.count(" : samples -> 1"), 1);
  EXPECT_EQ(transmitter.transmit(List<Pair<U64, double>>()), 0);
  EXPECT_EQ(transmitter.transmit(PushHeader::Message::DELTAT_UPDATE), -1);

  transmitter.remoteObject = Name("no_such_display");
  EXPECT_EQ(connection->connect(ObjectPtr(), 0), -1);
  EXPECT_TRUE(transmitter.isConnected());
  EXPECT_EQ(log.count("Unable to open connection"), 0);

  transmitter.remoteObject = display->getName();
  transmitter.member = "wrong";
  EXPECT_EQ(connection->connect(ObjectPtr(), 0), -1);
  EXPECT_FALSE(transmitter.isConnected());
  EXPECT_EQ(log.count("Unable to open connection to "), 1);
  EXPECT_EQ(log.count(" : wrong"), 1);

  // A first publication over a local connection warns and goes on.
  transmitter.member = "samples";
  ASSERT_EQ(connection->connect(ObjectPtr(), 0), 0);
  connection->sink->configure(40000, 800);
  feed(t0, {1, 2, 3});
  EXPECT_EQ(connection->update(), 0);
  EXPECT_EQ(log.count("Unable to send DeltaT notification to acquisition sink."), 1);
  EXPECT_EQ(connection->sink->deltaT, 100);
  EXPECT_EQ(display->received.size(), 3u);
}

}  // namespace
