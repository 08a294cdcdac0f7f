#pragma once
// Single bits inside byte arrays as typed pointers: the address is the byte that holds the
// bit, the descriptor PositionedBit<p> (p = 0..7) reads and writes that bit as a Boolean.
// Bit p of a bit set lies in byte p / 8 under the mask 1 << (p % 8).
#include "framework/reflection/BitsetDescriptor.h"

// The shared base of the positioned bits (unnamed, not registered).
class BitDescriptor : public Descriptor {
 public:
  BitDescriptor() = default;
  BitDescriptor(const String& name, const Descriptor* superclass) : Descriptor(name, superclass) {}
  MemSize getTypeSize() const override { return 1; }
  virtual Integer getPosition() const { return -1; }
};

class PositionedBitDescriptor : public BitDescriptor {
 public:
  explicit PositionedBitDescriptor(Integer position);
  // Into a native target, as a Boolean through the target's own conversion (a target that
  // takes no Boolean stays unchanged); anything else -1.
  Status get(const Instance& source, const Instance& target) const override;
  // From a native source read as a Boolean (its own conversion, else the Boolean's
  // conversion of it); the other seven bits keep their values. A source that gives no
  // Boolean, or a non-native one, is refused (-1, byte unchanged).
  Status set(const Instance& target, const Instance& source) const override;
  Integer getPosition() const override { return mPos; }

  // The registered PositionedBit<position>, or null (no reduction to 0..7).
  static const Descriptor* getPositionDescriptor(Integer position);
  static String getName(Integer position);
  // Registers the eight positioned bits that are not registered yet.
  static void registerAllDescriptor();

  Integer mPos;
};

// A reference to one bit of a bit set.
class BitrefBase {
 public:
  virtual bool get() const = 0;
  virtual void set(bool value) = 0;
  virtual void flip() = 0;
  virtual bool operator~() const = 0;
  virtual U32 getPosition() const = 0;
  virtual void* getBitsetPtr() const = 0;
  virtual U32 getBitsetSize() const = 0;
  virtual ~BitrefBase() = default;
  bool operator!=(const BitrefBase& other) const { return get() != other.get(); }
};

class Bit {
 public:
  // The typed pointer of the bit that bit refers to.
  static Instance getInstance(const BitrefBase* bit);
  // The typed pointer of bit position of the bit set at bytes; no range check (bitsetSize
  // is not used).
  static Instance getOffsetInstance(Byte* bytes, U32 bitsetSize, U32 position);
};

void registerAllBitDescriptors();
