#pragma once
// The group set-up of a structure file as the solver builds it, printed for developers:
// kinds, external ports, node bindings and the nodal row ranges, sparse or dense outputs,
// cost. The solver is bound to stand-in ports of the widths the block would declare.
#include <cstdio>
#include <memory>
#include <vector>

#include "ssn/SSN.h"

namespace ssntool {

// Storage for a block's ports and work vectors (zeros), sized from a loaded structure.
struct PortStorage {
  std::vector<std::vector<double>> inputValues, outputs, work;
  std::vector<std::vector<const double*>> inputPointers;
  SsnPorts ports;
  explicit PortStorage(const LocalData& ld);
  PortStorage(const PortStorage&) = delete;
  PortStorage& operator=(const PortStorage&) = delete;
};

void printGroups(FILE* out, const SSN& ssn);

}  // namespace ssntool
