#pragma once
// "recorder": a number field whose setter counts what it receives, so that a pusher's values
// can be checked from outside (count, sum, last, values not greater than the one before).
// The statistics are read-only; every access takes the recorder's lock, since pushes and
// reads come from different connections' threads.
#include <mutex>

#include "framework/object/Object.h"
#include "framework/reflection/TypedFieldCallbacks.h"

namespace ObjServer {

class Recorder : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }

  Status setValue(const F64& v) {
    std::lock_guard<std::mutex> hold(lock);
    if (count > 0 && !(v > last)) ++outOfOrder;
    ++count;
    sum += v;
    last = v;
    return STATUS_SUCCESS;
  }
  Status getValue(F64& v) { return read(v, last); }
  Status getCount(U64& v) { return read(v, count); }
  Status getSum(F64& v) { return read(v, sum); }
  Status getLast(F64& v) { return read(v, last); }
  Status getOutOfOrder(U64& v) { return read(v, outOfOrder); }

  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Recorder, Object>::build("ObjServer::Recorder", [](auto& b) {
      Field* value = b.template virtualField<F64>("value");
      value->setCustomGetter(&Recorder::getValue);
      value->setCustomSetter(new TypedSetter<F64, Recorder>(&Recorder::setValue));
      readOnly(b.template virtualField<U64>("count"))->setCustomGetter(&Recorder::getCount);
      readOnly(b.template virtualField<F64>("sum"))->setCustomGetter(&Recorder::getSum);
      readOnly(b.template virtualField<F64>("last"))->setCustomGetter(&Recorder::getLast);
      readOnly(b.template virtualField<U64>("outOfOrder"))->setCustomGetter(&Recorder::getOutOfOrder);
    });
  }

 private:
  static Field* readOnly(Field* f) {
    f->remoteWritable = false;
    f->uiParameters = Field::VISIBLE | Field::READ_ONLY;
    return f;
  }
  template <class T>
  Status read(T& out, const T& in) {
    std::lock_guard<std::mutex> hold(lock);
    out = in;
    return STATUS_SUCCESS;
  }

  std::mutex lock;
  U64 count = 0;
  F64 sum = 0;
  F64 last = 0;
  U64 outOfOrder = 0;
};

}  // namespace ObjServer
