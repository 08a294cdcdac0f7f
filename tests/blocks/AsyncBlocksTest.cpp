// The asynchronous controller, send and receive blocks with the stand-in process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <thread>

#include "blocks/AsyncTestSupport.h"
#include "rt/VexaIO.h"
#include "system/threads/VexaSem16.h"

using namespace blocktest;

namespace {

// The header and lists read with literal offsets, independently of the blocks' layout code.
struct RawMemory {
  std::vector<unsigned char> bytes;
  mode_t mode = 0;
  bool read(const std::string& name) {
    const int fd = shm_open(("/" + name).c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    struct stat st;
    fstat(fd, &st);
    mode = st.st_mode & 0777;
    bytes.resize(static_cast<size_t>(st.st_size));
    const bool ok = pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    close(fd);
    return ok;
  }
  int32_t i32(size_t at) const {
    int32_t v;
    std::memcpy(&v, &bytes[at], 4);
    return v;
  }
  double f64(size_t at) const {
    double v;
    std::memcpy(&v, &bytes[at], 8);
    return v;
  }
};

std::string memoryName(int id) {
  return "AsyncP_" + std::string(MODEL_NAME) + "_" + std::to_string(getpid()) + "_" + std::to_string(id);
}

TEST(AsyncRegistry, ControllersAndBlocks) {
  AsyncCtrlRegistryClear();
  EXPECT_EQ(AddAsyncCtrl(0), 0);
  EXPECT_EQ(AddAsyncCtrl(255), 0);
  EXPECT_EQ(AddAsyncCtrl(0), -1);
  EXPECT_EQ(AddAsyncCtrl(static_cast<uint8_t>(256)), -1);  // 256 is controller 0
  uint8_t index = 99;
  EXPECT_EQ(AddAsyncSend2(0, 6, &index, 7, 2), 0);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(AddAsyncSend2(0, 3, &index, 7, 0), -2);
  EXPECT_EQ(AddAsyncSendMult2(0, 3, &index, 7, 1), 0);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(AddAsyncRecv2(0, 4, &index, 7, 0), 0);  // separate lists
  EXPECT_EQ(AddAsyncRecv2(9, 4, &index, 7, 0), -1);
  int32_t count = -1;
  int32_t* widths = nullptr;
  int32_t* extras = nullptr;
  ASSERT_EQ(GetAsyncSend(0, &count, &widths, &extras), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(widths[0], 6);
  EXPECT_EQ(widths[1], 3);
  EXPECT_EQ(extras[0], 2);
  EXPECT_EQ(extras[1], 1);
  std::free(widths);
  std::free(extras);
  int32_t* untouched = reinterpret_cast<int32_t*>(0x1);
  EXPECT_EQ(GetAsyncRecv(255, &count, &untouched, &untouched), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(untouched, reinterpret_cast<int32_t*>(0x1));
  EXPECT_EQ(SetCtrlMemorySize(255, 1234), 0);
  int32_t size = 0;
  EXPECT_EQ(GetCtrlMemorySize(255, &size), 0);
  EXPECT_EQ(size, 1234);
  EXPECT_EQ(GetCtrlMemorySize(3, &size), -1);
  // The 256th block of one kind is refused: its index would alias the first.
  for (int i = 0; i < 255; ++i) ASSERT_EQ(AddAsyncRecvMult2(255, 1, &index, 0, 0), 0);
  EXPECT_EQ(index, 254);
  EXPECT_EQ(AddAsyncRecvMult2(255, 1, &index, 0, 0), 1);
  AsyncCtrlRegistryClear();
  EXPECT_EQ(GetAsyncSend(0, &count, &widths, &extras), -1);
}

TEST(AsyncBlocks, FirstModelMemoryLayout) {
  AsyncRig rig;
  setenv("ASYNC_CTRL1_DEBUG", "manual", 1);  // memory only: no process
  rig.addModelChildren(echoPath());
  ASSERT_EQ(rig.start(), -1);
  unsetenv("ASYNC_CTRL1_DEBUG");
  RawMemory m;
  ASSERT_TRUE(m.read(memoryName(1)));
  EXPECT_EQ(m.bytes.size(), 22601u);
  EXPECT_EQ(m.mode, 0600u);
  EXPECT_EQ(m.i32(0), 1);   // send blocks
  EXPECT_EQ(m.i32(4), 1);   // receive blocks
  EXPECT_EQ(m.i32(56), 76);  // controller area
  EXPECT_EQ(m.i32(60), 3);   // running
  EXPECT_EQ(m.i32(68), 12205);
  EXPECT_EQ(m.i32(72), 17401);
  EXPECT_EQ(m.bytes[76], 1);  // controller id
  EXPECT_EQ(m.f64(77 + 8), 23002.0);  // its second real
  EXPECT_STREQ(reinterpret_cast<const char*>(&m.bytes[76 + 97]), "127.100.100.1");
  EXPECT_EQ(m.i32(12205 + 48), 1);  // send block id
  EXPECT_EQ(m.bytes[12205 + 52], 2);  // wait mode 3 held as 2
  EXPECT_EQ(m.i32(12205 + 56), 48);
  EXPECT_EQ(m.f64(12205 + 68), 1.0);
  EXPECT_STREQ(reinterpret_cast<const char*>(&m.bytes[12205 + 108]), "string1");
  EXPECT_EQ(m.i32(17401 + 20), 48);
  EXPECT_EQ(m.f64(17401 + 52 + 32), 5.0);
  EXPECT_STREQ(reinterpret_cast<const char*>(&m.bytes[17401 + 116 + 4000]), "string5");
  EXPECT_EQ(m.i32(22565), 0);      // controller extras
  EXPECT_EQ(m.i32(22569), 0);      // send extras
  EXPECT_EQ(m.i32(22573), 2);      // receive extras
  EXPECT_EQ(m.f64(22577), 54.0);
  EXPECT_EQ(m.f64(22585), 55.0);
  EXPECT_GT(countPrinted("You should start it manually"), 0);
}

TEST(AsyncBlocks, EchoRoundTripLogAndOrderlyClose) {
  SafeLogCapture log;
  AsyncRig rig;
  rig.addModelChildren(echoPath());
  setenv("ASYNC_ECHO_STDERR", "1", 1);  // the process writes one line on standard error
  const int started = rig.start();
  unsetenv("ASYNC_ECHO_STDERR");
  ASSERT_EQ(started, -1);
  GenAsyncCtrlData* c = rig.ctrl(2);
  ASSERT_GT(c->pid, 0);
  EXPECT_GT(countPrinted("Asynchronous application"), 0);
  double* trigger = rig.host.input(1, 0);
  double* data = rig.host.input(1, 1);
  trigger[0] = 1.0;
  int mismatches = 0;
  std::vector<double> previous(6, 0.0);
  for (int k = 0; k < 1000; ++k) {
    for (int i = 0; i < 6; ++i) data[i] = k * 10.0 + i + 0.5;
    rig.step();
    const double* got = rig.host.output(0, 2);
    if (k > 0)
      for (int i = 0; i < 6; ++i) mismatches += got[i] != previous[i];
    for (int i = 0; i < 6; ++i) previous[i] = data[i];
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(rig.host.output(1, 0)[0], 1000.0);  // reply: the process's exchange count
  EXPECT_EQ(rig.host.output(0, 0)[0], 999.0);   // status 1 of the last echo read
  const auto* sendRec = static_cast<SendAsyncData*>(ssGetPWork(rig.host.child(1))[0]);
  EXPECT_EQ(sendRec->c.lostExchanges, 0u);
  // Standard output as information, standard error as one error entry.
  for (int i = 0; i < 500 && log.count(Log::ERROR, "standard error is forwarded") == 0; ++i) usleep(10000);
  EXPECT_EQ(log.count(Log::ERROR, "async_echo: standard error is forwarded too\n"), 1);
  EXPECT_GE(log.count(Log::INFO, "async_echo: attached to"), 1);
  const std::string name = memoryName(1);
  const int pid = c->pid;
  unsigned char* view = c->shm;
  (void)view;
  // The close may wait 30000 polls of 20 ms (ten minutes); ending well inside that shows the
  // wait stopped once the process was gone, however busy the machine.
  setenv("VEXA_ASYNC_CLOSE_NBR_100MS_LOOPS", "30000", 1);
  const auto t0 = std::chrono::steady_clock::now();
  rig.terminate();
  const double closeMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  unsetenv("VEXA_ASYNC_CLOSE_NBR_100MS_LOOPS");
  EXPECT_LT(closeMs, 30000 * 20 / 2);
  EXPECT_NE(kill(pid, 0), 0);   // reaped
  EXPECT_TRUE(ourMemories().empty());
  EXPECT_EQ(countPrinted("still alive"), 0);
  EXPECT_GE(log.count(Log::INFO, "closing after 1000 exchanges"), 1);
}

// The executive's reset may start the model again in the same process: each start registers
// the blocks anew and finds nothing of the one before (no callback holding a freed record, no
// controller already known), so its process is started again and answers every step.
TEST(AsyncBlocks, StartedAgainAfterItsTerminateInOneProcessStartsClean) {
  AsyncRig rig;
  rig.addModelChildren(echoPath());
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    VexaExecState = VEXA_STATE_RUN;
    VexaHostPrint_Clear();
    ASSERT_EQ(rig.start(), -1);
    ASSERT_GT(rig.ctrl(2)->pid, 0);
    rig.host.input(1, 0)[0] = 1.0;
    for (int k = 0; k < 20; ++k) {
      for (int i = 0; i < 6; ++i) rig.host.input(1, 1)[i] = run * 100.0 + k;
      rig.step();
    }
    EXPECT_EQ(rig.host.output(1, 0)[0], 20.0);  // the reply: this start's process's exchange count
    EXPECT_EQ(rig.host.output(0, 2)[0], run * 100.0 + 18);
    EXPECT_EQ(countPrinted("already exist"), 0);
    rig.terminate();
    EXPECT_TRUE(ourMemories().empty());
    // Nothing of the terminated blocks is left to call.
    EXPECT_EQ(PreExecute, 0);
    EXPECT_EQ(headCtrl, nullptr);
  }
}

TEST(AsyncBlocks, ManualAndMissingExecutableStartNothingAndKeepTheMemory) {
  struct Case {
    const char* debug;
    std::string exe;
    const char* printed;
  } cases[] = {
      {"manual", echoPath(), "by entering the following command in a RedHawk shell"},
      {"other", echoPath(), nullptr},
      {nullptr, binDir() + "/no_such_async_process", "not found. It will not be started."},
  };
  for (const Case& c : cases) {
    AsyncRig rig;
    if (c.debug) setenv("ASYNC_CTRL1_DEBUG", c.debug, 1);
    rig.addModelChildren(c.exe);
    ASSERT_EQ(rig.start(), -1);
    unsetenv("ASYNC_CTRL1_DEBUG");
    EXPECT_EQ(rig.ctrl(2)->pid, -1);
    if (c.printed) {
      EXPECT_EQ(countPrinted(c.printed), 1) << c.exe;
    } else {
      EXPECT_EQ(countPrinted("manually"), 0);
    }
    if (!c.debug) {
      rig.host.input(1, 0)[0] = 1.0;
      for (int k = 0; k < 3; ++k) rig.step();  // no process: the waits give up, the steps go on
    }
    rig.terminate();
    EXPECT_EQ(countPrinted("may still be alive"), 1);
    EXPECT_EQ(ourMemories().size(), 1u);
  }
}

TEST(AsyncBlocks, DecimationActsOnSteps1_4_7) {
  setenv("MIL1553_RT_SEND_DECIMATION", "3", 1);
  AsyncRig rig;
  auto send = modelParams(9);
  send[8] = text("RT_SEND");
  rig.add(sfun_recv_async, modelParams(0), 6, "r");
  rig.add(sfun_send_async, send, 6, "s");
  rig.addController(modelParams(10), echoPath());
  ASSERT_EQ(rig.start(), -1);
  unsetenv("MIL1553_RT_SEND_DECIMATION");
  rig.host.input(1, 0)[0] = 1.0;
  std::vector<double> replies;
  for (int k = 0; k < 8; ++k) {
    rig.step();
    replies.push_back(rig.host.output(1, 0)[0]);
  }
  EXPECT_EQ(replies, (std::vector<double>{1, 1, 1, 2, 2, 2, 3, 3}));
}

TEST(AsyncBlocks, TwoControllersTwoMemoriesAndRegistrationFaults) {
  AsyncRig rig;
  setenv("ASYNC_CTRL1_DEBUG", "x", 1);
  setenv("ASYNC_CTRL2_DEBUG", "x", 1);
  auto second = modelParams(10);
  second[0] = num(2);
  auto orphan = modelParams(9);
  orphan[0] = num(7);  // no controller 7
  auto twin = modelParams(0);
  rig.addModelChildren(echoPath());
  rig.add(sfun_recv_async, twin, 6, "twin");  // same receive id on controller 1
  rig.add(sfun_send_async, orphan, 6, "orphan");
  rig.addController(second, echoPath());
  rig.addController(modelParams(10), echoPath());  // controller 1 again
  rig.start();
  unsetenv("ASYNC_CTRL1_DEBUG");
  unsetenv("ASYNC_CTRL2_DEBUG");
  const auto names = ourMemories();
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(countPrinted("RecvAsync icon 1: A Recv icon with ID 0x1 already exist"), 1);
  EXPECT_EQ(countPrinted("SendAsync icon 1: No Asynchronous Controller found with ID 7"), 1);
  EXPECT_EQ(countPrinted("GenAsyncCtrl: A Controller with ID 1 already exist"), 1);
  EXPECT_TRUE(rig.ctrl(6)->initFailed);
  EXPECT_FALSE(rig.ctrl(5)->initFailed);  // one failed controller does not fail another
  rig.step();
  rig.terminate();
}

TEST(AsyncBlocks, ProcessKilledHoldingTheDataLock) {
  SafeLogCapture log;
  setenv("ASYNC_ECHO_STALL_AFTER", "20", 1);
  AsyncRig rig;
  rig.addModelChildren(echoPath());
  ASSERT_EQ(rig.start(), -1);
  unsetenv("ASYNC_ECHO_STALL_AFTER");
  AsyncPeerSetWaitLimits(5, 60000);  // only the liveness check may end the waits
  const int pid = rig.ctrl(2)->pid;
  ASSERT_GT(pid, 0);
  rig.host.input(1, 0)[0] = 1.0;
  // The step that meets the stalled process waits until the process is found dead.
  std::thread killer([&] {
    for (int i = 0; i < 2000 && log.count(Log::INFO, "stalled holding") == 0; ++i) usleep(5000);
    kill(pid, SIGKILL);
  });
  for (int k = 0; k < 30; ++k) rig.step();
  killer.join();
  EXPECT_EQ(log.count(Log::INFO, "stalled holding"), 1);
  const auto* send = static_cast<SendAsyncData*>(ssGetPWork(rig.host.child(1))[0]);
  EXPECT_GE(send->c.lostExchanges, 10u);
  EXPECT_EQ(rig.host.output(1, 0)[0], 20.0);  // the last reply before the stall
  EXPECT_EQ(countPrinted("the asynchronous process is gone"), 1);  // the send block; the receive lock is free
  rig.terminate();
  EXPECT_TRUE(ourMemories().empty());
}

// The process killed between two exchanges, while the send block waits for it after each
// write: with the process polling for the post or sleeping on it, in normal and optimised
// mode, every step before the kill gets its answer, the step after it stops waiting once the
// process is found dead (its spin and its sleep both give up), the loss is reported once and
// the later steps go on without waiting.
TEST(AsyncBlocks, ProcessKilledMidRun) {
  struct Case {
    const char* poll;  // ASYNC_ECHO_POLL_US
    bool optimise;
  } cases[] = {{nullptr, false}, {nullptr, true}, {"0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.poll ? c.poll : "polling") + (c.optimise ? ", optimised" : ""));
    if (c.poll) setenv("ASYNC_ECHO_POLL_US", c.poll, 1);
    if (c.optimise) setenv("ASYNC_SEND_OPTIMIZE", "", 1);
    AsyncRig rig;
    rig.addModelChildren(echoPath());
    const int started = rig.start();
    unsetenv("ASYNC_ECHO_POLL_US");
    unsetenv("ASYNC_SEND_OPTIMIZE");
    ASSERT_EQ(started, -1);
    AsyncPeerSetWaitLimits(5, 60000);  // only the liveness check may end the waits
    const int pid = rig.ctrl(2)->pid;
    ASSERT_GT(pid, 0);
    rig.host.input(1, 0)[0] = 1.0;
    const auto* send = static_cast<SendAsyncData*>(ssGetPWork(rig.host.child(1))[0]);
    for (int k = 0; k < 40; ++k) rig.step();
    EXPECT_EQ(send->c.lostExchanges, 0u);
    // Waiting after each write, the reply is the process's count of the step's own write; the
    // optimised mode reads it before writing, so one behind.
    EXPECT_EQ(rig.host.output(1, 0)[0], c.optimise ? 39.0 : 40.0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    for (int k = 0; k < 10; ++k) rig.step();
    EXPECT_EQ(send->c.lostExchanges, 10u);
    EXPECT_EQ(countPrinted("the asynchronous process is gone"), 1);
    rig.terminate();
    EXPECT_TRUE(ourMemories().empty());
  }
}

// A third process writes junk over the header and the areas while the model steps: the blocks
// use their own offsets, so nothing is read or written outside the mapping and no step hangs.
TEST(AsyncBlocks, ScribbledMemoryNeitherEscapesNorHangs) {
  AsyncRig rig;
  rig.addModelChildren(echoPath());
  ASSERT_EQ(rig.start(), -1);
  AsyncPeerSetWaitLimits(2, 50);
  const std::string name = memoryName(1);
  const pid_t scribbler = fork();
  if (scribbler == 0) {
    const int fd = shm_open(("/" + name).c_str(), O_RDWR, 0);
    auto* m = static_cast<unsigned char*>(mmap(nullptr, 22601, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    unsigned seed = 12345;
    for (int i = 0; i < 200000; ++i) {
      seed = seed * 1103515245u + 12345u;
      const size_t at = (seed >> 8) % 22601;
      m[at] = static_cast<unsigned char>(seed >> 3);
      if (i % 1000 == 0) usleep(100);
    }
    _exit(0);
  }
  rig.pids.push_back(scribbler);
  rig.host.input(1, 0)[0] = 1.0;
  for (int k = 0; k < 300; ++k) rig.step();
  waitpid(scribbler, nullptr, 0);
  rig.pids.pop_back();
  rig.terminate();
  SUCCEED();
}

}  // namespace
