#pragma once
// An object of many plain fields (numbers and texts, no lists or links), whose page and
// documents are measured against a static file of the same bytes.
#include <cstdio>

#include "framework/object/Object.h"

namespace ObjServer {

class Wide : public Object {
 public:
  static constexpr int NUMBERS = 150;
  static constexpr int TEXTS = 50;

  F64 numbers[NUMBERS];
  String texts[TEXTS];

  Wide() {
    for (int i = 0; i < NUMBERS; ++i) numbers[i] = 0.25 * i;
    for (int i = 0; i < TEXTS; ++i) texts[i] = String::format("text of field %0", i);
  }

  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }

  // The fields n000... and t000... are elements of the two arrays.
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Wide, Object>::build("ObjServer::Wide", [](auto& b) {
      char name[8];
      for (int i = 0; i < NUMBERS; ++i) {
        std::snprintf(name, sizeof name, "n%03d", i);
        b.descriptor().addFieldOfType(name, DescriptorHelper<F64>::getDescriptor(),
                                      memberOffset<Wide>(&Wide::numbers) + Integer(i * sizeof(F64)));
      }
      for (int i = 0; i < TEXTS; ++i) {
        std::snprintf(name, sizeof name, "t%03d", i);
        b.descriptor().addFieldOfType(name, DescriptorHelper<String>::getDescriptor(),
                                      memberOffset<Wide>(&Wide::texts) + Integer(i * sizeof(String)));
      }
    });
  }
};

}  // namespace ObjServer
