#include "adapter/ParametersClient.h"

#include "framework/object/ObjectPtr.h"
#include "framework/object/System.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/ListMapDescriptor.h"
#include "infrastructure/Service.h"
#include "framework/reflection/TypedArguments.h"
#include "infrastructure/GlobalRoot.h"
#include "system/containers/ListMap.h"
#include "system/core/Log.h"
#include "system/core/Memory.h"

namespace {

using Creators = ListMap<const Descriptor*, ParameterCreatorBase*, LessThan<const Descriptor*>>;

Creators& gParametersCreators() {
  static Creators* creators = new Creators();  // never freed: creators live to the process's end
  return *creators;
}

// The service the latest lookup found; creators read it at each call, so a service that
// arrives or goes after the first lookup is followed.
Object* currentService = nullptr;

template <class T>
class ParameterCreator : public ParameterCreatorBase {
 public:
  ParameterCreator() : fcnName(String::format("createParameter%0", DescriptorHelper<T>::getDescriptor()->getClassName())) {}
  void create(const DataPointInstance& dataPoint) override {
    if (!currentService) return;
    String path(dataPoint.name);
    ObjectPtr created;
    List<const Argument*> arguments;
    arguments.pushBackItem(new TypedArgumentValue<String>(path));
    arguments.pushBackItem(new TypedArgumentPointer<T>(static_cast<T*>(dataPoint.instance.getData())));
    arguments.pushBackItem(new TypedArgumentPointer<ObjectPtr>(&created));
    (void)currentService->callMethodInner(fcnName, arguments);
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
  currentService = service;
  return service;
}

Status createRealTimeParameter(const DataPointInstance& dataPoint) {
  auto found = gParametersCreators().findItem(dataPoint.instance.getType());
  if (found == gParametersCreators().getEnd()) return STATUS_FAILURE;
  found->value->create(dataPoint);
  return STATUS_SUCCESS;
}

Status setPathIdParameterMapping(const void* idPathMapping) {
  Object* service = getParameterService();
  if (!service) return STATUS_FAILURE;
  using PathIds = ListMap<String, unsigned int, LessThan<String>>;
  List<const Argument*> arguments;
  arguments.pushBackItem(new TypedArgumentPointer<PathIds>(static_cast<PathIds*>(const_cast<void*>(idPathMapping))));
  return service->callMethodInner("SetPathIdMapping", arguments);
}
