#include "acquisition/TypedSource.h"

#include <new>

#include "acquisition/Connection.h"

namespace Vexa {

// Defined here, where the whole class is instantiated: a second explicit instantiation of the
// member elsewhere would define it twice.
template <class T>
DataAcquisition::Connection* TypedSource<T>::createConnection(const Name& remoteHandle, const String& member) {
  return new (std::nothrow) DataAcquisition::TypedConnection<T>(*this, remoteHandle, member);
}

#define VX_ACQUISITION_INSTANTIATE(T) \
  template class TypedSource<T>; template class MemorySource<T>; template class StreamSource<T>;
VX_ACQUISITION_ELEMENT_TYPES(VX_ACQUISITION_INSTANTIATE)
#undef VX_ACQUISITION_INSTANTIATE
}  // namespace Vexa
