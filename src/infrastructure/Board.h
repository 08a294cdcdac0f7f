#pragma once
// The shape of an I/O board that a plug-in supplies: every step fails until a subclass
// provides it, so an object of the base class is no usable board.
#include "framework/object/Object.h"

namespace Vexa {

class Board : public Object {
 public:
  Board() = default;
  const Descriptor* getDescriptor() const override;
  // "Vexa::Board", no fields of its own.
  static const Descriptor* getClassDescriptor();

  virtual Status initialize();
  virtual void uninitialize() {}
  virtual Status selfTest();
  virtual Status read();
  virtual Status write();
  virtual Status update();
};

}  // namespace Vexa
