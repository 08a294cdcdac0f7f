#pragma once
// The solver object of one block. Until the group step, the nodal solver and the parallel
// execution are built, it only holds the loaded structure: initialize succeeds and a step
// does nothing, so the block's life cycle runs end to end.
#include "ssn/StructureFile.h"

class SSN {
 public:
  explicit SSN(LocalData* ld) : localData(ld) {}
  int initialize() { return 0; }
  void update() {}
  bool isParallel() const { return false; }
  LocalData* getLocalData() const { return localData; }

 private:
  LocalData* localData;
};
