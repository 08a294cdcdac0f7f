// Set requests received on one thread while another applies and completes changes: every
// apply sees one whole request, never a mix of two, never an older one than the last, and
// the last request sent is the one that lands.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ServiceTarget.h"
#include "tmodel_1_sm_master.h"

using servicetest::ServiceTarget;
using namespace hostpeer;

namespace {

TEST(ParameterHandover, RequestsReceivedWhileChangesAreApplied) {
  ServiceTarget t(100);
  constexpr int kRequests = 3000;
  // Request k sets the three table elements to k, in a different order each time.
  std::vector<Bytes> requests;
  for (int k = 1; k <= kRequests; ++k) {
    const double v = k;
    requests.push_back(k % 2 ? buildParameterSet(1, {{3, 0, v}, {3, 1, v}, {3, 2, v}})
                             : buildParameterSet(1, {{3, 2, v}, {3, 0, v}, {3, 1, v}}));
  }
  for (double& e : tmodel_P.Table) e = 0;  // as request 0 would leave them
  std::atomic<bool> sent{false};
  std::thread receiver([&] {
    for (const Bytes& r : requests) EXPECT_EQ(t.request(r), 0);
    sent.store(true, std::memory_order_release);
  });

  // The applying thread, as the communication thread runs a change: count, apply, complete.
  double last = 0;
  int torn = 0, backwards = 0, applies = 0;
  auto applyOnce = [&] {
    VexaParameter_SubsystemsToWait();
    VexaParameter_Update(nullptr);
    const double* table = tmodel_P.Table;
    if (table[0] != table[1] || table[1] != table[2]) ++torn;
    if (table[0] < last) ++backwards;
    last = table[0];
    ++applies;
    VexaParameter_Completed();
  };
  while (!sent.load(std::memory_order_acquire)) applyOnce();
  receiver.join();
  applyOnce();
  EXPECT_EQ(torn, 0) << "of " << applies << " applies";
  EXPECT_EQ(backwards, 0);
  EXPECT_EQ(last, kRequests);
}

}  // namespace
