#pragma once
// The multi-rate clock plan: every subsystem of a model computes, from the records of all
// subsystems, who clocks whom, and publishes its own record in the machine's MRATE memory,
// through which a clock master triggers the subsystems it clocks each step.
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t kMRateBytes = 120164;
constexpr size_t kMRateRecordBytes = 1848;
constexpr int kMRateRecords = 65;
// Header offsets.
constexpr size_t kMrNbAttached = 0, kMrNbPlanned = 4, kMrVynNode = 8, kMrAnyVyn = 12, kMrNeedSync = 16,
                 kMrStatusST = 20, kMrRecords = 28, kMrPlanLock = 120148;
// Record offsets.
constexpr size_t kSrNumCpus = 0, kSrLogicalNode = 4, kSrNbSubSysOnNode = 8, kSrIpAddress = 12, kSrVisited = 16,
                 kSrIO = 17, kSrNodeHasIO = 18, kSrSampleTime = 20, kSrSyncHard = 28, kSrSoftSync = 29,
                 kSrVynRequested = 32, kSrVynMachine = 36, kSrSpinTrigger = 40, kSrRecvNodes = 44,
                 kSrSendNodes = 824, kSrNbRecvNodes = 1604, kSrNbSendNodes = 1608, kSrWaitTimerVyn = 1612,
                 kSrReachesClockMaster = 1613, kSrTypeOfClock = 1616, kSrClockFactor = 1620, kSrSkip = 1624,
                 kSrClockedBy = 1628, kSrSubSysName = 1728, kSrTrigSem = 1828, kSrTrigCount = 1844;
constexpr size_t kSrName = 100;
static_assert(kMrRecords + kMRateRecords * kMRateRecordBytes == kMrPlanLock, "records end at the plan lock");
static_assert((kMrRecords + kSrTrigSem) % 4 == 0 && kMRateRecordBytes % 4 == 0, "trigger semaphores stay 4-aligned");

struct SubSysNodeRate {
  int32_t node;
  double period;
};

// One subsystem's record, unpacked. Every count and text read from a record was checked
// (counts within 0..65, texts ended within their 100 bytes).
struct SubSysRecord {
  int32_t numCpus = 0, logicalNode = 0, nbSubSysOnNode = 0;
  uint32_t ipAddress = 0;
  uint8_t visited = 0, IO = 0, nodeHasIO = 0;
  double subSysSampleTime = 0;
  uint8_t ZqSyncHard = 0, softSync = 0;
  int32_t vynRequested = 0, vynMachine = 0, spinTrigger = 0;
  SubSysNodeRate recvNodes[kMRateRecords]{}, sendNodes[kMRateRecords]{};
  int32_t nbRecvNodes = 0, nbSendNodes = 0;
  uint8_t waitTimerVyn = 0, reachesClockMaster = 0;
  int32_t typeOfClock = 1, clockFactor = 1, skip = 0;
  char clockedBy[kSrName]{}, subSysName[kSrName]{};
};

// Writes the record's fields at their offsets (semaphore, trigger count and padding zero).
void VexaPackSubSysRecord(const SubSysRecord& r, unsigned char* out);
// false when a count is outside 0..65 (the record is then not used).
bool VexaUnpackSubSysRecord(const unsigned char* in, SubSysRecord* r);

struct ClockPlanInputs {
  double initialCalcStep = 0;
  int32_t syncOS = 0, simulationMode = 0;
  int nbSubSys = 1;  // subsystems of the model
};
struct ClockPlanResult {
  int32_t needSync = 0, vynNode = 0, anyVyn = 0, statusDecimation = 1;
  uint8_t waitTimerVyn = 0, trigIOAtReception = 0;
  double statusST = 0;
  bool pureSimulation = false;
};

// Steps 6 (after the exchange) to 14 of the plan over the records of all subsystems; `own`
// indexes the running subsystem's record. 0, or 5 with the error status set (42, 35).
int VexaPlanClock(std::vector<SubSysRecord>& records, size_t own, const ClockPlanInputs& in, ClockPlanResult* out);

extern SubSysRecord subSysInfo;  // the published own record

extern "C" {
extern uint8_t VexaWaitTimerVyn, TrigIOAtReception, bSoftSyncEnabled;
// Attempt interval of the MRATE opener and poll period of the barriers (ms); tests shorten them.
extern int32_t VexaMRateRetryMs, VexaMRatePollMs;
extern unsigned char* pZqMRateShMem;
int VexaSubSysRateClose(const char* name, void** mem, int* handle);
// Unmaps and unlinks the memory this process mapped (shutdown).
void VexaMRateRelease(void);
// Own published record in MRATE, or null.
unsigned char* VexaMRateRecord(unsigned char* mem, int logicalNode);
int VexaSubSysRateInit(const char* name, void** mem, int* handle, int logicalNode, double subSysStep,
                       double initialStep, int disableInt);
void VexaWaitForShMem(int logicalNode);
void TrigSubSys(void);
}

// The machine-wide flags of the published plan (0 without a memory).
int32_t VexaMRateVynNode(const unsigned char* mem);
int32_t VexaMRateAnyVyn(const unsigned char* mem);
// Start-up information of the machine's first subsystem: the published record of every
// logical node 1 to `subsystems` + 1 that holds a step, with the machine's plan flags.
void VexaLogClockPlan(const unsigned char* mem, int subsystems);
