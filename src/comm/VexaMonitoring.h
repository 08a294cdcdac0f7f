#pragma once
// Step monitoring: named probes, each a start and a stop stamp of the time-stamp counter,
// timed by the step loop, the model's one-step function, the link framework and any part that
// registers a probe; a history of the last steps; a time base shared by the subsystems of one
// machine; and the analysis and text display of that history.
//
// Threads: start-up registers the probes and sizes every buffer on the main thread
// (VexaMonitoring_FinishLoggerInit ends that). Afterwards the step thread, and in a
// multitasking run the communication thread too, stamp their own probes without locks: each
// probe has its own two slots and every stamp is one relaxed store, so a step boundary closing
// the record on the base-rate thread reads each slot whole. Nothing is allocated after the
// registration closed. The display runs while the step loop is not stepping (pause, close).
#include <cstdint>

extern "C" {

// Analysis of one probe: eleven doubles, the layout the monitoring acquisition group reads.
struct mon_stats {
  double unused[2];
  double start, stop;  // microseconds on the machine's time base, 0 when the stamp is 0
  double duration;     // microseconds
  double sum, min, minMark, max, maxMark, mean;
};
static_assert(sizeof(mon_stats) == 88, "88-byte statistics record per probe");

struct mon_logger {
  uint8_t enabled;
  uint64_t tscRef;
  double startTimeUs;
  int32_t nbLinkProbes;
  int32_t nbIoWaitProbes;
  int32_t nbProbes;
  double cpuMHz;
  double* times;  // per probe: start stamp, stop stamp (counter ticks)
  int32_t timesBytes;
  uint16_t ioWaitProbes[128];
  char* nameList;  // every name and its zero byte, in id order
  int32_t nameListSize;
  int32_t nbAnalyzed;
  int32_t resetStats;
  int32_t lastOverruns;
  mon_stats* stats;
  uint8_t fullAnalysis;
  uint8_t displayEnabled;
  double* acqValues;
  void* acqParams;
  char* names;  // 256 bytes per probe
  int32_t* probeKinds;
  uint8_t* probeSelected;
  uint16_t* sendProbeIds;  // per logical node
  uint16_t* recvProbeIds;
  int32_t linkProbeTableSize;
  double** history;      // historyDepth copies of times
  double* historySteps;  // step number of each history entry
  uint8_t displayOnPause;
  uint8_t displayOnReset;
  uint8_t displayMode;  // 1 internal probes, 2 other probes, 3 both
  int32_t historyDepth;
  int32_t historyIndex;
};

// The record once monitoring is on (null before).
extern mon_logger* pMonLogger;

// Ids of the internal probes, registered first in this order.
enum VexaMonProbe : int {
  kMonSyncJitter = 0,
  kMonSynchronizedIo = 1,
  kMonStatusUpdate = 2,
  kMonDataAcquisition = 3,
  kMonNewDataAcquisition = 4,
  kMonSignalsChange = 5,
  kMonUserBlobs = 6,
  kMonSendStatus = 7,
  kMonMultiReceive = 8,
  kMonTargetRequests = 9,
  kMonHostRequests = 10,
  kMonPreExecution = 11,
  kMonMajorComputation = 12,
  kMonMinorComputation = 13,
  kMonPostExecution = 14,
  kMonExecutionCycle = 15,
  kMonTotalStepSize = 16,
  kMonIdleClock = 17,
  kMonIdleComm = 18,
  kMonIdleIo = 19,
  kMonTotalIdle = 20,
  kMonOverruns = 21,
  kMonPanels = 22,
  kMonInternalProbes = 23,
};
constexpr int kMonNameBytes = 256;
constexpr int kMonMaxIoWaitProbes = 128;
constexpr uint16_t kMonNoProbe = 65535;

// ---- logger ----
int VexaMonitoring_InitLogger(mon_logger* record, int firstOfMachine, int nbSubSysOnNode, int nbSubSys, double cpuMHz,
                              int logicalNode, int masterFlag, int extendedTimeouts, uint32_t loadId,
                              uint32_t fullModelId, const char* modelName);
int VexaMonitoring_Register(const char* name, int kind);
int VexaMonitoring_RegisterInternalProbes(void);
int VexaMonitoring_FinishLoggerInit(void);
int VexaMonitoring_SyncLogger(void);
int VexaMonitoring_StartLogger(void);
void VexaMonitoring_CheckLogger(void);
void VexaMonitoring_CloseLogger(void);
// Any thread that owns the probe; no result. Ids that are not registered are ignored.
void VexaMonitoring_LogStart(int id);
void VexaMonitoring_LogStop(int id);
uint16_t VexaMonitoring_GetProbeId(const char* name);
mon_logger* VexaMonitoring_GetLogger(void);
uint64_t VexaMonitoring_ReadCpuClock(void);
uint64_t VexaMonitoring_ReadCounter(void);
void MON_LOG_TEST(void);

// Both stamps of a probe at once, taken elsewhere (the link framework's wait, the timer's
// handler). Same rules as VexaMonitoring_LogStart.
void VexaMonitoring_SetStamps(int id, uint64_t start, uint64_t stop);
// The "Send_RT to" (send 1) or "Recv_RT from" (send 0) probe of a peer; 0 when it has none.
uint16_t VexaMonitoring_LinkProbe(int node, int send);
// The end of a step, on the base-rate thread: closes the step's record into the history with
// its step number, the calculation step (s) and the overrun count, analyses it once a display
// asked for statistics, and clears the slots for the next step.
void VexaMonitoring_CloseStep(double stepNumber, double calcStepSeconds, int overruns);
// Forgets the previous step's end (entry of the step loop, pause): the first step after it
// has no step size or cycle of its own.
void VexaMonitoring_ClearBoundary(void);
// 1 when the history is to be shown on entering pause.
int VexaMonitoring_DisplayOnPause(void);
int VexaMonitoring_DisplayOnReset(void);

// Open polls of the synchronisation memory, 10 ms apart (1000; 30 times as many with extended
// time-outs). Tests shorten it.
extern int32_t VexaMonitoringSyncPolls;
// Name of the synchronisation memory for a model name, full model id and load id (no "/").
void VexaMonitoring_SyncMemoryName(char* buffer, int size, const char* modelName, uint32_t fullModelId,
                                   uint32_t loadId);

// ---- analyzer and display ----
int VexaMonitoring_InitAnalyzer(mon_logger* record);
int VexaMonitoring_Analyze(mon_logger* record);
int VexaMonitoring_DisplayBuffer(mon_logger* record);

}  // extern "C"
