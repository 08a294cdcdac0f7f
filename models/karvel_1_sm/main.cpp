#include "comm/VexaMonitoring.h"
#include "karvel_1_sm/karvel_1_sm_master.h"
#include "rt/ModelMain.h"
#include "ssn/SsnServices.h"

// Single-tasking: the continuous rate and the 5e-05 s rate run in the base task.
int main(int argc, char** argv) {
  // The network solvers time their phases on the executive's monitoring probes (registered
  // while the blocks start, before the main loop closes the registry).
  ssnSetMonitoringSink(VexaMonitoring_Register);
  ssnSetProbeSinks(VexaMonitoring_LogStart, VexaMonitoring_LogStop);
  return VexaModelMain(argc, argv, karvel_1_sm_master, KARVEL_NUM_ST, -1);
}
