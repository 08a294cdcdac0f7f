#pragma once
// A listener of the notification center: records each "objectChanged" name with the thread
// that delivered it, and fails on request.
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework/object/Objects.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/MethodBinding.h"
#include "framework/reflection/ValueDescriptors.h"

namespace NotifFixture {

class Listener : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Listener, Object>::build("NotifFixture::Listener", [](auto& b) {
      MethodBuilder changed;
      changed.create(&Listener::objectChanged);
      b.descriptor().addMethod("objectChanged", changed);
    });
  }

  Status objectChanged(const String& name) {
    std::lock_guard<std::mutex> hold(mutex);
    names.emplace_back(name.c_str());
    threads.push_back(currentThreadId());
    if (onChange) onChange();
    return failing ? STATUS_FAILURE : STATUS_SUCCESS;
  }
  std::vector<std::string> received() {
    std::lock_guard<std::mutex> hold(mutex);
    return names;
  }
  static long long currentThreadId() { return (long long)syscall(SYS_gettid); }
  // The kernel thread ids the names came on.
  std::vector<long long> deliveredOn() {
    std::lock_guard<std::mutex> hold(mutex);
    return threads;
  }

  bool failing = false;
  // Runs inside objectChanged, on the delivering thread.
  std::function<void()> onChange;

 private:
  std::mutex mutex;
  std::vector<std::string> names;
  std::vector<long long> threads;
};

// An object without "objectChanged": every call to it fails.
class Deaf : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Deaf, Object>::build("NotifFixture::Deaf", [](auto&) {});
  }
};

}  // namespace NotifFixture
