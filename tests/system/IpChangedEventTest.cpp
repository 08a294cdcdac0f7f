// The address-change event: armed events wake once per change, simulated or real.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "system/core/Process.h"
#include "system/ipc/NetworkInterfaceManager.h"
#include "system/threads/Event.h"

namespace {

bool signalled(Event& e) { return e.waitForSignal(0) == STATUS_SUCCESS; }

TEST(IpChangedEvent, WakesArmedEventsOncePerChange) {
  Event first, second, idle;
  Event::createIpChangedEvent(first);
  Event::createIpChangedEvent(second);
  Event::createIpChangedEvent(first);  // armed twice is armed once
  NetworkInterfaceManager::edit().simulateChange();
  EXPECT_TRUE(signalled(first));
  EXPECT_TRUE(signalled(second));
  EXPECT_FALSE(signalled(idle));

  // Disarmed by the change: the next one reaches only what was armed again.
  first.clearSignal();
  second.clearSignal();
  Event::createIpChangedEvent(second);
  NetworkInterfaceManager::edit().simulateChange();
  EXPECT_FALSE(signalled(first));
  EXPECT_TRUE(signalled(second));
}

TEST(IpChangedEvent, AnArmedEventThatDiesIsForgotten) {
  auto doomed = std::make_unique<Event>();
  Event::createIpChangedEvent(*doomed);
  doomed.reset();
  Event survivor;
  Event::createIpChangedEvent(survivor);
  NetworkInterfaceManager::edit().simulateChange();
  EXPECT_TRUE(signalled(survivor));
}

// As a monitor thread waits: the change wakes its wait for the first of several events.
TEST(IpChangedEvent, WakesAThreadWaitingForTheFirstOfSeveral) {
  Event stopping, restarting, changed;
  Event::createIpChangedEvent(changed);
  int result = -2;
  std::thread waiter([&] {
    List<Event*> events;
    events.pushBackItem(&stopping);
    events.pushBackItem(&restarting);
    events.pushBackItem(&changed);
    result = Event::waitForFirst(events, 20000);
  });
  NetworkInterfaceManager::edit().simulateInterfaceChange(List<String>());
  waiter.join();
  EXPECT_EQ(result, 2);
}

// A real address added in a network namespace of its own, so that nothing of the host
// changes; the peer program reports whether its armed event woke.
TEST(IpChangedEvent, WakesOnARealAddressChange) {
  Process peer;
  ProcessStartArgs args(VX_IPCHANGE_PEER, {});
  args.captureStdOut = true;
  ASSERT_EQ(peer.start(args), STATUS_SUCCESS);
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(peer.getStdOutStream(), buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
  const int status = peer.waitForExit();
  ASSERT_TRUE(WIFEXITED(status)) << out;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace here: " << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_EQ(out, "watching\nsignalled\n");
}

}  // namespace
