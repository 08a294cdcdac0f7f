#pragma once
// A packed array of same-typed values seen as a sequence of instances. It owns nothing: the
// items live in the array the caller describes.
#include "framework/reflection/Instance.h"
#include "system/containers/Enumerable.h"

class InstanceList {
 public:
  // Yields {address, descriptor} for each item, from the first, one stride apart.
  class InstancesEnumerable : public Enumerable<Instance> {
   public:
    InstancesEnumerable(void* first, Integer count, Integer size, const Descriptor* descriptor)
        : d(descriptor),
          i(static_cast<char*>(first)),
          end(static_cast<char*>(first) + (count > 0 && size > 0 ? count * size : 0)),
          next(size) {}
    bool getNext(Instance& item) override {
      if (i == end) return false;
      item.set(i, d);
      i += next;
      return true;
    }

    const Descriptor* d;
    char* i;
    char* end;
    Integer next;
  };

  InstanceList() = default;
  InstanceList(void* first, Integer size, Integer count, const Descriptor* descriptor)
      : mFirst(first), mSize(size), mCount(count), mDescriptor(descriptor) {}

  void getEnumerable(StoredEnumerator<Instance>& enumerator) const {
    enumerator.create<InstancesEnumerable>(mFirst, mCount, mSize, mDescriptor);
  }

  void* mFirst = nullptr;
  Integer mSize = 0;
  Integer mCount = 0;
  const Descriptor* mDescriptor = nullptr;
};
