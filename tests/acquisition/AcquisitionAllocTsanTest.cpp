// The step path allocates nothing: 10,000 steps of the service with 1, 100 and 1000 sources
// (the plug-in's consumer running beside them) count no allocation on the stepping thread.
#include <gtest/gtest.h>

#include <vector>

#include "AcqFixture.h"
#include "acquisition/TypedSource.h"
#include "system/CountingAllocator.h"

using namespace Vexa;
using acqtest::AcqRoot;
using acqtest::instanceOf;
using acqtest::waitFor;

TEST(AcquisitionAlloc, StepsAllocateNothing) {
  countMallocs();
  for (int n : {1, 100, 1000}) {
    AcqRoot root;
    auto* service = static_cast<Acquisition*>(getAcquisitionService());
    ASSERT_NE(service, nullptr);
    std::vector<double> signals(size_t(n), 0.0);
    for (int i = 0; i < n; ++i)
      ASSERT_NE(createAcquisitionMemorySource(String::format("s/%0", Integer(i)), instanceOf(signals[size_t(i)])),
                nullptr);
    U64 t = 0;
    // Steps until the plug-in has supplied its buffers for these sources.
    ASSERT_TRUE(waitFor([&] {
      t += 75;
      return updateAcquisitionSources(service, &t) == 0;
    }));
    const long before = allocations;
    int queued = 0;
    for (int s = 0; s < 10000; ++s) {
      t += 75;
      for (double& v : signals) v += 1.0;
      queued += updateAcquisitionSources(service, &t) == 0;
    }
    EXPECT_EQ(allocations - before, 0) << n << " sources";
    EXPECT_GT(queued, 0);
  }
}

// The consumer refills every source's sample list each pass: once the list has held a pass's
// samples, the flush keeps its storage and the next passes of as many samples allocate nothing.
TEST(AcquisitionAlloc, PassesAfterTheFirstAllocateNothing) {
  countMallocs();
  AcqRoot root(false);
  double live = 1.0, captured = 2.0;
  MemorySource<double> source(&live);
  for (int pass = 0; pass < 3; ++pass) {
    const long before = allocations;
    for (int i = 0; i < 200; ++i) ASSERT_EQ(source.fillUserBuffer(&captured, U64(pass * 200 + i)), STATUS_SUCCESS);
    if (pass > 0) {
      EXPECT_EQ(allocations - before, 0) << "pass " << pass;
    }
    ASSERT_EQ(source.sharedBuffer.getCount(), 200);
    EXPECT_EQ(source.sharedBuffer[0].index, U64(pass * 200));
    source.flushUserBuffer();
    EXPECT_EQ(source.sharedBuffer.getCount(), 0);
  }
}
