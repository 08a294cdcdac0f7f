// Stand-in for the model's address tables until they exist: no entry is reachable. Weak:
// the tables themselves take precedence.
#include "rt/ModelMain.h"
#include "rt/Neighbours.h"

extern "C" {
__attribute__((weak)) void VexaInitAdress(void) {}
__attribute__((weak)) void VexaUnInitAdress(void) {}
__attribute__((weak)) unsigned VexaGetTotalNumParameters(void) { return 0; }
__attribute__((weak)) void VexaCopyParametersWithIdAndIndex(void*, unsigned, unsigned) {}
__attribute__((weak)) void VexaSetParameterValueF64(unsigned, unsigned, double) {}
__attribute__((weak)) void* VexaGetSignalAdress(unsigned, unsigned) { return nullptr; }
}
