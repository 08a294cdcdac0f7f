#include "acquisition/TypedSource.h"

namespace Vexa {
#define VX_ACQUISITION_INSTANTIATE(T) \
  template class TypedSource<T>; template class MemorySource<T>; template class StreamSource<T>;
VX_ACQUISITION_ELEMENT_TYPES(VX_ACQUISITION_INSTANTIATE)
#undef VX_ACQUISITION_INSTANTIATE
}  // namespace Vexa
