#include "ssn/Group.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "ssn/SSN.h"
#include "ssn/SsnServices.h"

namespace {
template <class T>
void remember(T& field) {
  ssnSnapshotRegister(&field, int(sizeof field), "SSN");
}

long long entries(int rows, int cols) { return (long long)rows * cols; }

// Row `row` of a row-layout matrix times a zero-padded vector, over the whole padded line.
double rowTimes(const Matrix& m, int row, const double* v) {
  const double* a = m.m + size_t(row) * m.pitch;
  double s0 = 0, s1 = 0;
  for (int c = 0; c < m.pitch; c += 2) {
    s0 += a[c] * v[c];
    s1 += a[c + 1] * v[c + 1];
  }
  return s0 + s1;
}

// The first n columns of row `row` times v: for products over part of a line, or with a
// vector whose storage past n is not kept zero.
// From column `first` on: sum over d < n of m(row, first + d) * v[d].
double rowTimesN(const Matrix& m, int row, const double* v, int n, int first = 0) {
  const double* a = m.m + size_t(row) * m.pitch + first;
  double s = 0;
  for (int c = 0; c < n; ++c) s += a[c] * v[c];
  return s;
}

double sparseRowTimes(const SparseMatrix& m, int row, const double* v) {
  const SparseIndex& ix = *m.index;
  double s = 0;
  for (int t = ix.xIndices[row]; t < ix.xIndices[row + 1]; ++t) s += m.sparseValues[t] * v[ix.yIndices[t]];
  return s;
}
}  // namespace

static_assert(!std::is_copy_constructible_v<Group> && !std::is_move_constructible_v<Group> &&
                  !std::is_copy_assignable_v<Group> && !std::is_move_assignable_v<Group>,
              "a group's snapshot addresses and its components' owner pointer must never move");

Group::Group() {
  remember(index);
  remember(ysize);
  remember(ypitch);
  remember(sw);
  remember(nb_state);
  remember(nb_input);
  remember(nb_nodal_nodes);
  remember(nb_input_internal);
  remember(nb_output);
  remember(nb_switch);
  remember(mov_seg);
  remember(last_mov_seg);
  remember(PortType);
  remember(NumPortTypeVolt);
  remember(detect_event);
  remember(DisableQuasImpulse);
  remember(dworkDataSize);
  remember(dworkData1Size);
  remember(ImpulseLoop);
  remember(ImpulseLoopBlockedStateUpdate);
  remember(isISW);
  remember(isMOV);
  remember(NonSwitchingGroup);
  remember(ISWisON);
  remember(Vswitch);
  remember(VfInj);
  remember(Vf);
  remember(Iinjection);
  remember(dims);
}

Group::~Group() = default;

void Group::initialize(SSN& ssn, int i, int j, int k) {
  LocalData* ld = ssn.getLocalData();
  const VEXAssnStruct& v = ld->SPS.VEXAssn;
  const VEXAssnSizeStruct& s = ld->SPSVEXAssnSize;
  const int n = v.number_of_groups;
  index = i;
  const int N = int(entries(s.NodeIndexMatSizeRow[i], s.NodeIndexMatSizeCol[i]));
  ysize = N;
  const int* NI = v.NodeIndex[i];
  bi.setCapacity(N);
  for (int r = 0; r < N; ++r) bi.pushBackItem(ssn.getSolverVector(NI[r] - 1));
  bj.setCapacity(N * N);
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) bj.pushBackItem(ssn.getSolverMatrix(NI[c] - 1, NI[r] - 1));

  if (i >= n - v.NumberOfIterativeGroup) {
    isMOV = true;
    iterate_flag = 1;
    IterativeBlockParams = &v.IterativeBlockParams[i];
    mov_seg = (IterativeBlockParams->YmovSize - 1) / 2;
  } else if (i >= n - v.NumberOfIterativeSwitchGroup - v.NumberOfIterativeGroup) {
    isISW = true;
    ISWisON = false;
    Vswitch = 0.0;
    sw_in = ssn.getInputSignal(1)[v.switchesIN[i][0] - 1];
  }

  const int inputs = int(entries(s.colINMatSizeRow[i], s.colINMatSizeCol[i]));
  const int nodes = v.NumberOfNodalNodes;
  createVector(&V_Yindex, N);
  createVector(&V1, nodes);
  createVector(&V2, nodes);
  createVector(&V3, nodes);
  createVector(&UIn_group_ordered, inputs);
  createMatrix(&SWIn_group_ordered, s.switchesINMatSizeRow[i], s.switchesINMatSizeCol[i]);
  createVector(&I_hist, N);
  createVector(&x_tmp, ssn.getWorkWidth(i));
  createVector(&x_tmp2, ssn.getWorkWidth(n + i));
  createVector(&tmpI_hist, N);
  createVector(&Yout, s.CMatSizeRow[i]);
  createVector(&switch_output, s.DMatSizeRow[i]);

  dims[0] = v.dims[i][0];
  uin.setCapacity(inputs);
  for (int r = 0; r < inputs; ++r) uin.pushBackItem(ssn.getInputSignal(0)[v.colIN[i][r] - 1]);
  processImpulses = v.impulse_events[i] == 1;
  const int outputs = int(entries(s.rowOUTMatSizeRow[i], s.rowOUTMatSizeCol[i]));
  yi.setCapacity(outputs);
  for (int r = 0; r < outputs; ++r) yi.pushBackItem(ssn.getOutputSignal(0) + (v.rowOUT[i][r] - 1));

  nb_state = int(v.dims[i][0]);
  nb_input = int(v.dims[i][1]);
  nb_nodal_nodes = int(v.dims[i][4]);
  nb_input_internal = nb_input - nb_nodal_nodes;
  nb_output = int(v.dims[i][2]);
  nb_switch = int(v.dims[i][3]);

  i_brdg_out = v.IGBTDIODE_Universal_Bridge_code71_Output_current[i];
  i_brdg3_out = v.IGBTDIODE_Universal_Bridge_code72_Output_current[i];
  DisableQuasImpulse = v.DisableQuasImpulse;
  ImpulseLoop = v.ImpulseLoop;
  ImpulseLoopBlockedStateUpdate = v.ImpulseLoopBlockedStateUpdate;
  dworkDataSize = ssn.getWorkWidth(i);
  dworkData1Size = ssn.getWorkWidth(n + i);

  createVector(&x_iter, dworkDataSize);
  createVector(&dworkData, dworkDataSize);
  createVector(&dworkData1, dworkData1Size);
  // From here on the group works on its own copies of its work vectors.
  for (int r = 0; r < dworkDataSize; ++r) dworkData.m[r] = ssn.getWorkVector(i)[r];
  for (int r = 0; r < dworkData1Size; ++r) dworkData1.m[r] = ssn.getWorkVector(n + i)[r];

  createVector(&tmpV, N);
  createVector(&tmpV1, N);

  SwType = v.switches_type[i];
  y1 = ssn.hasSwitchPort() ? ssn.getOutputSignal(1) : nullptr;
  if (nb_switch > 0) sw_out = y1 + (v.switchesIN[i][0] - 1);

  PortType = v.PortType_num[i][0];
  NumPortTypeVolt = 0;
  for (long long r = 0; r < entries(s.PortTypeMatSizeRow[i], s.PortTypeMatSizeCol[i]); ++r)
    NumPortTypeVolt += v.PortType[i][r] == 0;

  components.initialize(i, ssn);
  clonePermutations(ssn);
  enableFixZeroCrossing = nb_switch != 0 && ld->SPS.VEXApara == 1;
  vi.setCapacity(N);
  for (int r = 0; r < N; ++r) vi.pushBackItem(ssn.getSolverResult(NI[r] - 1));
  setExternalSignals(ssn, j, k);
  if (ssn.isMonitoring()) enableMonitoring();
  NonSwitchingGroup = float(nb_switch) < 0.5f;
  fixedKernels = fitsFixedKernels();
  if (fixedKernels) packFixedKernels();
}

void Group::clonePermutations(SSN& ssn) {
  LocalData* ld = ssn.getLocalData();
  VEXAssnStruct& v = ld->SPS.VEXAssn;
  const VEXAssnSizeStruct& s = ld->SPSVEXAssnSize;
  const int g = index;
  const int P = int(entries(s.ApermCellSizeRow[g], s.ApermCellSizeCol[g]));
  if (P == 0) return;
  sps.perms.reset(new Permutation[size_t(P)]);
  sps.permCount = P;
  struct Source {
    double*** cells;
    int** rows;
    int** cols;
    Matrix Permutation::*target;
  };
  const Source sources[10] = {
      {v.Aperm, s.ApermMatSizeRow, s.ApermMatSizeCol, &Permutation::Aperm},
      {v.Bperm, s.BpermMatSizeRow, s.BpermMatSizeCol, &Permutation::Bperm},
      {v.B2perm, s.B2permMatSizeRow, s.B2permMatSizeCol, &Permutation::B2perm},
      {v.Cperm, s.CpermMatSizeRow, s.CpermMatSizeCol, &Permutation::Cperm},
      {v.Dperm, s.DpermMatSizeRow, s.DpermMatSizeCol, &Permutation::Dperm},
      {v.Yperm, s.YpermMatSizeRow, s.YpermMatSizeCol, &Permutation::Yperm},
      {v.Cinj_perm, s.Cinj_permMatSizeRow, s.Cinj_permMatSizeCol, &Permutation::Cinj_perm},
      {v.Dinj_perm, s.Dinj_permMatSizeRow, s.Dinj_permMatSizeCol, &Permutation::Dinj_perm},
      {v.x_perm, s.x_permMatSizeRow, s.x_permMatSizeCol, &Permutation::x_perm},
      {v.z_perm, s.z_permMatSizeRow, s.z_permMatSizeCol, &Permutation::z_perm},
  };
  for (int k = 0; k < P; ++k) {
    Permutation& p = sps.perms[k];
    for (const Source& src : sources) (p.*src.target).set2(src.cells[g][k], src.rows[g][k], src.cols[g][k]);
    p.B2perm_reduce_y.set2(p.B2perm.x, nb_input_internal);
    p.B2perm_reduce_y.copy2ReducedY(p.B2perm);
    p.Dinj_perm_reduce_y.set2(p.Dinj_perm.x, nb_input_internal);
    p.Dinj_perm_reduce_y.copy2ReducedY(p.Dinj_perm);
    // The group's copy is now the only one.
    for (const Source& src : sources) {
      std::free(src.cells[g][k]);
      src.cells[g][k] = nullptr;
    }
  }
  const double epsilon = v.CD_SparcityEpsilon, trigger = v.CD_SparcityRateTrigger;
  List<Matrix*> list;
  list.setCapacity(P);
  for (int k = 0; k < P; ++k) list.pushBackItem(&sps.perms[k].Cperm);
  getSparseIndices(list.get(), P, epsilon, trigger, sps.CSparseIndices);
  list.setEmpty();
  for (int k = 0; k < P; ++k) list.pushBackItem(&sps.perms[k].Dperm);
  getSparseIndices(list.get(), P, epsilon, trigger, sps.DSparseIndices);
  if (sps.CSparseIndices.count != 0)
    for (int k = 0; k < P; ++k) {
      sps.perms[k].CpermSparse.set(sps.perms[k].Cperm, sps.CSparseIndices);
      sps.perms[k].Cperm.clear();
    }
  if (sps.DSparseIndices.count != 0)
    for (int k = 0; k < P; ++k) {
      sps.perms[k].DpermSparse.set(sps.perms[k].Dperm, sps.DSparseIndices);
      sps.perms[k].Dperm.clear();
    }
}

void Group::setExternalSignals(SSN& ssn, int c, int e) {
  isExternal = PortType == 2 || PortType == 3;
  if (!isExternal) return;
  input3 = ssn.getInputSignal(1 + c + 2 * e);
  input4 = ssn.getInputSignal(2 + c + 2 * e);
  y2 = ssn.getOutputSignal(1 + c + e);
  ypitch = ssn.getLocalData()->SPSVEXAssnSize.YpermMatSizeRow[index][0];
}

void Group::enableMonitoring() {
  const char* names[2] = {"SSN group #%d preprocess", "SSN group #%d postprocess"};
  for (int p = 0; p < 2; ++p) {
    char name[32];
    std::snprintf(name, sizeof name, names[p], index);
    const int handle = ssnMonitoringRegister(name, 1);
    // A refused registration leaves no probe rather than an invalid one.
    probes[p] = handle >= 0 && handle <= INT16_MAX ? int16_t(handle) : 0;
  }
}

int Group::getCost() const {
  if (sps.permCount == 0) return 0;
  const Permutation& p = sps.perms[0];
  int cost = 0;
  for (const Matrix* m : {&p.Aperm, &p.Bperm, &p.B2perm, &p.Cperm, &p.Dperm, &p.Yperm, &p.Cinj_perm, &p.Dinj_perm,
                          &p.x_perm, &p.z_perm})
    cost += int(m->getCacheLineCount());
  return cost;
}

void Group::print(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  ssnPrintDebugV("SSN ", "INFO: ", format, args);
  va_end(args);
}

void Group::debug() const {
  print("group=%d\n", index);
  print("  states=%d input=%d output=%d nodal=%d internals=%d switches=%d\n", nb_state, nb_input, nb_output,
        nb_nodal_nodes, nb_input_internal, nb_switch);
  if (sps.permCount == 0) return;
  const Permutation& p = sps.perms[0];
  print("  permutations=%d cache=%d A=%dx%d B1=%dx%d B2=%dx%d C=%dx%d D=%dx%d Y=%dx%d Cinj=%dx%d Dinj=%dx%d x=%dx%d "
        "z=%dx%d\n",
        sps.permCount, getCost(), p.Aperm.x, p.Aperm.y, p.Bperm.x, p.Bperm.y, p.B2perm.x, p.B2perm.y, p.Cperm.x,
        p.Cperm.y, p.Dperm.x, p.Dperm.y, p.Yperm.x, p.Yperm.y, p.Cinj_perm.x, p.Cinj_perm.y, p.Dinj_perm.x,
        p.Dinj_perm.y, p.x_perm.x, p.x_perm.y, p.z_perm.x, p.z_perm.y);
  if (sps.CSparseIndices.count != 0)
    print("sparse C matrix (%f)\n", double(float(1.0 - double(sps.CSparseIndices.count) / (double(p.Cperm.x) * p.Cperm.y))));
  if (sps.DSparseIndices.count != 0)
    print("sparse D matrix (%f)\n", double(float(1.0 - double(sps.DSparseIndices.count) / (double(p.Dperm.x) * p.Dperm.y))));
}

double Group::measure(const Permutation& K, int j, const double* a, const double* b) const {
  const double d = sps.DSparseIndices.count ? sparseRowTimes(K.DpermSparse, j, b) : rowTimes(K.Dperm, j, b);
  if (!a) return d;
  const double c = sps.CSparseIndices.count ? sparseRowTimes(K.CpermSparse, j, a) : rowTimes(K.Cperm, j, a);
  return c + d;
}

void Group::checkImpulseEvents(int i, int update) {
  // Only combinations the file lists can be formed; anything else is left unmeasured.
  if (i < 0 || i >= sps.permCount) return;
  const Permutation& K = sps.perms[i];
  const int s = nb_switch;
  double* out = switch_output.m;
  if (nb_state == 0) {
    for (int j = 0; j < s; ++j) out[j] = measure(K, j, nullptr, dworkData1.m);
    return;
  }
  if (DisableQuasImpulse != 0) {
    for (int j = 0; j < s; ++j) out[j] = measure(K, j, dworkData.m, dworkData1.m);
    return;
  }
  // Quasi-impulse prediction: the present internal inputs with the last port quantities.
  const int nii = nb_input_internal;
  for (int r = 0; r < nii; ++r) x_tmp2.m[r] = UIn_group_ordered.m[r];
  for (int r = nii; r < dworkData1Size; ++r) x_tmp2.m[r] = dworkData1.m[r];
  for (int r = 0; r < K.B2perm.x; ++r) {
    const double b2 = rowTimes(K.B2perm, r, x_tmp2.m);
    const double b1 = rowTimes(K.Bperm, r, dworkData1.m);
    x_tmp.m[r] = b2 + b1 + rowTimes(K.Aperm, r, x_iter.m);
  }
  for (int j = 0; j < s; ++j) out[j] = measure(K, j, x_tmp.m, x_tmp2.m);
  if (update)
    for (int r = 0; r < dworkDataSize; ++r) x_iter.m[r] = x_tmp.m[r];
}

void Group::correct() {
  for (int r = 0; r < dworkDataSize; ++r) x_iter.m[r] = dworkData.m[r];
  if (processImpulses) {
    detect_event = 1;
    // A pass without a change ends the loop: the later passes would do nothing.
    for (int l = 0; l < ImpulseLoop && detect_event != 0; ++l) {
      if (l < ImpulseLoopBlockedStateUpdate)
        for (int r = 0; r < dworkDataSize; ++r) x_iter.m[r] = dworkData.m[r];
      detect_event = 0;
      checkImpulseEvents(sw - 1, 1);
      components.impulseCorrection();
    }
  }
  components.compensation();
}

void Group::preprocess() {
  if (fixedKernels) {
    preprocessFixed();
    return;
  }
  const ProbeScope timed(probes[0]);
  if (!isISW) {
    readSignal();
    update();
    correct();
    setSwitchOutput();
    compute();
  }
}

void Group::readSignal() {
  for (int i = 0; i < uin.getCount(); ++i) UIn_group_ordered.m[i] = *uin[i];
}

void Group::update() {
  sw = 0;
  components.updateState();
  sw += 1;
}

void Group::setSwitchOutput() { components.setOutput(); }

void Group::compute() {
  if (isExternal) return;
  // A combination the list does not hold keeps the last state and injection.
  const Permutation* P = present();
  if (!P) return;
  const double* w = UIn_group_ordered.m;
  const double* u = dworkData1.m;
  double* x = dworkData.m;
  if (nb_state != 0) {
    for (int i = 0; i < P->B2perm_reduce_y.x; ++i) {
      double t = rowTimes(P->B2perm_reduce_y, i, w);
      t += rowTimes(P->Bperm, i, u);
      t += rowTimes(P->Aperm, i, x);
      x_tmp.m[i] = t;
    }
    for (int i = 0; i < P->Dinj_perm_reduce_y.x; ++i) {
      double t = rowTimes(P->Dinj_perm_reduce_y, i, w);
      t += rowTimes(P->Cinj_perm, i, x_tmp.m);
      I_hist.m[i] = t;
    }
    for (int i = 0; i < x_tmp.count; ++i) x[i] = x_tmp.m[i];
  } else {
    for (int i = 0; i < dworkData.count; ++i) x[i] = 0.0;
    for (int i = 0; i < P->Dinj_perm_reduce_y.x; ++i) I_hist.m[i] = rowTimes(P->Dinj_perm_reduce_y, i, w);
  }
}

void Group::fillNodal() {
  if (fixedKernels && !fixedLines.addsMatrix) {
    fillNodalFixed();
    return;
  }
  const int N = ysize;
  if (isExternal) {
    const double* injection = input3[0];
    const double* E = input4[0];
    for (int r = 0; r < N; ++r) I_hist.m[r] = injection[r];
    for (int r = 0; r < N; ++r)
      for (int c = 0; c < N; ++c) *bj[r * N + c] += E[r + c * ypitch];
  } else if (!NonSwitchingGroup) {
    if (const Permutation* P = present())
      for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) *bj[r * N + c] += P->Yperm.m[size_t(r) * P->Yperm.pitch + c];
  }
  for (int r = 0; r < N; ++r) *bi[r] -= I_hist.m[r];
}

void Group::postprocess() {
  if (fixedKernels) {
    postprocessFixed();
    return;
  }
  const ProbeScope timed(probes[1]);
  if (!isISW) {
    getNodalSolution();
    computeOutputs();
  }
}

void Group::getNodalSolution() {
  for (int i = 0; i < ysize; ++i) V_Yindex.m[i] = *vi[i];
}

void Group::computeOutputs() {
  switch (PortType) {
    case 0: getVoltageStateSolution(); break;
    case 1: getCurrentStateSolution(); break;
    case 2: case 3: break;
    default: getMixedTypeStateSolution(); break;
  }
  const Permutation* P = present();
  if (!P) return;
  const int m = P->Dperm.x - nb_nodal_nodes;
  for (int i = 0; i < m; ++i) Yout.m[i] = measure(*P, i, nb_state != 0 ? dworkData.m : nullptr, dworkData1.m);
  if (enableFixZeroCrossing) components.fixZeroCrossing();
}

void Group::getVoltageStateSolution() {
  const Permutation* P = present();
  if (!P) return;
  const int nn = nb_nodal_nodes, cB2 = P->B2perm.y;
  const double* v = V_Yindex.m;
  if (nb_state != 0)
    for (int i = 0; i < P->B2perm.x; ++i) dworkData.m[i] += rowTimesN(P->B2perm, i, v, nn, cB2 - nn);
  setPortInputs(v, ysize, nullptr, 0);
}

void Group::getCurrentStateSolution() {
  const Permutation* P = present();
  if (!P) return;
  const int nii = nb_input_internal, cB2 = P->B2perm.y;
  for (int i = 0; i < P->Yperm.x; ++i) I_hist.m[i] += rowTimesN(P->Yperm, i, V_Yindex.m, P->Yperm.y);
  setPortInputs(I_hist.m, ysize, nullptr, 0);
  if (nb_state != 0)
    for (int i = 0; i < P->B2perm.x; ++i) dworkData.m[i] += rowTimesN(P->B2perm, i, I_hist.m, cB2 - nii, nii);
}

void Group::getMixedTypeStateSolution() {
  const Permutation* P = present();
  if (!P) return;
  const int nn = nb_nodal_nodes, cB2 = P->B2perm.y, nv = NumPortTypeVolt, nc = ysize - nv;
  const double* v = V_Yindex.m;
  const double* vV = v + nc;
  for (int i = 0; i < P->x_perm.x; ++i) tmpV1.m[i] = rowTimesN(P->x_perm, i, vV, nv) - v[i];
  for (int i = 0; i < P->z_perm.x; ++i) tmpV.m[i] = rowTimesN(P->z_perm, i, tmpV1.m, P->z_perm.y) + I_hist.m[i];
  if (nb_state != 0) {
    for (int i = 0; i < nc; ++i) tmpV1.m[i] = tmpV.m[i];
    for (int i = 0; i < nv; ++i) tmpV1.m[nc + i] = vV[i];
    for (int i = 0; i < P->B2perm.x; ++i) dworkData.m[i] += rowTimesN(P->B2perm, i, tmpV1.m, nn, cB2 - nn);
  }
  setPortInputs(tmpV.m, nc, vV, nv);
}

// u = [w; first n1 port quantities; next n2]: the inputs of the step just completed.
void Group::setPortInputs(const double* q1, int n1, const double* q2, int n2) {
  const int nii = nb_input_internal;
  double* u = dworkData1.m;
  for (int i = 0; i < nii; ++i) u[i] = UIn_group_ordered.m[i];
  for (int i = 0; i < n1; ++i) u[nii + i] = q1[i];
  for (int i = 0; i < n2; ++i) u[nii + n1 + i] = q2[i];
}

void Group::fillOutput() {
  if (fixedKernels) {
    fillOutputFixed();
    return;
  }
  for (int i = 0; i < yi.getCount(); ++i) *yi[i] = Yout.m[i];
  if (isExternal)
    for (int i = 0; i < ysize; ++i) y2[i] = V_Yindex.m[i];
}

namespace {
constexpr double kFiringThreshold = 1e-9;
}

void Group::stampISW(double sign) {
  const Matrix& Y = sps.perms[ISWisON ? 1 : 0].Yperm;
  *bj[0] += sign * Y.m[0];
  if (ysize == 2) {
    *bj[1] += sign * Y.m[1];
    *bj[2] += sign * Y.m[Y.pitch];
    *bj[3] += sign * Y.m[Y.pitch + 1];
  }
}

void Group::computeISWInjection() {
  readSignal();
  const Matrix& D = sps.perms[ISWisON ? 1 : 0].Dinj_perm;
  const double* w = UIn_group_ordered.m;
  Iinjection = D.y == 2 ? D.m[0] * w[0] + D.m[1] * w[1] : D.m[0] * w[0];
}

void Group::iterateISW_pre_solution(SSN&, int, int, bool useLUFlag, bool) {
  if (!isISW) return;
  const double f = *sw_in;
  const int type = SwType[0];
  if (type == 4 || type == 5 || type == 6 || type == 7) {
    if (!ISWisON && Vswitch > 0.0 && f > kFiringThreshold) ISWisON = true;
    if (type != 4 && ISWisON && Vswitch > 0.0 && f < kFiringThreshold) ISWisON = false;
  }
  // Without LU restore the stamp of the last pass is still in the matrix.
  if (!useLUFlag && !iterate_flag) return;
  if (iterate_flag) {
    computeISWInjection();
    *bi[0] -= Iinjection;
    if (ysize == 2) *bi[1] += Iinjection;
  }
  stampISW(1.0);
}

void Group::computeISWout() {
  getNodalSolution();
  readSignal();
  const Matrix& D = sps.perms[ISWisON ? 1 : 0].Dperm;
  const double* w = UIn_group_ordered.m;
  const double* v = V_Yindex.m;
  const double* d = D.m;
  if (D.y == 4) Vswitch = d[0] * w[0] + d[1] * w[1] + d[2] * v[0] + d[3] * v[1];
  else if (D.y == 2) Vswitch = d[0] * w[0] + d[1] * v[0];
  else if (D.y == 3 && ysize == 2) Vswitch = d[0] * w[0] + d[1] * v[0] + d[2] * v[1];
  else Vswitch = d[0] * w[0] + d[1] * w[1] + d[2] * v[0];
}

void Group::iterateISW_post_solution(SSN&, int, int flag, bool useLUFlag, bool) {
  if (!isISW) return;
  const double f = *sw_in;
  iterate_flag = 0;
  computeISWout();
  bool on = false;
  switch (SwType[0]) {
    case 3: on = Vswitch > 0.0; break;
    case 4: on = Vswitch > 0.0 && (f > kFiringThreshold || ISWisON); break;
    case 5: case 6: on = Vswitch > 0.0 && f > kFiringThreshold; break;
    case 7: on = (Vswitch > 0.0 && f > kFiringThreshold) || Vswitch < 0.0; break;
    default: break;
  }
  if (on != ISWisON && flag < 1) {
    iterate_flag = 1;
    *bi[0] += Iinjection;
    if (ysize == 2) *bi[1] -= Iinjection;
    if (!useLUFlag) stampISW(-1.0);
    ISWisON = on;
  }
  *yi[0] = Vswitch;
  if (sw_out) *sw_out = ISWisON ? 1.0 : 0.0;
}

void Group::stampMOV(double G, double sign) {
  *bj[0] += sign * G;
  if (ysize == 2) {
    *bj[1] -= sign * G;
    *bj[2] -= sign * G;
    *bj[3] += sign * G;
  }
}

void Group::iterateMOV_pre_solution(SSN&, int, bool useLUFlag, bool) {
  if (!isMOV) return;
  const int s = mov_seg;
  const double G = IterativeBlockParams->Ymov[s], I = IterativeBlockParams->Imov[s];
  if (iterate_flag) {
    *bi[0] += I;
    if (ysize == 2) *bi[1] -= I;
    stampMOV(G, 1.0);
  } else if (useLUFlag) {
    stampMOV(G, 1.0);
  }
}

void Group::iterateMOV_post_solution(SSN&, int, bool) {
  if (!isMOV) return;
  const IterativeBlockParams_t& p = *IterativeBlockParams;
  const double V = ysize == 1 ? *vi[0] : ysize == 2 ? *vi[0] - *vi[1] : 0.0;
  const int s = mov_seg, last = p.YmovSize - 1;
  // Segments are (lower, upper]: a voltage on a limit belongs to one segment only. A voltage
  // that is not a number, or beyond the outermost segments, keeps the segment and its stamp.
  const bool below = V <= p.Limits[s] && s > 0, above = V > p.Limits[s + 1] && s < last;
  iterate_flag = 0;
  if (!below && !above) return;
  iterate_flag = 1;
  *bi[0] -= p.Imov[s];
  if (ysize == 2) *bi[1] += p.Imov[s];
  stampMOV(p.Ymov[s], -1.0);
  mov_seg = below ? s - 1 : s + 1;
}
