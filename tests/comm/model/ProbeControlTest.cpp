// Probe control in one subsystem: the host's requests (as the host stand-in builds them)
// change a group's requested settings, bad requests stop with an error at the end of their
// bytes, and the replies reach the host on client 1. Also a seeded mutation fuzz of requests
// through the request connection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "LinkTestSupport.h"
#include "comm/HostRequest.h"
#include "comm/TargetComm.h"
#include "comm/TargetRequest.h"
#include "comm/VexaAcq.h"
#include "comm/VexaMonitoring.h"
#include "comm/VexaProbe.h"
#include "hostpeer/HostProbe.h"
#include "hostpeer/HostServices.h"
#include "hostpeer/PeerSocket.h"
#include "rtbase/HostPrintPath.h"
#include "rt/ModelMain.h"
#include "rtbase/Neighbours.h"
#include "rtbase/RunState.h"

using namespace hostpeer;
using namespace linktest;

namespace {

std::string printedLines() {
  std::string all;
  for (int i = 0; i < VexaHostPrint_Count(); ++i) all += VexaHostPrint_Line(i);
  return all;
}

// One subsystem with group 0 registered (two fixed signals, four dynamic places), its
// target requests and a host reading client 1.
struct ProbeTarget {
  SysMem mem{"probe", 2005};
  DataHost host;
  ChunkAssembler assembler;
  AcqParam* params = nullptr;
  double values[2] = {1.5, 2.5};
  double* signals[2] = {&values[0], &values[1]};
  double trigOut = 0;
  mon_logger* logger = pMonLogger;  // another test's; none here

  explicit ProbeTarget(bool master = true) {
    pMonLogger = nullptr;
    VexaHostPrint_SetEcho(false);
    VexaHostPrint_Clear();
    VexaHostLink_SetAllowedHost(0);
    VexaInitAdress();
    VexaMaster = master ? 1 : 0;
    VexaLogicalNode = 1;
    probeCommand = 0;
    statusProbe = 0;
    probeNbSubsysToWait = 0x7fffffff;
    for (auto& w : statusAcq) w = 0;
    setenv("MaxDynamicSignals", "1/0/4", 1);
    if (!startTargetRequests(mem, host)) ADD_FAILURE() << "target requests not set up";
    if (VexaAcq_Init(&params) != 0 || !params) ADD_FAILURE() << "acquisition not set up";
    if (VexaAcq_Register(signals, 2, 0) != 0) ADD_FAILURE() << "group 0 not registered";
    if (VexaProbeCtrl_Init() != 0) ADD_FAILURE() << "probe control not set up";
  }
  ~ProbeTarget() {
    VexaProbeCtrl_Close();
    VexaAcq_CloseAll();
    VexaTargetRequest_Close();
    unsetenv("MaxDynamicSignals");
    VexaHostLink_SetAllowedHost(kVexaNoHost);
    pMonLogger = logger;
  }
  int send(const Bytes& request) {
    // An exact copy: any read past the request's end is the sanitizer's to see.
    std::vector<uint8_t> exact(request);
    return VexaProbeCtrl_RecvRequest(params, exact.data(), static_cast<int32_t>(exact.size()));
  }
  int send(uint32_t group, std::vector<ProbeCommand> commands) {
    ProbeRequest r;
    r.group = group;
    r.commands = std::move(commands);
    return send(buildProbeRequest(r));
  }
  std::vector<ClientMessage> replies(size_t count) { return sentMessages(host, assembler, 1, count); }
};

ProbeCommand rawCommand(uint32_t code, size_t payload) { return ProbeCommand{code, Bytes(payload, 0)}; }

TEST(ProbeControl, CommandsChangeTheRequestedSettings) {
  ProbeTarget t;
  struct Case {
    const char* what;
    std::vector<ProbeCommand> commands;
    std::function<bool(const AcqParam&)> holds;
  } cases[] = {
      {"samples, low water, arm",
       {probeInt(kProbeSamples, 100), probeInt(kProbeLowWater, 25), probeBare(kProbeArm)},
       [](const AcqParam& P) { return P.samples == 100 && P.lowWater == 25 && P.armRequest == 2; }},
      {"decimation marks the change", {probeInt(kProbeDecimation, 3)},
       [](const AcqParam& P) { return P.decimation == 3 && P.decimationChanged == 1; }},
      {"repeat and sync decimation, continuous and hold-off, disarm",
       {probePair(kProbeRepeat, 2, 5), probePair(kProbeContinuous, 0, 7), probeBare(kProbeDisarm)},
       [](const AcqParam& P) {
         return P.repeat == 2 && P.syncDecimation == 5 && P.continuous == 0 && P.holdOff == 7 && P.armRequest == 1;
       }},
      {"the two commands without effect are stepped over",
       {rawCommand(kProbeUnused4, 4), rawCommand(kProbeUnused43, 43), probeBare(kProbeArmOnce)},
       [](const AcqParam& P) { return P.armRequest == 3; }},
      {"a signal list with tags", {probeSignalList({{1, 0}, {2, 0}}, {{9, 0}})},
       [](const AcqParam& P) {
         return P.dynSignals == 2 && P.dynIds[0].signal == 1 && P.dynIds[1].signal == 2 && P.tags == 1 &&
                P.tagList[0] == 9;
       }},
      {"a list longer than the group's maximum is ignored, the next command read in place",
       {probeSignalList({{0, 0}, {1, 0}, {2, 0}, {0, 0}, {1, 0}}, {}), probeInt(kProbeSamples, 42)},
       [](const AcqParam& P) { return P.dynSignals == 2 && P.samples == 42; }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    t.params[0].updateState = 0;
    ASSERT_EQ(t.send(0, c.commands), 0) << printedLines();
    EXPECT_TRUE(c.holds(t.params[0]));
    EXPECT_EQ(t.params[0].updateState, 1);
  }
}

TEST(ProbeControl, SignalsThatDoNotExistReadTheDummy) {
  ProbeTarget t;
  ASSERT_EQ(t.send(0, {probeSignalList({{1, 0}, {77, 0}, {2, 5}}, {})}), 0);
  const AcqParam& P = t.params[0];
  EXPECT_EQ(P.dynSignals, 3);
  EXPECT_EQ(P.dynIds[0].signal, 1u);
  EXPECT_EQ(P.dynIds[1].signal, kAcqNoSignal);
  EXPECT_EQ(P.dynIds[2].signal, kAcqNoSignal);
  EXPECT_NE(printedLines().find("Probe: dynamic signal (77, 0) of group 1 does not exist"), std::string::npos);
}

// Bad requests: each ends with -1 and its message; what a request applied before its fault
// stays, and no settings change is scheduled.
TEST(ProbeControl, BadRequestsStopWithAnError) {
  ProbeTarget t;
  auto withCount = [](Bytes b, uint32_t count) {
    putU32(b, 4, count);
    return b;
  };
  ProbeRequest two;
  two.commands = {probeInt(kProbeSamples, 11), probeInt(kProbeLowWater, 12)};
  const Bytes twoCommands = buildProbeRequest(two);
  Bytes cutPayload = twoCommands;
  cutPayload.resize(20 + 24 + 4 + 2);  // the second code and half its payload
  ProbeRequest list;
  list.commands = {probeSignalList({{1, 0}}, {})};
  Bytes listPastEnd = buildProbeRequest(list);
  putU16(listPastEnd, 24, 3);  // three ids stated, one present
  listPastEnd.resize(20 + 4 + 16);
  struct Case {
    const char* what;
    Bytes request;
    const char* message;
    int32_t samples;  // after the request
  } cases[] = {
      {"too short for a code", Bytes(23, 0), "Probe: request of 23 bytes", 0},
      {"group 25", [] {
         ProbeRequest r;
         r.group = 25;
         r.commands = {probeInt(kProbeSamples, 5)};
         return buildProbeRequest(r);
       }(), "Invalid acquisition group 25", 0},
      {"a count past the request", withCount(twoCommands, 0xFFFFFFFFu), "Probe: command 3 of 4294967295", 11},
      {"a payload cut short", withCount(cutPayload, 2), "needs 4 payload bytes", 11},
      {"an unknown code after a good one", [] {
         ProbeRequest r;
         r.commands = {probeInt(kProbeSamples, 11), rawCommand(0x99, 4)};
         return buildProbeRequest(r);
       }(), "Probe: received unknown command 153", 11},
      {"monitoring information asked of group 0", [] {
         ProbeRequest r;
         r.commands = {probeBare(kProbeMonitoring)};
         return buildProbeRequest(r);
       }(), "Probe: received unknown command 48", 0},
      {"a signal list past the end", listPastEnd, "needs 32 payload bytes", 0},
      {"a signal list first for group 24", [] {
         ProbeRequest r;
         r.group = 24;
         r.commands = {probeSignalList({}, {})};
         return buildProbeRequest(r);
       }(), "Monitoring: received invalid command 41", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VexaHostPrint_Clear();
    t.params[0].samples = 0;
    t.params[0].updateState = 0;
    EXPECT_EQ(t.send(c.request), -1);
    EXPECT_NE(printedLines().find(c.message), std::string::npos) << printedLines();
    EXPECT_EQ(t.params[0].samples, c.samples);
    EXPECT_EQ(t.params[0].updateState, 0);
  }
}

TEST(ProbeControl, FileCommandBuildsThePathOrRefusesIt) {
  ProbeTarget t;
  std::snprintf(originalModelPath, sizeof originalModelPath, "/work/model");
  struct Case {
    const char* what;
    bool enable;
    std::string name;
    int result;
    uint8_t writeToFile;
    std::string path;  // the requested path afterwards
  } cases[] = {
      {"relative name", true, "run1.mat", 0, 1, "/work/model/run1.mat"},
      {"absolute name", true, "/data/run2.mat", 0, 1, "/data/run2.mat"},
      {"name with a folder", true, "out/run3.mat", 0, 1, "/out/run3.mat"},
      {"empty name turns writing off", true, "", 0, 0, ""},
      {"off", false, "", 0, 0, ""},
      {"a path of 260 characters does not fit with its zero", true, std::string(248, 'n'), -1, 0, ""},
      {"a path of 259 characters fits", true, std::string(247, 'n'), 0, 1, "/work/model/" + std::string(247, 'n')},
      {"a name is taken up to 259 characters", true, "/" + std::string(259, 'a'), 0, 1, "/" + std::string(258, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(t.params[0].filePath, 0, sizeof t.params[0].filePath);
    t.params[0].writeToFile = 0;
    EXPECT_EQ(t.send(0, {probeFile(c.enable, 5000, c.name, "data")}), c.result);
    EXPECT_EQ(t.params[0].writeToFile, c.writeToFile);
    EXPECT_EQ(std::string(t.params[0].filePath), c.path);
    if (c.result == 0 && c.writeToFile) {
      EXPECT_STREQ(t.params[0].variableName, "data");
      EXPECT_EQ(t.params[0].fileSizeLimit, 5000);
    }
  }
}

TEST(ProbeControl, TriggerFromTheHost) {
  ProbeTarget t;
  double* sig = &t.values[0];
  ASSERT_EQ(VexaAcq_TriggerRegister(&sig, &sig, &t.trigOut, 0, 2, 0), 0);
  const double* integrator = static_cast<const double*>(VexaGetSignalAdress(0, 0));
  const double* counter = static_cast<const double*>(VexaGetSignalAdress(1, 0));
  ASSERT_TRUE(integrator && counter);
  AcqParam& P = t.params[0];

  ProbeTrigger constant;
  constant.signal = {0, 0};
  constant.level = 2.5;
  constant.offset = -10;
  constant.type = 2;
  ASSERT_EQ(t.send(0, {probeTrigger(constant)}), 0);
  ASSERT_TRUE(P.trigSignal && P.trigLevel);
  EXPECT_EQ(*P.trigSignal, integrator);
  EXPECT_EQ(**P.trigLevel, 2.5);
  EXPECT_EQ(P.trigType, 2);
  EXPECT_EQ(P.trigOffset, -10);
  EXPECT_EQ(P.trigElsewhere, 0);

  ProbeTrigger onSignal = constant;
  onSignal.levelIsSignal = true;
  onSignal.levelSignal = {1, 0};
  ASSERT_EQ(t.send(0, {probeTrigger(onSignal)}), 0);
  EXPECT_EQ(*P.trigLevel, counter);

  // A signal of this subsystem that does not exist: refused, the trigger as it was.
  ProbeTrigger missing = onSignal;
  missing.signal = {40, 0};
  missing.offset = 3;
  VexaHostPrint_Clear();
  EXPECT_EQ(t.send(0, {probeTrigger(missing)}), -1);
  EXPECT_NE(printedLines().find("Probe: the trigger of group 1 names a signal that does not exist"), std::string::npos);
  EXPECT_EQ(*P.trigSignal, integrator);
  EXPECT_EQ(P.trigOffset, -10);

  // An invalid type leaves the trigger's slots alone.
  ProbeTrigger badType = constant;
  badType.signal = {1, 0};
  badType.type = 7;
  EXPECT_EQ(t.send(0, {probeTrigger(badType)}), 0);
  EXPECT_EQ(*P.trigSignal, integrator);

  // Owned by another node: no signal here, type 4, the offset kept; the group is to wait for
  // that node's trigger rather than start by itself.
  ProbeTrigger elsewhere = constant;
  elsewhere.ownerNode = 2;
  elsewhere.offset = -4;
  EXPECT_EQ(t.send(0, {probeTrigger(elsewhere)}), 0);
  EXPECT_EQ(P.trigType, 4);
  EXPECT_EQ(P.trigOffset, -4);
  EXPECT_EQ(P.trigElsewhere, 1);

  // Back on a signal of this subsystem: its own trigger again.
  ASSERT_EQ(t.send(0, {probeTrigger(constant)}), 0);
  EXPECT_EQ(P.trigElsewhere, 0);
}

TEST(ProbeControl, HostReadyOnTheMasterOnly) {
  for (bool master : {true, false}) {
    SCOPED_TRACE(master ? "master" : "slave");
    ProbeTarget t(master);
    ASSERT_EQ(t.send(3, {probeHostReady()}), 0);
    EXPECT_EQ(statusAcq[VexaAcqStatusWord(3)], master ? VexaAcqStatusBits(3, ACQ_BIT_HOST_READY) : 0u);
    EXPECT_EQ(t.params[3].updateState, 0);  // not a settings change
    EXPECT_EQ(printedLines().find("Please report NTReady warning 1!") != std::string::npos, !master);
  }
}

// A synchronised command changes the settings but leaves their application to the phases of
// the status merge; the master answers once, however often the merge reports completion.
TEST(ProbeControl, SynchronisedCommandAndItsSingleReply) {
  ProbeTarget t;
  ProbeRequest r;
  r.group = 2;
  r.synchronise = true;
  r.subsystems = 3;
  r.commands = {probeInt(kProbeDecimation, 4)};
  ASSERT_EQ(t.send(buildProbeRequest(r)), 0);
  EXPECT_EQ(t.params[2].decimation, 4);
  EXPECT_EQ(t.params[2].syncPending, 1);
  EXPECT_EQ(t.params[2].updateState, 0);
  EXPECT_EQ(probeCommand, 1);
  EXPECT_EQ(probeNbSubsysToWait, 3);
  EXPECT_EQ(VexaProbeCtrl_PendingCommand(), 0x22);
  EXPECT_EQ(VexaProbeCtrl_PendingGroup(), 2);

  VexaProbe_Reply();
  VexaProbe_Reply();
  // The monitoring information queued behind: the second completion sent nothing between.
  ProbeRequest info;
  info.group = 24;
  info.commands = {probeBare(kProbeMonitoring)};
  ASSERT_EQ(t.send(buildProbeRequest(info)), 0);
  auto m = t.replies(2);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(messageCode(m[1]), 0x30);
  ProbeReply reply;
  std::string e;
  ASSERT_TRUE(decodeProbeReply(m[0], reply, e)) << e;
  EXPECT_EQ(reply.command, 0x22);
  EXPECT_EQ(reply.group, 2);
  EXPECT_EQ(reply.count, 1);

  // The master synchronising only: nothing applied here, no phase of its own published.
  probeCommand = 0;
  r.masterOnly = true;
  r.commands = {probeInt(kProbeDecimation, 9)};
  ASSERT_EQ(t.send(buildProbeRequest(r)), 0);
  EXPECT_EQ(t.params[2].decimation, 4);
  EXPECT_EQ(t.params[2].syncPending, 2);
  EXPECT_EQ(probeCommand, 0);
}

TEST(ProbeControl, MonitoringInformationWithoutALogger) {
  ProbeTarget t;
  ProbeRequest r;
  r.group = 24;
  r.commands = {probeBare(kProbeMonitoring)};
  ASSERT_EQ(t.send(buildProbeRequest(r)), 0);
  auto m = t.replies(1);
  ASSERT_EQ(m.size(), 1u);
  MonitoringInfo info;
  std::string e;
  ASSERT_TRUE(decodeMonitoringInfo(m[0], info, e)) << e;
  EXPECT_EQ(info.command, 0x30);
  EXPECT_EQ(info.probes, 0);
  EXPECT_TRUE(info.names.empty());
}

// Mutations of valid requests (counts, codes, payload sizes, cuts) sent through the request
// connection: each is handled with 0 or -1; the handler sees exactly the request's bytes, so
// that a read past them is the sanitizer's to report.
std::vector<Bytes> handledRequests;
int exactCopy(void* params, const uint8_t* data, int32_t length) {
  std::vector<uint8_t> exact(data, data + length);
  const int r = VexaProbeCtrl_RecvRequest(params, exact.data(), length);
  EXPECT_TRUE(r == 0 || r == -1) << r;
  handledRequests.push_back(std::move(exact));
  return r;
}

TEST(ProbeControl, MutatedRequestsThroughTheRequestConnection) {
  ProbeTarget t;
  double* sig = &t.values[0];
  ASSERT_EQ(VexaAcq_TriggerRegister(&sig, &sig, &t.trigOut, 0, 2, 0), 0);
  int32_t loopStarted = 0;
  HR_Init_Struct init{1, 0, 0, 0, 0, &loopStarted, 0};
  ASSERT_EQ(VexaHostRequest_Init(&init), 0);
  ASSERT_EQ(VexaHostRequest_SetHandler(3, exactCopy, t.params), 0);
  std::string e;
  Fd host = connectTcp("127.0.0.1", VexaGetHostRequestPort(), 5000, e);
  ASSERT_TRUE(host.valid()) << e;
  ASSERT_EQ(VexaHostRequest_FinishInit(), 1);

  ProbeTrigger trig;
  trig.signal = {0, 0};
  const std::vector<ProbeCommand> pool = {
      probeInt(kProbeDecimation, 2), probeInt(kProbeSamples, 50), probeInt(kProbeLowWater, 5),
      probePair(kProbeRepeat, 1, 1), probePair(kProbeContinuous, 1, 0), probeSignalList({{0, 0}, {2, 0}}, {{1, 0}}),
      probeBare(kProbeArm), probeBare(kProbeDisarm), probeBare(kProbeArmOnce), probeHostReady(),
      probeFile(true, 1000, "f.mat", "v"), probeTrigger(trig), rawCommand(kProbeUnused43, 43)};
  std::mt19937 rng(20261217);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  handledRequests.clear();
  size_t sent = 0;
  for (int i = 0; i < 600; ++i) {
    ProbeRequest r;
    r.group = pick(5) == 0 ? pick(30) : pick(3);
    r.synchronise = pick(8) == 0;
    for (uint32_t k = pick(4) + 1; k > 0; --k) r.commands.push_back(pool[pick(static_cast<uint32_t>(pool.size()))]);
    Bytes b = buildProbeRequest(r);
    switch (pick(6)) {
      case 0: putU32(b, 4, rng()); break;                                   // count
      case 1: putU32(b, 20, 0x20 + pick(20)); break;                        // first code
      case 2: b.resize(pick(static_cast<uint32_t>(b.size())) + 1); break;   // cut
      case 3: b[20 + pick(static_cast<uint32_t>(b.size() - 20))] = static_cast<uint8_t>(rng()); break;  // a byte
      case 4: putU16(b, 24, static_cast<uint16_t>(rng())); break;           // a list's I, a payload's first bytes
      default: break;
    }
    Bytes frame(8);
    const int32_t client = 3, n = static_cast<int32_t>(b.size());
    std::memcpy(frame.data(), &client, 4);
    std::memcpy(frame.data() + 4, &n, 4);
    frame.insert(frame.end(), b.begin(), b.end());
    ASSERT_EQ(writeAll(host.get(), frame.data(), frame.size(), 5000), IoResult::Ok);
    ++sent;
    // Handle it before the next one: the handler's result is its to report, never a crash.
    for (int s = 0; s < 2000 && handledRequests.size() < sent; ++s) {
      VexaHostRequest_Handle(-1, nullptr);
      if (handledRequests.size() < sent) usleep(200);
    }
    ASSERT_EQ(handledRequests.size(), sent) << "request " << i << " not handled";
    EXPECT_EQ(handledRequests.back(), b);
    probeCommand = 0;
  }
  host.close();
  VexaHostRequest_Close();
}

}  // namespace
