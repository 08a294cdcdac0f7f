#include "adapter/ParametersClient.h"

#include "exchange/ExchangeReflection.h"
#include "exchange/subsystem/SubSystemExchanger.h"
#include "framework/object/ObjectPtr.h"
#include "framework/reflection/GenericDescriptor.h"
#include "system/text/Guid.h"
#include "framework/object/System.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/ListMapDescriptor.h"
#include "infrastructure/Service.h"
#include "framework/reflection/TypedArguments.h"
#include "infrastructure/GlobalRoot.h"
#include "system/containers/ListMap.h"
#include "system/core/Log.h"
#include "system/core/Memory.h"
#include "system/threads/StepGate.h"

namespace {

using Creators = ListMap<const Descriptor*, ParameterCreatorBase*, LessThan<const Descriptor*>>;

Creators& gParametersCreators() {
  static Creators* creators = new Creators();  // never freed: creators live to the process's end
  return *creators;
}

template <class T>
class ParameterCreator : public ParameterCreatorBase {
 public:
  ParameterCreator() : fcnName(String::format("createParameter%0", DescriptorHelper<T>::getDescriptor()->getClassName())) {}
  void create(Object* service, const DataPointInstance& dataPoint) override {
    String path(dataPoint.name);
    ObjectPtr created;
    List<const Argument*> arguments;
    arguments.pushBackItem(new TypedArgumentValue<String>(path));
    arguments.pushBackItem(new TypedArgumentPointer<T>(static_cast<T*>(dataPoint.instance.getData())));
    arguments.pushBackItem(new TypedArgumentPointer<ObjectPtr>(&created));
    // The service takes the model's address only from a caller of this process.
    SubSystemExchanger::InProcessCallScope inProcess;
    (void)service->callMethodInner(fcnName, arguments);
  }
  String fcnName;
};

template <class T>
void addCreator() {
  auto* creator = createNew<ParameterCreator<T>>("ParametersCreator", __FILE__, __LINE__);
  if (creator) gParametersCreators().insertItem(DescriptorHelper<T>::getDescriptor(), creator);
}

void buildCreators() {
  addCreator<double>();
  addCreator<float>();
  addCreator<long long>();
  addCreator<int>();
  addCreator<short>();
  addCreator<signed char>();
  addCreator<unsigned long long>();
  addCreator<unsigned int>();
  addCreator<unsigned short>();
  addCreator<unsigned char>();
  addCreator<char>();
  addCreator<bool>();
}

}  // namespace

Object* getParameterService() {
  (void)System::initialize();
  Root* root = BaseGlobalRoot::getGlobalRoot() ? GlobalRoot::get() : nullptr;
  Object* service = root ? root->getServiceInstance("Parameters/ParametersService") : nullptr;
  if (gParametersCreators().isEmpty()) buildCreators();
  static bool absenceSaid = false;
  if (!service && !absenceSaid) {
    absenceSaid = true;
    Log::warning("Parameters: no parameters service; the model's parameters are not published");
  }
  return service;
}

Status createRealTimeParameter(const DataPointInstance& dataPoint) {
  auto found = gParametersCreators().findItem(dataPoint.instance.getType());
  if (found == gParametersCreators().getEnd()) return STATUS_FAILURE;
  // Looked up at each call: a service that went since the creators were built is never called.
  Object* service = getParameterService();
  if (!service) return STATUS_FAILURE;
  found->value->create(service, dataPoint);
  return STATUS_SUCCESS;
}

Status setPathIdParameterMapping(const void* idPathMapping) {
  Object* service = getParameterService();
  if (!service) return STATUS_FAILURE;
  using PathIds = ListMap<String, unsigned int, LessThan<String>>;
  List<const Argument*> arguments;
  arguments.pushBackItem(new TypedArgumentPointer<PathIds>(static_cast<PathIds*>(const_cast<void*>(idPathMapping))));
  SubSystemExchanger::InProcessCallScope inProcess;
  return service->callMethodInner("SetPathIdMapping", arguments);
}

void* getParameterUpdateCallback() {
  Object* service = getParameterService();
  U64 address = 0;
  if (!service || service->getFieldInstance("UpdateCallback", Instance(&address, DescriptorHelper<U64>::getDescriptor())) !=
                      STATUS_SUCCESS)
    return nullptr;
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
}

namespace {
// The delegate whose address the service handed out last: the step keeps it for the process's
// life, while the service may be deleted (its "activated" written false, the tree deleted).
StepGate updateGate;
}  // namespace

void offerParameterUpdateDelegate(const ParameterUpdateDelegate* delegate) { updateGate.offer(delegate); }
void withdrawParameterUpdateDelegate(const ParameterUpdateDelegate* delegate) { updateGate.withdraw(delegate); }

int updateRealTimeParameters(void* callback, unsigned long long* time) {
  if (!callback || !updateGate.enter(callback)) return -1;
  (void)(*static_cast<const ParameterUpdateDelegate*>(callback))(time);
  updateGate.leave();
  return 0;
}

Status updateNRTParameters(unsigned int numParams, const unsigned int* paramIds, const unsigned int* paramOffsets,
                           unsigned long long time) {
  // Looked up at each call (not kept from the first): host changes are rare, and a kept
  // reference would outlive a service that goes.
  Object* service = getParameterService();
  if (!service) return STATUS_FAILURE;
  U32 count = numParams;
  U64 microseconds = time;
  List<const Argument*> arguments;
  arguments.pushBackItem(new TypedArgumentValue<U32>(count));
  arguments.pushBackItem(new TypedArgumentPointer<U32>(const_cast<U32*>(paramIds)));
  arguments.pushBackItem(new TypedArgumentPointer<U32>(const_cast<U32*>(paramOffsets)));
  arguments.pushBackItem(new TypedArgumentValue<U64>(microseconds));
  return service->callMethodInner("UpdateNRTParameters", arguments);
}

int setRTParametersUpdateCallback(void* ptr) {
  if (!ptr) return -1;
  Root* root = BaseGlobalRoot::getGlobalRoot() ? GlobalRoot::get() : nullptr;
  Object* service = root ? root->getServiceInstance("Parameters/ParametersService") : nullptr;
  if (!service) return -1;
  auto* callback = new RTParametersUpdateCallbackObject(reinterpret_cast<RTParametersUpdateCallback>(ptr));
  callback->parent = root;
  callback->setName(Name(Guid::getNew().toString()));
  ObjectPtr handle(callback);
  List<const Argument*> arguments;
  arguments.pushBackItem(new TypedArgumentValue<ObjectPtr>(handle));
  return service->callMethodInner("setRTParametersUpdateCallback", arguments) == STATUS_FAILURE ? -1 : 0;
}

const Descriptor* RTParametersUpdateCallbackObject::getClassDescriptor() {
  return ClassDescriptorBuilder<RTParametersUpdateCallbackObject, Object>::build(
      "RTParametersUpdateCallbackObject",
      [](auto& b) { Vexa::Reflection::addMethod(b, "callCallback", &RTParametersUpdateCallbackObject::callCallback); });
}

Status RTParametersUpdateCallbackObject::callCallback(const String& path, double value) {
  if (mCallback) mCallback(path.get(), value);
  return STATUS_SUCCESS;
}

namespace {
// Built at start-up, so a service can call the method by name before any callback exists.
const bool callbackDescriptorBuilt = RTParametersUpdateCallbackObject::getClassDescriptor() != nullptr;
}  // namespace
