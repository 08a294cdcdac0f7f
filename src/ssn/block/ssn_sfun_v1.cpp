#include "ssn/block/ssn_sfun_v1.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "ssn/NetworkPrecalc.h"
#include "ssn/SSN.h"

namespace {
constexpr int kVectorsPerGroup = 10;
constexpr int kReal = 0;  // complexity flag of a real signal
constexpr int kNameSlot = 16;
const char* const kNames[kVectorsPerGroup] = {"xn_g%d",           "un_g%d",        "sw_g%d",   "sw_volta%d",
                                              "sw_volta_old%d",   "sw_sta_old_g%d", "global_sw_g%d", "yout_g%d",
                                              "youtold_g%d",      "MOV_segment%d"};
const char* const kAllocationError = "SSN : LocalData memory allocation error\n";

SsnContext contextOf(SimStruct* S) {
  SsnContext ctx;
  ctx.path = ssGetPath(S);
  ctx.owner = S;
  ctx.setErrorStatus = [](void* owner, const char* text) { ssSetErrorStatus(static_cast<SimStruct*>(owner), text); };
  return ctx;
}

LocalData* newLocalData() { return static_cast<LocalData*>(std::calloc(1, sizeof(LocalData))); }

void releaseLocalData(LocalData* ld) {
  Zq_FreeStruct(ld);
  std::free(ld);
}

// The DWork records keep pointers to their names for the whole run.
char* keepNameBlock(size_t bytes) {
  static std::mutex lock;
  static std::vector<std::unique_ptr<char[]>> blocks;
  std::lock_guard<std::mutex> guard(lock);
  blocks.emplace_back(new (std::nothrow) char[bytes]());
  return blocks.back().get();
}

double processorSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

void mdlInitializeSizes(SimStruct* S) {
  LocalData* ld = newLocalData();
  if (!ld) {
    ssnPrintDebug(SSN_PREFIX_ERROR, SSN_SOURCE, "%s", kAllocationError);
    ssSetErrorStatus(S, kAllocationError);  // the block cannot be sized: the model must know
    return;
  }
  ssSetNumSFcnParams(S, 2);
  const SsnContext ctx = contextOf(S);
  if (Zq_LoadDataInitFromFile(&ctx, ld) != 0) {
    releaseLocalData(ld);
    return;
  }
  if (ssGetSFcnParamsCount(S) != 2) {
    // Without ports and work vectors the block cannot run; say so instead of going on silently.
    ssnReportError(&ctx, "SSN: Block %s has %d dialog parameters, 2 expected\n", ssGetPath(S),
                   ssGetSFcnParamsCount(S));
    releaseLocalData(ld);
    return;
  }
  const VEXAssnStruct& v = ld->SPS.VEXAssn;
  const int n = v.number_of_groups;
  const int m = v.Params.ext == 1 ? v.NumberOfExternalGroup : 0;
  const int s = (ld->SPSSize.switchesSizeRow != 0 && ld->SPSSize.switchesSizeCol != 0) ? 1 : 0;
  const int b = 1 + s;
  if (!ssSetNumInputPorts(S, b + 2 * m) || !ssSetNumOutputPorts(S, b + m)) {
    releaseLocalData(ld);
    return;
  }
  auto inputPort = [S](int port, int width) {
    ssSetInputPortWidth(S, port, width);
    ssSetInputPortDataType(S, port, SS_DOUBLE);
    ssSetInputPortComplexSignal(S, port, kReal);
    ssSetInputPortDirectFeedThrough(S, port, 1);
  };
  auto outputPort = [S](int port, int width) {
    ssSetOutputPortWidth(S, port, width);
    ssSetOutputPortDataType(S, port, SS_DOUBLE);
    ssSetOutputPortComplexSignal(S, port, kReal);
  };
  inputPort(0, ld->SPSSize.DSizeCol);
  outputPort(0, ld->SPSSize.DSizeRow);
  if (s) {
    inputPort(1, ld->SPSSize.switchesSizeRow);
    outputPort(1, ld->SPSSize.switchesSizeRow);
  }
  for (int i = 0; i < m; ++i) {
    const int width = v.ExternalBlockNumNode[v.ExternalBlockNumIndices[i] - 1][0];
    inputPort(b + 2 * i, width);
    inputPort(b + 2 * i + 1, width);
    outputPort(b + i, width);
  }
  ssSetNumSampleTimes(S, 1);
  ssSetNumRWork(S, 0);
  ssSetNumIWork(S, 0);
  ssSetNumPWork(S, 1);
  ssSetNumModes(S, 0);
  ssSetNumNonsampledZCs(S, 0);
  ssSetOptions(S, 2);
  ssSetSimStateCompliance(S, 3);
  if (!ssSetNumDWork(S, kVectorsPerGroup * n)) {
    releaseLocalData(ld);
    return;
  }
  char* names = keepNameBlock(size_t(kVectorsPerGroup) * n * kNameSlot);
  if (!names) {
    ssnReportError(&ctx, "%s", kAllocationError);
    releaseLocalData(ld);
    return;
  }
  for (int g = 0; g < n; ++g)
    for (int k = 0; k < kVectorsPerGroup; ++k) {
      const int index = k * n + g;
      char* name = names + size_t(index) * kNameSlot;
      std::snprintf(name, kNameSlot, kNames[k], g);  // groups are at most 1000: 3 digits fit
      ssSetDWorkName(S, index, name);
      ssSetDWorkWidth(S, index, ssnWorkVectorWidth(ld, g, k));
      ssSetDWorkDataType(S, index, SS_DOUBLE);
      ssSetDWorkComplexSignal(S, index, kReal);
      ssSetDWorkUsedAsDState(S, index, SS_DWORK_USED_AS_DSTATE);
    }
  releaseLocalData(ld);
}

void mdlInitializeSampleTimes(SimStruct* S) {
  LocalData* ld = newLocalData();
  if (!ld) {
    ssnPrintDebug(SSN_PREFIX_ERROR, SSN_SOURCE, "%s", kAllocationError);
    ssSetErrorStatus(S, kAllocationError);
    return;
  }
  const SsnContext ctx = contextOf(S);
  if (Zq_LoadDataInitFromFile(&ctx, ld) == 0) {  // at least one group, checked
    ssSetSampleTime(S, 0, ld->SPS.VEXAssn.dims[0][5]);
    ssSetOffsetTime(S, 0, 0.0);
  }
  releaseLocalData(ld);
}

// Writes `values` into DWork `index`, refusing a vector narrower than the file needs.
bool setVector(SimStruct* S, const SsnContext& ctx, int index, const std::vector<double>& values) {
  if (int(values.size()) > ssGetDWorkWidth(S, index) || (!values.empty() && !ssGetDWork(S, index))) {
    ssnReportError(&ctx, "SSN: Work vector %s is narrower (%d) than its %d initial values\n",
                   ssGetDWorkName(S, index) ? ssGetDWorkName(S, index) : "?", ssGetDWorkWidth(S, index),
                   int(values.size()));
    return false;
  }
  if (!values.empty()) std::copy(values.begin(), values.end(), static_cast<double*>(ssGetDWork(S, index)));
  return true;
}

bool initialiseVectors(SimStruct* S, const SsnContext& ctx, const LocalData* ld) {
  const VEXAssnStruct& v = ld->SPS.VEXAssn;
  const VEXAssnSizeStruct& s = ld->SPSVEXAssnSize;
  const int n = v.number_of_groups;
  if (ssGetNumDWork(S) != kVectorsPerGroup * n) {
    ssnReportError(&ctx, "SSN: Block %s has %d work vectors, %d expected\n", ssGetPath(S), ssGetNumDWork(S),
                   kVectorsPerGroup * n);
    return false;
  }
  for (int g = 0; g < n; ++g) {
    std::vector<double> x, u, sw, volta;
    for (long j = 0, e = long(s.StateindiceMatSizeRow[g]) * s.StateindiceMatSizeCol[g]; j < e; ++j)
      x.push_back(ld->SPS.x0[v.Stateindice[g][j] - 1]);
    for (long j = 0, e = long(s.colINMatSizeRow[g]) * s.colINMatSizeCol[g]; j < e; ++j)
      u.push_back(ld->SPS.u0[v.colIN[g][j] - 1]);
    const int r = s.switchesMatSizeRow[g];
    if (r != 0 && s.switchesMatSizeCol[g] != 0) {
      sw.assign(v.switches[g] + 2 * r, v.switches[g] + 3 * r);  // column 3, column-major
      volta.assign(size_t(r), -1.0);
    } else {
      sw.assign(1, 0.0);
      volta.assign(1, -1.0);
    }
    double segment = 0.0;
    if (g < s.IterativeBlockParamsSizeCol && v.IterativeBlockParams[g].DataSize >= 4)
      segment = (1 + v.IterativeBlockParams[g].Data[3]) * 0.5;
    if (!setVector(S, ctx, 0 * n + g, x) || !setVector(S, ctx, 1 * n + g, u) || !setVector(S, ctx, 2 * n + g, sw) ||
        !setVector(S, ctx, 3 * n + g, volta) || !setVector(S, ctx, 4 * n + g, volta) ||
        !setVector(S, ctx, 9 * n + g, {segment}))
      return false;
  }
  return true;
}

// The record's slot; null when sizing failed and the block has no pointer work vector.
void** recordSlot(SimStruct* S) {
  return ssGetNumPWork(S) >= 1 && ssGetPWork(S) ? &ssGetPWork(S)[0] : nullptr;
}

void mdlInitializeConditions(SimStruct* S) {
  if (!recordSlot(S)) {
    const SsnContext ctx = contextOf(S);
    ssnReportError(&ctx, "SSN: Block %s was not sized: it has no work vectors\n", ssGetPath(S));
    return;
  }
  LocalData* ld = newLocalData();
  ssGetPWork(S)[0] = ld;
  if (!ld) {
    ssnPrintDebug(SSN_PREFIX_ERROR, SSN_SOURCE, "%s", kAllocationError);
    ssSetErrorStatus(S, kAllocationError);
    return;
  }
  const char* env = std::getenv("ZQ_SSN_MONITORING_TIME_LOAD_AND_PRECALC");
  const bool timing = env && std::atoi(env) == 1;
  double start = timing ? processorSeconds() : 0.0;
  const SsnContext ctx = contextOf(S);
  // A file that fails to load or to check leaves the block without a solver: the steps do nothing.
  if (Zq_LoadStructFromFile(&ctx, ld) != 0) return;
  if (timing) {
    char text[128];
    std::snprintf(text, sizeof text, "SSN MONITORING: Time for loading file : %.3f secondes", processorSeconds() - start);
    ssnPrintDebug(SSN_PREFIX_INFO, "", "\n%s", text);
    start = processorSeconds();
  }
  Zq_fts6snet(&ctx, ld);
  if (timing)
    ssnPrintDebug(SSN_PREFIX_INFO, "", "SSN MONITORING: Time for precalculing permutation matrix: %.3f secondes\n",
                  processorSeconds() - start);
  if (!initialiseVectors(S, ctx, ld)) return;
  allocLocalData(S, ld);
  ld->use_slv_tridiag = 0;
  if (ld->ssn) ssnParallelInitialize(S, ld);
}

void mdlStart(SimStruct*) {}

void mdlOutputs(SimStruct* S, int_T) {
  void** slot = recordSlot(S);
  LocalData* ld = slot ? static_cast<LocalData*>(*slot) : nullptr;
  if (ld && ld->ssn) ssnParallel(S, ld);
}

void mdlTerminate(SimStruct* S) {
  void** slot = recordSlot(S);
  LocalData* ld = slot ? static_cast<LocalData*>(*slot) : nullptr;
  if (!ld) return;
  freeLocalData(S, ld);
  releaseLocalData(ld);
  *slot = nullptr;
}
}  // namespace

void ssn_sfun_v1(SimStruct* S) {
  S->methods.mdlInitializeSizes = mdlInitializeSizes;
  S->methods.mdlInitializeSampleTimes = mdlInitializeSampleTimes;
  S->methods.mdlInitializeConditions = mdlInitializeConditions;
  S->methods.mdlStart = mdlStart;
  S->methods.mdlOutputs = mdlOutputs;
  S->methods.mdlTerminate = mdlTerminate;
}

int allocLocalData(SimStruct* S, LocalData* ld) {
  SsnPorts ports;
  for (int p = 0; p < ssGetNumInputPorts(S); ++p) {
    ports.inputs.push_back(ssGetInputPortRealSignalPtrs(S, p));
    ports.inputWidths.push_back(ssGetInputPortWidth(S, p));
  }
  for (int p = 0; p < ssGetNumOutputPorts(S); ++p) {
    ports.outputs.push_back(ssGetOutputPortRealSignal(S, p));
    ports.outputWidths.push_back(ssGetOutputPortWidth(S, p));
  }
  for (int i = 0; i < ssGetNumDWork(S); ++i) {
    ports.work.push_back(static_cast<double*>(ssGetDWork(S, i)));
    ports.workWidths.push_back(ssGetDWorkWidth(S, i));
  }
  ld->ssn = new (std::nothrow) SSN(ld, std::move(ports), contextOf(S));
  return 0;
}

int ssnParallelInitialize(SimStruct*, LocalData* ld) {
  if (ld->ssn->initialize() == 0) return 0;
  // A solver that could not bind to its block never steps.
  delete ld->ssn;
  ld->ssn = nullptr;
  return -1;
}

void ssnParallel(SimStruct*, LocalData* ld) { ld->ssn->update(); }

int freeLocalData(SimStruct*, LocalData* ld) {
  delete ld->ssn;
  ld->ssn = nullptr;
  return 0;
}

int useParallel(LocalData* ld) { return ld && ld->ssn && ld->ssn->isParallel() ? 1 : 0; }
