#include "framework/reflection/NativeDescriptor.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "system/io/Reader.h"
#include "system/io/Writer.h"

template <> const char* nativeTypeName<double>() { return "F64"; }
template <> const char* nativeTypeName<float>() { return "F32"; }
template <> const char* nativeTypeName<long long>() { return "I64"; }
template <> const char* nativeTypeName<int>() { return "I32"; }
template <> const char* nativeTypeName<short>() { return "I16"; }
template <> const char* nativeTypeName<signed char>() { return "I8"; }
template <> const char* nativeTypeName<unsigned long long>() { return "U64"; }
template <> const char* nativeTypeName<unsigned int>() { return "U32"; }
template <> const char* nativeTypeName<unsigned short>() { return "U16"; }
template <> const char* nativeTypeName<unsigned char>() { return "U8"; }
template <> const char* nativeTypeName<char>() { return "Char"; }
template <> const char* nativeTypeName<bool>() { return "Boolean"; }

namespace {

// The x86 conversions of a double to integers, without undefined behaviour: NaN and values
// out of range give the "indefinite" value (the lowest one).
int32_t truncateI32(double x) {
  if (std::isnan(x)) return std::numeric_limits<int32_t>::min();
  double t = std::trunc(x);
  if (t < -2147483648.0 || t > 2147483647.0) return std::numeric_limits<int32_t>::min();
  return int32_t(t);
}
int64_t truncateI64(double x) {
  if (std::isnan(x)) return std::numeric_limits<int64_t>::min();
  double t = std::trunc(x);
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return int64_t(t);
}
uint32_t truncateU32(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483648.0) return uint32_t(truncateI32(x - 2147483648.0)) + 0x80000000u;
  return uint32_t(truncateI32(x));
}
uint64_t truncateU64(double x) {
  if (x >= 9223372036854775808.0) return uint64_t(truncateI64(x - 9223372036854775808.0)) + 0x8000000000000000ull;
  return uint64_t(truncateI64(x));
}

// The creation of a native descriptor: registered under its name before its casters ask
// for theirs, so the accessors' mutual references end; published only when complete.
template <class T>
struct NativeCache {
  static inline std::atomic<const Descriptor*> instance{nullptr};
  static inline const Descriptor* building = nullptr;
};

template <class T>
void addCasters(NativeDescriptor<T>*) {}

template <class T, class S, class... Rest>
void addCasters(NativeDescriptor<T>* d) {
  d->template registerImplicitCast<S>();
  if constexpr (sizeof...(Rest) > 0) addCasters<T, Rest...>(d);
}

template <class T, class... Sources>
const Descriptor* nativeAccessor() {
  const Descriptor* found = NativeCache<T>::instance.load(std::memory_order_acquire);
  if (found) return found;
  ScopedLock hold(Descriptors::getLock());
  found = NativeCache<T>::instance.load(std::memory_order_relaxed);
  if (found) return found;
  if (NativeCache<T>::building) return NativeCache<T>::building;
  found = Descriptors::get(nativeTypeName<T>());
  if (!found) {
    auto* made = new (std::nothrow) NativeDescriptor<T>(nativeTypeName<T>());
    if (!made) return nullptr;
    NativeCache<T>::building = made;
    if constexpr (sizeof...(Sources) > 0) addCasters<T, Sources...>(made);
    NativeCache<T>::building = nullptr;
    found = made;
  }
  NativeCache<T>::instance.store(found, std::memory_order_release);
  return found;
}

using LL = long long;
using ULL = unsigned long long;
using SC = signed char;
using UC = unsigned char;
using US = unsigned short;
using UI = unsigned int;

}  // namespace

const Descriptor* DescriptorHelper<double>::getDescriptor() {
  return nativeAccessor<double, ULL, LL, UI, int, US, short, UC, SC, char, bool>();
}
const Descriptor* DescriptorHelper<float>::getDescriptor() {
  return nativeAccessor<float, ULL, LL, UI, int, US, short, UC, SC, char>();
}
const Descriptor* DescriptorHelper<long long>::getDescriptor() {
  return nativeAccessor<LL, ULL, UI, int, US, short, UC, SC, char>();
}
const Descriptor* DescriptorHelper<int>::getDescriptor() { return nativeAccessor<int, UI, US, short, UC, SC, char>(); }
const Descriptor* DescriptorHelper<short>::getDescriptor() { return nativeAccessor<short, US, UC, SC, char>(); }
const Descriptor* DescriptorHelper<signed char>::getDescriptor() { return nativeAccessor<SC, UC, char>(); }
const Descriptor* DescriptorHelper<unsigned long long>::getDescriptor() {
  return nativeAccessor<ULL, LL, UI, int, US, short, UC, SC, char>();
}
const Descriptor* DescriptorHelper<unsigned int>::getDescriptor() {
  return nativeAccessor<UI, int, US, short, UC, SC, char>();
}
const Descriptor* DescriptorHelper<unsigned short>::getDescriptor() { return nativeAccessor<US, short, UC, SC, char>(); }
const Descriptor* DescriptorHelper<unsigned char>::getDescriptor() { return nativeAccessor<UC, SC, char>(); }
const Descriptor* DescriptorHelper<char>::getDescriptor() { return nativeAccessor<char, SC, UC>(); }
const Descriptor* DescriptorHelper<bool>::getDescriptor() { return nativeAccessor<bool>(); }

template <class T>
template <class S>
void NativeDescriptor<T>::registerImplicitCast() {
  Link<Descriptor> key(DescriptorHelper<S>::getDescriptor());
  implicitCasters.insertItem(key, &NativeDescriptor<T>::template cast<S>);
}

template <class T>
template <class S>
void NativeDescriptor<T>::cast(const void* source, T* destination) {
  if constexpr (std::is_same_v<S, bool>) {
    // The whole stored byte, read as unsigned: a bool holding another byte is never loaded.
    unsigned char byte;
    std::memcpy(&byte, source, 1);
    *destination = T(byte != 0 ? 1 : 0);
  } else {
    // Integer to integer keeps two's-complement bits (sign- or zero-extended by the
    // source's signedness); to floating point it is the nearest value.
    S value;
    std::memcpy(&value, source, sizeof(S));
    *destination = static_cast<T>(value);
  }
}

template <class T>
T NativeDescriptor<T>::fromF64(double x) {
  if constexpr (std::is_same_v<T, double>) return x;
  else if constexpr (std::is_same_v<T, float>) return static_cast<float>(x);
  else if constexpr (std::is_same_v<T, bool>) return x > 0.0;
  else if constexpr (std::is_same_v<T, long long>) return truncateI64(x);
  else if constexpr (std::is_same_v<T, unsigned long long>) return truncateU64(x);
  else if constexpr (std::is_same_v<T, unsigned int> || std::is_same_v<T, unsigned short> ||
                     std::is_same_v<T, unsigned char>)
    return static_cast<T>(truncateU32(x));
  else
    return static_cast<T>(static_cast<uint32_t>(truncateI32(x)));
}

template <class T>
void* NativeDescriptor<T>::createInstance() const {
  return new (std::nothrow) T();
}

template <class T>
void NativeDescriptor<T>::deleteInstance(void* value) const {
  delete static_cast<T*>(value);
}

template <class T>
Status NativeDescriptor<T>::getValue(const Field*, void* value, String& text) const {
  if (!value) return STATUS_FAILURE;
  valueToString(*static_cast<T*>(value), text);
  return STATUS_SUCCESS;
}

template <class T>
Status NativeDescriptor<T>::setValue(const Field*, void* value, const String& text) const {
  if (!value) return STATUS_FAILURE;
  return stringToValue(text, *static_cast<T*>(value)) ? STATUS_SUCCESS : STATUS_FAILURE;
}

template <class T>
Status NativeDescriptor<T>::get(const Instance& source, const Instance& destination) const {
  if (!source.instance || !destination.instance || !destination.descriptor) return STATUS_FAILURE;
  // The usual targets are this very descriptor or the String one: pointers first, the walk
  // by name only for other objects.
  const Descriptor* text = getStringDescriptor();
  const bool toSelf = destination.descriptor == this;
  const bool toText = !toSelf && destination.descriptor == text;
  if (toSelf || (!toText && destination.descriptor->isADescriptor(this))) {
    *destination.get<T>() = *source.get<T>();
    return STATUS_SUCCESS;
  }
  if (toText || destination.descriptor->isADescriptor(text)) {
    String* out = destination.get<String>();
    out->setEmpty();
    valueToString(*source.get<T>(), *out);
    return STATUS_SUCCESS;
  }
  return STATUS_FAILURE;
}

template <class T>
Status NativeDescriptor<T>::set(const Instance& destination, const Instance& source) const {
  if (!destination.instance || !source.instance || !source.descriptor) return STATUS_FAILURE;
  T* out = destination.get<T>();
  // The usual sources are this very descriptor or the String one (a document's text):
  // pointers first, the walk by name only for other objects.
  const Descriptor* text = getStringDescriptor();
  const bool fromSelf = source.descriptor == this;
  const bool fromText = !fromSelf && source.descriptor == text;
  if (destination.descriptor && (destination.descriptor == this || destination.descriptor->isADescriptor(this)) &&
      (fromSelf || (!fromText && source.descriptor->isADescriptor(this)))) {
    *out = *source.get<T>();
    return STATUS_SUCCESS;
  }
  if (fromText || source.descriptor->isADescriptor(text))
    return stringToValue(*source.get<String>(), *out) ? STATUS_SUCCESS : STATUS_FAILURE;
  if (source.descriptor->isADescriptor(DescriptorHelper<double>::getDescriptor())) {
    *out = fromF64(*source.get<double>());
    return STATUS_SUCCESS;
  }
  // At most ten entries: scanned by name without building a key link, which would touch
  // the source descriptor's ring of links (shared by every thread converting from it).
  // The source's descriptor itself is the usual key; another object of the same name is too.
  for (const auto& entry : implicitCasters)
    if (entry.index.get() == source.descriptor) {
      entry.value(source.instance, out);
      return STATUS_SUCCESS;
    }
  for (const auto& entry : implicitCasters) {
    const Descriptor* from = entry.index.get();
    if (from && from->hasSameName(source.descriptor)) {
      entry.value(source.instance, out);
      return STATUS_SUCCESS;
    }
  }
  return STATUS_FAILURE;
}

template <class T>
Status NativeDescriptor<T>::binarize(const Instance& value, Writer* writer) const {
  if (!value.instance || !writer) return STATUS_FAILURE;
  writer->writeItem(*value.get<T>());
  return STATUS_SUCCESS;
}

template <class T>
Status NativeDescriptor<T>::unbinarize(Reader* reader, const Instance& value) const {
  if (!value.instance || !reader) return STATUS_FAILURE;
  T read;
  if (reader->readItem(read) == STATUS_FAILURE) return STATUS_FAILURE;
  *value.get<T>() = read;
  return STATUS_SUCCESS;
}

template class NativeDescriptor<double>;
template class NativeDescriptor<float>;
template class NativeDescriptor<long long>;
template class NativeDescriptor<int>;
template class NativeDescriptor<short>;
template class NativeDescriptor<signed char>;
template class NativeDescriptor<unsigned long long>;
template class NativeDescriptor<unsigned int>;
template class NativeDescriptor<unsigned short>;
template class NativeDescriptor<unsigned char>;
template class NativeDescriptor<char>;
template class NativeDescriptor<bool>;
