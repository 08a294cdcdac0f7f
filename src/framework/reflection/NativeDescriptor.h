#pragma once
// The descriptor of one of the twelve native value types: creates and deletes a lone value,
// converts it to and from text, copies it, converts the sources it knows (its own type,
// text, F64 and a fixed table of implicit casters) and refuses everything else, and writes
// and reads it in binary form.
#include "framework/reflection/Descriptors.h"

template <class T>
class NativeDescriptor : public Descriptor {
 public:
  // Reads one source value at source and stores its conversion at destination.
  using Caster = void (*)(const void* source, T* destination);

  explicit NativeDescriptor(const String& name) : Descriptor(name) {}
  ~NativeDescriptor() override = default;

  void* createInstance() const override;
  void deleteInstance(void* value) const override;
  Status getValue(const Field* field, void* value, String& text) const override;
  // Text that does not parse is refused (-1) and the value is unchanged.
  Status setValue(const Field* field, void* value, const String& text) const override;
  bool isNative() const override { return true; }
  bool isNumeric() const override { return !std::is_same_v<T, char>; }
  bool canBinarize() const override { return true; }
  MemSize getTypeSize() const override { return sizeof(T); }
  // Into T (copy) or text; nothing else.
  Status get(const Instance& source, const Instance& destination) const override;
  // From T, text (refused when it does not parse), F64 (by the truncation rules) or a
  // registered cast source; else -1 and the destination is unchanged.
  Status set(const Instance& destination, const Instance& source) const override;
  Status binarize(const Instance& value, Writer* writer) const override;
  // A short read is refused (-1) and the value is unchanged.
  Status unbinarize(Reader* reader, const Instance& value) const override;

  // Inserts the caster from S unless one from S is registered.
  template <class S>
  void registerImplicitCast();
  template <class S>
  static void cast(const void* source, T* destination);
  // The conversion of an F64 source.
  static T fromF64(double x);

  const ListMap<Link<Descriptor>, Caster>& getImplicitCasters() const { return implicitCasters; }

 private:
  ListMap<Link<Descriptor>, Caster> implicitCasters;
};

extern template class NativeDescriptor<double>;
extern template class NativeDescriptor<float>;
extern template class NativeDescriptor<long long>;
extern template class NativeDescriptor<int>;
extern template class NativeDescriptor<short>;
extern template class NativeDescriptor<signed char>;
extern template class NativeDescriptor<unsigned long long>;
extern template class NativeDescriptor<unsigned int>;
extern template class NativeDescriptor<unsigned short>;
extern template class NativeDescriptor<unsigned char>;
extern template class NativeDescriptor<char>;
extern template class NativeDescriptor<bool>;

// The registered name of a native type ("F64" ... "Boolean").
template <class T>
const char* nativeTypeName();
