// The run state's storage: the run configuration, what the start-up sets, the execution
// states and status words, the step loop's variables and the RT memory's fields.
#include "rtbase/RunState.h"

namespace {
ExecutiveStepCounts stepCounts{};
double appliedStep = 0;
int hostState = 3;

constexpr int kRecvPending = 9492, kStepCounter = 9776, kLoopEnded = 11108, kHeartbeat = 11112;
constexpr int kNbSendDecls = 11100, kNbRecvLinks = 11104;
}  // namespace

ExecutiveStepCounts& VexaExecutiveStepCounts() { return stepCounts; }

extern "C" {

double calcStep = 0, initialCalcStep = 0;
uint16_t VexaLogicalNode = 0;
uint32_t VexaFullModelId = 0, VexaLoadId = 0;
int32_t VexaMaster = 0;
int32_t VexaSimulationMode = 0, VexaSyncOS = 0, VexaSimulationHighPrio = 0, VexaNoDataLoss = 0;
uint8_t forceLabviewPanelsUpdate = 0;
int32_t VexaTimeoutExt = 0;
uint8_t G_MONITORING_ON = 0;
uint16_t VexaCommRtType = 10;
double modelStopTime = 0, modelPauseTime = 0;
int32_t snapshotEnabled = 1;
int32_t VexaStopOnOverrun = 0, VexaDelayStopPauseOnOverrun = 0;
int8_t VexaOnOverrunAction = 1;
int32_t gNbStepWithoutOverruns = 10;
int32_t timing_outp = 0;
int32_t gPauseSleepMs = 10;
int32_t VexaMessagePrecisionFactor = 0;
int32_t VexaHostRecvInThread = 1, VexaHostSendInThread = 1, VexaFileSendInThread = 1;

SimStruct* pRtModel = nullptr;
std::atomic<int32_t> tembrastruct{0};
char MODEL_NAME[4096];
char originalModelName[4096];
char originalModelPath[4096];
uint64_t cpuSpeedHz = 0;
uint32_t cpuSpeedMhz = 0;
int32_t NUMST = 0, FIRST_TID = -1;
int32_t VexaNumCpus = 1;
double subSysSampleTime = 0;
std::atomic<double> VexaCalculationStep{0};
std::atomic<int32_t> VexaCalculationStep_us{0};
int32_t nbSubSys = 1, logNodeMax = 1;
int16_t VexaMultiTaskingMode = 0, VexaMultiThreadMode = 0;
int32_t sendStateFirst = 1;
int32_t simIcon = 0;
double* sampleTimeInterval = nullptr;
int32_t initProc = 0;

std::atomic<int32_t> VexaExecState{VEXA_STATE_PAUSE};
std::atomic<int32_t> VexaSwitchState{VEXA_STATE_PAUSE};
int32_t lastVexaExecState = VEXA_STATE_PAUSE;
Union_Status StatusLocal, StatusRequest, StatusAcqSync;
uint32_t statusAcq[6];
uint32_t ACTIVE_ACQGR_MASK[6];
volatile int32_t ButtonCommand = CODE_PAUSE;
int32_t parameterCommand = 0, blobsCommand = 0, snapshotCommand = 0, probeCommand = 0;
int32_t statusParam = 0, statusBlobs = 0, statusSnapshot = 0, statusProbe = 0;
int32_t probeNbSubsysToWait = 0x7fffffff;
int32_t previousState[65];
int32_t speedFactor = 1, FWrate = 1;
int32_t probeStatusUpdated = 0;
int32_t gSysFeedbackSent = 1;
int32_t blobNbSubsysToWait = 1, blobTakesNoPart = 0;

std::atomic<int32_t> GBLbuf[4];
int32_t VexaStatusDecimation = 1, VexaUpdateSkipCount = 1;
int32_t desiredPrio = 0, desiredAlgo = 0;
int32_t fireWireIsBaseRate = 1;
int32_t VexaDisableInt = 0, VexaVynMode = 0, VexaLocalVynMode = 0, VynInitDone = 0, VexaVynState = 0;
int32_t VexaCommrtPollingMode = 0;
int32_t nbSampleTime = 0;
double BaseSampleTime = 0;
int32_t typeOfClock = 1;
int32_t NeedSendStatus = 0;
int32_t VexaParameterPages = 1, VexaParameterLastPage = 0;

double VexaGetCalculationStep(void) { return VexaCalculationStep; }
int VexaGetCalculationStep_us(void) { return VexaCalculationStep_us; }

unsigned char* memRT = nullptr;
char memRT_name[4096];

double* VexaRtMemStepCounter(void) {
  static double detached = 0;  // before the memory exists or after it is gone
  return memRT ? reinterpret_cast<double*>(memRT + kStepCounter) : &detached;
}
double* VexaRtMemAppliedStep(void) { return &appliedStep; }
void VexaRtMemSetHeartbeat(void) {
  if (memRT) *reinterpret_cast<int32_t*>(memRT + kHeartbeat) = 1; }
void VexaRtMemSetStepStarted(void) {
  if (memRT) *reinterpret_cast<int32_t*>(memRT + kRecvPending) = 1; }
void VexaRtMemSetLoopEnded(void) {
  if (memRT) *reinterpret_cast<int32_t*>(memRT + kLoopEnded) = 1; }
void VexaRtMemSetHostState(int state) { hostState = state; }
int32_t* VexaRtMemI32(int offset) {
  return memRT && offset >= 0 && offset + 4 <= kRtMemBytes ? reinterpret_cast<int32_t*>(memRT + offset) : nullptr;
}
int VexaRtMemLinkCount(void) {
  if (!memRT) return 0;
  // Other processes can write this memory: a sum out of range counts as none.
  const int64_t n = int64_t{*reinterpret_cast<int32_t*>(memRT + kNbSendDecls)} + *reinterpret_cast<int32_t*>(memRT + kNbRecvLinks);
  return n > 0 && n <= INT32_MAX ? static_cast<int>(n) : 0;
}

}  // extern "C"
