// The host link's threads against each other: the receive thread and the send thread run,
// a step thread dispatches requests and hands target requests to the send thread, and other
// threads print into the system slots and queue client frames, while a host on loopback
// sends requests, acknowledges transmissions, and drops and reopens its connections.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "LinkTestSupport.h"
#include "comm/HostRequest.h"
#include "comm/HostSend.h"
#include "comm/SystemSlots.h"
#include "comm/TargetComm.h"
#include "comm/TargetRequest.h"
#include "hostpeer/HostWire.h"
#include "hostpeer/PeerSocket.h"
#include "rtbase/HostPrintPath.h"

using namespace hostpeer;
using namespace linktest;

namespace {

// Requests handled by the step thread: the sequence number each carried.
std::vector<uint32_t> handled;
std::atomic<size_t> handledCount{0};
int recordRequest(void*, const uint8_t* data, int32_t length) {
  uint32_t n = 0;
  if (length >= 4) std::memcpy(&n, data, 4);
  handled.push_back(n);
  handledCount.store(handled.size());
  return 0;
}

Bytes requestFrame(uint32_t sequence) {
  Bytes f(8 + 12, 0);
  const int32_t client = 0, length = 12;
  std::memcpy(f.data(), &client, 4);
  std::memcpy(f.data() + 4, &length, 4);
  std::memcpy(f.data() + 8, &sequence, 4);
  return f;
}

// A client frame of `dataBytes` carrying its sequence number first.
Bytes clientFrame(uint32_t sequence, uint32_t dataBytes) {
  Bytes f(kTransmissionHeader + dataBytes);
  for (uint32_t i = 0; i < dataBytes; ++i) f[kTransmissionHeader + i] = static_cast<uint8_t>(i * 13 + sequence);
  std::memcpy(&f[kTransmissionHeader], &sequence, 4);
  putU32(f, 35, static_cast<uint32_t>(f.size()));
  return f;
}

struct HostLinkThreads : ::testing::Test {
  TempDir dir;
  SysMem mem{"tsan_link", 2005};
  int32_t loopStarted = 0;
  uint16_t dataPort = 0;
  Fd request;
  DataHost data;
  std::atomic<bool> stopSteps{false};
  std::thread steps;

  void SetUp() override {
    VexaHostPrint_SetEcho(getenv("ECHO") != nullptr);
    handled.clear();
    handledCount = 0;
    VexaHostLink_SetAllowedHost(0);
    VexaHostLinkLimits limits{7000, 3000, 3000};
    VexaHostLink_SetLimits(&limits);
    ASSERT_NE(mem.mem, nullptr);
    HR_Init_Struct hr{1, 1, 11, 0, 0, &loopStarted, 0};
    ASSERT_EQ(VexaHostRequest_Init(&hr), 0);
    ASSERT_EQ(VexaHostRequest_SetHandler(0, recordRequest, nullptr), 0);
    TR_Init_Struct tr{};
    tr.sysMem = mem.mem;
    tr.dataPort = &dataPort;
    tr.sendType = 1;
    tr.hostInThread = 1;
    tr.fileInThread = 1;
    tr.priority = 10;
    ASSERT_EQ(VexaTargetRequest_Init(&tr), 0);
    // The send thread opens the data listener; the start-up waits for its port the same way.
    auto port = [this] { return std::atomic_ref<uint16_t>(dataPort).load(std::memory_order_acquire); };
    ASSERT_TRUE(waitFor([&] { return port() != 0; }, 5000));
    ASSERT_TRUE(connectRequest());
    ASSERT_TRUE(data.connect(port()));
    ASSERT_EQ(VexaHostRequest_FinishInit(), 1);
    ASSERT_EQ(VexaTargetRequest_FinishInit(), 1);
    // From here on a host that comes back gets its data connection accepted again.
    std::atomic_ref<int32_t>(loopStarted).store(1, std::memory_order_release);
    steps = std::thread([this] {
      while (!stopSteps.load()) {
        VexaHostRequest_Handle(-1, nullptr);
        VexaTargetRequest_Handle(-1, nullptr);
        usleep(1000);
      }
    });
  }
  void TearDown() override {
    stopSteps = true;
    if (steps.joinable()) steps.join();
    VexaTargetRequest_Close();
    VexaHostRequest_Close();
    data.close();
    request.close();
    VexaHostLinkLimits defaults{7000, 7000, 30000};
    VexaHostLink_SetLimits(&defaults);
    VexaHostLink_SetAllowedHost(kVexaNoHost);
  }
  bool connectRequest() {
    std::string e;
    request = connectTcp("127.0.0.1", VexaGetHostRequestPort(), 5000, e);
    return request.valid();
  }
  void sendRequests(uint32_t from, uint32_t count) {
    for (uint32_t i = from; i < from + count; ++i) {
      Bytes f = requestFrame(i);
      ASSERT_EQ(writeAll(request.get(), f.data(), f.size(), 5000), IoResult::Ok);
    }
  }
  int readAcks(int expected) {
    int n = 0;
    uint8_t b;
    while (n < expected && readExact(request.get(), &b, 1, 5000, nullptr) == IoResult::Ok) ++n;
    return n;
  }
};

// Prints from several threads, client frames from another and requests from the host all
// cross the link at once: every print arrives whole and in its thread's order, every frame
// once and in order, every request is acknowledged and handled in order.
TEST_F(HostLinkThreads, ConcurrentProducersLoseNothing) {
  constexpr int kThreads = 3, kPrints = 300, kFrames = 40, kRequests = 200;
  constexpr uint32_t kFrameData = 2000;  // two chunks each
  CS_Connection client{};
  client.client = 2;
  client.bufferSize = 2 * (kTransmissionHeader + kFrameData);
  client.buffersCount = 1;
  ASSERT_EQ(CS_Register(0, 0, &client, 1), 0);

  std::vector<std::thread> producers;
  for (int k = 0; k < kThreads; ++k)
    producers.emplace_back([k] {
      for (int i = 0; i < kPrints; ++i) {
        const std::string line = "P" + std::to_string(k) + ":" + std::to_string(i);
        EXPECT_EQ(VexaSysPrint(line.c_str(), static_cast<int>(line.size())), 0);
        if (i % 16 == 0) usleep(200);
      }
    });
  producers.emplace_back([&client] {
    for (uint32_t n = 0; n < kFrames; ++n) {
      Bytes f = clientFrame(n, kFrameData);
      int r = -7;
      for (int tries = 0; tries < 5000 && (r = CS_RequestSendData(f.data(), &client)) == -7; ++tries) usleep(1000);
      EXPECT_EQ(r, 0) << n;
    }
  });
  sendRequests(0, kRequests);
  for (auto& t : producers) t.join();

  auto ours = [&] {
    size_t n = 0;
    for (auto& t : data.ofCommand(5)) n += recordText(t)[0] == 'P';
    return n;
  };
  auto complete = [&] { return ours() >= static_cast<size_t>(kThreads * kPrints) && data.ofClient(2).size() >= 2u * kFrames; };
  EXPECT_TRUE(waitFor(complete, 15000)) << ours() << " prints, " << data.ofClient(2).size() << " chunks";
  EXPECT_EQ(readAcks(kRequests), kRequests);
  EXPECT_TRUE(waitFor([] { return handledCount.load() == kRequests; }, 5000));
  stopSteps = true;
  steps.join();

  std::map<int, std::vector<int>> byThread;
  for (auto& t : data.ofCommand(5)) {
    const std::string s = recordText(t);
    if (s[0] != 'P') continue;  // the link's own notices
    byThread[s[1] - '0'].push_back(std::stoi(s.substr(3)));
  }
  for (int k = 0; k < kThreads; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(byThread[k].size(), static_cast<size_t>(kPrints));
    for (int i = 0; i < kPrints; ++i) ASSERT_EQ(byThread[k][i], i);
  }

  // Chunks of one frame follow each other; frames leave in the order they were queued.
  auto chunks = data.ofClient(2);
  ASSERT_EQ(chunks.size(), 2u * kFrames);
  for (uint32_t n = 0; n < kFrames; ++n) {
    SCOPED_TRACE(n);
    const Bytes& a = chunks[2 * n];
    const Bytes& b = chunks[2 * n + 1];
    ASSERT_EQ(getU32(&a[4]), 0u);
    ASSERT_EQ(a[8], 0);
    ASSERT_EQ(getU32(&b[4]), 1u);
    ASSERT_EQ(b[8], 1);
    Bytes joined(a.begin() + kTransmissionHeader, a.end());
    joined.insert(joined.end(), b.begin() + kTransmissionHeader, b.end());
    const Bytes expected = clientFrame(n, kFrameData);
    ASSERT_EQ(joined, Bytes(expected.begin() + kTransmissionHeader, expected.end()));
  }

  ASSERT_EQ(handled.size(), static_cast<size_t>(kRequests));
  for (uint32_t i = 0; i < kRequests; ++i) ASSERT_EQ(handled[i], i);
}

// A writer that is preempted between taking its slot and marking it ready keeps its record:
// the sender goes on retrying that slot past its ten attempts until the writer is done, and
// the records leave in slot order.
std::atomic<bool> holdWriter{false}, writerHeld{false}, releaseWriter{false};
void holdFirstWriter() {
  if (!holdWriter.exchange(false)) return;
  writerHeld = true;
  while (!releaseWriter.load()) usleep(100);
}

TEST_F(HostLinkThreads, PreemptedWriterLosesNothing) {
  VexaSysMem_SetUnreadyWait(60000);  // the test itself releases the writer
  holdWriter = true;
  writerHeld = releaseWriter = false;
  VexaSysMem_SetBeforeReadyHook(holdFirstWriter);
  std::thread slow([] { EXPECT_EQ(VexaSysPrint("slow writer", 11), 0); });
  const bool held = waitFor([] { return writerHeld.load(); }, 5000);
  EXPECT_TRUE(held);
  EXPECT_EQ(VexaSysPrint("next writer", 11), 0);
  // The next record makes the sender look at the held slot until it has tried it ten times.
  auto tries = std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(mem.mem + vexa_sys::kUnreadyTries));
  EXPECT_TRUE(waitFor([&] { return tries.load() >= 10; }, 10000));
  releaseWriter = true;
  slow.join();
  VexaSysMem_SetBeforeReadyHook(nullptr);
  VexaSysMem_SetUnreadyWait(1000);
  ASSERT_TRUE(held);

  auto ours = [&] {
    std::vector<std::string> texts;
    for (auto& t : data.ofCommand(5))
      if (std::string s = recordText(t); s.find(" writer") != std::string::npos) texts.push_back(s);
    return texts;
  };
  EXPECT_TRUE(waitFor([&] { return ours().size() >= 2; }, 10000));
  EXPECT_EQ(ours(), (std::vector<std::string>{"slow writer", "next writer"}));
}

// The host drops both connections while prints stream out and comes back: the link sees
// them close, accepts the new ones, announces the working folder again, and prints and
// requests flow as before.
TEST_F(HostLinkThreads, HostReconnectsWhileSending) {
  std::atomic<bool> stopPrints{false};
  std::vector<std::thread> producers;
  for (int k = 0; k < 2; ++k)
    producers.emplace_back([k, &stopPrints] {
      for (int i = 0; !stopPrints.load(); ++i) {
        const std::string line = "R" + std::to_string(k) + ":" + std::to_string(i);
        VexaSysPrint(line.c_str(), static_cast<int>(line.size()));
        usleep(300);
      }
    });
  auto prints = [&] { return data.ofCommand(5).size(); };
  EXPECT_TRUE(waitFor([&] { return prints() >= 100; }, 5000));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    request.close();
    data.close();
    EXPECT_TRUE(waitFor([] { return VexaFromHost_Connected() == 0 && VexaToHost_Connected() == 0; }, 5000));
    data.clear();
    ASSERT_TRUE(connectRequest());
    ASSERT_TRUE(data.connect(dataPort));
    EXPECT_TRUE(waitFor([&] { return !data.ofCommand(29).empty() && prints() >= 100; }, 10000));
    EXPECT_EQ(recordText(data.ofCommand(29).at(0)), dir.path);
    // The new request connection stays: requests are acknowledged and handled.
    sendRequests(1000 + 10 * static_cast<uint32_t>(round), 10);
    EXPECT_EQ(readAcks(10), 10);
    EXPECT_TRUE(waitFor([round] { return handledCount.load() == 10u * (round + 1); }, 5000));
  }
  stopPrints = true;
  for (auto& t : producers) t.join();
  stopSteps = true;
  steps.join();
  ASSERT_GE(handled.size(), 20u);
  EXPECT_EQ(std::vector<uint32_t>(handled.end() - 20, handled.end()),
            (std::vector<uint32_t>{1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013,
                                   1014, 1015, 1016, 1017, 1018, 1019}));
}

}  // namespace
