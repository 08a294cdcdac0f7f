#pragma once
// Registering a member function as a reflected method, for the layer's class descriptors.
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Method.h"
#include "framework/reflection/MethodBinding.h"

namespace Vexa::Reflection {

template <class D, class C, class... A>
void addMethod(D& builder, const char* name, Status (C::*member)(A...)) {
  MethodBuilder method;
  method.create(member);
  builder.descriptor().addMethod(name, method);
}

}  // namespace Vexa::Reflection
