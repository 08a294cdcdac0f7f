#include "ssn/SSN.h"

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdlib>

#include "ssn/SsnServices.h"

int ssnWorkVectorWidth(const LocalData* ld, int g, int k) {
  auto dimension = [&](int e) { return int(ld->SPS.VEXAssn.dims[g][e]); };
  auto atLeastOne = [](int w) { return w == 0 ? 1 : w; };
  switch (k) {
    case 0: return atLeastOne(dimension(0));
    case 1: return dimension(1);
    case 2: case 3: case 4: case 5: return atLeastOne(dimension(3));
    case 6: return 6;
    case 7: case 8: return dimension(2);
    default: return 1;
  }
}

SSN::SSN(LocalData* ld, SsnPorts ports_, SsnContext ctx)
    : localData(ld), ports(std::move(ports_)), context(ctx), enableMonitoring(std::getenv("SSN_MONITORING") != nullptr) {
  if (enableMonitoring) {
    ssnPrintDebug(SSN_PREFIX_INFO, SSN_SOURCE, "SSN: Enabled monitoring\n");
    const char* names[4] = {"SSN total", "SSN preprocess", "SSN solver", "SSN postprocess"};
    for (int p = 0; p < 4; ++p) {
      const int handle = ssnMonitoringRegister(names[p], 1);
      probes[p] = handle > 0 ? handle : 0;
    }
  }
  ssnPrintDebug(SSN_PREFIX_INFO, SSN_SOURCE, "AVX 8 rows feature: disabled\n");
  ssnSnapshotRegister(&iteration_count, int(sizeof iteration_count), "SSN");
  static_assert(sizeof(GroupsInfos) == 16, "the snapshot image holds four 32-bit words");
  ssnSnapshotRegister(&groupsInfos, int(sizeof groupsInfos), "SSN");
}

SSN::~SSN() = default;

bool SSN::hasSwitchPort() const {
  return localData->SPSSize.switchesSizeRow != 0 && localData->SPSSize.switchesSizeCol != 0;
}

// The groups bind into the ports and copy the work vectors by the file's widths: the block
// (or a test) must provide at least those.
bool SSN::portsFit() const {
  const LocalData* ld = localData;
  const VEXAssnStruct& v = ld->SPS.VEXAssn;
  const int n = v.number_of_groups;
  const int s = hasSwitchPort() ? 1 : 0;
  const int m = v.Params.ext == 1 ? v.NumberOfExternalGroup : 0;
  auto refuse = [&](const char* what, int which, int have, int need) {
    ssnReportError(&context, "SSN: Block %s: %s %d has width %d, %d needed\n", context.path ? context.path : "",
                   what, which, have, need);
    return false;
  };
  if (int(ports.inputs.size()) < 1 + s + 2 * m || int(ports.outputs.size()) < 1 + s + m ||
      int(ports.work.size()) < 10 * n || ports.inputWidths.size() != ports.inputs.size() ||
      ports.outputWidths.size() != ports.outputs.size() || ports.workWidths.size() != ports.work.size()) {
    ssnReportError(&context, "SSN: Block %s has %zu input ports, %zu output ports and %zu work vectors\n",
                   context.path ? context.path : "", ports.inputs.size(), ports.outputs.size(), ports.work.size());
    return false;
  }
  if (ports.inputWidths[0] < ld->SPSSize.DSizeCol) return refuse("input port", 0, ports.inputWidths[0], ld->SPSSize.DSizeCol);
  if (ports.outputWidths[0] < ld->SPSSize.DSizeRow)
    return refuse("output port", 0, ports.outputWidths[0], ld->SPSSize.DSizeRow);
  if (s && ports.inputWidths[1] < ld->SPSSize.switchesSizeRow)
    return refuse("input port", 1, ports.inputWidths[1], ld->SPSSize.switchesSizeRow);
  if (s && ports.outputWidths[1] < ld->SPSSize.switchesSizeRow)
    return refuse("output port", 1, ports.outputWidths[1], ld->SPSSize.switchesSizeRow);
  for (int g = 0; g < n; ++g) {
    const int ns = int(v.dims[g][0]), nin = int(v.dims[g][1]);
    if (ports.workWidths[size_t(g)] < (ns > 0 ? ns : 1) || !ports.work[size_t(g)])
      return refuse("work vector", g, ports.workWidths[size_t(g)], ns > 0 ? ns : 1);
    if (ports.workWidths[size_t(n + g)] != nin || (nin > 0 && !ports.work[size_t(n + g)]))
      return refuse("work vector", n + g, ports.workWidths[size_t(n + g)], nin);
  }
  return true;
}

int SSN::initialize() {
  LocalData* ld = localData;
  const VEXAssnStruct& v = ld->SPS.VEXAssn;
  if (!portsFit()) return -1;
  const int N = v.NumberOfNodalNodes;
  solver.initialize(N, v.NoSwitch_number_of_nodes, N - v.MOV_number_of_nodes, v.preRT_L, v.preRT_D, v.preRT_U,
                    v.preRT_Amod, v.preRT_bigY, v.zq_ssn_use_standard_lu_factorization, v.Y_row_zero, v.Y_col_zero);
  const int n = v.number_of_groups;
  groups.reset(new Group[size_t(n)]);
  groupCount = n;
  groupsInfos.MOVcnt = n - v.NumberOfIterativeGroup;
  groupsInfos.ISWcnt = groupsInfos.MOVcnt - v.NumberOfIterativeSwitchGroup;
  groupsInfos.MOViterMax = v.MOV_maximum_iterations;
  groupsInfos.MakeIterations = v.NumberOfIterativeGroup > 0 ? 1 : 0;
  const int switchPort = hasSwitchPort() ? 1 : 0;
  int ordinal = 0;
  for (int g = 0; g < n; ++g) {
    groups[g].initialize(*this, g, switchPort, ordinal);
    ordinal += (groups[g].isExternal ? 1 : 0) + (groups[g].isMOV ? 1 : 0);
  }
  assignGroups();
  if (std::getenv("SSN_DEBUG")) debug();
  recordSizeWords();
  return 0;
}

void SSN::recordSizeWords() {
  sizeWords.clear();
  auto record = [&](Matrix& m) { sizeWords.push_back({&m, {m.count, m.pitch, m.bytes, m.x, m.y}}); };
  solver.forEachMatrix(record);
  for (int g = 0; g < groupCount; ++g) groups[g].forEachMatrix(record);
  checkedRestores = ssnSnapshotRestoreCount();
}

bool SSN::restoredSizesHold() {
  for (const SizeWords& s : sizeWords) {
    const Matrix& m = *s.matrix;
    const int32_t now[5] = {m.count, m.pitch, m.bytes, m.x, m.y};
    for (int k = 0; k < 5; ++k)
      if (now[k] != s.words[k]) {
        ssnReportError(&context, "SSN: Block %s: a restored snapshot does not fit this network (matrix sizes differ)\n",
                       context.path ? context.path : "");
        return false;
      }
  }
  return true;
}

void SSN::debug() const {
  for (int g = 0; g < groupCount; ++g) groups[g].debug();
  for (const std::unique_ptr<Groups>& s : swarms) {
    ssnPrintDebug("SSN ", "INFO: ", "swarm=%d cost=%d\n", s->getIndex(), s->getCost());
    for (const Group* g : s->getGroups())
      ssnPrintDebug("SSN ", "INFO: ", "swarm=%d group=%d cost=%d\n", s->getIndex(), g->index, g->getCost());
  }
  ssnPrintDebug("SSN ", "INFO: ", "solver=%d\n", localData->SPS.VEXAssn.NumberOfNodalNodes);
}

void SSN::update() {
  if (ssnSnapshotRestoreCount() != checkedRestores) {
    checkedRestores = ssnSnapshotRestoreCount();
    restoreRefused = restoreRefused || !restoredSizesHold();
    if (!restoreRefused)
      for (int g = 0; g < groupCount; ++g) groups[g].refreshFixedKernels();
  }
  if (restoreRefused) return;
  const ProbeScope timed(probes[PROBE_TOTAL]);
  preprocess();
  if (localData->SPS.VEXAssn.UniqueGroup == 0) solve();
  postprocess();
}

void SSN::preprocess() {
  const ProbeScope timed(probes[PROBE_PREPROCESS]);
  const size_t N = swarms.size();
  for (size_t i = 1; i < N; ++i) swarms[i]->start();
  if (N > 0) swarms[0]->preprocess();
  for (size_t i = 1; i < N; ++i) swarms[i]->waitForPreProcess();
}

void SSN::solve() {
  const ProbeScope timed(probes[PROBE_SOLVER]);
  const VEXAssnStruct& v = localData->SPS.VEXAssn;
  const bool stdLU = v.zq_ssn_use_standard_lu_factorization > 0;
  const bool printInfo = v.zq_ssn_print_iteration_info > 0;
  const int simultaneous = v.zq_ssn_allow_simultaneous_iterations;
  bool first = true;
  const int ISWcnt = groupsInfos.ISWcnt, MOVcnt = groupsInfos.MOVcnt;
  iteration_count = 0;
  solver.Ab_init();
  solver.clear_b_only();
  for (int g = 0; g < ISWcnt; ++g) groups[g].fillNodal();
  solver.switchfactorize();
  solver.Ab_partialcopy(1);
  MOV_iterate = true;
  for (int g = ISWcnt; g < groupCount; ++g) groups[g].iterate_flag = 1;
  for (;;) {
    if (iteration_count > groupsInfos.MOViterMax) break;
    ++iteration_count;
    if (stdLU) solver.Ab_partialcopy(0);
    for (int g = ISWcnt; g < MOVcnt; ++g)
      groups[g].iterateISW_pre_solution(*this, g, first ? -1 : 0, stdLU, printInfo);
    for (int g = MOVcnt; g < groupCount; ++g) groups[g].iterateMOV_pre_solution(*this, g, stdLU, printInfo);
    solver.factorize_iterative_part();
    solver.findSolution();
    MOV_iterate = false;
    int blocked = 0;
    for (int g = ISWcnt; g < MOVcnt; ++g) {
      groups[g].iterateISW_post_solution(*this, g, blocked, stdLU, printInfo);
      if (groups[g].iterate_flag) {
        MOV_iterate = true;
        if (simultaneous <= 0) blocked = 1;
      }
    }
    for (int g = MOVcnt; g < groupCount; ++g) {
      groups[g].iterateMOV_post_solution(*this, g, printInfo);
      if (groups[g].iterate_flag) MOV_iterate = true;
    }
    if (!MOV_iterate) break;
    first = false;
  }
  lastPassCount = iteration_count;
  iteration_count = 0;
}

void SSN::postprocess() {
  const ProbeScope timed(probes[PROBE_POSTPROCESS]);
  const size_t N = swarms.size();
  for (size_t i = 1; i < N; ++i) swarms[i]->triggerPostProcess();
  if (N > 0) swarms[0]->postprocess();
  for (size_t i = 1; i < N; ++i) swarms[i]->stop();
  for (int g = 0; g < groupsInfos.ISWcnt; ++g) groups[g].fillOutput();
}

namespace {
// A warning about the environment's placement settings; the setting falls back.
void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ssnPrintDebugV("WARNING: ", SSN_SOURCE, format, args);
  va_end(args);
}

// The entries of "SSN_TASKS": "group,swarm" pairs, each ended by ';', a line end or the end
// of the text; blanks anywhere between. A number is a signed decimal that fits an int.
class TasksParser {
 public:
  explicit TasksParser(const char* text) : p(text) {}
  bool hasInput() {
    skipBlanks();
    return *p != '\0';
  }
  // Skips blanks and one ',' or ';' before the number.
  bool read(int* value) {
    skipBlanks();
    if (*p == ',' || *p == ';') ++p;
    skipBlanks();
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(p, &end, 10);
    if (end == p || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    p = end;
    *value = int(v);
    return true;
  }
  // The end of an entry.
  bool readEmpty() {
    skipBlanks();
    if (*p == '\0') return true;
    if (*p == ';' || *p == '\n' || *p == '\r') {
      ++p;
      return true;
    }
    return false;
  }
  // After a failed element: on to the next entry, so that one bad entry costs only itself.
  void skipEntry() {
    while (*p != '\0' && *p != ';' && *p != '\n') ++p;
    if (*p != '\0') ++p;
  }

 private:
  void skipBlanks() {
    while (*p == ' ' || *p == '\t') ++p;
  }
  const char* p;
};

// "SSN_MINIMUM_THREADED_GROUP_COST", or 10 (with a warning when the text is not a number).
int minimumThreadedGroupCost() {
  const char* text = std::getenv("SSN_MINIMUM_THREADED_GROUP_COST");
  if (!text) return 10;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  if (end == text || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) {
    warn("SSN: SSN_MINIMUM_THREADED_GROUP_COST \"%.64s\" is not a number, 10 is used\n", text);
    return 10;
  }
  return int(v);
}
}  // namespace

void SSN::assignGroups() {
  tasks = static_cast<Vexa::VexaTasks*>(Vexa::VexaCreateInstance(Vexa::VEXA_TASKS_IDENTIFIER));
  int N = tasks ? tasks->getCurrentCoreCount() : 1;
  // Without a swarm 0 nothing would compute the groups.
  if (N < 1) N = 1;
  swarms.clear();
  swarms.reserve(size_t(N));
  for (int i = 0; i < N; ++i) swarms.push_back(std::make_unique<Groups>(*this, i));
  if (!tasks || N == 1 || std::getenv("SSN_NO_PARALLEL")) {
    useParallel = false;
  } else {
    ssnPrintDebug(SSN_PREFIX_INFO, SSN_SOURCE, "SSN: Using parallel mode\n");
    useParallel = true;
    manualGroupAssignation();
    automaticGroupAssignation();
  }
  for (int g = 0; g < groupCount; ++g)
    if (!groups[g].isAssigned()) assignGroup(groups[g], 0);
}

void SSN::assignGroup(Group& group, int index) {
  Groups& swarm = *swarms[size_t(index)];
  swarm.append(&group);
  group.swarm = &swarm;
}

void SSN::assignGroup(Group& group) {
  int chosen = 0, least = swarms[0]->getCost();
  for (int i = 1; i < int(swarms.size()); ++i) {
    const int cost = swarms[size_t(i)]->getCost();
    if (cost < least) least = cost, chosen = i;
  }
  assignGroup(group, chosen);
}

void SSN::automaticGroupAssignation() {
  const int minimum = minimumThreadedGroupCost();
  while (Group* g = findMaximumUnassignedGroup(minimum)) assignGroup(*g);
}

Group* SSN::findMaximumUnassignedGroup(int minimum) {
  Group* best = nullptr;
  int bestCost = 0;
  for (int g = 0; g < groupCount; ++g) {
    Group& group = groups[g];
    if (group.isISW || group.isMOV || group.isAssigned()) continue;
    const int cost = group.getCost();
    if (cost < minimum) continue;
    if (cost > bestCost) best = &group, bestCost = cost;
  }
  return best;
}

void SSN::manualGroupAssignation() {
  const char* text = std::getenv("SSN_TASKS");
  if (!text) return;
  TasksParser parser(text);
  const int swarmCount = int(swarms.size());
  for (int entry = 0; parser.hasInput(); ++entry) {
    int a = 0, b = 0;
    const char* failed = !parser.read(&a) ? "read(&values->a)"
                         : !parser.read(&b) ? "read(&values->b)"
                         : !parser.readEmpty() ? "read(&values->c)"
                                              : nullptr;
    if (failed) {
      warn("SSN: SSN_TASKS entry %d: %s failed, entry not applied\n", entry, failed);
      parser.skipEntry();
    } else if (a < 0 || a >= groupCount) {
      warn("SSN: SSN_TASKS entry %d: group %d is not in 0..%d, entry not applied\n", entry, a, groupCount - 1);
    } else if (b < 0 || b >= swarmCount) {
      warn("SSN: SSN_TASKS entry %d: swarm %d is not in 0..%d, entry not applied\n", entry, b, swarmCount - 1);
    } else if (groups[a].isAssigned()) {
      warn("SSN: SSN_TASKS entry %d: group %d is already in swarm %d, entry not applied\n", entry, a,
           groups[a].swarm->getIndex());
    } else {
      assignGroup(groups[a], b);
    }
  }
}
