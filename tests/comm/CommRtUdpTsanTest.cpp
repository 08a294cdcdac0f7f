// The UDP link's two threads, the step and the receive thread, against each other (also run
// under ThreadSanitizer): slots handed back and forth, the send history read by the thread's
// repeats while the step writes it, over a peer that loses, reorders and duplicates.
#include <gtest/gtest.h>

#include "UdpLinkSupport.h"

namespace {

using UdpLinkThreads = udptest::UdpLink;
using udptest::datagram;
using udptest::kPeer;

TEST_F(UdpLinkThreads, LossyExchangeWithRepeatsBothWays) {
  ASSERT_EQ(start(), 0);
  uint32_t held = 0;
  for (uint32_t n = 1; n <= 400; ++n) {
    // The peer's n-th packet: every 11th lost (sent only when asked for), every 7th held back
    // behind the next one, every 13th twice.
    if (n % 11 != 0 && n % 7 != 0) {
      fromPeer(n, n);
      if (n % 13 == 0) fromPeer(n, n);
      if (held) fromPeer(held, held), held = 0;
    } else if (n % 7 == 0) {
      held = n;
    }
    // The step sends its n-th packet; the peer asks for it again at once.
    sent = n;
    ASSERT_EQ(CommRtSend(&out), 0);
    peer.sendTo(port, datagram(kPeer, 1, 0, n));
    auto r = receiveAsync();
    ASSERT_EQ(answering(r, n), 0) << n;
    EXPECT_EQ(got, n);
  }
}

}  // namespace
