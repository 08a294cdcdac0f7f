// The system slots without a reader, and client frames cut into chunks on the way to a host
// made of a few socket calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/HostSend.h"
#include "comm/SystemSlots.h"
#include "comm/TargetComm.h"
#include "comm/TargetRequest.h"
#include "hostpeer/HostWire.h"
#include "hostpeer/PeerSocket.h"
#include "rtbase/HostPrintPath.h"
#include "LinkTestSupport.h"

using namespace hostpeer;
using namespace linktest;

namespace {

int print(const std::string& s) { return VexaSysPrint(s.c_str(), static_cast<int>(s.size())); }
int notify(uint16_t code) {
  VexaSysRecord r{code, -1, 0, 1, 0, 0, 0, 0};
  return CS_RequestSysSendData(&r, nullptr, 0);
}

// With nobody reading, prints fill the slots down to six free ones; then one print becomes
// the "too many prints" warning, later prints are dropped and other records use the rest.
TEST(SystemSlots, PrintLimitWithoutReader) {
  VexaHostPrint_SetEcho(false);
  SysMem m("slots", 20);
  ASSERT_NE(m.mem, nullptr);
  for (int i = 0; i < 14; ++i) ASSERT_EQ(print("p" + std::to_string(i)), 0) << i;
  EXPECT_EQ(print("becomes the warning"), 0);
  EXPECT_EQ(print("dropped"), -1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(notify(9), 0) << i;
  EXPECT_EQ(notify(9), -1);
  EXPECT_EQ(m.u32(vexa_sys::kEarlyWritten), 20u);
  EXPECT_EQ(m.text(0), "p0");
  EXPECT_EQ(m.text(13), "p13");
  EXPECT_NE(m.text(14).find("*** There are too many prints from this target subsystem (max. per execution cycle = 15)."),
            std::string::npos);
  EXPECT_EQ(getU16(m.slot(15) + vexa_sys::kFCode), 9);
  EXPECT_EQ(m.slot(15)[vexa_sys::kFReady], 1);
  EXPECT_EQ(getU32(m.slot(15) + vexa_sys::kFLength), 50u);
}

// A text longer than a slot holds is cut, never spilled into the next slot.
TEST(SystemSlots, LongTextIsCut) {
  VexaHostPrint_SetEcho(false);
  SysMem m("long", 20);
  std::string path(2000, 'x');
  VexaSysRecord r{29, -1, 0, 1, 0, 0, 0, 0};
  ASSERT_EQ(CS_RequestSysSendData(&r, path.c_str(), static_cast<int>(path.size())), 0);
  ASSERT_EQ(notify(7), 0);
  EXPECT_EQ(getU32(m.slot(0) + vexa_sys::kFTextLength), 512u);
  EXPECT_EQ(getU32(m.slot(0) + vexa_sys::kFLength), 562u);
  EXPECT_EQ(m.text(0).size(), 511u);
  EXPECT_EQ(getU16(m.slot(1) + vexa_sys::kFCode), 7);
}

Bytes clientFrame(uint32_t dataBytes) {
  Bytes f(kTransmissionHeader + dataBytes);
  for (uint32_t i = 0; i < dataBytes; ++i) f[kTransmissionHeader + i] = static_cast<uint8_t>(i * 7);
  putU16(f, 9, 50);
  putU32(f, 35, static_cast<uint32_t>(f.size()));
  return f;
}

// Client frames go out in chunks of at most 1400 data bytes, each with the header, its
// index and the last flag on the last; a full client queue refuses the frame.
TEST(TargetRequests, ClientFramesInChunks) {
  VexaHostPrint_SetEcho(false);
  SysMem m("chunks", 2005);
  VexaHostLink_SetAllowedHost(0);
  uint16_t dataPort = 0;
  TR_Init_Struct tr{};
  tr.sysMem = m.mem;
  tr.dataPort = &dataPort;
  tr.sendType = 1;
  tr.hostInThread = 0;
  tr.fileInThread = 0;
  char cwdBuffer[4096];
  ASSERT_NE(getcwd(cwdBuffer, sizeof cwdBuffer), nullptr);
  const std::string cwd = cwdBuffer;
  char dir[] = "/tmp/vx_tr_XXXXXX";
  ASSERT_EQ(chdir(mkdtemp(dir)), 0);  // the system log file is written here
  ASSERT_EQ(VexaTargetRequest_Init(&tr), 0);
  ASSERT_GT(dataPort, 0);
  DataHost host;
  ASSERT_TRUE(host.connect(dataPort));
  ASSERT_EQ(VexaTargetRequest_FinishInit(), 1);

  CS_Connection c{};
  c.client = 2;
  c.bufferSize = 2 * 3100;
  c.buffersCount = 1;
  ASSERT_EQ(CS_Register(0, 0, &c, 1), 0);
  Bytes big = clientFrame(3000), small = clientFrame(1400);
  ASSERT_EQ(CS_RequestSendData(big.data(), &c), 0);
  ASSERT_EQ(CS_RequestSendData(small.data(), &c), 0);
  EXPECT_EQ(CS_RequestSendData(small.data(), &c), -7);  // two places, both pending
  for (int i = 0; i < 20 && VexaTargetRequest_Handle(-1, nullptr) != 3; ++i) {
  }
  auto chunks = host.ofClient(2);
  for (int i = 0; i < 100 && chunks.size() < 4; ++i, usleep(10000)) chunks = host.ofClient(2);
  ASSERT_EQ(chunks.size(), 4u);
  // The frames of a client leave in order: the big one's three chunks, then the small one.
  const uint32_t lengths[] = {1400, 1400, 200, 1400};
  const uint32_t index[] = {0, 1, 2, 0};
  const uint8_t last[] = {0, 0, 1, 1};
  Bytes joined;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(getU32(&chunks[i][4]), index[i]) << i;
    EXPECT_EQ(chunks[i][8], last[i]) << i;
    EXPECT_EQ(getU32(&chunks[i][35]), 39 + lengths[i]) << i;
    EXPECT_EQ(getU16(&chunks[i][9]), 50) << i;
    if (i < 3) joined.insert(joined.end(), chunks[i].begin() + 39, chunks[i].end());
  }
  EXPECT_EQ(joined, Bytes(big.begin() + 39, big.end()));
  EXPECT_EQ(Bytes(chunks[3].begin() + 39, chunks[3].end()), Bytes(small.begin() + 39, small.end()));
  // The frames' places are free again.
  EXPECT_EQ(CS_RequestSendData(small.data(), &c), 0);

  // The new data connection announced the working directory (29).
  bool saw29 = false;
  for (auto& t : host.ofClient(0)) saw29 |= getU16(&t[9]) == 29 && std::string(reinterpret_cast<char*>(&t[50])) == dir;
  EXPECT_TRUE(saw29);
  VexaTargetRequest_Close();
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  std::system((std::string("rm -rf ") + dir).c_str());
}

}  // namespace
