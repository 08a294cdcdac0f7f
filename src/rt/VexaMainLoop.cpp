// The frame around the step loop: finish the set-up with the other subsystems, choose and
// report the timing source and the tasking mode, run the loop, then print the run summary and
// run the close callbacks. Failures before the loop set the error status and go on; the
// status merge then keeps the model stopped.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "rt/Executive.h"
#include "rt/RtLinks.h"
#include "rt/RtMemory.h"
#include "rt/Watchdog.h"
#include "rt/Shutdown.h"
#include "comm/CommRt.h"
#include "comm/ControlSocket.h"
#include "comm/HostRequest.h"
#include "comm/VexaAcq.h"
#include "comm/VexaBlobs.h"
#include "comm/VexaMonitoring.h"
#include "comm/VexaParameter.h"
#include "comm/VexaSignals.h"
#include "comm/VexaSnapshot.h"
#include "rt/SystemCtrl.h"
#include "rt/ModelMain.h"
#include "rt/MultiRate.h"
#include "rtbase/Neighbours.h"
#include "rtbase/NodeMap.h"
#include "rtbase/RunState.h"
#include "rt/RodiZoSharedMem.h"
#include "rt/StepTimes.h"
#include "rt/VexaIO.h"
#include "rt/VexaMainLoop.h"
#include "rtbase/VexaPrint.h"
#include "rt/VexaSyncOs.h"
#include "simulink/TimingEngine.h"

namespace {

constexpr int kConnectionsWaitMs = 10;
constexpr long kConnectionsWaitLimitMs = 1800000;
std::atomic<long> connectionsWaitLimitMs{kConnectionsWaitLimitMs};
constexpr int kRtMemCommStep = 9768;     // double
constexpr int kRtMemRateFactor = 19596;  // int32

int32_t HasQuillonBlock = 0;
sync_OSStruct syncRecord;

void fail(int code) { VexaSetErrorStatus(code, "VexaMainLoop"); }

bool slotInactive() { return pZqShMemSS && *static_cast<unsigned char*>(pZqShMemSS) == 0; }

void InitHasQuillonBlockThroughAllSubsystem() {
  auto* record = static_cast<unsigned char*>(std::calloc(1, 10));
  if (!record) {
    VexaSetErrorStatus(23, "InitHasQuillonBlockThroughAllSubsystem");
    return;
  }
  uint16_t size = 4, node = VexaLogicalNode, word = 0;
  std::memcpy(record, &size, 2);
  std::memcpy(record + 2, &node, 2);
  std::memcpy(record + 4, &word, 2);
  std::memcpy(record + 6, &HasQuillonBlock, 4);
  void* answer = nullptr;
  if (SendCommrtExtraInfo(0, record, &answer) == 0 && answer) {
    // Records: u16 size, u16 node, u16 word, size bytes; count first.
    auto* a = static_cast<unsigned char*>(answer);
    uint16_t count;
    std::memcpy(&count, a, 2);
    size_t off = 2;
    for (uint16_t i = 0; i < count; ++i) {
      uint16_t s;
      std::memcpy(&s, a + off, 2);
      int32_t flag = 0;
      if (s >= 4) std::memcpy(&flag, a + off + 6, 4);
      HasQuillonBlock |= flag;
      off += 6 + s;
    }
  }
  std::free(answer);
  std::free(record);
}

void chooseTimingSource() {
  if (typeOfClock == 3 && (VexaSyncOS == 1 || VexaSimulationMode == 2) && VexaGetErrorStatus() == 0) {
    std::memset(static_cast<void*>(&syncRecord), 0, sizeof syncRecord);
    sync_OS_ld = &syncRecord;
    const char* free = std::getenv("FREE_RUNNING");
    syncRecord.polling = (free && strcasecmp(free, "ON") == 0) || VexaDisableInt ? 1 : 0;
    VexaInit_sync_OS(sync_OS_ld);
    VEXA_NOTICE("Synchronized with %s software timer.", syncRecord.polling ? "polling " : "");
    if (VexaCommrtPollingMode && VexaSyncOS && !syncRecord.polling)
      VEXA_WARNING("Using RT comm Vyn mode,  but software timer synchronisation is selected: RT comm Vyn mode is probably useless in this context.");
  }
}

void reportTimingSource() {
  int32_t* ioSyncField = VexaRtMemI32(19588);
  int32_t* ioRealTimeField = VexaRtMemI32(9760);
  if (ioSyncField) *ioSyncField |= IOSync;
  if (ioRealTimeField) *ioRealTimeField |= IORealTime;
  bool io = ioSyncField && *ioSyncField;
  bool report;
  if (io || VexaSyncOS) {
    report = VexaSyncOS == 1 || VexaSimulationMode != 1;
  } else if (VexaSimulationMode == 1) {
    report = false;
  } else if (typeOfClock == 3) {
    VEXA_ERROR("Simulation is configured to be hardware synchronized but no clock source has been found. Check that the ZqCtrl sFunction or VEXA-RT Board driver have initialized correctly.");
    fail(2);
    return;
  } else {
    report = true;
  }
  if (!report || VexaGetErrorStatus() != 0) return;
  switch (typeOfClock) {
    case 1:
      VEXA_NOTICE("Not synchronized: Time step is determined by reception of data from another subsystem.");
      break;
    case 2:
    case 4:
      VEXA_NOTICE("Synchronized with a fastest subsystem. (%s)", "master");
      break;
    case 3:
      if (VexaSyncOS != 1 && VexaSimulationMode == 0) VEXA_NOTICE("Synchronized with hardware timer.");
      if (VexaNeedSync) VEXA_INFO_INIT("Other subsystem need synchronization");
      break;
    default:
      VEXA_ERROR("Invalid type of synchronization (%d)", typeOfClock);
      fail(2);
      break;
  }
}

void parameterPages() {
  if (VexaParameter_Init() != 0) {
    VEXA_ERROR("Please report parameters allocation error");
    fail(23);
  }
}

// The communication rate: with one multi-thread subsystem, the factor the RT memory holds
// (0: every step); otherwise the speed factor of the status merge.
void communicationStep(double step) {
  double* commStep = reinterpret_cast<double*>(VexaRtMemI32(kRtMemCommStep));
  if (nbSubSys <= 1 && VexaMultiThreadMode) {
    int32_t* factor = VexaRtMemI32(kRtMemRateFactor);
    // The RT memory is shared with other processes: a factor below 1 means every step.
    FWrate = factor && *factor > 0 ? *factor : 0;
    speedFactor = 1;
    if (FWrate == 0) {
      if (commStep) *commStep = calcStep;
      FWrate = 1;
      return;
    }
  }
  if (FWrate < 1) FWrate = 1;
  if (commStep) *commStep = speedFactor * calcStep;
  if (FWrate != 1) VEXA_NOTICE("Communication sample time = %f", FWrate * step);
}

bool vynCapableMedium(int medium) { return medium == 7 || medium == 8 || medium == 10; }

}  // namespace

void VexaSetVynMode(void) {
  VexaLocalVynMode = VexaVynMode = 0;
  if (!pZqMRateShMem) return;
  const int32_t anyVyn = VexaMRateAnyVyn(pZqMRateShMem), vynNode = VexaMRateVynNode(pZqMRateShMem);
  if (!anyVyn || VexaAllSubsysLocal() || vynCapableMedium(VexaCommRtType)) {
    if (VexaGetErrorStatus() != 0) return;
    if (vynNode) {
      VEXA_NOTICE("Vyn mode enabled on this node.");
      VEXA_WARNING("Parameter modification feature is not available on this subsystem during execution of the model.");
      callAcq = 0;
      VexaDisableInt = 1;
      VexaLocalVynMode = 1;
      VEXA_WARNING("No call to the function VexaAcq_Data() will be made on this Vyn node.");
      VexaVynMode = 1;
    } else if (subSysInfo.vynRequested) {
      VEXA_NOTICE("Vyn mode enabled on this CPU.");
      VexaDisableInt = 1;
      VexaLocalVynMode = 1;
      if (callAcq == 2) {
        callAcq = 0;
        VEXA_WARNING("No call to the function VexaAcq_Data() will be made on this Vyn node.");
      }
      VexaVynMode = 1;
    } else if (anyVyn) {
      // Another subsystem spins: the links to it use its handshake.
      VexaVynMode = 1;
    }
    return;
  }
  // Subsystems on several machines: only a Korrlink, InfiniBand or Dolphin fabric keeps up
  // with a spinning peer.
  if (VexaDisableInt) {
    VEXA_ERROR("Korrlink or InfiniBand communications are needed with Vyn mode.");
    VexaSetErrorStatus(35, "VexaInit");
  }
  VexaDisableInt = VexaLocalVynMode = VexaVynMode = 0;
}

void VexaSetCommrtPollingMode(void) {
  if (pZqMRateShMem && VexaMRateVynNode(pZqMRateShMem)) {
    VexaCommrtPollingMode = 1;
    return;
  }
  VexaCommrtPollingMode = 0;
  const char* p = std::getenv("POLLING_COMMRT");
  if (!p || strcasecmp(p, "ON") != 0) return;
  // Every spinning subsystem needs a CPU of its own; in real time one more stays for the system.
  const int n = NumSubsysAssignedToSamePhysNode(VexaLogicalNode);
  if (VexaSimulationMode == 0) {
    if (n < VexaNumCpus) VexaCommrtPollingMode = 1;
    else
      VEXA_WARNING("Ignoring RT comm Vyn mode because there are not enough CPUs (%d) on this machine for the %d real-time subsystems",
                   VexaNumCpus, n);
  } else if (n <= VexaNumCpus) {
    VexaCommrtPollingMode = 1;
  } else {
    VEXA_WARNING("Ignoring RT comm Vyn mode because there are not enough CPUs (%d) on this machine for the %d simulation subsystems",
                 VexaNumCpus, n);
  }
}

extern "C" void SetSimIconMemory(int, int) {}

extern "C" void VexaMainLoop_SetConnectionsWaitLimit(long ms) {
  connectionsWaitLimitMs = ms > 0 ? ms : kConnectionsWaitLimitMs;
}

extern "C" void VexaMainLoop(SimStruct** model, SimStruct* (*continuousUpdate)(SimStruct*), int, void*) {
  SimStruct* m = *model;
  double step = Vexa_rtsiGetFixedStepSize(Vexa_rtmGetRTWSolverInfo(m));
  // 1 monitoring and acquisition buffers
  VEXA_TRACE("VexaMainLoop()");
  VexaMonitoring_FinishCtrlInit(&mon_ctrl_init);
  if (VexaMonitoring_FinishLoggerInit() != 0) fail(36);
  if (VexaAcq_MonitoringInit(&mon_ctrl_init) != 0) fail(36);
  if (VexaAcq_MemInit(pMonLogger ? pMonLogger->acqValues : nullptr) != 0) fail(30);
  if (VexaAcq_Synchronize() != 0) fail(30);
  if (VexaProbeCtrl_Init() != 0) fail(30);
  VexaBlobs_MemInit();
  // 2-3
  CB_VexaAfterInit(0.0);
  CB_VexaAfterInit(step);
  double rate = initialCalcStep > 0 ? step / initialCalcStep : 0;
  uint32_t rateBits = rate > 0 && rate < 65536.0 ? static_cast<uint32_t>(rate) : 0;
  StatusLocal.w[0] = (StatusLocal.w[0] & 0xffffu) | (rateBits << 16);
  // 4-5 the data-exchange layer's connections
  const long limitWaits = std::max(1L, connectionsWaitLimitMs.load() / kConnectionsWaitMs);
  long waits = VexaTimeoutExt ? 2 * limitWaits : limitWaits;
  bool done = VexaSyncExchangerManager_AreConnectionsDone();
  // A model asked to stop, or whose start-up already failed (it will not run: step 20 stops
  // it), gives up the wait at once instead of waiting its limit for a declaration that its
  // lost host or peer will never make.
  bool given = false;
  for (long i = 0; !done && i < waits; ++i) {
    if (GBLbuf[0] != 0 || VexaGetErrorStatus() != 0) {
      given = true;
      break;
    }
    // A host that has gone will not start the run: the model stops as if asked to.
    if (VexaFromHost_HostGone()) {
      VEXA_NOTICE("The host has gone while the model waited for its exchangers: the model stops.");
      GBLbuf[0] = 1;
      given = true;
      break;
    }
    // A subsystem peer that died in the hand-shake or before its connections never gives them.
    if (VexaSyncExchangerManager_CheckLinkedPeers()) {
      VEXA_ERROR("A subsystem peer is gone while the model waited for its exchangers: the model stops.");
      GBLbuf[0] = 1;
      given = true;
      break;
    }
    ::usleep(kConnectionsWaitMs * 1000);
    done = VexaSyncExchangerManager_AreConnectionsDone();
  }
  if (!done && given) {
    VEXA_NOTICE("Connections of the exchangers not waited for: the model stops.");
  } else if (!done) {
    VEXA_ERROR("VexaSyncExchangerManager error : initialization of syncExchanger is too long.");
    fail(33);
  } else {
    VexaSyncExchangerManager_Start();
    if ((VexaSyncExchangerManager_IsMasterConfigured() & 0xFF) != 0) {
      static sync_OSStruct boardRecord;
      std::memset(static_cast<void*>(&boardRecord), 0, sizeof boardRecord);
      sync_OS_ld = &boardRecord;
      Register_CB_WaitForTimer(sync_OS_ld, CB_WaitForTimer_ForExchangerManager);
      VexaSyncExchangerManager_registerOnOverrunDetectedCallBack(onOverrunDetected);
      VEXA_NOTICE("I/O Manager: Hardware clock configured from I/O board\n");
    }
  }
  // 6 clock plan
  char mRateName[4200];
  std::snprintf(mRateName, sizeof mRateName, "%s_%s_%lu_%lu", "MRATE", originalModelName,
                static_cast<unsigned long>(VexaFullModelId), static_cast<unsigned long>(VexaLoadId));
  if (VexaSubSysRateInit(mRateName, nullptr, nullptr, VexaLogicalNode, subSysSampleTime, initialCalcStep, VexaDisableInt) == 0) {
    VEXA_NOTICE("SubSystem step size = %.6f sec. Status updated at every %d local step.", step, VexaStatusDecimation);
    if (IsBossOfMachine(VexaLogicalNode)) VexaLogClockPlan(pZqMRateShMem, nbSubSys);
    VexaUpdateSkipCount = VexaStatusDecimation;
  } else {
    typeOfClock = 1;
  }
  VexaSetVynMode();
  VexaSetCommrtPollingMode();
  // 9-11 software timer and timing-source report
  chooseTimingSource();
  reportTimingSource();
  // 12-15 services
  if (VexaSnapshot_Init(m) != 1) fail(49);
  parameterPages();
  if (VexaSignals_Alloc() != 0) {
    VEXA_ERROR("Please report signals allocation error");
    fail(23);
  }
  VexaHostRequest_SetBuffers();
  // System control (client 0) is the executive's own.
  VexaHostRequest_SetHandler(0, VexaSystemCtrl_Recv, nullptr);
  VexaAcq_SetStatusExchange(VexaExchangeStatusOnce);
  // 16-21 links and rendezvous
  NeedSendStatus = LienMasterSlave(memRT);
  if (slotInactive()) VEXA_WARNING("VexaMainLoop : subsystem %s is no longer active.", MODEL_NAME);
  InitHasQuillonBlockThroughAllSubsystem();
  VEXA_TRACE("Subsys found in shared memory.");
  uint16_t ownUdpPort = 0;
  uint16_t* udpPort = pZqShMemSS ? reinterpret_cast<uint16_t*>(static_cast<unsigned char*>(pZqShMemSS) + kRsUdpPort) : &ownUdpPort;
  CommRtInit(VexaCommRtType, udpPort, nullptr);
  ownUdpPort = *udpPort;
  VexaInitMultiRecvLists();
  if (VexaGetErrorStatus() != 0 && statusCode(StatusLocal) != CODE_RESET) setStatusCode(StatusLocal, CODE_STOP_ERROR);
  StatusRequest = StatusLocal;
  WaitAllNodeOk(VexaControlSocket(), memRT, ownUdpPort, nullptr);
  if (statusCode(StatusLocal) == CODE_STOP_ERROR || statusCode(StatusRequest) == CODE_STOP_ERROR) VexaExecState = VEXA_STATE_STOP;
  SetSimIconMemory(1, 0);
  // 23 communication step
  communicationStep(step);
  StartWatchdog(memRT);
  // 25-27
  if (statusCode(StatusLocal) == CODE_STOP_ERROR) {
    VexaPrintStopByRole();
    VexaPrintErrorStatus();
  } else {
    VEXA_INFO_INIT("The model contains %d sample times.", NUMST);
    nbSampleTime = 0;
    BaseSampleTime = step;
    VEXA_INFO_INIT("Base sample time = %f", BaseSampleTime);
    for (int i = FIRST_TID + 1; i < NUMST; ++i) {
      double t = Vexa_rtmGetSampleTime(m, i);
      sampleTimeInterval[nbSampleTime] = t;
      if ((VexaMultiTaskingMode || std::fabs(t - BaseSampleTime) >= 1e-12) && std::fabs(t) >= 1e-12) {
        VEXA_INFO_INIT("Supplementary sample time[%d] = %f", nbSampleTime, t);
        ++nbSampleTime;
      }
    }
    TaskArgList args{};
    args.taskId = FIRST_TID;
    args.model = m;
    args.sampleHits = Vexa_rtmGetSampleHitPtr(m);
    args.continuousUpdate = continuousUpdate;
    if (!VexaMultiTaskingMode) {
      VEXA_NOTICE(VexaSimulationMode == 0 ? "Real-time SingleTasking mode." : "Non real-time SingleTasking mode.");
      VexaExecutionMainLoop(&args);
    } else if (VexaSimulationMode == 0) {
      VEXA_NOTICE("Real-time MultiTasking mode (Multi Thread).");
      VexaMultiTasking(m, continuousUpdate, rt_SimUpdateDiscreteTaskTime, rt_SimUpdateDiscreteEvents);
    } else {
      VEXA_NOTICE("Non real-time MultiTasking mode (Single Thread).");
      VexaExecutionMainLoop(&args);
    }
  }
  // 28-32 after the loop
  VEXA_NOTICE(" [%.f]: Reset", VexaStepCount());
  time_t now = time(nullptr);
  bool skipSummary = VexaSimulationMode == 1 && VexaSyncOS != 1;
  if (VexaNbOverrun != -1 && typeOfClock != 1 && !skipSummary) {
    VexaPrintOverrunTotal();
    if (VexaSyncOS == 1 || VexaSimulationMode != 1) VexaPrintPerformanceMetrics();
  }
  VexaStepTimes_Report();
  char text[64];
  if (!ctime_r(&now, text)) text[0] = '\0';
  if (size_t n = std::strlen(text); n && text[n - 1] == '\n') text[n - 1] = '\0';
  VEXA_NOTICE("\t\t%s", text);
  VexaRtMemSetLoopEnded();
  if (int32_t* errorFlag = VexaRtMemI32(19328); errorFlag && *errorFlag == 1) {
    char message[257];
    std::memcpy(message, reinterpret_cast<const char*>(errorFlag + 1), 256);
    message[256] = '\0';
    VEXA_ERROR("%s", message);
  }
  SetSimIconMemory(0, 1);
  VexaCloseBeforeUserFunction();
  CB_VexaClose(0.0);
  CB_VexaClose(step);
}
