#include "karvel_1_sm/karvel_1_sm_master.h"
#include "rt/ModelMain.h"

// Single-tasking: the continuous rate and the 5e-05 s rate run in the base task.
int main(int argc, char** argv) { return VexaModelMain(argc, argv, karvel_1_sm_master, KARVEL_NUM_ST, -1); }
