#pragma once
// Sources of one element type: the typed base with its user-sample list, the memory source
// read from the acquisition buffers every step, and the stream source fed sample by sample
// through a real-time queue. Instantiated for the twelve element types (TypedSource.cpp).
#include <cstring>
#include <type_traits>

#include "acquisition/AcquisitionSource.h"
#include "framework/reflection/GenericDescriptor.h"
#include "system/containers/Pair.h"
#include "system/threads/LockFreeQueueRT.h"

namespace Vexa {

// One stream sample: its time in microseconds of model time and its value.
template <class T>
struct AcquisitionSample {
  U64 time = 0;
  T value = T();
};

namespace SourceDescriptors {
// The class descriptor of a source template's instance named "<base><F64>" etc., with the
// bare base name as an alias of the double instance; made once, on first demand.
template <class C, class Parent, class T>
const Descriptor* build(const char* base) {
  return ClassDescriptorBuilder<C, Parent>::build(Descriptor::makeName<T>(base).get(), [base](auto&) {
    Descriptors::addAliasTemplate(base, Descriptor::makeName<double>(base));
  });
}
}  // namespace SourceDescriptors

template <class T>
class TypedSource : public AcquisitionSource {
 public:
  using Sample = AcquisitionSample<T>;
  using UserSample = Pair<U64, T>;

  TypedSource() { _dataSize = sizeof(T); }
  TypedSource(const TypedSource& other) : AcquisitionSource(other), sharedBuffer(other.sharedBuffer) {}
  TypedSource& operator=(const TypedSource& other) {
    if (&other == this) return *this;
    AcquisitionSource::operator=(other);
    sharedBuffer = other.sharedBuffer;
    return *this;
  }
  ~TypedSource() override { retire(); }

  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    static const Descriptor* const descriptor =
        SourceDescriptors::build<TypedSource<T>, AcquisitionSource, T>("TypedSource");
    return descriptor;
  }

  // A new connection to the display object remoteHandle, pushing into its field member;
  // owned by the caller (Connection.cpp).
  DataAcquisition::Connection* createConnection(const Name& remoteHandle, const String& member) override;
  // Empties the list and keeps its storage: the consumer refills it every pass, and growing
  // it from nothing each time made most of that thread's work allocation.
  void flushUserBuffer() override { sharedBuffer.setEmpty(); }

  // The readers a connection sends from; neither changes sharedBuffer. Consumer thread only.
  // data becomes every sample since the last flush, oldest first (its storage is reused).
  Status getData(List<UserSample>& data) const {
    data.setEmpty();
    if (sharedBuffer.getCount() > 0) data.pushBackRange(sharedBuffer.getBegin(), sharedBuffer.getCount());
    return STATUS_SUCCESS;
  }
  // The newest sample; -1, and last untouched, when there is none.
  Status getLastData(UserSample& last) const {
    if (sharedBuffer.getCount() == 0) return STATUS_FAILURE;
    last = sharedBuffer[sharedBuffer.getCount() - 1];
    return STATUS_SUCCESS;
  }

  // The samples since the last flush, oldest first. Consumer thread only.
  List<UserSample> sharedBuffer;

 protected:
  void append(U64 time, const T& value) {
    UserSample sample;
    sample.index = time;
    sample.value = value;
    sharedBuffer.pushBackItem(sample);
  }
  // A value of T read from memory that may be unaligned; a bool from any byte but 0 is true.
  static T load(const void* data) {
    if constexpr (std::is_same_v<T, bool>) {
      unsigned char byte;
      std::memcpy(&byte, data, 1);
      return byte != 0;
    } else {
      T value;
      std::memcpy(&value, data, sizeof value);
      return value;
    }
  }
};

template <class T>
class MemorySource : public TypedSource<T> {
 public:
  MemorySource() = default;
  explicit MemorySource(const T* data) {
    this->_input = data;
    this->_typeId = SourceType::getTypeId<T>();
  }
  MemorySource(const MemorySource&) = default;
  MemorySource& operator=(const MemorySource&) = default;
  ~MemorySource() override { this->retire(); }

  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    static const Descriptor* const descriptor =
        SourceDescriptors::build<MemorySource<T>, TypedSource<T>, T>("MemorySource");
    return descriptor;
  }

  bool isPeriodic() const override { return true; }
  // One sample of the value captured at data for time (not the live value at the input).
  Status fillUserBuffer(void* data, const U64& time) override {
    if (!data) return STATUS_FAILURE;
    this->append(time, TypedSource<T>::load(data));
    return STATUS_SUCCESS;
  }
  // The live value at the input, as a double; -1 for a source made without an input.
  Status getLastSample(double& value) override {
    if (!this->_input) return STATUS_FAILURE;
    if constexpr (std::is_same_v<T, bool>)
      value = double(*static_cast<const unsigned char*>(this->_input));
    else if constexpr (std::is_same_v<T, char>)
      value = double(static_cast<signed char>(readSample()));
    else
      value = static_cast<double>(readSample());
    return STATUS_SUCCESS;
  }
  const T& readSample() const { return *static_cast<const T*>(this->_input); }
};

template <class T>
class StreamSource : public TypedSource<T> {
 public:
  using Sample = AcquisitionSample<T>;
  using Queue = LockFreeQueueRT<Sample, GrowButMissPool<Sample>>;

  StreamSource() = default;
  // The queue, its nodes and pool stay each source's own.
  StreamSource(const StreamSource& other) : TypedSource<T>(other), sample(other.sample) {}
  StreamSource& operator=(const StreamSource& other) {
    if (&other == this) return *this;
    TypedSource<T>::operator=(other);
    sample = other.sample;
    return *this;
  }
  ~StreamSource() override { this->retire(); }

  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    static const Descriptor* const descriptor =
        SourceDescriptors::build<StreamSource<T>, TypedSource<T>, T>("StreamSource");
    return descriptor;
  }

  bool isPeriodic() const override { return false; }
  // Feeder (real-time) thread: queues a copy of `sample`; without a free node the oldest
  // queued sample gives way, and with none queued either the sample is dropped. No lock,
  // no allocation.
  void refresh() override { buffer.pushItem(sample); }
  // Consumer thread: moves every queued sample, oldest first, into the user-sample list.
  Status fillUserBuffer(void*, const U64&) override {
    Sample taken;
    while (buffer.popItem(taken)) this->append(taken.time, taken.value);
    return STATUS_SUCCESS;
  }
  Status getLastSample(double& value) override {
    if constexpr (std::is_same_v<T, double>) {
      value = sample.value;
      return STATUS_SUCCESS;
    } else {
      return STATUS_FAILURE;
    }
  }

  Queue buffer;
  Sample sample;
};

#define VX_ACQUISITION_EXTERN(T) \
  extern template class TypedSource<T>; extern template class MemorySource<T>; extern template class StreamSource<T>;
VX_ACQUISITION_ELEMENT_TYPES(VX_ACQUISITION_EXTERN)
#undef VX_ACQUISITION_EXTERN

}  // namespace Vexa
