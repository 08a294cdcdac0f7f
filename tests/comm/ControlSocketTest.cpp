// The control socket against a host made of a few socket calls: the start-up message, and
// combined answers good and bad.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <thread>

#include "comm/ControlSocket.h"
#include "comm/TargetComm.h"
#include "hostpeer/HostWire.h"
#include "hostpeer/PeerSocket.h"
#include "rtbase/HostPrintPath.h"
#include "rtbase/RtBaseTestSupport.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"

using namespace hostpeer;

namespace {

struct FakeHost {
  Fd listener, control;
  std::uint16_t port = 0;
  FakeHost() {
    std::string e;
    listener = listenTcp("127.0.0.1", 0, port, e);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }
  bool accept() {
    std::string ip;
    return acceptWithin(listener.get(), 5000, nullptr, control, ip) == IoResult::Ok;
  }
  Bytes read(std::size_t n) {
    Bytes b(n);
    if (readExact(control.get(), b.data(), n, 5000, nullptr) != IoResult::Ok) b.clear();
    return b;
  }
};

// The start-up message leaves once both ports are known, with this node's fields.
TEST(ControlSocket, StartupMessageWaitsForBothPorts) {
  EXPECT_TRUE(rttest::inChild([] {
    VexaHostPrint_SetEcho(false);
    FakeHost host;
    VexaLogicalNode = 3;
    uint16_t requestPort = 0, dataPort = 0;
    std::thread later([&] {
      usleep(200000);
      __atomic_store_n(&requestPort, 4711, __ATOMIC_RELEASE);
      __atomic_store_n(&dataPort, 4712, __ATOMIC_RELEASE);
    });
    std::thread target([&] { SendPidPorts(1234, 0, 0, &requestPort, &dataPort, host.address().c_str()); });
    bool ok = host.accept();
    Bytes m = host.read(25);
    target.join();
    later.join();
    StartupMessage s;
    std::string e;
    ok = ok && decodeStartup(m, s, e) && s.node == 3 && s.pid == 1234 && s.requestPort == 4711 && s.dataPort == 4712;
    // The listeners now accept the host controller as the control socket sees it.
    ok = ok && VexaHostLink_AllowedHost() == htonl(0x7F000001);
    VexaCloseControlSocket();
    return ok;
  }));
}

// One exchange per case: what the target sent, and what it made of the host's answer.
TEST(ControlSocket, CombinedAnswers) {
  auto answer = [](std::uint32_t length, std::uint8_t type, const Bytes& body) {
    Bytes b(7, 0);
    putU32(b, 0, length);
    b[4] = type;
    b.insert(b.end(), body.begin(), body.end());
    return b;
  };
  // Three nodes with 4, 0 and 8 data bytes: 7 + 2 + 10 + 6 + 14 = 39 bytes.
  Bytes three = {3, 0, 4, 0, 1, 0, 0, 0, 1, 2, 3, 4, 0, 0, 2, 0, 0, 0, 8, 0, 3, 0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  Bytes pastEnd = {1, 0, 50, 0, 1, 0, 0, 0, 9, 9};  // a record of 50 bytes in a 10-byte body
  struct Case {
    const char* name;
    Bytes reply;
    int result;
    int status;
  } cases[] = {
      {"three nodes", answer(39, 28, three), 0, 0},
      {"wrong type", answer(39, 29, three), 5, 14},
      {"shorter than its count", answer(8, 28, {1}), 5, 14},
      {"longer than any model", answer(0x7FFFFFF0, 28, {}), 5, 14},
      {"record walking past the message", answer(17, 28, pastEnd), 5, 14},
      {"host gone", {}, 5, 29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(rttest::inChild([&] {
      VexaHostPrint_SetEcho(false);
      FakeHost host;
      VexaLogicalNode = 2;
      uint16_t rp = 1, dp = 2;
      int result = -1;
      void* combined = nullptr;
      uint32_t length = 0;
      std::thread target([&] {
        if (SendPidPorts(1, 0, 0, &rp, &dp, host.address().c_str()) > 0) {
          const uint8_t record[10] = {4, 0, 2, 0, 7, 0, 0xA, 0xB, 0xC, 0xD};
          result = SendCommrtExtraInfoEx(1, record, &combined, &length);
        }
      });
      bool ok = host.accept() && host.read(25).size() == 25;
      Bytes sent = host.read(17);
      // Type 27: length 17, type, node's size, node, the exchange word replacing the record's.
      ok = ok && sent.size() == 17 && getU32(sent.data()) == 17 && sent[4] == 27 && getU16(&sent[7]) == 4 &&
           getU16(&sent[9]) == 2 && getU16(&sent[11]) == 1 && sent[13] == 0xA && sent[16] == 0xD;
      if (c.reply.empty()) host.control.close();
      else writeAll(host.control.get(), c.reply.data(), c.reply.size(), 5000);
      target.join();
      ok = ok && result == c.result && VexaGetErrorStatus() == c.status;
      if (c.result == 0) {
        uint16_t node = 0, word = 0, size = 0;
        const uint8_t* data = nullptr;
        ok = ok && length == 32 && VexaCombinedInfo_Record(combined, length, 2, &node, &word, &size, &data) &&
             node == 3 && word == 1 && size == 8 && data[7] == 8 &&
             VexaCombinedInfo_Record(combined, length, 1, &node, &word, &size, &data) && node == 2 && size == 0 &&
             !VexaCombinedInfo_Record(combined, length, 3, &node, &word, &size, &data);
      } else {
        ok = ok && combined == nullptr;
      }
      std::free(combined);
      VexaCloseControlSocket();
      return ok;
    }));
  }
  EXPECT_TRUE(rttest::inChild([] { return SendCommrtExtraInfo(0, nullptr, nullptr) == 22; }));
}

}  // namespace
