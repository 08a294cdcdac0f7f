// The monitoring logger (probe registry, link probes, step history, the machine's time base
// through its synchronisation memory) and the analyzer and display.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm/CommRt.h"
#include "comm/VexaMonitoring.h"
#include "rtbase/Clock.h"
#include "rtbase/HostPrintPath.h"
#include "rt/Executive.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"

namespace {

std::string prints() {
  std::string all;
  for (int i = 0; i < VexaHostPrint_Count(); ++i) all += VexaHostPrint_Line(i);
  return all;
}

// Name of the probe whose listing is the last one before `pos`.
std::string probeBefore(const std::string& out, size_t pos) {
  size_t colon = out.rfind(":\n\t\tstart", pos);
  if (colon == std::string::npos) return "";
  size_t begin = out.rfind('\n', colon) + 1;
  while (begin < colon && out[begin] == ' ') ++begin;
  return out.substr(begin, colon - begin);
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const uint32_t kLoad = static_cast<uint32_t>(getpid());  // names end in this process's pid: the guard sees them

std::string syncName(const char* model) {
  char name[512];
  VexaMonitoring_SyncMemoryName(name, sizeof name, model, 1, kLoad);
  return name;
}

// One logger per process: every test starts it afresh on this record and closes it.
class Monitoring : public ::testing::Test {
 protected:
  static mon_logger rec;
  void SetUp() override {
    VexaHostPrint_SetEcho(false);
    VexaHostPrint_Clear();
    setenv("nODE_mAP_lOG_nAME", "1 here 2 here 3 here", 1);
    setenv("nODE_mAP_lOG_sUBsYSnAME", "1 sm_master 2 ss_two 3 ss_three", 1);
    VexaMonitoringSyncPolls = 1000;
  }
  void TearDown() override {
    VexaMonitoring_CloseLogger();
    for (const char* v : {"nODE_mAP_lOG_nAME", "nODE_mAP_lOG_sUBsYSnAME", "MONITORING", "nODE_mAP_nAME_iPaDDR"}) unsetenv(v);
    VexaHostPrint_SetEcho(true);
  }
  // A logger started as a subsystem whose machine holds it alone (no synchronisation memory),
  // with the internal probes and those of its links registered; 1 MHz makes ticks microseconds.
  int start(int node, int master, int subsystems) {
    if (subsystems == 1) setenv("nODE_mAP_lOG_nAME", "1 here", 1);
    rec.enabled = 1;
    rec.historyDepth = 10;
    rec.displayMode = 3;
    int r = VexaMonitoring_InitLogger(&rec, 1, 1, subsystems, 1.0, node, master, 0, kLoad, 1, "vxmon");
    if (r == 0) r = VexaMonitoring_InitAnalyzer(&rec);
    if (r == 0) r = VexaMonitoring_RegisterInternalProbes();
    return r;
  }
  std::string nameOf(int id) const { return rec.names + static_cast<size_t>(id) * kMonNameBytes; }
};
mon_logger Monitoring::rec{};

// Each refusal answers its code and message and leaves the registry as it was.
TEST_F(Monitoring, RegistryRefusals) {
  ASSERT_EQ(start(1, 1, 1), 0);
  ASSERT_EQ(rec.nbProbes, 23);
  EXPECT_EQ(nameOf(15), "Execution Cycle");
  EXPECT_EQ(rec.probeKinds[16], 0);
  EXPECT_EQ(rec.probeKinds[17], 1);
  const std::string longest(255, 'a'), tooLong(256, 'b');
  ASSERT_EQ(VexaMonitoring_Register("SSN total", 1), 23);
  ASSERT_EQ(VexaMonitoring_Register(longest.c_str(), 1), 24);
  for (int i = 0; i < kMonMaxIoWaitProbes; ++i)
    ASSERT_EQ(VexaMonitoring_Register(("io" + std::to_string(i) + "_ex1_wait").c_str(), 1), 25 + i);
  struct Case {
    const char* name;
    int result;
    const char* message;
  } cases[] = {
      {"SSN total", -1, "WARNING:  Monitoring: event \"SSN total\" will be registered only once."},
      {"", -2, "ERROR:    Invalid event name. Event names cannot be NULL or empty!"},
      {nullptr, -2, "Invalid event name."},
      {tooLong.c_str(), -4, "is too long. Maximum is 256 characters"},
      {"io128_ex1_wait", -1, "Maximum number of event for Vexa-RT IO event has been reached."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? std::string(c.name).substr(0, 20) : "null");
    VexaHostPrint_Clear();
    const int probes = rec.nbProbes, listed = rec.nameListSize, ioWaits = rec.nbIoWaitProbes;
    EXPECT_EQ(VexaMonitoring_Register(c.name, 1), c.result);
    EXPECT_NE(prints().find(c.message), std::string::npos) << prints();
    EXPECT_EQ(rec.nbProbes, probes);
    EXPECT_EQ(rec.nameListSize, listed);
    EXPECT_EQ(rec.nbIoWaitProbes, ioWaits);
  }
  EXPECT_EQ(VexaMonitoring_GetProbeId("SSN total"), 23);
  EXPECT_EQ(VexaMonitoring_GetProbeId(longest.c_str()), 24);
  EXPECT_EQ(VexaMonitoring_GetProbeId("SSN"), kMonNoProbe);
  EXPECT_EQ(rec.ioWaitProbes[127], 25 + 127);
  // The name list holds every name with its zero byte, in id order.
  EXPECT_STREQ(rec.nameList, "Sync Handler Jitter");
  EXPECT_EQ(rec.nameListSize, [&] {
    int n = 0;
    for (int i = 0; i < rec.nbProbes; ++i) n += static_cast<int>(nameOf(i).size()) + 1;
    return n;
  }());

  ASSERT_EQ(VexaMonitoring_FinishLoggerInit(), 0);
  EXPECT_EQ(rec.timesBytes, 16 * rec.nbProbes);
  VexaHostPrint_Clear();
  const int late = VexaMonitoring_Register("SSN solver", 1);
  EXPECT_EQ(late, -3);
  EXPECT_NE(prints().find("Cannot register event \"SSN solver\". It is too late!"), std::string::npos);
  // A caller keeps the refusal in 16 bits and stamps with it: nothing changes.
  VexaMonitoring_LogStart(static_cast<uint16_t>(late));
  VexaMonitoring_LogStop(static_cast<uint16_t>(late));
  for (int i = 0; i < 2 * rec.nbProbes; ++i) ASSERT_EQ(rec.times[i], 0) << i;
  VexaMonitoring_LogStart(23);
  EXPECT_GT(rec.times[46], 0);

  // Off: every operation returns at once.
  rec.enabled = 0;
  EXPECT_EQ(VexaMonitoring_Register("SSN postprocess", 1), -1);
  EXPECT_EQ(VexaMonitoring_GetProbeId("SSN total"), kMonNoProbe);
  EXPECT_EQ(VexaMonitoring_RegisterInternalProbes(), -1);
  VexaMonitoring_LogStop(23);
  EXPECT_EQ(rec.times[47], 0);
}

// The link probes follow the internal ones, named after each peer's subsystem; a slave's
// first pair is its master's.
TEST_F(Monitoring, LinkProbesNamedAfterThePeers) {
  struct Case {
    int node, master;
    std::vector<std::string> names;
    std::vector<int> peers;  // node of each pair, in order
  } cases[] = {
      {1, 1, {"Send_RT to ss_two", "Recv_RT from ss_two", "Send_RT to ss_three", "Recv_RT from ss_three"}, {2, 3}},
      {2, 0, {"Send_RT to sm_master", "Recv_RT from sm_master", "Send_RT to ss_three", "Recv_RT from ss_three"}, {1, 3}},
      {3, 0, {"Send_RT to sm_master", "Recv_RT from sm_master", "Send_RT to ss_two", "Recv_RT from ss_two"}, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    VexaHostPrint_Clear();
    ASSERT_EQ(start(c.node, c.master, 3), 0);
    EXPECT_EQ(prints().find("registered only once"), std::string::npos) << prints();
    ASSERT_EQ(rec.nbProbes, 27);
    EXPECT_EQ(rec.nbLinkProbes, 4);
    EXPECT_EQ(rec.linkProbeTableSize, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(nameOf(23 + i), c.names[i]);
    for (int p = 0; p < 2; ++p) {
      EXPECT_EQ(VexaMonitoring_LinkProbe(c.peers[p], 1), 23 + 2 * p);
      EXPECT_EQ(VexaMonitoring_LinkProbe(c.peers[p], 0), 24 + 2 * p);
    }
    EXPECT_EQ(VexaMonitoring_LinkProbe(c.node, 1), 0);
    EXPECT_EQ(VexaMonitoring_LinkProbe(64, 1), 0);
    EXPECT_EQ(VexaMonitoring_Register("SSN total", 1), 27);  // the first probe of another part
    VexaMonitoring_CloseLogger();
  }
}

// The link framework times each transfer with the peer's probe, and a multi-receive puts the
// receives' own wait stamps into "Idle wait for comm".
TEST_F(Monitoring, LinkFrameworkStampsItsTransfers) {
  ASSERT_EQ(start(1, 1, 3), 0);
  ASSERT_EQ(VexaMonitoring_FinishLoggerInit(), 0);
  static uint64_t next;
  next = 1000;
  auto waits = [](void* link, void*, void*) {
    auto* c = static_cast<CommRtConn*>(link);
    c->waitStart = next;
    c->waitEnd = next + 50;
    next += 100;
    return 0;
  };
  CommRtConn a{}, b{}, out{};
  a.node = 2;
  b.node = 3;
  out.node = 3;
  for (CommRtConn* c : {&a, &b, &out}) {
    c->xferFunc = waits;
    c->linkContext = c;
    c->monitored = 1;
    c->decimation = c->stepCount = 1;
  }
  CommRtConn* conns[] = {&a, &b};
  CommRtXferList list{2, 0, conns};
  CommRtXferList* lists[] = {&list};
  CommRtXferLists all{1, lists};
  VexaExecState = VEXA_STATE_RUN;
  ASSERT_EQ(CommRtMultiRecv(&all), 0);
  EXPECT_EQ(rec.times[2 * kMonIdleComm], 1000);
  EXPECT_EQ(rec.times[2 * kMonIdleComm + 1], 1150);
  ASSERT_EQ(CommRtSend(&out), 0);
  for (int id : {24, 26, 25}) {  // Recv_RT from ss_two, from ss_three, Send_RT to ss_three
    SCOPED_TRACE(nameOf(id));
    EXPECT_GT(rec.times[2 * id], 0);
    EXPECT_GE(rec.times[2 * id + 1], rec.times[2 * id]);
  }
  EXPECT_EQ(rec.times[2 * 23], 0);  // nothing was sent to ss_two
  // A connection whose decimation skips this call transfers nothing and leaves the wait alone.
  a.decimation = b.decimation = 3;
  a.stepCount = b.stepCount = 0;
  rec.times[2 * kMonIdleComm] = 0;
  ASSERT_EQ(CommRtMultiRecv(&all), 0);
  EXPECT_EQ(rec.times[2 * kMonIdleComm], 0);
  VexaExecState = VEXA_STATE_STOP;
}

// Composite probes from one step's stamps (1 tick = 1 us): the I/O wait, the computation
// without communication and I/O waits, total idle by overrun or by waits, and the execution
// cycle without idle time when overruns are not counted.
TEST_F(Monitoring, CompositeProbes) {
  setenv("nODE_mAP_lOG_nAME", "1 here 2 here", 1);
  ASSERT_EQ(start(1, 1, 2), 0);
  ASSERT_EQ(VexaMonitoring_Register("board ex1_wait", 1), 25);
  ASSERT_EQ(VexaMonitoring_FinishLoggerInit(), 0);
  rec.tscRef = 1000;
  rec.startTimeUs = 7;
  rec.cpuMHz = 1;
  struct Case {
    int lastOverruns, overruns;
    double idle, cycle;
  } cases[] = {
      {0, 0, 300 + 20 + 40, 1000},     // no new overrun: the waits
      {2, 3, 1000 + 3 - 1100, 1000},   // a new overrun: step + jitter - measured step
      {-1, -1, 300 + 20 + 40, 640},    // overruns not counted: the cycle loses the idle time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.overruns);
    auto set = [&](int id, double a, double b) {
      rec.times[2 * id] = a;
      rec.times[2 * id + 1] = b;
    };
    set(kMonMajorComputation, 2000, 2200);
    set(23, 2010, 2020);  // Send_RT to the slave
    set(24, 2030, 2035);  // Recv_RT from the slave
    set(25, 2050, 2090);  // the I/O wait
    set(kMonSyncJitter, 1100, 1103);
    set(kMonTotalStepSize, 1000, 2100);
    set(kMonIdleClock, 1500, 1800);
    set(kMonIdleComm, 2100, 2120);
    set(kMonExecutionCycle, 1000, 2000);
    set(kMonOverruns, 0.001, c.overruns);
    rec.lastOverruns = c.lastOverruns;
    rec.fullAnalysis = 1;
    rec.resetStats = 1;
    ASSERT_EQ(VexaMonitoring_Analyze(&rec), 0);
    const mon_stats* s = rec.stats;
    EXPECT_DOUBLE_EQ(s[kMonIdleIo].duration, 40);
    EXPECT_DOUBLE_EQ(s[kMonMajorComputation].duration, 145);
    EXPECT_DOUBLE_EQ(s[kMonTotalIdle].duration, c.idle);
    EXPECT_DOUBLE_EQ(s[kMonExecutionCycle].duration, c.cycle);
    EXPECT_DOUBLE_EQ(s[kMonOverruns].duration, c.overruns);
    EXPECT_EQ(rec.lastOverruns, c.overruns);
    EXPECT_DOUBLE_EQ(s[kMonMajorComputation].start, 2000 - 1000 + 7);
    EXPECT_DOUBLE_EQ(s[kMonMajorComputation].stop, 2200 - 1000 + 7);
    EXPECT_EQ(s[kMonSignalsChange].start, 0);  // never stamped
  }
  // A probe started and not stopped has no duration; a stop below its start is the forward
  // distance of the counter.
  rec.times[2 * kMonUserBlobs] = 5000;
  rec.times[2 * kMonSendStatus] = 18446744073709549568.0;
  rec.times[2 * kMonSendStatus + 1] = 2048;
  ASSERT_EQ(VexaMonitoring_Analyze(&rec), 0);
  EXPECT_EQ(rec.stats[kMonUserBlobs].duration, 0);
  EXPECT_EQ(rec.stats[kMonSendStatus].duration, 4096);
  EXPECT_EQ(VexaMonitoring_Analyze(nullptr), 0);  // the kept record
  rec.enabled = 0;
}

// 25 closed steps and a history of 10: the display lists steps 16 to 25 in order, each probe
// that ran, and the statistics of those ten steps on the last one; mode 2 only the probes of
// other parts.
TEST_F(Monitoring, DisplayOfTheHistory) {
  ASSERT_EQ(start(1, 1, 1), 0);
  ASSERT_EQ(VexaMonitoring_Register("user probe", 1), 23);
  ASSERT_EQ(VexaMonitoring_Register("odd steps", 1), 24);
  ASSERT_EQ(VexaMonitoring_FinishLoggerInit(), 0);
  ASSERT_EQ(VexaMonitoring_StartLogger(), 0);
  VexaMonitoring_ClearBoundary();
  const uint64_t base = rec.tscRef + 1000;
  for (int step = 1; step <= 25; ++step) {
    VexaMonitoring_SetStamps(23, base + 1000 * step, base + 1000 * step + step);  // `step` us long
    if (step % 2) VexaMonitoring_SetStamps(24, base + 1000 * step, base + 1000 * step + 1);
    VexaMonitoring_LogStart(kMonMajorComputation);
    VexaMonitoring_LogStop(kMonMajorComputation);
    VexaMonitoring_CloseStep(step, 0.001, 0);
  }
  VexaHostPrint_Clear();
  ASSERT_EQ(VexaMonitoring_DisplayBuffer(&rec), 0);
  std::string out = prints();
  size_t at = 0;
  for (int step = 16; step <= 25; ++step) {
    size_t next = out.find("========== Step [" + std::to_string(step) + "] ==========", at);
    ASSERT_NE(next, std::string::npos) << step << out;
    at = next;
  }
  EXPECT_EQ(countOf(out, "==========\n"), 10u);
  EXPECT_EQ(countOf(out, "user probe:\n\t\tstart = "), 10u);
  EXPECT_EQ(countOf(out, "odd steps:"), 5u);
  EXPECT_EQ(countOf(out, "Major computation time:"), 10u);
  EXPECT_EQ(countOf(out, "Execution Cycle:"), 10u);
  EXPECT_EQ(countOf(out, "Number of Overruns:"), 10u);
  EXPECT_EQ(countOf(out, "Signals Change"), 0u);
  const size_t stats = out.find("\tmin = 16.000, max = 25.000, mean = 20.500");
  ASSERT_NE(stats, std::string::npos) << out;
  EXPECT_EQ(probeBefore(out, stats), "user probe");
  EXPECT_EQ(out.compare(out.rfind("duration = ", stats), 17, "duration = 25.000"), 0);
  // The statistics lines follow the last step only.
  const size_t last = out.find("Step [25]");
  EXPECT_EQ(out.find("\tmin = "), out.find("\tmin = ", last));
  EXPECT_EQ(rec.nbAnalyzed, 10);

  rec.displayMode = 2;
  VexaHostPrint_Clear();
  ASSERT_EQ(VexaMonitoring_DisplayBuffer(&rec), 0);
  out = prints();
  EXPECT_EQ(countOf(out, "user probe:"), 10u);
  EXPECT_EQ(countOf(out, "Major computation time"), 0u);
  EXPECT_EQ(countOf(out, " Number of Overruns: 0"), 10u);
  EXPECT_EQ(VexaMonitoring_DisplayBuffer(nullptr), -1);
}

// The first step after a pause has no step size or cycle: the pause is not a step.
TEST_F(Monitoring, PauseIsNotAStep) {
  ASSERT_EQ(start(1, 1, 1), 0);
  ASSERT_EQ(VexaMonitoring_FinishLoggerInit(), 0);
  ASSERT_EQ(VexaMonitoring_StartLogger(), 0);
  rec.displayEnabled = rec.fullAnalysis = 1;
  for (int step = 1; step <= 3; ++step) VexaMonitoring_CloseStep(step, 0.001, 0);
  EXPECT_GT(rec.stats[kMonTotalStepSize].start, 0);
  EXPECT_GT(rec.stats[kMonExecutionCycle].start, 0);
  VexaMonitoring_ClearBoundary();
  VexaMonitoring_CloseStep(4, 0.001, 0);
  for (int id : {kMonTotalStepSize, kMonExecutionCycle}) {
    SCOPED_TRACE(nameOf(id));
    EXPECT_EQ(rec.stats[id].start, 0);
    EXPECT_EQ(rec.stats[id].duration, 0);
  }
  VexaMonitoring_CloseStep(5, 0.001, 0);
  EXPECT_GT(rec.stats[kMonTotalStepSize].start, 0);
}

// A log step above what the step numbers' table holds is cut to it.
TEST_F(Monitoring, HistoryDepthIsClampedToTheStepTable) {
  ASSERT_EQ(start(1, 1, 1), 0);
  rec.historyDepth = 1000;
  ASSERT_EQ(VexaMonitoring_FinishLoggerInit(), 0);
  EXPECT_EQ(rec.historyDepth, 46);
  EXPECT_NE(prints().find("MONITORING_LOGSTEP 1000 is above the 46 steps"), std::string::npos);
  for (int step = 1; step <= 100; ++step) VexaMonitoring_CloseStep(step, 0.001, 0);
  EXPECT_EQ(rec.historySteps[45], 92);
}

// The machine's first subsystem creates the synchronisation memory (0600, 28 bytes), publishes
// its counter origin and speed before the ready word, and removes the memory at the close.
TEST_F(Monitoring, FirstSubsystemPublishesTheTimeBase) {
  const std::string name = syncName("vxmon_boss");
  rec.enabled = 1;
  ASSERT_EQ(VexaMonitoring_InitLogger(&rec, 1, 2, 2, 2400.0, 1, 1, 0, kLoad, 1, "vxmon_boss"), 0);
  struct stat s{};
  ASSERT_EQ(::stat(("/dev/shm/" + name).c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0600u);
  EXPECT_EQ(s.st_size, 28);
  ASSERT_EQ(VexaMonitoring_SyncLogger(), 0);
  EXPECT_EQ(rec.cpuMHz, 2400.0);
  EXPECT_NE(prints().find("Monitoring: start time = 0.000 ms, using CPU speed = 2400 MHz"), std::string::npos);
  int fd = shm_open(("/" + name).c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  auto* m = static_cast<unsigned char*>(mmap(nullptr, 28, PROT_READ, MAP_SHARED, fd, 0));
  ::close(fd);
  ASSERT_NE(m, MAP_FAILED);
  int32_t ready;
  std::memcpy(&ready, m + 20, 4);
  EXPECT_EQ(ready, 0);
  ASSERT_EQ(VexaMonitoring_StartLogger(), 0);
  uint64_t ref;
  double mhz;
  std::memcpy(&ref, m, 8);
  std::memcpy(&mhz, m + 8, 8);
  std::memcpy(&ready, m + 20, 4);
  EXPECT_EQ(ref, rec.tscRef);
  EXPECT_EQ(mhz, 2400.0);
  EXPECT_EQ(ready, 1);
  munmap(m, 28);
  VexaMonitoring_CloseLogger();
  EXPECT_NE(::stat(("/dev/shm/" + name).c_str(), &s), 0);
}

// A memory written by hand as the first subsystem would: the other subsystem takes its speed
// and the time since its origin; a speed that is not a positive number keeps its own and
// starts at 0.
TEST_F(Monitoring, OtherSubsystemJoinsTheTimeBase) {
  const std::string name = syncName("vxmon_other");
  struct Case {
    double mhz;
    double expectMhz;
    bool later;
  } cases[] = {{2500.0, 2500.0, true}, {0.0, 3000.0, false}, {std::nan(""), 3000.0, false}, {-1.0, 3000.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mhz);
    int fd = shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 28), 0);
    auto* m = static_cast<unsigned char*>(mmap(nullptr, 28, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ::close(fd);
    ASSERT_NE(m, MAP_FAILED);
    const uint64_t ref = ClockCycles() - 2500 * 1000;  // at least 1 ms ago at 2500 MHz
    std::memcpy(m, &ref, 8);
    std::memcpy(m + 8, &c.mhz, 8);
    const int32_t one = 1;
    std::memcpy(m + 20, &one, 4);
    VexaHostPrint_Clear();
    global_print_level = VEXA_PRINT_DEBUG_RUN;
    rec.enabled = 1;
    EXPECT_EQ(VexaMonitoring_InitLogger(&rec, 0, 2, 2, 3000.0, 2, 0, 0, kLoad, 1, "vxmon_other"), 0);
    EXPECT_EQ(VexaMonitoring_SyncLogger(), 0);
    EXPECT_EQ(VexaMonitoring_StartLogger(), 0);
    global_print_level = VEXA_PRINT_ALWAYS;
    EXPECT_NE(prints().find("Monitoring: synchronization data found."), std::string::npos) << prints();
    EXPECT_EQ(rec.cpuMHz, c.expectMhz);
    if (c.later) EXPECT_GE(rec.startTimeUs, 1000);
    else EXPECT_EQ(rec.startTimeUs, 0);
    munmap(m, 28);
    VexaMonitoring_CloseLogger();
    shm_unlink(("/" + name).c_str());  // the other subsystem never removes it
  }
}

// Without the first subsystem's memory, or with its ready word never set, the other subsystem
// gives up after its polls.
TEST_F(Monitoring, OtherSubsystemTimesOut) {
  VexaMonitoringSyncPolls = 3;
  rec.enabled = 1;
  EXPECT_EQ(VexaMonitoring_InitLogger(&rec, 0, 2, 2, 3000.0, 2, 0, 0, kLoad, 1, "vxmon_none"), 11);
  EXPECT_NE(prints().find("WARNING:  Monitoring start: timed out waiting for synchronization data!"), std::string::npos);
  const std::string name = "/" + syncName("vxmon_unready");
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 28), 0);
  ::close(fd);
  EXPECT_EQ(VexaMonitoring_InitLogger(&rec, 0, 2, 2, 3000.0, 2, 0, 0, kLoad, 1, "vxmon_unready"), 0);
  EXPECT_EQ(VexaMonitoring_StartLogger(), 11);
  shm_unlink(name.c_str());
}

// A synchronisation memory left by a crashed run: the first subsystem's start-up says so and
// runs without monitoring; the leftover is not touched.
TEST_F(Monitoring, LeftoverMemoryTurnsMonitoringOff) {
  std::snprintf(originalModelName, sizeof originalModelName, "%s", "vxmon_left");
  const std::string name = "/" + syncName("vxmon_left");
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  setenv("nODE_mAP_lOG_nAME", "1 here 2 here", 1);
  setenv("MONITORING", "ON", 1);
  VexaLogicalNode = 1;
  VexaMaster = 1;
  nbSubSys = 2;
  VexaFullModelId = 1;
  VexaLoadId = kLoad;
  cpuSpeedMhz = 2000;
  _set_monitoring_mode();
  const std::string out = prints();
  EXPECT_NE(out.find("WARNING:  Monitoring start: synchronization memory already exists!"), std::string::npos) << out;
  EXPECT_NE(out.find("WARNING:  Init logger error 7. The Monitoring will be disabled"), std::string::npos);
  EXPECT_EQ(G_MONITORING_ON, 0);
  EXPECT_EQ(VexaMonitoring_GetProbeId("Execution Cycle"), kMonNoProbe);
  EXPECT_EQ(VexaMonitoring_FinishLoggerInit(), 0);
  VexaMonitoring_CloseLogger();
  struct stat s{};
  EXPECT_EQ(::stat(("/dev/shm" + name).c_str(), &s), 0);
  shm_unlink(name.c_str());
  nbSubSys = 1;
}

}  // namespace
