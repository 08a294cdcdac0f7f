// Least forms of the start-up, the main loop and the close, enough for a model executable to
// start, step and end with the right exit status. Each function here is replaced by its
// full form (command line and environment, host link, node memory, timing sources, states).
#include <strings.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rt/Executive.h"
#include "rt/HostPrintPath.h"
#include "rt/ModelMain.h"
#include "rt/Neighbours.h"
#include "rt/VexaPrint.h"

namespace {
ExecutiveStepCounts stepCounts{};
double actualStep = 0;
volatile std::sig_atomic_t stopSignal = 0;

void onStopSignal(int) { stopSignal = 1; }

// "%<conv>%1s": the number must fill the whole field.
template <class T>
bool scanWhole(const char* text, const char* format, T* value) {
  char rest[2];
  return std::sscanf(text, format, value, rest) == 1;
}

bool parseArgs(int argc, char** argv, int* simulationMode) {
  if (argc != 8) {
    VEXA_ERROR("Invalid number of arguments received");
    for (int i = 0; i < argc; ++i) VEXA_ERROR("Arg #%d = %s\n", i, argv[i] ? argv[i] : "(null)");
    return false;
  }
  double step = 0;
  if (!scanWhole(argv[1], "%lf%1s", &step) || !(step > 0) || !std::isfinite(step)) {
    VEXA_ERROR("Invalid argument: calc step = %e", step);
    return false;
  }
  unsigned short node = 0;
  if (!scanWhole(argv[2], "%hu%1s", &node) || node == 0) {
    VEXA_ERROR("Invalid argument: Logical node = %d", node);
    return false;
  }
  // Scanned as unsigned long, kept in 32 bits: a larger value is refused.
  unsigned long id = 0;
  if (!scanWhole(argv[3], "%lu%1s", &id) || id == 0 || id > UINT32_MAX) {
    VEXA_ERROR("Invalid argument: instance ID (FullModelId) = %lu", id);
    return false;
  }
  unsigned long load = 0;
  if (!scanWhole(argv[4], "%lu%1s", &load) || load > UINT32_MAX) {
    VEXA_ERROR("Invalid argument: VexaLoadId = %lu", load);
    return false;
  }
  int master = 0;
  if (!scanWhole(argv[5], "%d%1s", &master)) {
    VEXA_ERROR("Invalid argument: VexaMaster = %d", master);
    return false;
  }
  int mode = 0;
  if (!scanWhole(argv[6], "%d%1s", &mode)) {
    VEXA_ERROR("Invalid argument: simulation mode= %d ", mode);
    return false;
  }
  calcStep = step;
  VexaLogicalNode = node;
  VexaFullModelId = static_cast<uint32_t>(id);
  VexaLoadId = static_cast<uint32_t>(load);
  VexaMaster = master;
  *simulationMode = mode;
  return true;
}
}  // namespace

ExecutiveStepCounts& VexaExecutiveStepCounts() { return stepCounts; }

extern "C" {

double calcStep = 0;
uint16_t VexaLogicalNode = 0;
uint32_t VexaFullModelId = 0;
uint32_t VexaLoadId = 0;
int32_t VexaMaster = 0;
double modelStopTime = 0;

int VexaInit(int argc, char** argv, SimStruct** model, int, int, char releaseBuild, int) {
  VexaActualStep = &actualStep;
  const char* blockError = Vexa_rtmGetErrorStatus(*model);
  int simulationMode = 0;
  if (!parseArgs(argc, argv, &simulationMode)) return 1;
  VexaSyncExchangerManager_SetSimulationMode(simulationMode);
  if (VexaSyncExchangerManager_Initialize() != 0) {
    VexaSetErrorStatus(24, "VexaInit");
    return 1;
  }
  acquisitionService = getAcquisitionService();
  if (!acquisitionService) {
    VexaSetErrorStatusMsg(24, "VexaInit", "Unable to access the acquisition service");
    return 1;
  }
  if (!getParameterService()) {
    VexaSetErrorStatusMsg(24, "VexaInit", "Unable to access the parameters service");
    return 1;
  }
  parameterServiceCallback = getParameterUpdateCallback();

  const char* stop = std::getenv("MODEL_STOP_TIME");
  modelStopTime = stop ? std::atof(stop) : 0.0;
  if (!std::isfinite(modelStopTime) || modelStopTime < 0) modelStopTime = 0;
  if (stop) VEXA_INFO_INIT("Model stop time has been set to %f s", modelStopTime);
  else VEXA_INFO_INIT("Model stop time has been set to Inf");
  const char* noAcq = std::getenv("NO_ACQ");
  callAcq = 1;
  if (noAcq && (strcasecmp(noAcq, "ON") == 0 || strcasecmp(noAcq, "1") == 0)) {
    callAcq = 0;
    VEXA_WARNING("No call to the function VexaAcq_Data() will be made.");
  }
  std::signal(SIGTERM, onStopSignal);
  std::signal(SIGINT, onStopSignal);
  VexaEnableDisablePrintf(releaseBuild);
  if (blockError) {
    VEXA_ERROR("Block error detected : '%s'", blockError);
    VexaSetErrorStatus(46, "VexaInit");
  }
  VexaPrintHandleRequestImmediately = 1;
  return 0;
}

int VexaMainLoop(SimStruct** model, SimStruct* (*)(SimStruct*), int, void*) {
  SimStruct* m = *model;
  double step = Vexa_rtmGetStepSize(m);
  long long lastStep = modelStopTime > 0 ? std::llround(modelStopTime / step) : LLONG_MAX;
  for (long long n = 0; n < lastStep; ++n) {
    if (VexaGetErrorStatus() != 0 || stopSignal) break;
    Vexa_OneStep(m);
    stepCounts.steps++;
    actualStep = static_cast<double>(n + 1);
    if (Vexa_rtmGetStopRequested(m)) {
      VEXA_NOTICE(" [%.f]: STOP asked by the model.", actualStep);
      break;
    }
    if (Vexa_rtmGetErrorStatus(m)) break;
  }
  return 0;
}

int VexaClose(SimStruct**) { return 0; }

int VexaCloseAfterInitError(SimStruct**) { return 0; }

void VexaSysLogDump(void) {
  char* name = Vexa_rtmGetModelName();
  if (!name) return;
  char path[4096];
  std::snprintf(path, sizeof path, "%s.dump", name);
  std::free(name);
  FILE* f = std::fopen(path, "w");
  if (!f) return;
  for (int i = 0; i < VexaHostPrint_Count(); ++i) std::fputs(VexaHostPrint_Line(i), f);
  std::fclose(f);
}

int VexaUpdateSR(SimStruct*) {
  stepCounts.updateSR++;
  return 0;
}

int VexaAcq_Data(SimStruct*, int) {
  stepCounts.acqData++;
  return 0;
}

int VexaAcq_UpdateAcquisition(void* service, SimStruct* model) {
  double end = Vexa_rtmGetT(model) + Vexa_rtmGetStepSize(model);
  uint64_t timeUs = static_cast<uint64_t>(std::llround(end * 1e6));
  return updateAcquisitionSources(service, &timeUs);
}

int VexaParameters_Update(void* callback, SimStruct* model) {
  stepCounts.parametersUpdate++;
  double next = Vexa_rtmGetT(model) + Vexa_rtmGetStepSize(model);
  uint64_t timeUs = static_cast<uint64_t>(std::llround(next * 1e6));
  return updateRealTimeParameters(callback, &timeUs);
}

void VexaMonitoring_LogStart(int) { stepCounts.monitoringStarts++; }
void VexaMonitoring_LogStop(int) { stepCounts.monitoringStops++; }

}  // extern "C"
