#include "rt/ModelMain.h"
#include "tmodel_1_sm_master.h"

int main(int argc, char** argv) { return VexaModelMain(argc, argv, tmodel_1_sm_master); }
