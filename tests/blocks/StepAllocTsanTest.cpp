// The blocks' step functions allocate nothing once initialised: the event pair and the
// asynchronous trio exchanging with the stand-in process.
#include <gtest/gtest.h>

#include "blocks/AsyncTestSupport.h"
#include "block_harness/BlockHarness.h"
#include "system/CountingAllocator.h"

using namespace blocktest;

namespace {

TEST(StepAllocations, EventPairAllocatesNothingPerStep) {
  const bool mallocs = countMallocs();
  blockharness::QevPair pair;
  pair.setCarrier(5760);
  const double duties[3] = {0.2, 0.5, 0.9};
  pair.setDuties(duties);
  ASSERT_EQ(pair.start(), -1);
  pair.step();
  const long before = allocations;
  for (int k = 0; k < 2000; ++k) pair.step();
  EXPECT_EQ(allocations - before, 0) << (mallocs ? "new and malloc counted" : "new counted");
}

TEST(StepAllocations, AsynchronousExchangeAllocatesNothingPerStep) {
  countMallocs();
  AsyncRig rig;
  rig.addModelChildren(echoPath());
  ASSERT_EQ(rig.start(), -1);
  rig.host.input(1, 0)[0] = 1.0;
  rig.step();
  const long before = allocations;  // this thread only: the output readers log on their own
  for (int k = 0; k < 500; ++k) rig.step();
  EXPECT_EQ(allocations - before, 0);
  const auto* send = static_cast<SendAsyncData*>(ssGetPWork(rig.host.child(1))[0]);
  EXPECT_EQ(send->c.lostExchanges, 0u);
}

}  // namespace
