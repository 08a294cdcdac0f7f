// The "DataAcquisition" plug-in behind a root of the test program: its consumer turns the
// step's buffers into samples, and a source removed while buffers naming it circulate is never
// read again (the address sanitizer would report the read of a freed source).
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "AcqFixture.h"

using namespace Vexa;
using acqtest::AcqRoot;
using acqtest::instanceOf;
using acqtest::waitFor;

namespace {

// Collects the samples of the double sources it is told about, on the consumer's thread.
class Collector : public Acquisition::BatchObserver {
 public:
  void onBatch(AcquisitionSource& source) override {
    if (source.getDescriptor() != MemorySource<double>::getClassDescriptor()) return;
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& s : static_cast<MemorySource<double>&>(source).sharedBuffer) samples[&source].push_back(s.index);
  }
  size_t count(AcquisitionSource* source) {
    std::lock_guard<std::mutex> hold(lock);
    return samples[source].size();
  }
  std::vector<U64> of(AcquisitionSource* source) {
    std::lock_guard<std::mutex> hold(lock);
    return samples[source];
  }

 private:
  std::mutex lock;
  std::map<const AcquisitionSource*, std::vector<U64>> samples;
};

}  // namespace

TEST(AcquisitionPlugin, RemovedSourceIsNeverReadAgain) {
  AcqRoot root;
  auto* service = static_cast<Acquisition*>(getAcquisitionService());
  ASSERT_NE(service, nullptr);
  Collector collector;
  service->setBatchObserver(&collector);
  struct Detach {
    Acquisition* service;
    ~Detach() { service->setBatchObserver(nullptr); }
  } detach{service};
  double kept = 0, removed = 0;
  AcquisitionSource* keep = createAcquisitionMemorySource("m/kept", instanceOf(kept));
  AcquisitionSource* gone = createAcquisitionMemorySource("m/gone", instanceOf(removed));
  ASSERT_TRUE(keep && gone);

  // Steps until the consumer has laid the buffers out and handed samples over.
  U64 t = 0;
  auto step = [&] {
    t += 75;
    kept = double(t);
    removed = double(t);
    updateAcquisitionSources(service, &t);
  };
  ASSERT_TRUE(waitFor([&] {
    step();
    return collector.count(keep) > 10;
  }));
  // Buffers that name the source are queued (steps without the consumer catching up) when the
  // tree deletes it.
  for (int i = 0; i < 50; ++i) step();
  root.root().deleteObject(gone);
  const U64 removedAt = t;
  // Steps go on until the kept source has samples from after the removal and the buffers laid
  // out with the removed source have come back (and been put aside unread).
  U64 discarded = 0;
  ASSERT_TRUE(waitFor([&] {
    step();
    service->getFieldInstance("discardedBuffers", instanceOf(discarded));
    std::vector<U64> times = collector.of(keep);
    return discarded > 0 && !times.empty() && times.back() > removedAt;
  }));
  std::vector<U64> times = collector.of(keep);
  for (size_t i = 1; i < times.size(); ++i) ASSERT_LT(times[i - 1], times[i]);
  service->setBatchObserver(nullptr);
}
