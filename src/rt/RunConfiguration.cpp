// The command line and the run configuration read from the environment by VexaInit.
// Numbers are read as atoi/atof read them (text that is not a number is 0), but clamped
// instead of overflowing, and non-finite times are refused.
#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/CommRt.h"
#include "comm/VexaAcq.h"
#include "comm/VexaMonitoring.h"
#include "rt/ModelMain.h"
#include "rtbase/NodeMap.h"
#include "rt/Executive.h"
#include "rtbase/RunState.h"
#include "rt/RodiZoSharedMem.h"
#include "rt/VexaCpuMask.h"
#include "rtbase/VexaPrint.h"
#include "rtbase/VexaUtils.h"

namespace {

// "%<conv>%1s": the number must fill the whole field.
template <class T>
bool scanWhole(const char* text, const char* format, T* value) {
  char rest[2];
  return text && std::sscanf(text, format, value, rest) == 1;
}

bool envIs(const char* name, const char* value, bool ignoreCase) {
  const char* v = std::getenv(name);
  return v && (ignoreCase ? strcasecmp(v, value) == 0 : std::strcmp(v, value) == 0);
}

}  // namespace

// atoi without undefined overflow: the value is clamped to the int range.
int VexaEnvAtoi(const char* text) {
  if (!text) return 0;
  errno = 0;
  long long v = std::strtoll(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// atof for times: non-finite or negative values read as 0 (no limit).
double VexaEnvTime(const char* text) {
  double v = text ? std::atof(text) : 0.0;
  return std::isfinite(v) && v > 0 ? v : 0.0;
}

int VexaCheckCommandLine(int argc, char** argv, VexaCommandLine* line, char* message, size_t size) {
  auto say = [&](int field, const char* format, auto value) {
    std::snprintf(message, size, format, value);
    return field;
  };
  if (argc != 8) {
    std::snprintf(message, size, "Invalid number of arguments received");
    return -1;
  }
  double step = 0;
  if (!scanWhole(argv[1], "%lf%1s", &step) || !(step > 0) || !std::isfinite(step))
    return say(1, "Invalid argument: calc step = %e", step);
  unsigned short node = 0;
  // %hu wraps values above 65535; those are refused before the scan.
  char* end = nullptr;
  unsigned long nodeValue = argv[2] ? std::strtoul(argv[2], &end, 10) : 0;
  if (!scanWhole(argv[2], "%hu%1s", &node) || nodeValue > 65535 || node == 0)
    return say(2, "Invalid argument: Logical node = %d", static_cast<int>(node));
  // Scanned as unsigned long, kept in 32 bits: a larger value is refused.
  unsigned long id = 0;
  if (!scanWhole(argv[3], "%lu%1s", &id) || id == 0 || id > UINT32_MAX || (argv[3] && std::strchr(argv[3], '-')))
    return say(3, "Invalid argument: instance ID (FullModelId) = %lu", id);
  unsigned long load = 0;
  if (!scanWhole(argv[4], "%lu%1s", &load) || load > UINT32_MAX || (argv[4] && std::strchr(argv[4], '-')))
    return say(4, "Invalid argument: VexaLoadId = %lu", load);
  long long master = 0;
  if (!scanWhole(argv[5], "%lld%1s", &master) || master < INT_MIN || master > INT_MAX)
    return say(5, "Invalid argument: VexaMaster = %d", static_cast<int>(master));
  long long mode = 0;
  if (!scanWhole(argv[6], "%lld%1s", &mode) || mode < INT_MIN || mode > INT_MAX)
    return say(6, "Invalid argument: simulation mode= %d ", static_cast<int>(mode));
  line->step = step;
  line->node = node;
  line->instanceId = static_cast<uint32_t>(id);
  line->loadId = static_cast<uint32_t>(load);
  line->master = static_cast<int32_t>(master);
  line->simulationMode = static_cast<int>(mode);
  return 0;
}

extern "C" {

int _parse_args(int argc, char** argv, int* simulationMode) {
  VexaCommandLine line;
  char message[256];
  const int wrong = VexaCheckCommandLine(argc, argv, &line, message, sizeof message);
  if (wrong != 0) {
    VEXA_ERROR("%s", message);
    if (wrong < 0)
      for (int i = 0; i < argc; ++i) VEXA_ERROR("Arg #%d = %s\n", i, argv && argv[i] ? argv[i] : "(null)");
    return 1;
  }
  calcStep = line.step;
  initialCalcStep = line.step;
  VexaLogicalNode = line.node;
  VexaFullModelId = line.instanceId;
  VexaLoadId = line.loadId;
  VexaMaster = line.master;
  if (simulationMode) *simulationMode = line.simulationMode;
  return 0;
}

void _set_simulation_mode(int mode) {
  switch (mode) {
    case 0:
      VexaSimulationMode = 0;
      break;
    case 1:
      VexaSimulationMode = 1;
      if (envIs("SIMULATION_HIGH_PRIO", "ON", true)) {
        VexaSimulationHighPrio = 1;
        VEXA_NOTICE("Simulation with high priority.");
      }
      break;
    case 2:
      VexaSimulationMode = 0;
      VexaSyncOS = 1;
      break;
    case 3:
      VexaSimulationMode = 1;
      VEXA_NOTICE("Simulation without data loss is no longer supported.");
      VEXA_NOTICE("Switching to simulation mode.");
      break;
    case 4:
      VexaSimulationMode = 1;
      break;
    default:
      break;
  }
}

void _set_debug_flag(void) { VexaTimeoutExt = envIs("VEXA_DEBUG", "ON", false) ? 1 : 0; }

void _set_monitoring_mode(void) {
  // The process's monitoring record; the logger keeps it once started.
  static mon_logger record{};
  bool on = envIs("MONITORING", "ON", true) || envIs("MONITORING_BLOCK", "ON", true);
  G_MONITORING_ON = on ? 1 : 0;
  record.enabled = G_MONITORING_ON;
  mon_major_compute_id = 12;
  mon_minor_compute_id = 13;
  if (!on) return;
  VEXA_NOTICE("Monitoring is enabled");
  record.displayOnPause = record.displayOnReset = 0;
  if (const char* d = std::getenv("MONITORING_DISPLAY")) {
    if (strcasecmp(d, "PAUSE") == 0 || strcasecmp(d, "ALL") == 0) record.displayOnPause = 1;
    if (strcasecmp(d, "RESET") == 0 || strcasecmp(d, "ALL") == 0) record.displayOnReset = 1;
  }
  int logStep = VexaEnvAtoi(std::getenv("MONITORING_LOGSTEP"));
  record.historyDepth = logStep > 0 ? logStep : 10;
  int8_t mode = static_cast<int8_t>(VexaEnvAtoi(std::getenv("MONITORING_DISPLAY_MODE")));
  record.displayMode = (mode == 2 || mode == 3) ? static_cast<uint8_t>(mode) : 3;
  const int boss = IsBossOfMachine(VexaLogicalNode);
  if (!boss) ::usleep(500000);
  auto off = [](const char* what, int r) {
    VEXA_WARNING("%s error %d. The Monitoring will be disabled", what, r);
    G_MONITORING_ON = 0;
    record.enabled = 0;
  };
  int r = VexaMonitoring_InitLogger(&record, boss, NumSubsysAssignedToSamePhysNode(VexaLogicalNode), nbSubSys,
                                    cpuSpeedMhz, VexaLogicalNode, VexaMaster, VexaTimeoutExt, VexaLoadId,
                                    VexaFullModelId, originalModelName);
  if (r != 0) return off("Init logger", r);
  if ((r = VexaMonitoring_InitAnalyzer(&record)) != 0) return off("Init analyzer", r);
  if ((r = VexaMonitoring_RegisterInternalProbes()) != 0) return off("Probes registration", r);
  VexaMonitoring_InitController(&record);
}

void VexaSetMessagePrecisionFactor(void) { VexaMessagePrecisionFactor = VexaEnvAtoi(std::getenv("MSG_PRECISION_FACTOR")); }

void _check_disk_space(void) {
  const char* v = std::getenv("FREE_DISK_SPACE_LIMIT");
  if (!v) return;
  for (const char* p = v; *p; ++p)
    if (!std::isdigit(static_cast<unsigned char>(*p))) return;  // any other character: ignored silently
  char* end = nullptr;
  errno = 0;
  long long limit = std::strtoll(v, &end, 10);
  if (end == v || errno == ERANGE || limit > INT_MAX) {
    VEXA_WARNING("Can not process environment variable (bad format)\n%s = %s", "FREE_DISK_SPACE_LIMIT", v);
    return;
  }
  int64_t freeMb = VexaUtils_Int_GetCurrentFreeDiskSpace(originalModelPath);
  if (freeMb >= 1 && freeMb < limit)
    VEXA_WARNING("Target disk space below %d Mo(s) : %d Mo(s) remaining", static_cast<int>(limit), static_cast<int>(freeMb));
}

void VexaReadFileDescMax(void) {
  const char* v = std::getenv("VEXA_FILE_DESC_MAX");
  rlimit lim{};
  if (!v) {
    lim.rlim_cur = lim.rlim_max = 4096;
    setrlimit(RLIMIT_NOFILE, &lim);
    return;
  }
  if (*v == '\0' || std::strcmp(v, "-1") == 0 || std::strcmp(v, "0") == 0) return;
  for (const char* p = v; *p; ++p)
    if (!std::isdigit(static_cast<unsigned char>(*p))) return;
  int n = VexaEnvAtoi(v);
  if (n <= 0) return;
  lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(n);
  if (setrlimit(RLIMIT_NOFILE, &lim) == 0) VEXA_NOTICE("VexaInit : setting maximum number of file descriptors to %d", n);
}

// The run switches of start-up steps 37 and 38, in their order.
void VexaReadRunSwitches(void) {
  if (const char* v = std::getenv("COMM_RT")) {
    if (std::strcmp(v, "UDP/IP") == 0) VexaCommRtType = 5;
    else if (std::strcmp(v, "INFINIBAND") == 0) VexaCommRtType = 8;
    else if (std::strcmp(v, "SCI") == 0) VexaCommRtType = 10;
    else if (std::strcmp(v, "KORRLINK") == 0) VexaCommRtType = 7;
    else {
      VEXA_WARNING("Real-time communication link type (%s) not compatible with the target platform", v);
      VEXA_WARNING("Using default real-time communication link type");
      VexaCommRtType = 10;
    }
  }
  const char* stop = std::getenv("MODEL_STOP_TIME");
  modelStopTime = VexaEnvTime(stop);
  if (stop) VEXA_INFO_INIT("Model stop time has been set to %f s", modelStopTime);
  else VEXA_INFO_INIT("Model stop time has been set to Inf");
  const char* pause = std::getenv("MODEL_PAUSE_TIME");
  modelPauseTime = VexaEnvTime(pause);
  if (pause) VEXA_INFO_INIT("Model pause time has been set to %f s", modelPauseTime);
  else VEXA_INFO_INIT("Model pause time has been set to Inf");
  if (modelStopTime != 0 && modelPauseTime != 0 && !(modelStopTime > modelPauseTime)) {
    VEXA_WARNING("Model pause time (%f s) is greater than model stop time (%f s). It will be ignored", modelPauseTime,
                 modelStopTime);
    modelPauseTime = 0;
  }
  if (pZqShMemSS && *static_cast<unsigned char*>(pZqShMemSS) == 0)
    VEXA_WARNING("2- VexaInit: subsystem %s is no longer active.", MODEL_NAME);
  statusSnapshot = statusParam = statusBlobs = 0;
  if (envIs("SNAPSHOT", "OFF", true)) {
    snapshotEnabled = 0;
    VEXA_WARNING("Snapshot disabled.");
  } else {
    snapshotEnabled = 1;
    VEXA_TRACE("Snapshot enabled.");
  }
  statusProbe = 0;
  probeNbSubsysToWait = 0x7fffffff;

  // Overrun policy, in its order.
  int m = VexaEnvAtoi(std::getenv("MAX_OVERRUNS"));
  bool detect = !envIs("DETECT_OVERRUNS", "OFF", false);
  int delay = VexaEnvAtoi(std::getenv("DELAY_STOP_PAUSE_OVERRUNS"));
  VexaDelayStopPauseOnOverrun = delay < 1 ? 0 : delay;
  if (!detect) {
    VexaStopOnOverrun = -1;
  } else if (const char* after = std::getenv("ACTION_AFTER_N_OVERRUNS")) {
    int n = VexaEnvAtoi(after);
    VexaStopOnOverrun = n < 1 ? 0 : n;
  } else {
    VexaStopOnOverrun = m < 0 ? 0 : m;
  }
  const char* action = std::getenv("ACTION_ON_OVERRUNS");
  int8_t a = action ? static_cast<int8_t>(VexaEnvAtoi(action)) : 1;
  VexaOnOverrunAction = a < 0 ? 1 : a;
  if (VexaOnOverrunAction == 0 && VexaStopOnOverrun > 0) VexaStopOnOverrun = 0;
  if (VexaStopOnOverrun > 0 && VexaAllocOverrunTable() != 0) VexaStopOnOverrun = 0;
  if (const char* grace = std::getenv("NB_STEP_WITHOUT_OVERRUNS")) {
    int g = VexaEnvAtoi(grace);
    gNbStepWithoutOverruns = g < 0 ? 10 : g;
  }

  if (envIs("TIMING_OUTP", "ON", true)) {
    timing_outp = 1;
    ZqInitIOAccess();
  }
  const char* noAcq = std::getenv("NO_ACQ");
  callAcq = 1;
  if (noAcq && (strcasecmp(noAcq, "ON") == 0 || strcasecmp(noAcq, "1") == 0)) {
    callAcq = 0;
    VEXA_WARNING("No call to the function VexaAcq_Data() will be made.");
  } else if (noAcq && strcasecmp(noAcq, "VYN") == 0) {
    callAcq = 2;
  }
  if (const char* sleep = std::getenv("MODEL_PAUSE_SLEEP")) {
    int ms = VexaEnvAtoi(sleep);
    if (ms >= 1 && ms <= 100) {
      gPauseSleepMs = ms;
      VEXA_NOTICE("Tembra will sleep for %d ms during PAUSE mode.", ms);
    } else {
      VEXA_WARNING("Invalid value (%d ms). Sleep value during PAUSE mode should be greater or equal to 1 ms and should be less or equal than 100 ms.",
                   ms);
      gPauseSleepMs = 10;
    }
  }
}

}  // extern "C"
