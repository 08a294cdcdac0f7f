// Stand-in for the model's outputs until they exist: the children's outputs in index order.
// Weak: the outputs themselves take precedence.
#include "karvel_1_sm/karvel_1_sm_master.h"

extern "C" __attribute__((weak)) void karvel_1_sm_master_output(void) {
  for (int i = 0; i < KARVEL_NUM_CHILDREN; ++i) {
    SimStruct* S = karvel_1_sm_master_M->childSfunctions[i];
    if (S->methods.mdlOutputs) S->methods.mdlOutputs(S, 0);
  }
}
