#pragma once
// Bit sets of N bits (1 to 64): their descriptors only name the type Bitset<N> in the
// registry so that fields of that type are typed; they convert, copy and create nothing.
#include "framework/reflection/Descriptors.h"

template <int N>
struct Bitset {
  static_assert(N >= 1 && N <= 64, "bit sets hold 1 to 64 bits");
  U8 bytes[(N + 7) / 8];
};

template <int N>
class BitsetDescriptor : public Descriptor {
 public:
  explicit BitsetDescriptor(const String& name) : Descriptor(name) {}
};

// "Bitset<N>".
inline String bitsetName(int n) { return String::format("%0<%1>", "Bitset", n); }

template <int N>
struct DescriptorHelper<Bitset<N>> {
  static const Descriptor* getDescriptor() {
    const Descriptor* cached = UniqueDescriptorCache<BitsetDescriptor<N>>::instance.load(std::memory_order_acquire);
    return cached ? cached : getUniqueDescriptor<BitsetDescriptor<N>>(bitsetName(N));
  }
};

// Registers Bitset<1> to Bitset<64> (the create-once lookups that the base-type
// registration makes too).
void registerAllBitsetDescriptors();
