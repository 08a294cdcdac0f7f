#include "framework/reflection/BitDescriptor.h"

#include "framework/reflection/NativeDescriptor.h"

namespace {
// The shared "Bit" base: the registered one when there is one, else an unnamed one made once.
const Descriptor* sharedBitDescriptor() {
  static std::atomic<const Descriptor*> cache{nullptr};
  const Descriptor* found = cache.load(std::memory_order_acquire);
  if (found) return found;
  ScopedLock hold(Descriptors::getLock());
  found = cache.load(std::memory_order_relaxed);
  if (found) return found;
  found = Descriptors::get("Bit");
  if (!found) {
    String label = String::format("%0's descriptor", "Bit");
    void* storage = createNew(sizeof(BitDescriptor), 1, label.get(), __FILE__, __LINE__);
    if (!storage) return nullptr;
    found = new (storage) BitDescriptor();
  }
  cache.store(found, std::memory_order_release);
  return found;
}

const Descriptor* booleanDescriptor() { return DescriptorHelper<bool>::getDescriptor(); }
}  // namespace

PositionedBitDescriptor::PositionedBitDescriptor(Integer position)
    : BitDescriptor(getName(position), sharedBitDescriptor()), mPos(position) {}

String PositionedBitDescriptor::getName(Integer position) { return String::format("PositionedBit<%0>", position); }

const Descriptor* PositionedBitDescriptor::getPositionDescriptor(Integer position) {
  return Descriptors::get(getName(position));
}

void PositionedBitDescriptor::registerAllDescriptor() {
  ScopedLock hold(Descriptors::getLock());
  for (Integer position = 0; position < 8; ++position) {
    if (getPositionDescriptor(position)) continue;
    void* storage = createNew(sizeof(PositionedBitDescriptor), 1, "PositionedBitDescriptor", __FILE__, __LINE__);
    if (storage) new (storage) PositionedBitDescriptor(position);
  }
}

void registerAllBitDescriptors() { PositionedBitDescriptor::registerAllDescriptor(); }

Status PositionedBitDescriptor::get(const Instance& source, const Instance& target) const {
  if (!source.instance || !target.instance || !target.descriptor || !target.descriptor->isNative() || mPos < 0 ||
      mPos > 7)
    return STATUS_FAILURE;
  bool b = (*static_cast<const Byte*>(source.instance) & (1u << mPos)) != 0;
  target.descriptor->set(target, Instance(&b, booleanDescriptor()));
  return STATUS_SUCCESS;
}

Status PositionedBitDescriptor::set(const Instance& target, const Instance& source) const {
  if (!target.instance || !source.instance || !source.descriptor || !source.descriptor->isNative() || mPos < 0 ||
      mPos > 7)
    return STATUS_FAILURE;
  bool b = false;
  Instance asBoolean(&b, booleanDescriptor());
  if (source.descriptor->get(source, asBoolean) == STATUS_FAILURE &&
      booleanDescriptor()->set(asBoolean, source) == STATUS_FAILURE)
    return STATUS_FAILURE;
  Byte& byte = *static_cast<Byte*>(target.instance);
  Byte mask = Byte(1u << mPos);
  byte = b ? Byte(byte | mask) : Byte(byte & ~mask);
  return STATUS_SUCCESS;
}

Instance Bit::getInstance(const BitrefBase* bit) {
  if (!bit) return Instance();
  Byte* base = static_cast<Byte*>(bit->getBitsetPtr());
  bit->getBitsetSize();
  U32 p = bit->getPosition();
  return Instance(base + p / 8, PositionedBitDescriptor::getPositionDescriptor(Integer(p % 8)));
}

Instance Bit::getOffsetInstance(Byte* bytes, U32, U32 position) {
  return Instance(bytes + position / 8, PositionedBitDescriptor::getPositionDescriptor(Integer(position % 8)));
}
