#include "infrastructure/RemoteDelegate.h"

#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ValueDescriptors.h"

namespace Vexa {

RemoteDelegate::RemoteDelegate(const Name& targetName, const String& methodName)
    : mTargetName(targetName), mMethodName(methodName) {}

RemoteDelegate::RemoteDelegate(const Object& target, const String& methodName)
    : mTargetName(target.getName()), mMethodName(methodName), mTarget(&target) {}

RemoteDelegate::RemoteDelegate(const RemoteDelegate& other)
    : mTargetName(other.mTargetName), mMethodName(other.mMethodName) {}

RemoteDelegate& RemoteDelegate::operator=(const RemoteDelegate& other) {
  mTargetName = other.mTargetName;
  mMethodName = other.mMethodName;
  // The resolved handle stays with its owner, also when this is a self-assignment.
  mTarget = ObjectPtr();
  return *this;
}

const Descriptor* RemoteDelegate::getClassDescriptor() {
  return ClassDescriptorBuilder<RemoteDelegate>::build("Vexa::RemoteDelegate", [](auto& b) {
    b.field("mTargetName", &RemoteDelegate::mTargetName);
    b.field("mMethodName", &RemoteDelegate::mMethodName);
  });
}

Status RemoteDelegate::fillTarget() {
  mTarget = mTargetName.isEmpty() ? ObjectPtr() : ObjectPtr(mTargetName.getFullName());
  return mTarget ? STATUS_SUCCESS : STATUS_FAILURE;
}

bool RemoteDelegate::isValid() const { return bool(mTarget) && !mMethodName.isEmpty(); }

namespace {
bool registrator = RemoteDelegate::getClassDescriptor() != nullptr;
}  // namespace

}  // namespace Vexa
