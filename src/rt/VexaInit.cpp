// The start-up of a model executable: command line and run configuration, CPU placement, the
// data-exchange layer, the host link, the node shared memory, the services, the RT memory,
// the switches of the environment and the main thread's CPU, in this order.
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/HostLinkUtil.h"
#include "rtbase/Clock.h"
#include "rt/Executive.h"
#include "rt/RtMemory.h"
#include "rt/Shutdown.h"
#include "comm/ControlSocket.h"
#include "comm/HostRequest.h"
#include "comm/SystemNotify.h"
#include "comm/TargetRequest.h"
#include "comm/VexaAcq.h"
#include "comm/VexaBlobs.h"
#include "comm/VexaInfoRegister.h"
#include "comm/VexaMonitoring.h"
#include "comm/VexaParameter.h"
#include "comm/VexaSnapshot.h"
#include "rt/SystemCtrl.h"
#include "rtbase/VexaUtils.h"
#include "rt/ModelMain.h"
#include "rtbase/Neighbours.h"
#include "rtbase/NodeMap.h"
#include "rtbase/RunState.h"
#include "rt/RodiZoSharedMem.h"
#include "rt/TembraVersionInfo.h"
#include "rt/VexaCpuMask.h"
#include "rtbase/VexaPrint.h"
#include "rt/VexaSyncOs.h"

namespace {

bool cpuSpeedMeasured = false;
char* blockErrorCopy = nullptr;
uint16_t requestPort = 0, dataPort = 0;
int32_t secondProcess = 0;
int controlSocket = -1;

void line(int n) { VEXA_TRACE("Line %d", n); }

// The start-up's waits for the host end once this process is told to stop or the host has
// closed the control socket: neither can still lead to a run.
bool startupAbandoned() { return GBLbuf[0].load(std::memory_order_acquire) != 0 || VexaControlSocketGone(); }

// Fails a step: message (when given) as an error, status c from "VexaInit".
int fail(int code, const char* message, bool recordMessage) {
  if (message) VEXA_ERROR("%s", message);
  if (recordMessage && message) VexaSetErrorStatusMsg(code, "VexaInit", message);
  else VexaSetErrorStatus(code, "VexaInit");
  return 1;
}

// The acquisition service, or null: a process without the acquisition layer, without a root or
// without the "DataAcquisition" plug-in serves no display; the host link's acquisition groups
// do not need the service. Said once per process.
void* lookUpAcquisitionService() {
  static bool told = false;
  void* service = getAcquisitionService();
  if (!service && !told) {
    told = true;
    VEXA_WARNING("No acquisition service for displays (the object framework's \"DataAcquisition/DataAcquisition\"): "
                 "no display can subscribe to the model's signals; the host's acquisition groups still receive them");
  }
  return service;
}

unsigned char* slot() { return static_cast<unsigned char*>(pZqShMemSS); }
template <class T>
void put(size_t off, T v) {
  if (slot()) std::memcpy(slot() + off, &v, sizeof v);
}

void _print_target_info(int measured, char releaseBuild, const TembraVersionInfoStruct* info) {
  if (measured) VEXA_INFO_INIT("Calculated cpu speed = %d MHz", static_cast<int>(cpuSpeedMhz));
  else VEXA_WARNING("Error evaluating cpu Speed. CPU speed assumed to be %d MHz", static_cast<int>(cpuSpeedMhz));
  VEXA_NOTICE("Model '%s' compiled in %s mode.", MODEL_NAME, releaseBuild ? "RELEASE" : "DEBUG");
  if (VexaNumCpus > 1) VEXA_NOTICE("%d CPUs active on this Computer", VexaNumCpus);
  char os[64];
  if (GetOSIdentification(os, sizeof os) != 0) os[0] = '\0';
  VEXA_NOTICE("OS version: %s", os);
  VEXA_NOTICE("libVexaR%s.a : %s (build = %s)", "2021B", info->platformVersion, info->build);
}

}  // namespace

void VexaResetExecutiveState() {
  VexaSimulationMode = VexaSyncOS = VexaSimulationHighPrio = VexaNoDataLoss = 0;
  VexaCommRtType = 10;
  modelStopTime = modelPauseTime = 0;
  snapshotEnabled = 1;
  VexaStopOnOverrun = 0;
  VexaDelayStopPauseOnOverrun = 0;
  VexaOnOverrunAction = 1;
  gNbStepWithoutOverruns = 10;
  timing_outp = 0;
  gPauseSleepMs = 10;
  VexaMessagePrecisionFactor = 0;
  VexaExecState = VexaSwitchState = lastVexaExecState = VEXA_STATE_PAUSE;
  ButtonCommand = CODE_PAUSE;
  parameterCommand = blobsCommand = snapshotCommand = probeCommand = 0;
  statusParam = statusBlobs = statusSnapshot = statusProbe = 0;
  probeNbSubsysToWait = 0x7fffffff;
  speedFactor = FWrate = 1;
  gSysFeedbackSent = 1;
  for (int i = 0; i < 4; ++i) GBLbuf[i] = 0;
  VexaStatusDecimation = VexaUpdateSkipCount = 1;
  desiredPrio = desiredAlgo = 0;
  VexaDisableInt = VexaVynMode = VexaLocalVynMode = VynInitDone = VexaVynState = 0;
  VexaCommrtPollingMode = 0;
  nbSampleTime = 0;
  typeOfClock = 1;
  initProc = 0;
  VexaNbOverrun = -1;
  VexaLastOverrunStep = 0;
  OSLastPause = 0;
  VexaNbOverrunWaitingForClock = 0;
  bVexaAskResetOverruns = 0;
  sync_OS_ld = nullptr;
  for (uint32_t& w : statusAcq) w = 0;
  for (uint32_t& w : ACTIVE_ACQGR_MASK) w = 0;
}

extern "C" {

int VexaInit(int argc, char** argv, SimStruct** model, int numberOfTasks, int firstTaskId, char releaseBuild, int) {
  // 1-4
  VexaResetExecutiveState();
  pRtModel = model ? *model : nullptr;
  VexaPrintHandleRequestImmediately = 1;
  forceLabviewPanelsUpdate = 0;
  if (const char* v = std::getenv("TEMBRA_FORCE_LABVIEW_PANELS_ACTIVATION"); v && std::strcmp(v, "1") == 0)
    forceLabviewPanelsUpdate = 1;
  tembrastructInit();
  std::free(blockErrorCopy);
  blockErrorCopy = nullptr;
  if (const char* e = pRtModel ? Vexa_rtmGetErrorStatus(pRtModel) : nullptr) blockErrorCopy = strdup(e);
  StatusLocal = StatusRequest = StatusAcqSync = Union_Status{};
  for (int32_t& p : previousState) p = CODE_PAUSE;
  if (char* name = Vexa_rtmGetModelName()) {
    std::snprintf(MODEL_NAME, sizeof MODEL_NAME, "%s", name);
    std::free(name);
  }
  FindOriginalModelName(MODEL_NAME, originalModelName, sizeof originalModelName);
  if (!getcwd(originalModelPath, sizeof originalModelPath)) originalModelPath[0] = '\0';
  VexaRodiZoNameFromEnvironment();

  // 5-6
  cpuSpeedHz = VexaMeasureCpuSpeedHz();
  cpuSpeedMeasured = cpuSpeedHz != 0;
  if (!cpuSpeedMeasured) cpuSpeedHz = 1000000000ULL;
  uint64_t mhz = cpuSpeedHz / 1000000ULL;
  cpuSpeedMhz = mhz > 0xffffffffULL ? 0xffffffffu : static_cast<uint32_t>(mhz);
  VexaPrintCpuMHz = cpuSpeedMhz;
  char sysName[4200];
  std::snprintf(sysName, sizeof sysName, "%s_%s_%d", "ZQ_TR_SYS", MODEL_NAME, static_cast<int>(getpid()));
  void* sysMem = nullptr;
  int sysHandle = -1;
  VexaSystemCtrl_Init(sysName, &sysMem, &sysHandle, cpuSpeedMhz);
  line(6);

  // 7-8
  int simulationMode = 0;
  if (_parse_args(argc, argv, &simulationMode) != 0) return 1;
  _set_simulation_mode(simulationMode);
  VexaSyncExchangerManager_SetSimulationMode(simulationMode);
  line(8);

  // 9-10
  NUMST = numberOfTasks;
  FIRST_TID = firstTaskId;
  VexaNumCpus = ZqGetNumCpus();
  int highest = ZqHighestCpuNum();
  if (_set_target_topology(highest) == 1) {
    VexaDisableInt = 0;
    // Printed in every case; a status the topology step set first (35, 23) keeps its code
    // and gets no message.
    return fail(6, "Unable to assign target resources needed by simulation. Common causes are CPU assignation conflicts or lack or available processors.", true);
  }
  line(10);

  // 11-13
  VexaSyncExchangerManager_SetVynMode(VexaDisableInt != 0);
  if (VexaSyncExchangerManager_Initialize() != 0) return fail(24, "Unable to access the sync exchanger manager", true);
  acquisitionService = lookUpAcquisitionService();
  VexaSetSignalHandlers();
  vexa_link::startupAbandonedHook = startupAbandoned;
  line(13);

  // 14-18
  _print_target_info(cpuSpeedMeasured, releaseBuild, GetTembraVersionInfo());
  _check_disk_space();
  VexaReadFileDescMax();
  subSysSampleTime = pRtModel ? Vexa_rtsiGetFixedStepSize(Vexa_rtmGetRTWSolverInfo(pRtModel)) : calcStep;
  nbSubSys = ZqGetNumSubSys();
  logNodeMax = ZqGetRealTimeLogNodeMax();
  _set_debug_flag();
  line(18);

  // 19-20
  setStatusCode(StatusLocal, CODE_PAUSE);
  setStatusCode(StatusRequest, CODE_NONE);
  VexaExecState = VexaSwitchState = VEXA_STATE_PAUSE;
  std::free(sampleTimeInterval);
  sampleTimeInterval = static_cast<double*>(std::calloc(static_cast<size_t>(NUMST > 0 ? NUMST : 0) + 1, sizeof(double)));
  _set_monitoring_mode();
  line(20);

  // 21-23 host link
  initProc = 0;
  secondProcess = 0;
  const char* recv = std::getenv("RECV_FROM_HOST");
  VexaHostRecvInThread = !(recv && strcasecmp(recv, "main_thread") == 0);
  HR_Init_Struct hr{1, VexaHostRecvInThread, VexaSimulationMode == 0 ? 11 : 12, 0, VexaTimeoutExt, &initProc, cpuSpeedMhz};
  if (int r = VexaHostRequest_Init(&hr); r != 0) {
    VEXA_ERROR("Host request: initialisation error %d", r);
    return fail(29, nullptr, false);
  }
  requestPort = VexaGetHostRequestPort();
  const char* send = std::getenv("SEND_TO_HOST");
  const char* file = std::getenv("SEND_TO_FILE");
  VexaHostSendInThread = !(send && strcasecmp(send, "main_thread") == 0);
  VexaFileSendInThread = !(file && strcasecmp(file, "main_thread") == 0);
  // A port left from an earlier start-up in this process must not be reported before the send
  // side has listened again.
  __atomic_store_n(&dataPort, static_cast<uint16_t>(0), __ATOMIC_RELEASE);
  TR_Init_Struct tr{sysMem, memRT, &dataPort, &secondProcess, 1, VexaHostSendInThread, VexaFileSendInThread,
                    VexaSimulationMode == 0 ? 10 : 11, 0, VexaTimeoutExt, cpuSpeedMhz};
  if (int r = VexaTargetRequest_Init(&tr); r != 0) {
    VEXA_ERROR("Target request: initialisation error %d", r);
    return fail(28, nullptr, false);
  }
  controlSocket = SendPidPorts(static_cast<int>(getpid()), 0, 0, &requestPort, &dataPort, argv[7]);
  line(23);

  // 24 node shared memory
  CheckVexaSharedMem();
  int shm = InitVexaSharedMem(&pZqShMem, &pZqShMemSS, &zqMemHd, &zqShMemSem);
  if (shm != 0 && shm != 1) {
    // Removed by the check just now: no version of the daemon is to blame.
    if (shm == -1 && VexaRodiZoRemovedFor() != 0)
      VEXA_ERROR("VexaInit: RODIZO shared memory not found (err %d): it was removed, as process %d and every other "
                 "process registered in it had ended; the node daemon makes it anew.",
                 shm, VexaRodiZoRemovedFor());
    else
      VEXA_ERROR("VexaInit: RODIZO shared memory not found (err %d). An older version of VexaD might be running, update to an new version.",
                 shm);
    return fail(1, nullptr, false);
  }
  VEXA_TRACE("VexaInit: RODIZO shared memory found and opened");
  line(24);

  // 25-27. A host that never took the start-up message will not connect either: without the
  // control exchange the wait is skipped rather than sat out.
  const bool hostReached = controlSocket > 0 || VexaAutoRunMode != 0;
  if (!hostReached || VexaHostRequest_FinishInit() == 0) {
    VEXA_ERROR("RECV: error connecting to host");
    return fail(29, nullptr, false);
  }
  if (VexaTargetRequest_FinishInit() == 0) {
    VEXA_ERROR("SEND: error connecting to host");
    return fail(28, nullptr, false);
  }
  registerToRTLogSystemAndSetLogTransferMgr();
  line(27);

  // 28-33 services
  VEXA_TRACE("VexaAcq_Init()");
  if (VexaAcq_Init(&probeCtrlParam) != 0) {
    VEXA_ERROR("Error starting acquisition process");
    return fail(2, nullptr, false);
  }
  if (RodiZoModel_InitializeAcquisitionSources(pRtModel ? Vexa_rtmGetBlockIO(pRtModel) : nullptr) != 0)
    return fail(24, "Error creating acquisition sources", true);
  if (RodiZoModel_InitializeParameters(pRtModel ? Vexa_rtmGetDefaultParam(pRtModel) : nullptr) != 0)
    return fail(24, "Error creating parameters", true);
  acquisitionService = lookUpAcquisitionService();
  if (!getParameterService()) return fail(24, "Unable to access the parameter service", true);
  parameterServiceCallback = getParameterUpdateCallback();
  setRTParametersUpdateCallback(reinterpret_cast<void*>(parametersRTCallback));
  // With both services found, the model's loaded points become their objects: the sources
  // displays subscribe to, the parameters tools set.
  if (acquisitionService) (void)RodiZoModel_LoadAcquisitionSources();
  (void)RodiZoModel_LoadParameters();
  if (VexaBlobs_Initialize() != 0) {
    VEXA_ERROR("Error initializing blobs control");
    return fail(23, nullptr, false);
  }
  line(33);

  // 34
  if (VexaGetErrorStatus() != 0) {
    VexaPrintStopByRole();
    return 1;
  }

  // 35 node slot
  put<uint16_t>(kRsRequestPort, requestPort);
  put<uint16_t>(kRsDataPort, dataPort);
  put<uint8_t>(kRsLoopStarted, static_cast<uint8_t>(initProc));
  put<uint8_t>(kRsSecondProcess, static_cast<uint8_t>(secondProcess));
  put<int32_t>(kRsSecondPid, 0);
  put<int32_t>(kRsZero, 0);
  put<int32_t>(kRsSimMode, simulationMode);
  put<int32_t>(kRsLogicalNode, VexaLogicalNode);
  put<int32_t>(kRsFullModelId, static_cast<int32_t>(VexaFullModelId));
  if (slot()) {
    char name[kRsText];
    if (!FindSubSysName(MODEL_NAME, VexaMaster, name, sizeof name)) {
      VEXA_ERROR("Error building subsystemName");
      return 1;
    }
    std::snprintf(reinterpret_cast<char*>(slot() + kRsSubsysName), kRsText, "%s", name);
  }
  line(35);

  // 36-37 RT memory
  char rtName[4200];
  std::snprintf(rtName, sizeof rtName, "%s_%s_%d", "RT", MODEL_NAME, static_cast<int>(getpid()));
  VEXA_NOTICE("RT_mem_name = %s", rtName);
  RT_Init(rtName, &memRT, nullptr);
  VexaActualStep = VexaRtMemStepCounter();
  *VexaActualStep = 0.0;
  sendStateFirst = 1;
  if (nbSubSys > 1) {
    VEXA_INFO_INIT("State and status will be send first.");
    VEXA_NOTICE("A Unit delay is applied on status exchange.");
  }
  VexaCalculationStep = subSysSampleTime;
  *VexaRtMemAppliedStep() = subSysSampleTime;
  line(37);

  // 38 switches (link type, times, snapshot, overruns, timing output, acquisition, pause sleep)
  VexaReadRunSwitches();

  // 39 tasking mode
  if (FIRST_TID == -1) {
    VexaMultiTaskingMode = VexaMultiThreadMode = 0;
  } else {
    VexaMultiTaskingMode = 1;
    VexaMultiThreadMode = VexaSimulationMode == 0 ? 1 : 0;
  }
  fireWireIsBaseRate = 1;
  VexaSetMessagePrecisionFactor();

  // 41 main thread on its CPU
  if (VexaNumCpus > 1 || highest > 0) {
    unsigned cpu = static_cast<unsigned>(_assignedCpuMap[_indexAssignedToPhysNode]);
    CpuMask mask;
    zeroCpuMask(&mask);
    if (cpu < kCpuMaskMaxCpus) mask.w[cpu / 32] |= 1u << (cpu % 32);
    VexaPlaceHousekeeping();
    unsigned long low = mask.w[0] | (static_cast<unsigned long>(mask.w[1]) << 32);
    if (ZqAssignCpuMask(&mask) == 0) VEXA_NOTICE("Assigned main thread to CPU %u (mask 0x%lx)", cpu, low);
    else VEXA_WARNING("Could not assign main thread to CPU %u (mask 0x%lx, error %d %s)", cpu, low, errno, std::strerror(errno));
  }

  // 42-44
  simIcon = 0;
  VexaEnableDisablePrintf(releaseBuild);
  VexaMonitoring_SyncLogger();
  if (blockErrorCopy) {
    VEXA_ERROR("Block error detected : '%s'", blockErrorCopy);
    VexaSetErrorStatus(46, "VexaInit");
  }
  VexaInitInfoRegister(VexaLogicalNode);
  VEXA_TRACE("Exiting from VexaInit function. User block(s) will be called.");
  return 0;
}

}  // extern "C"

int VexaControlSocket() { return controlSocket; }
