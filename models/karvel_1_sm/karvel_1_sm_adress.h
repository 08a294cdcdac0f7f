#pragma once
// The model's parameter and signal address tables: row i of the parameter tables describes
// parameter entry i, row i of the signal tables signal entry i (address of the first element,
// element width in bytes, element count). The model writes them; everybody else reads them,
// through the model-side adapter's look-ups.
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

// Builds the six tables (replacing any earlier ones) and sets both counts; a table that
// cannot be allocated leaves both counts at 0.
void VexaInitAdress(void);
// Releases the tables; both counts 0, every table empty.
void VexaUnInitAdress(void);

}  // extern "C"

namespace karvel {
// The allocator of the six tables (null: the heap's); tests make it fail.
void setAdressAllocator(void* (*alloc)(std::size_t));
}  // namespace karvel
