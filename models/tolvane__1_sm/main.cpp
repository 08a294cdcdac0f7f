#include "rt/ModelMain.h"
#include "tolvane__1_sm/tolvane__1_sm_master.h"

// Single-tasking, one discrete rate, no continuous state.
int main(int argc, char** argv) {
  static const VexaDiscreteRoad kDiscrete{"FixedStepDiscrete", rt_UpdateContinuousStates_NCSTATE0};
  return VexaModelMain(argc, argv, tolvane__1_sm_master, TOLVANE_NUM_ST, -1, &kDiscrete);
}
