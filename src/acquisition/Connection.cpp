#include "acquisition/Connection.h"

#include <new>

namespace Vexa {

template <class T>
DataAcquisition::Connection* TypedSource<T>::createConnection(const Name& remoteHandle, const String& member) {
  return new (std::nothrow) DataAcquisition::TypedConnection<T>(*this, remoteHandle, member);
}

#define VX_ACQUISITION_INSTANTIATE_CONNECTION(T)                                                   \
  template DataAcquisition::Connection* TypedSource<T>::createConnection(const Name&, const String&); \
  template class DataAcquisition::Transmitter<T>;                                                    \
  template class DataAcquisition::TypedConnection<T>;
VX_ACQUISITION_ELEMENT_TYPES(VX_ACQUISITION_INSTANTIATE_CONNECTION)
#undef VX_ACQUISITION_INSTANTIATE_CONNECTION

}  // namespace Vexa
