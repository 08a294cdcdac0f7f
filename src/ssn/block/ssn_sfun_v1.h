#pragma once
// The network solver's S-function block and its solver interface.
#include "simulink/SimStruct.h"
#include "ssn/StructureFile.h"

// Registration: installs the block's methods in S.
void ssn_sfun_v1(SimStruct* S);

// The block's solver interface; S is ignored.
int allocLocalData(SimStruct* S, LocalData* ld);
int ssnParallelInitialize(SimStruct* S, LocalData* ld);
void ssnParallel(SimStruct* S, LocalData* ld);
int freeLocalData(SimStruct* S, LocalData* ld);
int useParallel(LocalData* ld);
