#include "rt/ModelMain.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "rt/Executive.h"
#include "rt/Shutdown.h"
#include "rtbase/Neighbours.h"
#include "rtbase/VexaPrint.h"

// Only a model with continuous states defines its integration hooks; a discrete model's
// executable has none, and the road and the step never call them there.
#pragma weak rt_ODECreateIntegrationData
#pragma weak rt_ODEUpdateContinuousStates

extern "C" {

uint8_t callAcq = 1;
void* acquisitionService = nullptr;
void* parameterServiceCallback = nullptr;
int16_t mon_major_compute_id = 12;
int16_t mon_minor_compute_id = 13;

void localrt_InitInfAndNaN(size_t) {
  rtInf = rtGetInf();
  rtMinusInf = rtGetMinusInf();
  rtNaN = rtGetNaN();
}

void VexaSyncExchangerManagerStop(void) { VexaSyncExchangerManager_Stop(); }

void VexaHarvoTrim(void) {}

SimStruct* rt_UpdateContinuousStates(SimStruct* model) {
  if (rt_ODEUpdateContinuousStates) rt_ODEUpdateContinuousStates(Vexa_rtmGetRTWSolverInfo(model));
  return model;
}

void Vexa_OneStep(SimStruct* model) {
  Vexa_rtsiSetSolverStopTime(Vexa_rtmGetRTWSolverInfo(model), rt_SimGetNextSampleHit());
  VexaMonitoring_LogStart(mon_major_compute_id);
  // With a clock master the step's time was already waited for by its wait callback.
  if ((VexaSyncExchangerManager_IsMasterConfigured() & 0xFF) != 0) VexaSyncExchangerManager_BeforeStepNoWait();
  else VexaSyncExchangerManager_BeforeStep();
  MdlOutputs(0);
  VexaMonitoring_LogStop(mon_major_compute_id);
  if (VexaSyncExchangerManager_AfterStep() != 0) VexaUpdateSR(model);
  if (callAcq != 0) VexaAcq_Data(model, 1);
  VexaAcq_UpdateAcquisition(acquisitionService, model);
  VexaMonitoring_LogStart(mon_minor_compute_id);
  VexaParameters_Update(parameterServiceCallback, model);
  MdlUpdate(0);
  rt_SimUpdateDiscreteTaskSampleHits(Vexa_rtmGetNumSampleTimes(model), Vexa_rtmGetTimingData(model),
                                     Vexa_rtmGetSampleHitPtr(model), Vexa_rtmGetTPtr(model));
  if (Vexa_rtmGetSampleTime(model, 0) == 0.0 && rt_ODEUpdateContinuousStates)
    rt_ODEUpdateContinuousStates(Vexa_rtmGetRTWSolverInfo(model));
  VexaMonitoring_LogStop(mon_minor_compute_id);
}

void rt_OneStep(SimStruct* model) { Vexa_OneStep(model); }

}  // extern "C"

namespace {
char stdoutBuffer[512];
char stderrBuffer[512];

void printUsage(FILE* to, const char* program) {
  std::fprintf(to,
               "usage: %s STEP NODE MODEL_ID LOAD_ID MASTER MODE HOST:PORT\n"
               "  STEP      calculation step in seconds (greater than 0)\n"
               "  NODE      logical node of this subsystem (1 to 65535)\n"
               "  MODEL_ID  instance identifier of the run (not 0)\n"
               "  LOAD_ID   load identifier\n"
               "  MASTER    1 for the master subsystem, 0 for a slave\n"
               "  MODE      0 hardware synchronized, 1 simulation, 2 software synchronized,\n"
               "            3 simulation with no data loss, 4 simulation with low priority\n"
               "  HOST:PORT the host controller's address\n"
               "The run is configured by environment variables that the host controller sets.\n",
               program);
}
// The seven fields by the usage's names, with what each must be.
struct FieldRule {
  const char* name;
  const char* rule;
};
constexpr FieldRule kFields[] = {
    {"STEP", "a number of seconds above 0"},
    {"NODE", "a whole number from 1 to 65535"},
    {"MODEL_ID", "a whole number from 1 to 4294967295"},
    {"LOAD_ID", "a whole number from 0 to 4294967295"},
    {"MASTER", "a whole number (1 for the master, 0 for a slave)"},
    {"MODE", "one of the modes 0 to 4"},
    {"HOST:PORT", "a host name, a colon and a port from 1 to 65535"},
};

// Whether the host controller's address is a host, a colon and a port: the start-up reads it
// only when it connects, long after the blocks have started. A host name holds no colon and no
// blank.
bool hostAddressWellFormed(const char* text) {
  const char* colon = text ? std::strchr(text, ':') : nullptr;
  if (!colon || colon == text || !colon[1]) return false;
  for (const char* p = text; p < colon; ++p)
    if (static_cast<unsigned char>(*p) <= ' ' || *p == 0x7f) return false;
  long port = 0;
  for (const char* p = colon + 1; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    port = port * 10 + (*p - '0');
    if (port > 65535) return false;
  }
  return port >= 1;
}

// The command line as the start-up checks it, and further what the start-up would only find
// later: a mode the executive does not know runs as hardware synchronized and fails in the
// start-up for want of a clock; a malformed host address fails the connection. `message` gets
// the start-up's own message followed by the field, its text and what it must be.
bool commandLineAccepted(int argc, char** argv, char* message, size_t size) {
  VexaCommandLine line;
  char said[256];
  int wrong = VexaCheckCommandLine(argc, argv, &line, said, sizeof said);
  if (wrong < 0) {
    std::snprintf(message, size, "%s: %d fields, 7 expected", said, argc - 1);
    return false;
  }
  if (wrong == 0 && (line.simulationMode < 0 || line.simulationMode > 4)) {
    wrong = 6;
    std::snprintf(said, sizeof said, "Invalid argument: simulation mode= %d ", line.simulationMode);
  }
  if (wrong == 0 && !hostAddressWellFormed(argv[7])) {
    wrong = 7;
    std::snprintf(said, sizeof said, "Invalid argument: host controller address");
  }
  if (wrong == 0) return true;
  size_t length = std::strlen(said);
  while (length > 0 && said[length - 1] == ' ') said[--length] = '\0';
  const FieldRule& field = kFields[wrong - 1];
  std::snprintf(message, size, "%s (field %d, %s, is \"%s\": it must be %s)", said, wrong, field.name, argv[wrong],
                field.rule);
  return false;
}
}  // namespace

int VexaModelMain(int argc, char** argv, SimStruct* (*registration)(void), int numberOfTasks, int firstTaskId,
                  const VexaDiscreteRoad* discrete) {
  const char* program = argc > 0 && argv[0] ? argv[0] : "model";
  if (std::strrchr(program, '/')) program = std::strrchr(program, '/') + 1;
  // The one command line the node services use; "--help" alone asks for it and starts nothing.
  if (argc == 2 && argv[1] && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    printUsage(stdout, program);
    return 0;
  }
  // A command line the start-up would refuse is refused here, before the registration's blocks
  // look for their files in the current folder (and report those missing in a folder that is not
  // the model's) and before the start-up's failure path leaves its dump there: one line, the
  // pointer to --help, status 2. The start-up's own check stays for every other caller.
  {
    char message[512];
    if (!commandLineAccepted(argc, argv, message, sizeof message)) {
      std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, message, program);
      return 2;
    }
  }
  // Before anything of the run exists outside the process: a stop that comes while the start-up
  // makes its shared memories must end the process in order (only the flag is set), not by the
  // signal's default action, which would leave them in /dev/shm.
  VexaSetSignalHandlers();
  VexaSyncExchangerManager_SystemInitialize();
  VexaSyncExchangerManager_SetStopTest(TestStop);
  VexaSyncExchangerManager_SetRootStop(VexaStopOnRootShutdown);
  std::setvbuf(stdout, stdoutBuffer, _IOLBF, sizeof stdoutBuffer);
  std::setvbuf(stderr, stderrBuffer, _IOLBF, sizeof stderrBuffer);
  localrt_InitInfAndNaN(sizeof(real_T));
  SimStruct* model = registration();
  VexaInitAdress();

  if (VexaInit(argc, argv, &model, numberOfTasks, firstTaskId, 1, 0) == 1) {
    VexaPrintErrorStatus();
    VexaSysLogDump();
    std::fprintf(stderr, "VexaInit error \n");
    // What failed, for the user who sees only the console: the error status and, for the node
    // the model could not join, what it looked for.
    if (const int code = VexaGetErrorStatus()) {
      char text[1024];
      FindErrorString(code, text, sizeof text);
      std::fprintf(stderr, "  error status %d: %s\n", code, text);
      if (code == 24)
        std::fprintf(stderr, "  (no node root answered: the model joins its node's root at start; start vx_noderoot and give"
                             " the model the root's port in VX_NODE_ROOT_PORT)\n");
    }
    VexaCloseAfterInitError(&model);
    return 1;
  }

  // A block error found at registration is now error status 46.
  Vexa_rtmSetErrorStatus(model, nullptr);
  Vexa_rtmSetTFinal(model, 0.0);
  time_T tStart = Vexa_rtmGetTStart(model);
  if (!(tStart == 0.0)) {  // NaN is not 0.0 either
    VexaPrint("WARNING:  Start time must be 0.0, ignoring value of %f\n", tStart);
    Vexa_rtmSetTStart(model, 0.0);
  }

  MdlInitializeSizes();
  MdlInitializeSampleTimes();

  const char* engineError = rt_SimInitTimingEngine(
      Vexa_rtmGetNumSampleTimes(model), Vexa_rtmGetStepSize(model), Vexa_rtmGetSampleTimePtr(model),
      Vexa_rtmGetOffsetTimePtr(model), Vexa_rtmGetSampleHitPtr(model), Vexa_rtmGetSampleTimeTaskIDPtr(model),
      Vexa_rtmGetTStart(model), Vexa_rtmGetSimTimeStepPtr(model), Vexa_rtmGetTimingDataPtr(model));
  if (engineError) {
    std::fprintf(stderr, "Failed to initialize sample time engine: %s\n", engineError);
    VexaPrint("Failed to initialize sample time engine: %s\n", engineError);
    VexaClose(&model);
    return 1;
  }

  if (discrete) rtsiSetSolverName(Vexa_rtmGetRTWSolverInfo(model), discrete->solverName);
  else if (rt_ODECreateIntegrationData) rt_ODECreateIntegrationData(Vexa_rtmGetRTWSolverInfo(model));
  VexaSyncExchangerManager_SetTimeStep(Vexa_rtmGetStepSize(model));
  MdlStart();

  bool loopRan = false;
  // Whoever started the model learns from the exit status alone that it ended on an error.
  bool endedOnError = false;
  if (const char* blockError = Vexa_rtmGetErrorStatus(model)) {
    VexaPrint("ERROR:    Simulink block initialization error.\n");
    VexaPrint("ERROR:    '%s'\n", blockError);
    std::fprintf(stderr, "Simulink icon initialization error.\n");
    endedOnError = true;
  } else {
    VexaMainLoop(&model, discrete ? discrete->continuousStates : rt_UpdateContinuousStates, 0, nullptr);
    loopRan = true;
  }

  MdlTerminate();
  if (loopRan) {
    if (const char* runError = Vexa_rtmGetErrorStatus(model)) {
      VexaPrint("ERROR:    %s\n", runError);
      std::fprintf(stderr, "%s\n", runError);
      endedOnError = true;
    }
  }
  // The executive's error status, as printed, when it has one that fits an exit status.
  const int errorStatus = VexaGetErrorStatus();
  VexaSyncExchangerManagerStop();
  VexaSyncExchangerManager_Uninitialize();
  VexaClose(&model);
  VexaUnInitAdress();
  if (errorStatus > 0 && errorStatus < 256) return errorStatus;
  return endedOnError || errorStatus != 0 ? 1 : 0;
}
