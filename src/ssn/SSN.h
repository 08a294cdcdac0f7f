#pragma once
// The solver object of one block. It holds the nodal solver and the groups, built once at
// initialisation from the loaded (checked and pre-computed) structure and bound to the
// block's signals. A step: every group predicts and injects (preprocess), the nodal system is
// assembled and solved (with passes for the iterative groups), every group completes its
// state and writes its outputs (postprocess). The groups are spread over swarms; swarm 0 runs
// on the step thread, the others on worker tasks in parallel mode (Groups.h).
#include <memory>
#include <vector>

#include "ssn/Group.h"
#include "ssn/Groups.h"
#include "ssn/SimpleLinearEquationSolver.h"
#include "ssn/SsnServices.h"
#include "ssn/StructureFile.h"
#include "system/threads/VexaTasks.h"

// The block's signals as the solver binds them, taken from the block at initialisation (or
// made by a test). Input ports are arrays of signal pointers; outputs and work vectors are
// arrays of values. The work vectors are the block's ten per group ("xn_g%d" first).
struct SsnPorts {
  std::vector<const double* const*> inputs;
  std::vector<int> inputWidths;
  std::vector<double*> outputs;
  std::vector<int> outputWidths;
  std::vector<double*> work;
  std::vector<int> workWidths;
};

// Width of the block's work vector k (0..9) of group g, as sizing declares it: states,
// inputs, four switch vectors, six globals, outputs twice, the varistor segment. Vectors
// marked "at least 1" are 1 when the count is 0.
int ssnWorkVectorWidth(const LocalData* ld, int g, int k);
inline constexpr int SSN_WORK_VECTORS_PER_GROUP = 10;

class SSN {
 public:
  explicit SSN(LocalData* ld, SsnPorts ports = {}, SsnContext ctx = {});
  ~SSN();
  SSN(const SSN&) = delete;
  SSN& operator=(const SSN&) = delete;

  // Initialises the nodal solver and builds every group in index order. 0, or -1 after one
  // error line and the context's error status when the block's ports or work vectors do not
  // have the widths the file needs (nothing is built then).
  int initialize();
  // One model step; allocates nothing and takes no lock.
  void update();
  void preprocess();
  void solve();
  void postprocess();
  bool isParallel() const { return useParallel; }
  // The tasks service, or null when the platform has none.
  Vexa::VexaTasks* getTasks() const { return tasks; }
  // Prints every group's listing and the nodal system's size through the debug print.
  void debug() const;

  // Placement of the groups on swarms, once at initialisation: the swarms (one per core the
  // tasks service gives), then in parallel mode "SSN_TASKS" and the cost balance; whatever
  // is left goes to swarm 0.
  void assignGroups();
  void assignGroup(Group& group, int index);
  // To the first swarm with the smallest cost.
  void assignGroup(Group& group);
  void automaticGroupAssignation();
  // The first eligible group of the greatest cost above 0 that is not below `minimum`.
  Group* findMaximumUnassignedGroup(int minimum);
  void manualGroupAssignation();
  int getSwarmCount() const { return int(swarms.size()); }
  const Groups& getSwarm(int i) const { return *swarms[size_t(i)]; }

  LocalData* getLocalData() const { return localData; }
  int getGroupCount() const { return groupCount; }
  Group& getGroup(int g) { return groups[g]; }
  const Group& getGroup(int g) const { return groups[g]; }
  SimpleLinearEquationSolver& getSolver() { return solver; }
  const SimpleLinearEquationSolver& getSolverConst() const { return solver; }
  // Port and work-vector bindings for the groups (0-based port numbers).
  const double* const* getInputSignal(int port) const { return ports.inputs[size_t(port)]; }
  double* getOutputSignal(int port) const { return ports.outputs[size_t(port)]; }
  double* getWorkVector(int i) const { return ports.work[size_t(i)]; }
  int getWorkWidth(int i) const { return ports.workWidths[size_t(i)]; }
  double* getSolverMatrix(int r, int c) { return solver.getMatrix(r, c); }
  double* getSolverVector(int r) { return solver.getVector(r); }
  double* getSolverResult(int r) { return solver.getResult(r); }
  bool hasSwitchPort() const;
  // Monitoring probes are registered when "SSN_MONITORING" is set; tests may choose.
  bool isMonitoring() const { return enableMonitoring; }
  void setMonitoring(bool on) { enableMonitoring = on; }

 private:
  bool portsFit() const;

  LocalData* localData;
  SsnPorts ports;
  SsnContext context;
  SimpleLinearEquationSolver solver;
  std::unique_ptr<Group[]> groups;
  int groupCount = 0;
  Vexa::VexaTasks* tasks = nullptr;
  std::vector<std::unique_ptr<Groups>> swarms;
  bool useParallel = false;
  bool enableMonitoring = false;
  bool MOV_iterate = false;
  // The five size words of every matrix as initialisation set them.
  struct SizeWords {
    const Matrix* matrix;
    int32_t words[5];
  };
  std::vector<SizeWords> sizeWords;
  unsigned checkedRestores = 0;
  bool restoreRefused = false;
  void recordSizeWords();
  bool restoredSizesHold();

 public:
  // Saved and restored with model snapshots: 0 between steps.
  int32_t iteration_count = 0;
  // Passes of the last step's solve loop, for checks (not saved).
  int32_t lastPassCount = 0;
  // A restored snapshot whose matrix size words differ from those set at initialisation
  // would index past the storage: the solver then refuses to step (error status set).
  bool refusedRestore() const { return restoreRefused; }
  // First MOV group, first ISW group, iteration limit, 1 when there are iterative groups.
  struct GroupsInfos {
    int32_t MOVcnt = 0, ISWcnt = 0, MOViterMax = 0, MakeIterations = 0;
  } groupsInfos;
  enum Probe { PROBE_TOTAL, PROBE_PREPROCESS, PROBE_SOLVER, PROBE_POSTPROCESS };
  int probes[4] = {0, 0, 0, 0};
};
