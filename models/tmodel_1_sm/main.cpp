#include "rt/ModelMain.h"
#include "tmodel_1_sm_master.h"

// With slower rates the model is multitasking, its base task the continuous and 1 ms rates.
int main(int argc, char** argv) {
#ifdef TMODEL_SLAVE
  tmodel_Name = "tmodel_1_ss_slave";
#endif
  int tasks = tmodel_1_sm_master_NumTasks();
  return VexaModelMain(argc, argv, tmodel_1_sm_master, tasks, tasks > 2 ? 1 : -1);
}
