#pragma once
// The process-wide parameter and signal address tables a model publishes: row i of the
// parameter tables describes parameter entry i, row i of the signal tables signal i
// (address of the first element, element width in bytes, element count). Each model's
// `VexaInitAdress` builds them from its own entry layout with `vexaBuildAdressTables`;
// everybody else reads them through the model-side adapter's look-ups.
#include <cstddef>
#include <cstdint>

extern "C" {

extern uint32_t vexaNumParameters;
extern void** vexaParametersAdressMapping;
extern int32_t* vexaParametersSizeMapping;
extern int32_t* vexaParametersNumElementsMapping;
extern uint32_t vexaNumSignals;
extern void** vexaSignalsAdressMapping;
extern int32_t* vexaSignalsSizeMapping;
extern int32_t* vexaSignalsNumElementsMapping;

// The model's: builds the six tables (replacing any earlier ones) and sets both counts; a
// table that cannot be allocated leaves every table empty and both counts at 0.
void VexaInitAdress(void);
// Releases the tables; both counts 0, every table empty.
void VexaUnInitAdress(void);

}  // extern "C"

namespace vexa_adress {

// Releases any earlier tables and allocates the six for these row counts; false (with a
// line printed, every table empty, both counts 0) when one cannot be allocated.
bool allocate(std::size_t parameters, std::size_t signals);
// Sets both counts from the allocated tables' rows and hands the tables to the adapter.
void publish();
// The allocator of the six tables (null: the heap's); tests make it fail.
void setAllocator(void* (*alloc)(std::size_t));

// Rows of one area, from a layout whose rows carry offset (bytes from the area's start),
// width and count.
template <typename Rows>
void fill(const Rows& rows, void* area, void** addresses, int32_t* widths, int32_t* counts) {
  std::size_t i = 0;
  for (const auto& row : rows) {
    addresses[i] = static_cast<unsigned char*>(area) + row.offset;
    widths[i] = static_cast<int32_t>(row.width);
    counts[i] = static_cast<int32_t>(row.count);
    ++i;
  }
}

}  // namespace vexa_adress

// The whole build of a model's tables from its two layouts and its two areas.
template <typename ParamRows, typename SignalRows>
void vexaBuildAdressTables(const ParamRows& params, void* paramArea, const SignalRows& signals, void* signalArea) {
  if (!vexa_adress::allocate(params.size(), signals.size())) return;
  vexa_adress::fill(params, paramArea, vexaParametersAdressMapping, vexaParametersSizeMapping,
                    vexaParametersNumElementsMapping);
  vexa_adress::fill(signals, signalArea, vexaSignalsAdressMapping, vexaSignalsSizeMapping,
                    vexaSignalsNumElementsMapping);
  vexa_adress::publish();
}
