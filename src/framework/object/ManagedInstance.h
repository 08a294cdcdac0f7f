#pragma once
// Holders for the value a prepared read delivers: either a value that lives elsewhere (a
// field or list item in place) or one made for the occasion (a getter's result), which the
// holder releases once the caller has encoded it.
#include <cstddef>

#include "framework/reflection/Instance.h"

namespace Vexa {

// What both holders share: the value, and whether the holder made it.
class ManagedInstanceBase {
 public:
  ManagedInstanceBase() = default;
  ManagedInstanceBase(const ManagedInstanceBase&) = delete;
  ManagedInstanceBase& operator=(const ManagedInstanceBase&) = delete;
  ~ManagedInstanceBase() { cleanup(); }

  const Instance& getInstance() const { return instance_; }
  // Releases a value the holder made, then refers to value without owning it.
  void set(Instance value);
  // As set; -1 when value has no address.
  Status setAndCheck(Instance value);
  // Releases a value the holder made (through its descriptor) and becomes empty.
  void cleanup();

 protected:
  // A value of type made on the heap, owned until the next set or cleanup.
  Status makeOwned(const Descriptor* type);

  bool owner_ = false;
  Instance instance_;
};

// Makes every computed value on the heap.
class DynamicallyManagedInstance : public ManagedInstanceBase {
 public:
  // A fresh value of type for a getter to fill; -1 when none can be made.
  Status useAlternativeLocation(const Descriptor* type);
};

// Computes a value into storage its creator provides when the value fits there and needs no
// construction of its own (a number); any other computed value is made on the heap and
// released by cleanup or the destructor, after the caller has encoded it.
class StaticallyManagedInstance : public ManagedInstanceBase {
 public:
  StaticallyManagedInstance(void* storage, std::size_t size) : data_ref_(storage), size_(size) {}

  // A fresh, value-initialised value of type: in the creator's storage when it fits and is
  // a plain number, else on the heap. -1 when none can be made.
  Status useAlternativeLocation(const Descriptor* type);
  // Whether the current value lives in the creator's storage.
  bool isInStorage() const { return instance_.instance && instance_.instance == data_ref_; }

 private:
  void* data_ref_;
  std::size_t size_;
};

}  // namespace Vexa
