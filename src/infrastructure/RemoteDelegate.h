#pragma once
// A value that names a target object of the tree (here or in another process) and one of
// its reflected methods. The handle on the target is resolved on demand and never copied:
// a copy names the same target and method and resolves it again itself.
#include "framework/object/ObjectPtr.h"

namespace Vexa {

class RemoteDelegate {
 public:
  RemoteDelegate() = default;
  RemoteDelegate(const Name& targetName, const String& methodName);
  // The object's full name; the handle on it is taken at once.
  RemoteDelegate(const Object& target, const String& methodName);
  RemoteDelegate(const RemoteDelegate& other);
  RemoteDelegate& operator=(const RemoteDelegate& other);

  // "Vexa::RemoteDelegate", fields "mTargetName" and "mMethodName"; the handle is not
  // reflected.
  static const Descriptor* getClassDescriptor();
  const Descriptor* getDescriptor() const { return getClassDescriptor(); }

  // Resolves the target name into a handle; -1 (and no handle) when nothing answers to it.
  Status fillTarget();
  // A handle that answers and a method name to call on it.
  bool isValid() const;

  Name mTargetName;
  String mMethodName;
  ObjectPtr mTarget;
};

}  // namespace Vexa
