// The step thread against the plug-in's consumer: every sample that reaches a source carries
// the value the step wrote for that time, in time order; a stream source fed by another thread
// delivers its samples in order and gets its queue nodes back. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "AcqFixture.h"

using namespace Vexa;
using acqtest::AcqRoot;
using acqtest::instanceOf;
using acqtest::waitFor;

namespace {

class Checker : public Acquisition::BatchObserver {
 public:
  void onBatch(AcquisitionSource& source) override {
    std::lock_guard<std::mutex> hold(lock);
    if (source.getDescriptor() == MemorySource<long long>::getClassDescriptor()) {
      for (const auto& s : static_cast<MemorySource<long long>&>(source).sharedBuffer) {
        if (s.value != (long long)(s.index) * 3 || s.index <= lastMemory) ++bad;
        lastMemory = s.index;
        ++memorySamples;
      }
    } else if (source.getDescriptor() == StreamSource<int>::getClassDescriptor()) {
      streamSeen = true;
      for (const auto& s : static_cast<StreamSource<int>&>(source).sharedBuffer) {
        if (s.value != int(s.index) || s.index != lastStream + 1) ++bad;
        lastStream = s.index;
      }
    }
  }
  std::mutex lock;
  U64 lastMemory = 0, lastStream = 0;
  long memorySamples = 0;
  int bad = 0;
  // The consumer has listed the stream source, which gives the queue its nodes first.
  bool streamSeen = false;
};

}  // namespace

TEST(AcquisitionStepTsan, StepAndStreamAgainstTheConsumer) {
  AcqRoot root;
  auto* service = static_cast<Acquisition*>(getAcquisitionService());
  ASSERT_NE(service, nullptr);
  Checker checker;
  service->setBatchObserver(&checker);
  // The observer leaves the service before it goes, whatever the outcome.
  struct Detach {
    Acquisition* service;
    ~Detach() { service->setBatchObserver(nullptr); }
  } detach{service};
  long long signal = 0;
  int zero = 0;
  ASSERT_NE(createAcquisitionMemorySource("m/signal", instanceOf(signal)), nullptr);
  auto* stream = static_cast<StreamSource<int>*>(createAcquisitionStreamSource("m/stream", instanceOf(zero)));
  ASSERT_NE(stream, nullptr);

  // The plug-in lays its buffers out once steps run: step until one is queued.
  U64 first = 0;
  ASSERT_TRUE(waitFor([&] {
    ++first;
    signal = (long long)(first) * 3;
    return updateAcquisitionSources(service, &first) == 0;
  }));
  constexpr U64 kSteps = 20000;
  U64 lastQueued = first;  // the stepper's, read after the join
  std::thread stepper([&] {
    for (U64 t = first + 1; t <= first + kSteps; ++t) {
      signal = (long long)(t) * 3;
      if (updateAcquisitionSources(service, &t) == 0) lastQueued = t;
      if (t % 64 == 0) std::this_thread::yield();
    }
  });
  // The feeder waits until the consumer has given the queue its nodes (seen through the
  // observer's lock, not by reading the consumer's plain field), then feeds in bursts the queue
  // can hold, each after the previous one was drained.
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> hold(checker.lock);
    return checker.streamSeen;
  }));
  ASSERT_GT(stream->buffer.getCapacity(), 0);
  std::thread feeder([&] {
    for (U64 i = 1; i <= 5000; ++i) {
      stream->sample.time = i;
      stream->sample.value = int(i);
      stream->refresh();
      if (i % 500 == 0)
        while (!stream->buffer.isEmpty()) std::this_thread::yield();
    }
  });
  stepper.join();
  feeder.join();
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> hold(checker.lock);
    return checker.lastStream == 5000 && checker.lastMemory == lastQueued;
  }));
  ASSERT_TRUE(waitFor([&] { return stream->buffer.isEmpty() && !stream->buffer.isFull(); }));
  service->setBatchObserver(nullptr);
  std::lock_guard<std::mutex> hold(checker.lock);
  EXPECT_EQ(checker.bad, 0);
  EXPECT_GT(checker.memorySamples, 0);
}

namespace {

// An observer that is inside onBatch until it has seen its replacement begin, then lingers
// before it returns. It lingers asleep: yields spent on a loaded machine each cost a time slice.
class Lingering : public Acquisition::BatchObserver {
 public:
  void onBatch(AcquisitionSource&) override {
    entered = true;
    while (!replacing.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
  }
  std::atomic<bool> entered{false}, replacing{false}, finished{false};
};

}  // namespace

// Once the observer is replaced, the old one is called no more and can go: the replacement
// waits for a call in progress to end.
TEST(AcquisitionStepTsan, AReplacedObserverIsOutOfItsLastCallWhenTheReplacementReturns) {
  AcqRoot root;
  auto* service = static_cast<Acquisition*>(getAcquisitionService());
  ASSERT_NE(service, nullptr);
  double value = 0;
  AcquisitionSource* source = createAcquisitionMemorySource("linger/v", instanceOf(value));
  ASSERT_NE(source, nullptr);
  Lingering observer;
  service->setBatchObserver(&observer);
  std::thread consumer([&] { service->notifyBatch(*source); });
  while (!observer.entered.load()) std::this_thread::yield();
  observer.replacing = true;
  service->setBatchObserver(nullptr);
  EXPECT_TRUE(observer.finished.load());
  consumer.join();
}

// A peer deactivates the service while the step thread steps on: the write returns once no
// step is inside the service, and every later step finds it gone.
TEST(AcquisitionStepTsan, ServiceDeactivatedUnderTheSteppingThread) {
  AcqRoot root;
  auto* service = static_cast<Acquisition*>(getAcquisitionService());
  ASSERT_NE(service, nullptr);
  double signal = 0;
  ASSERT_NE(createAcquisitionMemorySource("m/deactivated", instanceOf(signal)), nullptr);
  void* const given = service;
  std::atomic<bool> written{false};
  std::atomic<long> fed{0};
  long refusedAfter = 0, fedAfter = 0;  // the stepper's, read after the join
  std::thread stepper([&] {
    for (U64 t = 1; refusedAfter < 100; ++t) {
      const bool after = written.load();
      signal = double(t);
      const int r = updateAcquisitionStep(given, &t);
      if (r == 0) fed.fetch_add(1);
      if (after) ++(r == 0 ? fedAfter : refusedAfter);
      if (t % 64 == 0) std::this_thread::yield();
    }
  });
  // Written while the steps are being fed.
  ASSERT_TRUE(waitFor([&] { return fed.load() > 100; }));
  EXPECT_EQ(acqtest::deactivate(root, "DataAcquisition"), STATUS_SUCCESS);
  written.store(true);
  stepper.join();
  EXPECT_EQ(fedAfter, 0);
  EXPECT_FALSE(acqtest::instanceOfService(root, "DataAcquisition", "DataAcquisition"));
}
