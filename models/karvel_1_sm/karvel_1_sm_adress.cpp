#include "karvel_1_sm/karvel_1_sm_adress.h"

#include <cstdlib>

#include "karvel_1_sm/karvel_1_sm_master_data.h"
#include "rt/Neighbours.h"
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

void* (*allocate)(std::size_t) = &std::malloc;

const VexaAddressTableRefs kTableRefs{&vexaNumParameters,        &vexaParametersAdressMapping,
                                      &vexaParametersSizeMapping, &vexaParametersNumElementsMapping,
                                      &vexaNumSignals,           &vexaSignalsAdressMapping,
                                      &vexaSignalsSizeMapping,    &vexaSignalsNumElementsMapping};

template <typename T>
void release(T*& table) {
  std::free(table);
  table = nullptr;
}

void releaseAll() {
  vexaNumParameters = 0;
  vexaNumSignals = 0;
  release(vexaParametersAdressMapping);
  release(vexaParametersSizeMapping);
  release(vexaParametersNumElementsMapping);
  release(vexaSignalsAdressMapping);
  release(vexaSignalsSizeMapping);
  release(vexaSignalsNumElementsMapping);
}

template <typename T>
bool take(T*& table, int rows) {
  table = static_cast<T*>(allocate(sizeof(T) * static_cast<std::size_t>(rows)));
  return table != nullptr;
}

// Rows of one area from the layout both the model and its tables derive from.
template <std::size_t N>
void fill(const std::array<karvel::EntryRow, N>& rows, unsigned char* area, void** addresses, int32_t* sizes,
          int32_t* counts) {
  for (std::size_t i = 0; i < N; ++i) {
    addresses[i] = area + rows[i].offset;
    sizes[i] = static_cast<int32_t>(rows[i].width);
    counts[i] = static_cast<int32_t>(rows[i].count);
  }
}

}  // namespace

namespace karvel {
void setAdressAllocator(void* (*alloc)(std::size_t)) { allocate = alloc ? alloc : &std::malloc; }
}  // namespace karvel

extern "C" {

void VexaInitAdress(void) {
  releaseAll();
  const bool whole = take(vexaParametersAdressMapping, karvel::kNumParamEntries) &&
                     take(vexaParametersSizeMapping, karvel::kNumParamEntries) &&
                     take(vexaParametersNumElementsMapping, karvel::kNumParamEntries) &&
                     take(vexaSignalsAdressMapping, karvel::kNumSignalEntries) &&
                     take(vexaSignalsSizeMapping, karvel::kNumSignalEntries) &&
                     take(vexaSignalsNumElementsMapping, karvel::kNumSignalEntries);
  if (!whole) {
    // Nothing is written through a missing table; the model then exposes no entry at all.
    releaseAll();
    ssPrintf("Address tables: out of memory, no parameter or signal is reachable by number\n");
    return;
  }
  fill(karvel::kParamLayout.rows, reinterpret_cast<unsigned char*>(&karvel_1_sm_master_P),
       vexaParametersAdressMapping, vexaParametersSizeMapping, vexaParametersNumElementsMapping);
  fill(karvel::kSignalLayout.rows, reinterpret_cast<unsigned char*>(&karvel_1_sm_master_B),
       vexaSignalsAdressMapping, vexaSignalsSizeMapping, vexaSignalsNumElementsMapping);
  vexaNumParameters = karvel::kNumParamEntries;
  vexaNumSignals = karvel::kNumSignalEntries;
  VexaAdapter_SetAddressTables(&kTableRefs);
}

void VexaUnInitAdress(void) { releaseAll(); }

}  // extern "C"
