#pragma once
// A solver network as a developer writes it: per group the continuous model, its switches
// and ports; the writer derives every shape, index table and per-combination cell shape.
#include <string>
#include <vector>

namespace ssntool {

// Column-major, as in the structure file.
template <class T>
struct Table {
  int rows = 0;
  int cols = 0;
  std::vector<T> values;
  static Table column(std::vector<T> v) { return Table{int(v.size()), v.empty() ? 0 : 1, std::move(v)}; }
  static Table row(std::vector<T> v) { return Table{v.empty() ? 0 : 1, int(v.size()), std::move(v)}; }
  T& at(int r, int c) { return values[size_t(c) * rows + r]; }
};
using DoubleTable = Table<double>;
using IntTable = Table<int>;

struct MovRecord {
  std::vector<double> data, imov, ymov, limits;
};

struct Group {
  DoubleTable A, B, C, D;
  DoubleTable switches;        // one row per switch: columns 3 initial state, 4 on-resistance
  std::vector<int> switchTypes;
  std::vector<int> portTypes;  // one per nodal port (the last inputs and outputs)
  std::vector<int> nodeIndex;  // 1-based nodal rows of the ports
  // 1-based indices into x0, input port 0 (and u0) and output port 0; empty: consecutive
  // numbering after the previous groups.
  std::vector<int> stateIndex, inputIndex, outputIndex;
  std::vector<int> switchesIN;  // empty: 1..switches after the previous groups
  std::vector<int> thyIndSrc, code71OutputCurrent, code71IndSrc, code72OutputCurrent, code72IndSrc;
  double Ts = 0.0;
  int impulseEvents = 0;
};

struct Network {
  std::string header = "structure file";
  int ivc = 0, ext = 0, disc = 1, VEXApara = 0;
  std::vector<double> x0, u0;  // empty: zeros of the groups' totals
  std::vector<Group> groups;
  // External groups: node count per external block and the blocks of the external groups.
  std::vector<int> externalBlockNumNode;
  std::vector<std::string> externalBlockName;
  std::vector<int> externalBlockNumIndices;
  int numberOfExternalGroup = 0;
  std::vector<std::string> blockNames;
  // Nodal system and solver options.
  int numberOfNodalNodes = 0;
  int numberOfIterativeGroup = 0, numberOfIterativeSwitchGroup = 0, movNumberOfNodes = 0;
  int noSwitchNumberOfNodes = 0, numberOfNonSwitchingGroup = 0, movMaximumIterations = 10;
  int onegroup = 0, disableQuasImpulse = 0, impulseLoop = 1, impulseLoopBlockedStateUpdate = 0;
  double sparsityEpsilon = 1e-12, sparsityRateTrigger = 0.5;
  int useStandardLu = 1, printIterationInfo = 0, allowSimultaneousIterations = 1, quadInversion = 0;
  int uniqueGroup = 0;
  std::vector<double> preRT_L, preRT_U, preRT_Amod, preRT_D, preRT_bigY;
  std::vector<int> rowZero, colZero;
  std::vector<MovRecord> movRecords;
};

}  // namespace ssntool
