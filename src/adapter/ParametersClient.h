#pragma once
// The model's side of the real-time parameters service ("Parameters/ParametersService" among
// the root's services): creating each tunable parameter there, handing it the path-to-index
// map, running its per-step update delegate and receiving its change reports.
//
// Without the service every call answers its failure value (null, -1), and the first lookup
// says once that the parameters are not published; the model runs all the same.
#include "adapter/DataPointInstance.h"
#include "framework/object/Object.h"
#include "system/containers/Delegate.h"
#include "system/core/Types.h"

class ParameterCreatorBase {
 public:
  virtual ~ParameterCreatorBase() = default;
  // Calls the service's creating method for the point's element type.
  virtual void create(Object* service, const DataPointInstance& dataPoint) = 0;
};

// The service's per-step delegate, whose address its field "UpdateCallback" holds: it takes the
// time of the coming step in microseconds.
using ParameterUpdateDelegate = Delegate<Status(unsigned long long*)>;
// The model's change callback: parameter path and new value.
using RTParametersUpdateCallback = void (*)(const char*, double);

// The service's side of its delegate's calls from the step: offered when its address is handed
// out, withdrawn before the service goes (the step calls it no more, and a call inside has
// ended when it returns).
void offerParameterUpdateDelegate(const ParameterUpdateDelegate* delegate);
void withdrawParameterUpdateDelegate(const ParameterUpdateDelegate* delegate);

// -1 when no creator serves the point's type or there is no service; else 0 whatever the
// service answered.
Status createRealTimeParameter(const DataPointInstance& dataPoint);
// Hands the service the model's parameter path → table index map (kept alive by the caller);
// the service's answer, -1 without a service.
Status setPathIdParameterMapping(const void* idPathMapping);

// The entry points the executive calls (C linkage, as it declares them).
extern "C" {
// The service, or null. The first call also builds the twelve creators.
Object* getParameterService();
// The address of the service's update delegate; null without a service or field.
void* getParameterUpdateCallback();
// Step thread: runs the delegate at callback with the coming step's time; 0 whatever the
// delegate answers, -1 for a null callback (no service) or one withdrawn since.
int updateRealTimeParameters(void* callback, unsigned long long* time);
// Host-change thread: tells the service which elements the host wrote; its answer, -1 without
// a service.
Status updateNRTParameters(unsigned int numParams, const unsigned int* paramIds, const unsigned int* paramOffsets,
                           unsigned long long time);
// Registers the model's change callback with the service; -1 for a null callback, without a
// service, or when the service refuses.
int setRTParametersUpdateCallback(void* ptr);
}  // extern "C"

// What the service calls, by name, to report a change.
class RTParametersUpdateCallbackObject : public Object {
 public:
  RTParametersUpdateCallbackObject() = default;
  explicit RTParametersUpdateCallbackObject(RTParametersUpdateCallback callback) : mCallback(callback) {}
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  // "RTParametersUpdateCallbackObject": the method "callCallback".
  static const Descriptor* getClassDescriptor();
  // Runs the callback (when set) on the caller's thread; 0.
  Status callCallback(const String& path, double value);

  RTParametersUpdateCallback mCallback = nullptr;
};
