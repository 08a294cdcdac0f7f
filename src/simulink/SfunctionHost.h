#pragma once
// A minimal host for child S-functions, as generated code drives them: registration
// (record set-up, the S-function's registration function, sizes, sample times, then the
// compiled values imposed), start in order stopping at the first error, outputs and update
// each step, terminate of every child. It owns the model-side records the children share
// (time, step, stop flag, error status, S-function information) and all child storage.
// Used by tests of blocks and by small models; generated models do the same with
// preallocated records.
#include <memory>
#include <vector>

#include "simulink/SimStruct.h"

namespace Vexa {

class SfunctionHost {
 public:
  // Room attached to each child before its registration function runs.
  static constexpr int kMaxPorts = 16;
  static constexpr int kMaxSampleTimes = 4;
  static constexpr int kMaxDWork = 64;

  struct ChildSpec {
    const char* name = "";
    const char* path = "";
    void (*registration)(SimStruct*) = nullptr;
    // Parameters, each a matrix {rows, cols, values column by column}.
    struct Param {
      int rows;
      int cols;
      std::vector<double> values;
    };
    std::vector<Param> params;
    // Width given to a dynamically sized port (ports keep their declared width otherwise).
    int dynamicWidth = 1;
  };

  explicit SfunctionHost(double stepSize);
  ~SfunctionHost();
  SfunctionHost(const SfunctionHost&) = delete;
  SfunctionHost& operator=(const SfunctionHost&) = delete;

  // Registers one child. Registration never stops at an error status: the child is kept and
  // the status stays for the caller to read.
  SimStruct* addChild(const ChildSpec& child);
  // mdlStart then mdlInitializeConditions of each child in order; returns the index of the
  // child that set the error status, or -1.
  int start();
  // mdlOutputs(S, 0) of every child in order.
  void outputs();
  // mdlUpdate of every child, then one base step of time.
  void update();
  // mdlTerminate of every child in index order (also after a failed start).
  void terminate();

  // Input port storage (contiguous, doubles): the test writes inputs here.
  double* input(int child, int port);
  const double* output(int child, int port) const;
  SimStruct* child(int i);
  int childCount() const { return static_cast<int>(children.size()); }

  const char* errorStatus() const { return errorStatusText; }
  void clearErrorStatus() { errorStatusText = nullptr; }
  double time() const { return t; }
  bool stopRequested() const { return stopFlag != 0; }
  RTWSfcnInfo* sfcnInfo() { return &info; }

 private:
  struct Child;
  void allocateStorage(Child& c, int dynamicWidth);

  double t = 0;
  double stepSize;
  double tStart = 0;
  double tFinal = 0;
  double timeOfLastOutput = 0;
  double* taskTimes[1] = {&t};
  int numSampleTimes = 1;
  boolean_T stopFlag = 0;
  boolean_T derivReset = 0;
  boolean_T zcReset = 0;
  boolean_T contInconsistent = 0;
  int sampleHitStore[1] = {1};
  int* sampleHits = sampleHitStore;
  int* perTaskHits = sampleHitStore;
  int simMode = SS_SIMMODE_NORMAL;
  unsigned long long ticks = 0;
  const char* errorStatusText = nullptr;
  RTWSolverInfo solverInfo{};
  RTWSolverInfo* solverInfoPtr = &solverInfo;
  RTWSfcnInfo info{};
  std::vector<std::unique_ptr<Child>> children;
};

}  // namespace Vexa
