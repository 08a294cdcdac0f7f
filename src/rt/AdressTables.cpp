#include "rt/AdressTables.h"

#include <cstdlib>

#include "rtbase/Neighbours.h"
#include "simulink/SimStruct.h"

extern "C" {
uint32_t vexaNumParameters = 0;
void** vexaParametersAdressMapping = nullptr;
int32_t* vexaParametersSizeMapping = nullptr;
int32_t* vexaParametersNumElementsMapping = nullptr;
uint32_t vexaNumSignals = 0;
void** vexaSignalsAdressMapping = nullptr;
int32_t* vexaSignalsSizeMapping = nullptr;
int32_t* vexaSignalsNumElementsMapping = nullptr;
}

namespace {

void* (*allocator)(std::size_t) = &std::malloc;
// Rows of the tables allocated last, published as the counts once they are filled.
std::size_t parameterRows = 0;
std::size_t signalRows = 0;

const VexaAddressTableRefs kTableRefs{&vexaNumParameters,        &vexaParametersAdressMapping,
                                      &vexaParametersSizeMapping, &vexaParametersNumElementsMapping,
                                      &vexaNumSignals,           &vexaSignalsAdressMapping,
                                      &vexaSignalsSizeMapping,    &vexaSignalsNumElementsMapping};

template <typename T>
void release(T*& table) {
  std::free(table);
  table = nullptr;
}

template <typename T>
bool take(T*& table, std::size_t rows) {
  table = static_cast<T*>(allocator(sizeof(T) * rows));
  return table != nullptr;
}

void releaseAll() {
  vexaNumParameters = 0;
  vexaNumSignals = 0;
  parameterRows = signalRows = 0;
  release(vexaParametersAdressMapping);
  release(vexaParametersSizeMapping);
  release(vexaParametersNumElementsMapping);
  release(vexaSignalsAdressMapping);
  release(vexaSignalsSizeMapping);
  release(vexaSignalsNumElementsMapping);
}

}  // namespace

namespace vexa_adress {

bool allocate(std::size_t parameters, std::size_t signals) {
  releaseAll();
  const bool whole = take(vexaParametersAdressMapping, parameters) && take(vexaParametersSizeMapping, parameters) &&
                     take(vexaParametersNumElementsMapping, parameters) && take(vexaSignalsAdressMapping, signals) &&
                     take(vexaSignalsSizeMapping, signals) && take(vexaSignalsNumElementsMapping, signals);
  if (!whole) {
    // Nothing is written through a missing table; the model then exposes no entry at all.
    releaseAll();
    ssPrintf("Address tables: out of memory, no parameter or signal is reachable by number\n");
    return false;
  }
  parameterRows = parameters;
  signalRows = signals;
  return true;
}

void publish() {
  vexaNumParameters = static_cast<uint32_t>(parameterRows);
  vexaNumSignals = static_cast<uint32_t>(signalRows);
  VexaAdapter_SetAddressTables(&kTableRefs);
}

void setAllocator(void* (*alloc)(std::size_t)) { allocator = alloc ? alloc : &std::malloc; }

}  // namespace vexa_adress

extern "C" void VexaUnInitAdress(void) { releaseAll(); }
