#include "acquisition/Connection.h"

namespace Vexa {

#define VX_ACQUISITION_INSTANTIATE_CONNECTION(T)      \
  template class DataAcquisition::Transmitter<T>; \
  template class DataAcquisition::TypedConnection<T>;
VX_ACQUISITION_ELEMENT_TYPES(VX_ACQUISITION_INSTANTIATE_CONNECTION)
#undef VX_ACQUISITION_INSTANTIATE_CONNECTION

}  // namespace Vexa
