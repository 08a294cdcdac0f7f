// The multi-rate clock plan and the per-step clock triggers over the MRATE memory.
#include "rt/MultiRate.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "comm/ControlSocket.h"
#include "rtbase/ByteFields.h"
#include "rt/RtMemory.h"
#include "rtbase/NodeMap.h"
#include "rtbase/RunState.h"
#include "rt/VexaIO.h"
#include "rtbase/VexaPrint.h"
#include "rtbase/VexaUtils.h"
#include "system/ipc/PairNameLedger.h"
#include "system/threads/VexaSem16.h"

namespace {

using vexa_bytes::get;
using vexa_bytes::put;

void getText(const unsigned char* p, size_t at, char* out) {
  std::memcpy(out, p + at, kSrName);
  out[kSrName - 1] = 0;
}

bool near(double a, double b) { return std::fabs(a - b) < 1e-7; }
int roundedRatio(double a, double b) { return b > 0 ? static_cast<int>(a / b + 0.5) : 0; }

void copyName(char* to, const char* from) { std::snprintf(to, kSrName, "%s", from); }

int attempts() {
  const char* d = std::getenv("VEXA_DEBUG");
  return d && std::strcmp(d, "ON") == 0 ? 90 : 30;
}

// Score of step 9, printed with its parts.
int score(const SubSysRecord& r, const ClockPlanInputs& in, bool* invalid) {
  int parts[8] = {};
  if (near(r.subSysSampleTime, in.initialCalcStep)) {
    parts[0] = 500;
  } else {
    int ratio = roundedRatio(r.subSysSampleTime, in.initialCalcStep);
    if (ratio <= 0) *invalid = true;  // a step under half the base step: refused, never divided by
    else parts[0] = 75 / ratio;
  }
  parts[1] = r.vynMachine ? 5 : 0;
  parts[2] = r.vynRequested ? 5 : 0;
  parts[3] = r.IO && (in.syncOS == 1 || in.simulationMode != 1) ? 6 : 0;
  parts[4] = r.numCpus > 1 ? r.numCpus : 0;
  parts[5] = r.nbSubSysOnNode > 1 ? 2 * r.nbSubSysOnNode : 0;
  parts[6] = r.softSync && (in.syncOS == 1 || in.simulationMode == 2) ? 999 : 0;
  parts[7] = r.ZqSyncHard && in.syncOS != 1 && in.simulationMode == 0 ? 1000 : 0;
  int total = 0;
  for (int p : parts) total += p;
  VEXA_INFO_RUN("%s have %d points (%d+%d+%d+%d+%d+%d+%d+%d)", r.subSysName, total, parts[0], parts[1], parts[2],
                parts[3], parts[4], parts[5], parts[6], parts[7]);
  return total;
}

int refuse(int code, const char* text, double step) {
  VEXA_ERROR(text, step);
  VexaSetErrorStatus(code, "VexaSubSysRateInit");
  return 5;
}

}  // namespace

void VexaPackSubSysRecord(const SubSysRecord& r, unsigned char* out) {
  std::memset(out, 0, kMRateRecordBytes);
  put(out, kSrNumCpus, r.numCpus);
  put(out, kSrLogicalNode, r.logicalNode);
  put(out, kSrNbSubSysOnNode, r.nbSubSysOnNode);
  put(out, kSrIpAddress, r.ipAddress);
  out[kSrVisited] = r.visited;
  out[kSrIO] = r.IO;
  out[kSrNodeHasIO] = r.nodeHasIO;
  put(out, kSrSampleTime, r.subSysSampleTime);
  out[kSrSyncHard] = r.ZqSyncHard;
  out[kSrSoftSync] = r.softSync;
  put(out, kSrVynRequested, r.vynRequested);
  put(out, kSrVynMachine, r.vynMachine);
  put(out, kSrSpinTrigger, r.spinTrigger);
  for (int i = 0; i < kMRateRecords; ++i) {
    put(out, kSrRecvNodes + 12 * i, r.recvNodes[i].node);
    put(out, kSrRecvNodes + 12 * i + 4, r.recvNodes[i].period);
    put(out, kSrSendNodes + 12 * i, r.sendNodes[i].node);
    put(out, kSrSendNodes + 12 * i + 4, r.sendNodes[i].period);
  }
  put(out, kSrNbRecvNodes, r.nbRecvNodes);
  put(out, kSrNbSendNodes, r.nbSendNodes);
  out[kSrWaitTimerVyn] = r.waitTimerVyn;
  out[kSrReachesClockMaster] = r.reachesClockMaster;
  put(out, kSrTypeOfClock, r.typeOfClock);
  put(out, kSrClockFactor, r.clockFactor);
  put(out, kSrSkip, r.skip);
  std::memcpy(out + kSrClockedBy, r.clockedBy, kSrName);
  std::memcpy(out + kSrSubSysName, r.subSysName, kSrName);
}

bool VexaUnpackSubSysRecord(const unsigned char* in, SubSysRecord* r) {
  SubSysRecord x;
  x.numCpus = get<int32_t>(in, kSrNumCpus);
  x.logicalNode = get<int32_t>(in, kSrLogicalNode);
  x.nbSubSysOnNode = get<int32_t>(in, kSrNbSubSysOnNode);
  x.ipAddress = get<uint32_t>(in, kSrIpAddress);
  x.visited = in[kSrVisited];
  x.IO = in[kSrIO];
  x.nodeHasIO = in[kSrNodeHasIO];
  x.subSysSampleTime = get<double>(in, kSrSampleTime);
  x.ZqSyncHard = in[kSrSyncHard];
  x.softSync = in[kSrSoftSync];
  x.vynRequested = get<int32_t>(in, kSrVynRequested);
  x.vynMachine = get<int32_t>(in, kSrVynMachine);
  x.spinTrigger = get<int32_t>(in, kSrSpinTrigger);
  x.nbRecvNodes = get<int32_t>(in, kSrNbRecvNodes);
  x.nbSendNodes = get<int32_t>(in, kSrNbSendNodes);
  if (x.nbRecvNodes < 0 || x.nbRecvNodes > kMRateRecords || x.nbSendNodes < 0 || x.nbSendNodes > kMRateRecords ||
      !std::isfinite(x.subSysSampleTime))
    return false;
  for (int i = 0; i < kMRateRecords; ++i) {
    x.recvNodes[i] = {get<int32_t>(in, kSrRecvNodes + 12 * i), get<double>(in, kSrRecvNodes + 12 * i + 4)};
    x.sendNodes[i] = {get<int32_t>(in, kSrSendNodes + 12 * i), get<double>(in, kSrSendNodes + 12 * i + 4)};
  }
  x.waitTimerVyn = in[kSrWaitTimerVyn];
  x.reachesClockMaster = in[kSrReachesClockMaster];
  x.typeOfClock = get<int32_t>(in, kSrTypeOfClock);
  x.clockFactor = get<int32_t>(in, kSrClockFactor);
  x.skip = get<int32_t>(in, kSrSkip);
  getText(in, kSrClockedBy, x.clockedBy);
  getText(in, kSrSubSysName, x.subSysName);
  *r = x;
  return true;
}

int VexaPlanClock(std::vector<SubSysRecord>& R, size_t own, const ClockPlanInputs& in, ClockPlanResult* out) {
  ClockPlanResult res;
  if (own >= R.size()) return 5;
  size_t node1 = 0;
  for (size_t i = 0; i < R.size(); ++i) {
    if (R[i].logicalNode == 1) node1 = i;
    if (R[i].waitTimerVyn) res.waitTimerVyn = 1;
  }
  // 7 Vyn per machine, examined from its first record.
  for (size_t i = 0; i < R.size(); ++i) {
    res.anyVyn |= R[i].vynRequested ? 1 : 0;
    R[i].visited = 0;
  }
  for (size_t i = 0; i < R.size(); ++i) {
    if (R[i].visited) continue;
    bool allVyn = true, someVyn = false;
    for (auto& r : R)
      if (r.ipAddress == R[i].ipAddress) {
        allVyn &= r.vynRequested != 0;
        someVyn |= r.vynRequested != 0;
      }
    int32_t machine = R[i].nbSubSysOnNode >= R[i].numCpus && allVyn ? 1 : 0;
    for (auto& r : R)
      if (r.ipAddress == R[i].ipAddress) {
        r.vynMachine = machine;
        r.spinTrigger = someVyn ? 1 : 0;
        r.visited = 1;
      }
  }
  for (auto& r : R) r.visited = 0;
  res.vynNode = R[own].vynMachine;
  // 8 pure simulation keeps every record paced by data.
  res.pureSimulation = in.syncOS != 1 && in.simulationMode == 1;
  size_t master = 0;
  if (!res.pureSimulation) {
    // 9-10 scores and the clock master (ties to the lower logical node).
    bool invalid = false;
    for (auto& r : R) r.typeOfClock = score(r, in, &invalid);
    const char* noMaster =
        "Invalid model: At least 1 subsystem (SM or SS) must have the same sampleTime as the original model. (%f)";
    // A model of one subsystem has no one to agree with: it clocks itself whatever its step.
    const bool alone = R.size() == 1;
    if (invalid && !alone) return refuse(42, noMaster, in.initialCalcStep);
    int best = 500, bestNode = 999;
    bool found = false;
    for (size_t i = 0; i < R.size(); ++i) {
      if (R[i].typeOfClock > best || (R[i].typeOfClock == best && R[i].logicalNode < bestNode)) {
        best = R[i].typeOfClock;
        bestNode = R[i].logicalNode;
        master = i;
        found = true;
      }
    }
    if (!found && !alone) return refuse(42, noMaster, in.initialCalcStep);
    SubSysRecord& M = R[master];
    for (auto& r : R)
      if (r.IO && r.subSysSampleTime < M.subSysSampleTime)
        return refuse(42, "Invalid model: The ZqSync block must be in the fastest subsystem with I/O. (%f)",
                      in.initialCalcStep);
    std::vector<int> scores(R.size());
    for (size_t i = 0; i < R.size(); ++i) scores[i] = R[i].typeOfClock;
    M.typeOfClock = 3;
    copyName(M.clockedBy, M.subSysName);
    // 11 the clock master's machine.
    for (size_t i = 0; i < R.size(); ++i) {
      if (i == master || R[i].ipAddress != M.ipAddress) continue;
      R[i].clockFactor = roundedRatio(R[i].subSysSampleTime, M.subSysSampleTime);
      copyName(R[i].clockedBy, M.subSysName);
      R[i].typeOfClock = R[i].IO ? 2 : 1;
      if (R[i].IO && own == master) res.needSync = 1;
    }
    // 12 every other machine gets a local clock master.
    for (size_t i = 0; i < R.size(); ++i) {
      if (R[i].ipAddress == M.ipAddress || R[i].visited) continue;
      uint8_t hasIO = 0;
      size_t local = i;
      for (size_t j = 0; j < R.size(); ++j) {
        if (R[j].ipAddress != R[i].ipAddress) continue;
        hasIO |= R[j].IO;
        if (scores[j] > scores[local] || (scores[j] == scores[local] && R[j].logicalNode < R[local].logicalNode))
          local = j;
      }
      for (size_t j = 0; j < R.size(); ++j) {
        if (R[j].ipAddress != R[i].ipAddress) continue;
        R[j].visited = 1;
        R[j].nodeHasIO = hasIO;
        if (j == local) continue;
        R[j].typeOfClock = 4;
        R[j].clockFactor = roundedRatio(R[j].subSysSampleTime, R[local].subSysSampleTime);
        copyName(R[j].clockedBy, R[local].subSysName);
      }
      R[local].typeOfClock = 5;
      R[local].clockFactor = roundedRatio(R[local].subSysSampleTime, M.subSysSampleTime);
      copyName(R[local].clockedBy, M.subSysName);
      if (own == local) res.needSync = 1;
    }
    for (auto& r : R) r.visited = 0;
  }
  // 13 status period.
  const SubSysRecord& one = R[node1];
  res.statusST = one.subSysSampleTime;
  for (int i = 0; i < one.nbRecvNodes; ++i) res.statusST = std::fmax(res.statusST, one.recvNodes[i].period);
  for (int i = 0; i < one.nbSendNodes; ++i) res.statusST = std::fmax(res.statusST, one.sendNodes[i].period);
  if (R.size() >= 2)
    for (auto& r : R) res.statusST = std::fmax(res.statusST, r.subSysSampleTime);
  res.statusDecimation = roundedRatio(res.statusST, R[own].subSysSampleTime);
  // 14 a machine away from the clock master: paced by data, or refused.
  if (!res.pureSimulation && (R[own].typeOfClock == 4 || R[own].typeOfClock == 5)) {
    size_t L = own;
    for (size_t j = 0; j < R.size(); ++j)
      if (R[j].ipAddress == R[own].ipAddress && R[j].typeOfClock == 5) L = j;
    bool byData = !R[L].nodeHasIO;
    if (!byData) {
      for (int i = 0; i < R[L].nbRecvNodes; ++i)
        if (R[L].recvNodes[i].node == R[master].logicalNode && near(R[L].recvNodes[i].period, R[L].subSysSampleTime))
          byData = true;
      if (near(R[L].subSysSampleTime, res.statusST)) byData = true;
      if (byData && R[own].IO) {
        res.trigIOAtReception = 1;
        VEXA_WARNING("Synchronized I/Os will be executed once data has been received.");
      }
    }
    if (byData) {
      for (auto& r : R)
        if (r.ipAddress == R[L].ipAddress && (r.typeOfClock == 4 || r.typeOfClock == 5)) r.typeOfClock = 1;
      res.needSync = 0;
    } else {
      R[L].typeOfClock = 6;
      if (L == own) {
        VEXA_ERROR("The I/O on this computer cannot be synchronized by communication.");
        VexaPrint("This subsystem sample rate is faster than the status exchange rate (%.6f sec)\n", res.statusST);
        VexaPrint("You must connect an external clock to this subSystem.\n");
        VexaPrint("Currently not supported.\n");
        VexaSetErrorStatus(35, "VexaSubSysRateInit");
        return 5;
      }
    }
  }
  if (out) *out = res;
  return 0;
}

extern "C" {

int32_t VexaMRateRetryMs = 1000, VexaMRatePollMs = 100;
unsigned char* pZqMRateShMem = nullptr;
uint8_t VexaWaitTimerVyn = 0, TrigIOAtReception = 0, bSoftSyncEnabled = 0;
}  // extern "C"

SubSysRecord subSysInfo;

namespace {
int mRateHandle = -1;
char mRateName[4200];
size_t mRateMapped = 0;
// Whether this process noted the clock plan in its ledger (it made it).
bool mRateNoted = false;

void pauseMs(int ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

int32_t* header32(size_t at) { return reinterpret_cast<int32_t*>(pZqMRateShMem + at); }

// Counts this process in under the plan lock, then waits until every subsystem of the
// machine did; false on time-out.
bool barrier(size_t counter, int expected, long limitMs) {
  VexaSem16* lock = reinterpret_cast<VexaSem16*>(pZqMRateShMem + kMrPlanLock);
  long waited = 0;
  while (vx_sem_waitms(lock, VexaMRatePollMs) != 0) {
    // The boss may not have set the lock up yet: that answer comes at once, so wait a poll.
    if (errno == EINVAL) pauseMs(VexaMRatePollMs);
    waited += VexaMRatePollMs;
    if (waited > limitMs || GBLbuf[0] != 0) return false;
  }
  __atomic_fetch_add(header32(counter), 1, __ATOMIC_SEQ_CST);
  vx_sem_post(lock);
  while (__atomic_load_n(header32(counter), __ATOMIC_SEQ_CST) < expected) {
    // A stop request, or a host that abandoned the start-up, ends the wait.
    if (waited > limitMs || GBLbuf[0] != 0 || VexaControlSocketGone()) return false;
    pauseMs(VexaMRatePollMs);
    waited += VexaMRatePollMs;
  }
  return true;
}

void fillLinkRates(SubSysRecord& r) {
  // Link entries of the RT memory: receive entries from 0, send entries from 4745, 73 bytes
  // each, `used` at 0 and the link's period at 48.
  for (int k = 0; k < kMRateRecords; ++k) {
    const unsigned char* recv = memRT + 73 * k;
    const unsigned char* send = memRT + 4745 + 73 * k;
    if (get<int32_t>(recv, 0)) r.recvNodes[r.nbRecvNodes++] = {k, get<double>(recv, 48)};
    if (get<int32_t>(send, 0)) r.sendNodes[r.nbSendNodes++] = {k, get<double>(send, 48)};
  }
}

// Step 6: the records of every subsystem through the host, in the order of its answer.
bool exchange(const SubSysRecord& own, std::vector<SubSysRecord>* all) {
  std::vector<unsigned char> out(6 + kMRateRecordBytes);
  uint16_t head[3] = {static_cast<uint16_t>(kMRateRecordBytes), static_cast<uint16_t>(own.logicalNode), 0};
  std::memcpy(out.data(), head, 6);
  VexaPackSubSysRecord(own, out.data() + 6);
  void* combined = nullptr;
  uint32_t length = 0;
  if (SendCommrtExtraInfoEx(0, out.data(), &combined, &length) != 0) return false;
  bool ok = true;
  uint16_t node, word, size;
  const uint8_t* data;
  for (int i = 0; VexaCombinedInfo_Record(combined, length, i, &node, &word, &size, &data); ++i) {
    SubSysRecord r;
    if (size != kMRateRecordBytes || !VexaUnpackSubSysRecord(data, &r) || r.logicalNode < 0 ||
        r.logicalNode >= kMRateRecords) {
      VEXA_ERROR("Error in initialization data");
      VexaSetErrorStatus(14, "VexaSubSysRateInit");
      ok = false;
      break;
    }
    all->push_back(r);
  }
  std::free(combined);
  return ok && !all->empty();
}

bool localSpin(const unsigned char* rec) {
  return get<int32_t>(pZqMRateShMem, kMrVynNode) || VexaLocalVynMode || get<int32_t>(rec, kSrSpinTrigger);
}

}  // namespace

extern "C" {

unsigned char* VexaMRateRecord(unsigned char* mem, int logicalNode) {
  if (!mem || logicalNode < 0 || logicalNode >= kMRateRecords) return nullptr;
  return mem + kMrRecords + kMRateRecordBytes * static_cast<size_t>(logicalNode);
}

int VexaSubSysRateInit(const char* name, void** mem, int* handle, int logicalNode, double ownStep,
                       double initialStep, int vynRequested) {
  const int tries = attempts();
  const bool boss = IsBossOfMachine(logicalNode) != 0;
  if (logicalNode < 0 || logicalNode >= kMRateRecords) {
    VexaSetErrorStatus(1, "VexaSubSysRateInit");
    return 5;
  }
  // 1-2 the machine's boss creates (an old object of the name goes first), the others open.
  void* m = MAP_FAILED;
  int fd = -1;
  if (boss) {
    // Noted before it is made: killed, this process cannot remove it; the node side can.
    if (!mRateNoted) {
      PairNameLedger::note('m', (std::string("/") + name).c_str());
      mRateNoted = true;
    }
    m = VexaShMemInit(name, kMRateBytes, &fd, 1);
  } else {
    const int onMachine = NumSubsysAssignedToSamePhysNode(logicalNode);
    // A host that is gone ends the wait too: the boss will not come (it ended with it).
    for (int i = 0; i < tries && m == MAP_FAILED && GBLbuf[0] == 0 && !VexaControlSocketGone(); ++i) {
      m = VexaShMemInit(name, kMRateBytes, &fd, 0);
      // A memory whose machine count is already complete before this subsystem attached is
      // what an earlier run of the load left: wait for the one the boss makes now.
      if (m != MAP_FAILED && get<int32_t>(static_cast<unsigned char*>(m), kMrNbAttached) >= onMachine) {
        munmap(m, kMRateBytes);
        close(fd);
        m = MAP_FAILED;
      }
      if (m == MAP_FAILED && i + 1 < tries) pauseMs(VexaMRateRetryMs);
    }
  }
  if (m == MAP_FAILED) {
    VEXA_ERROR("VexaSubSysRateInit: Cannot %s shared memory MRate", boss ? "create" : "open");
    VexaSetErrorStatus(1, "VexaSubSysRateInit");
    return 5;
  }
  VEXA_INFO_INIT("Shared memory MRate %s", boss ? "created" : "opened");
  pZqMRateShMem = static_cast<unsigned char*>(m);
  std::snprintf(mRateName, sizeof mRateName, "%s", name);
  mRateHandle = fd;
  mRateMapped = kMRateBytes;
  if (mem) *mem = m;
  if (handle) *handle = fd;
  if (boss) vx_sem_slot_init(pZqMRateShMem + kMrPlanLock, 1);
  else pauseMs(200 * VexaMRatePollMs / 100);
  const int onMachine = NumSubsysAssignedToSamePhysNode(logicalNode);
  // 3 first barrier.
  if (!barrier(kMrNbAttached, onMachine, 2000L * tries)) return 5;
  // 4-5 own record.
  SubSysRecord own;
  own.numCpus = VexaNumCpus;
  own.logicalNode = logicalNode;
  own.nbSubSysOnNode = onMachine;
  own.ipAddress = GetBinIpAddrFromLogNode(logicalNode);
  own.IO = ExecuteIO ? 1 : 0;
  own.subSysSampleTime = ownStep;
  own.ZqSyncHard = IOSync ? 1 : 0;
  own.softSync = bSoftSyncEnabled;
  own.vynRequested = vynRequested;
  own.waitTimerVyn = VexaWaitTimerVyn;
  char sub[4096] = "";
  if (FindSubSysName(MODEL_NAME, VexaMaster, sub, sizeof sub)) copyName(own.subSysName, sub);
  if (!memRT) {
    VEXA_ERROR("VexaSubSysRateInit: Cannot open shared memory RT");
    VexaSetErrorStatus(1, "VexaSubSysRateInit");
    return 5;
  }
  fillLinkRates(own);
  // 6 exchange.
  std::vector<SubSysRecord> R;
  if (nbSubSys <= 1) R.push_back(own);
  else if (!exchange(own, &R)) return 5;
  size_t ownIndex = R.size();
  for (size_t i = 0; i < R.size(); ++i)
    if (R[i].logicalNode == logicalNode) ownIndex = i;
  if (ownIndex == R.size()) {
    VEXA_ERROR("Error in initialization data");
    VexaSetErrorStatus(14, "VexaSubSysRateInit");
    return 5;
  }
  ClockPlanInputs in{initialStep, VexaSyncOS, VexaSimulationMode, nbSubSys};
  ClockPlanResult res;
  int rc = VexaPlanClock(R, ownIndex, in, &res);
  if (res.waitTimerVyn) VexaWaitTimerVyn = 1;
  if (rc != 0) return rc;
  // 7 header flags, 13 status period, 15 publish.
  __atomic_fetch_or(header32(kMrAnyVyn), res.anyVyn, __ATOMIC_SEQ_CST);
  put(pZqMRateShMem, kMrVynNode, res.vynNode);
  put(pZqMRateShMem, kMrStatusST, res.statusST);
  if (res.needSync) put(pZqMRateShMem, kMrNeedSync, int32_t{1});
  TrigIOAtReception = res.trigIOAtReception;
  VexaStatusDecimation = res.statusDecimation > 0 ? res.statusDecimation : 1;
  VexaNeedSync = res.needSync;
  SubSysRecord& me = R[ownIndex];
  unsigned char* rec = VexaMRateRecord(pZqMRateShMem, logicalNode);
  if (!res.pureSimulation && me.typeOfClock != 1) me.skip = me.clockFactor;
  VexaPackSubSysRecord(me, rec);
  if (!res.pureSimulation && me.typeOfClock != 1 && me.vynRequested == 0) vx_sem_slot_init(rec + kSrTrigSem, 0);
  subSysInfo = me;
  typeOfClock = me.typeOfClock;
  // 16 second barrier.
  if (!barrier(kMrNbPlanned, onMachine, 1000L * tries)) return 5;
  // 17 report.
  if (!res.pureSimulation) {
    if (res.needSync) VEXA_INFO_INIT("otherSubSysNeedSync");
    if (res.vynNode) VEXA_INFO_INIT("PC in Vyn because all subsys are in Vyn");
    if (me.typeOfClock != 1) {
      for (auto& r : R)
        if (r.typeOfClock == 3) VEXA_INFO_INIT("BossClk : %s", r.subSysName);
      if (me.typeOfClock == 2)
        VEXA_INFO_INIT("%s internally Clocked by %s at every %d step", me.subSysName, me.clockedBy, me.clockFactor);
      if (me.typeOfClock == 4)
        VEXA_INFO_INIT("%s externally Clocked by %s at every %d step", me.subSysName, me.clockedBy, me.clockFactor);
    }
  }
  VEXA_INFO_INIT("Status sample time: %f", res.statusST);
  return 0;
}

}  // extern "C"

int32_t VexaMRateVynNode(const unsigned char* mem) { return mem ? get<int32_t>(mem, kMrVynNode) : 0; }
int32_t VexaMRateAnyVyn(const unsigned char* mem) { return mem ? get<int32_t>(mem, kMrAnyVyn) : 0; }

void VexaLogClockPlan(const unsigned char* mem, int subsystems) {
  if (!mem) return;
  // Records of other machines are never published here: their step stays 0.
  for (int n = 1; n <= subsystems + 1 && n < kMRateRecords; ++n) {
    const unsigned char* rec = mem + kMrRecords + kMRateRecordBytes * static_cast<size_t>(n);
    const double step = get<double>(rec, kSrSampleTime);
    if (!(step >= 1e-6)) continue;
    VEXA_INFO_INIT("------- Log node %d -------", n);
    VEXA_INFO_INIT("IO               = %d", rec[kSrIO]);
    VEXA_INFO_INIT("subSysSampleTime = %f", step);
    VEXA_INFO_INIT("typeOfClock      = %d", get<int32_t>(rec, kSrTypeOfClock));
    VEXA_INFO_INIT("clockFactor      = %d", get<int32_t>(rec, kSrClockFactor));
    VEXA_INFO_INIT("ZqSyncHard       = %d", rec[kSrSyncHard]);
    VEXA_INFO_INIT("NeedSync         = %d", get<int32_t>(mem, kMrNeedSync));
    VEXA_INFO_INIT("StatusST         = %f", get<double>(mem, kMrStatusST));
    VEXA_INFO_INIT("skip             = %d", get<int32_t>(rec, kSrSkip));
  }
}

extern "C" {

int VexaSubSysRateClose(const char* name, void** mem, int* handle) {
  void* m = mem && *mem ? *mem : pZqMRateShMem;
  if (m) VexaCloseMemoryEx(name, m, kMRateBytes, 1);
  if (mRateNoted) PairNameLedger::forget(1);
  mRateNoted = false;
  int fd = handle && *handle > 0 ? *handle : mRateHandle;
  if (fd > 0) close(fd);
  if (mem) *mem = nullptr;
  if (handle) *handle = 0;
  pZqMRateShMem = nullptr;
  mRateHandle = -1;
  mRateMapped = 0;
  return 0;
}

void VexaMRateRelease(void) {
  if (pZqMRateShMem) VexaSubSysRateClose(mRateName, nullptr, nullptr);
}

void TrigSubSys(void) {
  if (!pZqMRateShMem) return;
  for (int n = 1; n <= nbSubSys + 1 && n < kMRateRecords; ++n) {
    unsigned char* rec = VexaMRateRecord(pZqMRateShMem, n);
    int32_t type = get<int32_t>(rec, kSrTypeOfClock);
    if (type != 2 && type != 4) continue;
    int32_t skip = get<int32_t>(rec, kSrSkip) + 1;
    if (skip >= get<int32_t>(rec, kSrClockFactor)) {
      if (localSpin(rec)) __atomic_fetch_add(reinterpret_cast<int8_t*>(rec + kSrTrigCount), 1, __ATOMIC_SEQ_CST);
      else vx_sem_post(vx_sem_slot(rec + kSrTrigSem));
      skip = 0;
    }
    put(rec, kSrSkip, skip);
  }
}

void VexaWaitForShMem(int logicalNode) {
  unsigned char* rec = VexaMRateRecord(pZqMRateShMem, logicalNode);
  if (!rec) return;
  int8_t* count = reinterpret_cast<int8_t*>(rec + kSrTrigCount);
  const bool spin = get<int32_t>(pZqMRateShMem, kMrVynNode) || VexaLocalVynMode;
  if (!spin && !get<int32_t>(rec, kSrSpinTrigger)) {
    // Timed waits so that a stop request (the clock master gone) ends the wait.
    while (vx_sem_waitms(vx_sem_slot(rec + kSrTrigSem), 100) != 0 && GBLbuf[0] == 0) {
    }
    return;
  }
  for (;;) {
    int8_t c = __atomic_load_n(count, __ATOMIC_SEQ_CST);
    if (c > 0 && __atomic_compare_exchange_n(count, &c, static_cast<int8_t>(c - 1), false, __ATOMIC_SEQ_CST,
                                             __ATOMIC_SEQ_CST))
      return;
    if (GBLbuf[0] != 0) return;
    if (!spin) {
      timespec t{0, 1};
      nanosleep(&t, nullptr);
    }
  }
}

}  // extern "C"
