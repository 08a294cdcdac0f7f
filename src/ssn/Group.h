#pragma once
// One state-space group of the network: its own states, inputs, outputs and switches, its
// matrices for every switch combination, and its bindings to the block's ports and to the
// nodal system. Built in place once, never copied or moved: the snapshot registry and the
// group's components keep its members' addresses for the whole run.
#include <cstdint>
#include <memory>
#include <vector>

#include "ssn/Components.h"
#include "ssn/Matrix.h"
#include "ssn/StructureFile.h"
#include "system/containers/List.h"

class Groups;

// The matrices of one switch combination, in row layout.
struct Permutation {
  Matrix Aperm, Bperm, B2perm, B2perm_reduce_y, Cperm, Dperm, Yperm, Cinj_perm, Dinj_perm, Dinj_perm_reduce_y,
      x_perm, z_perm;
  SparseMatrix CpermSparse, DpermSparse;
};

// A group's permutations in combination order and the common sparse indices of their output
// matrices (count 0: the dense matrices are used).
struct Cell {
  std::unique_ptr<Permutation[]> perms;
  int32_t permCount = 0;
  SparseIndex CSparseIndices, DSparseIndices;
  Cell() = default;
  Cell(const Cell&) = delete;
  Cell& operator=(const Cell&) = delete;
};

class Group {
 public:
  Group();
  ~Group();
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;
  Group(Group&&) = delete;
  Group& operator=(Group&&) = delete;

  // Sets the group up as group i of ssn; j: the block has a switch port; k: the ordinal that
  // selects an external group's ports.
  void initialize(SSN& ssn, int i, int j, int k);
  void clonePermutations(SSN& ssn);
  void setExternalSignals(SSN& ssn, int i, int j);
  void enableMonitoring();
  int getCost() const;
  bool isAssigned() const { return swarm != nullptr; }
  void debug() const;

  // Switch events within a step: settles the combination before the prediction.
  void correct();
  // Measurements of the group's switches under combination i (0-based) into switch_output,
  // from the quasi-impulse prediction unless it is disabled; update: x_iter takes it over.
  void checkImpulseEvents(int i, int update);

  // One step, in this order: preprocess (inputs, combination, prediction and history
  // injection; on the group's swarm), fillNodal (solver thread), postprocess (nodal voltages,
  // state completion, outputs; on the swarm), fillOutput (solver thread).
  void preprocess();
  void readSignal();
  void update();
  void setSwitchOutput();
  void compute();
  void fillNodal();
  void postprocess();
  void getNodalSolution();
  void computeOutputs();
  void getVoltageStateSolution();
  void getCurrentStateSolution();
  void getMixedTypeStateSolution();
  void fillOutput();

  // Small groups (every line of their matrices at most four values, at most four states,
  // inputs and ports, dense outputs, voltage or current ports) take fixed-size kernels for
  // the prediction, the completion and the outputs; they give the same values bit for bit.
  // `fixedKernels` is chosen once at set-up; clearing it runs the general form. The kernels
  // read the group's matrices from a copy made at set-up, line after line in one block (a few
  // cache lines instead of a block per matrix); the matrices are not changed after set-up.
  bool fitsFixedKernels() const;
  void packFixedKernels();
  // After a snapshot restore, whose image holds the matrices and the group's flags: the copy
  // is made again from what was restored (a group that no longer fits takes the general form).
  void refreshFixedKernels();

  // The iterative groups' side of the solver's passes (solver thread only). flag: -1 on a
  // step's first pass, else 0 (pre); 1 when an earlier ISW group of this pass already changed
  // and simultaneous changes are not allowed (post).
  void iterateISW_pre_solution(SSN& ssn, int number, int flag, bool useLUFlag, bool printIterInfo);
  void computeISWInjection();
  void iterateISW_post_solution(SSN& ssn, int number, int flag, bool useLUFlag, bool printIterInfo);
  void computeISWout();
  void iterateMOV_pre_solution(SSN& ssn, int number, bool useLUFlag, bool printIterInfo);
  void iterateMOV_post_solution(SSN& ssn, int number, bool printIterInfo);

  int permutationCount() const { return sps.permCount; }
  Permutation& permutation(int k) { return sps.perms[k]; }
  const Permutation& permutation(int k) const { return sps.perms[k]; }

  // Every matrix the group owns, its permutations' included.
  template <class F>
  void forEachMatrix(F&& f) {
    for (Matrix* m : {&V_Yindex, &V1, &V2, &V3, &tmpV, &tmpV1, &UIn_group_ordered, &SWIn_group_ordered, &I_hist, &x_tmp,
                      &x_tmp2, &tmpB2, &tmpB3, &tmpI_hist, &Yout, &Ym, &switch_output, &signal, &x_iter, &dworkData,
                      &dworkData1})
      f(*m);
    for (int k = 0; k < sps.permCount; ++k) {
      Permutation& P = sps.perms[k];
      for (Matrix* m : {&P.Aperm, &P.Bperm, &P.B2perm, &P.B2perm_reduce_y, &P.Cperm, &P.Dperm, &P.Yperm, &P.Cinj_perm,
                        &P.Dinj_perm, &P.Dinj_perm_reduce_y, &P.x_perm, &P.z_perm})
        f(*m);
    }
  }

  // Vectors, in construction order (this order is the snapshot image).
  Matrix V_Yindex, V1, V2, V3, tmpV, tmpV1, UIn_group_ordered, SWIn_group_ordered;
  Components components;
  Matrix I_hist, x_tmp, x_tmp2, tmpB2, tmpB3, tmpI_hist, Yout, Ym, switch_output, signal, x_iter;
  Cell sps;
  Matrix dworkData, dworkData1;

  int32_t index = 0;
  Groups* swarm = nullptr;
  int32_t nb_state = 0, nb_input = 0, nb_output = 0, nb_switch = 0, nb_nodal_nodes = 0, nb_input_internal = 0;
  int32_t ysize = 0, ypitch = 0;
  int32_t sw = 0;
  int32_t mov_seg = 0, last_mov_seg = 0;
  int32_t PortType = 0, NumPortTypeVolt = 0;
  int32_t detect_event = 0;
  int32_t DisableQuasImpulse = 0, ImpulseLoop = 0, ImpulseLoopBlockedStateUpdate = 0;
  int32_t dworkDataSize = 0, dworkData1Size = 0;
  uint8_t processImpulses : 1 = 0;
  uint8_t isExternal : 1 = 0;
  uint8_t enableFixZeroCrossing : 1 = 0;
  uint8_t iterate_flag : 1 = 0;
  bool isISW = false, isMOV = false, NonSwitchingGroup = false, ISWisON = false;
  bool fixedKernels = false;
  // What the fixed-size kernels read, together: where each matrix's lines are in `fixedData`,
  // from the start of a combination's `stride` values (-1: no lines), the matrices' sizes, and
  // copies of the group's sizes and vector addresses (which never change after set-up).
  struct FixedLines {
    int32_t A = -1, B = -1, B2r = -1, Cinj = -1, Dinjr = -1, C = -1, D = -1, Y = -1, B2 = -1, stride = 0;
    int32_t rows = 0, injectionRows = 0, b2Rows = 0, b2Cols = 0, yRows = 0, yCols = 0, outputRows = 0;
    int32_t inputs = 0, N = 0, nii = 0, nn = 0, ns = 0, stateWidth = 0, permCount = 0;
    bool plain = false, voltagePorts = false, hasInputs = false;
    const double* data = nullptr;
    const double* in[4] = {};  // uin
    double* nodes[4] = {};     // vi
    double* rhs[4] = {};       // bi
    double* const* outputs = nullptr;  // yi
    int32_t outputCount = 0;
    bool addsMatrix = false;            // fillNodal stamps Y (a switching group)
    double *w = nullptr, *x = nullptr, *u = nullptr, *xt = nullptr, *xi = nullptr, *ih = nullptr, *v = nullptr,
           *y = nullptr;
  } fixedLines;
  std::vector<double> fixedData;
  double Vswitch = 0.0, Iinjection = 0.0, VfInj = 0.0, Vf = 0.0;
  double dims[32] = {};
  int16_t probes[2] = {0, 0};  // preprocess, postprocess; 0: none

  // Bindings, fixed by initialize.
  List<const double*> uin;
  List<double*> bi, bj, vi, yi;
  double* y1 = nullptr;
  double* sw_out = nullptr;
  const double* sw_in = nullptr;
  const double* const* input3 = nullptr;
  const double* const* input4 = nullptr;
  double* y2 = nullptr;
  const int* SwType = nullptr;
  const int* i_brdg_out = nullptr;
  const int* i_brdg3_out = nullptr;
  const IterativeBlockParams_t* IterativeBlockParams = nullptr;

 private:
  // The print of the solver's debug listing.
  void print(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // Row j of C_K times a plus row j of D_K times b, through the sparse forms when in use.
  double measure(const Permutation& K, int j, const double* a, const double* b) const;
  // Adds sign times the ISW state's port matrix at the group's nodes (sign -1 withdraws it).
  void stampISW(double sign);
  // Adds sign times conductance G at the group's nodes (+G diagonal, -G between two nodes).
  void stampMOV(double G, double sign);
  void setPortInputs(const double* q1, int n1, const double* q2, int n2);
  void preprocessFixed();
  void postprocessFixed();
  void fillNodalFixed();
  void fillOutputFixed();
  // The present combination's matrices; null when sw - 1 is outside the list.
  const Permutation* present() const { return sw >= 1 && sw <= sps.permCount ? &sps.perms[sw - 1] : nullptr; }
};
