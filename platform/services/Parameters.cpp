// Plug-in "Parameters": the service "ParametersService" that the model finds at
// "Parameters/ParametersService". Each tunable parameter the model creates becomes an object
// under "parameters/<path>" of the root, whose field "value" (element 0, as a double) a tool
// reads and sets, over HTTP too. Reads show the model's memory; a set is applied by the step,
// at its next update, and then reported to the model's callbacks from the service's own thread.
//
// Hand-over, lock-free: a set stores the value and raises the parameter's pending flag, then
// counts one change; the step's delegate compares that count with what it applied and walks
// the parameters only when they differ, so a step without a change costs two loads. The
// parameters are created at start-up, while the notifier already runs: a creation holds both
// the step's lock and the notifier's; the step only tries its own, which nothing but a creation
// takes, and leaves a change to the next step when a creation holds it.
//
// "createParameter%0" and "SetPathIdMapping" take the model's addresses, which mean something
// only inside this process: they are refused unless the caller holds an in-process call scope,
// so that a tool's call over HTTP or shared memory cannot publish a place of its own choosing.
// A set converts the tool's double to the parameter's type as the connections do (NaN gives 0,
// integers saturate, non-zero is true).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../connections/Arithmetic.h"
#include "adapter/ParametersClient.h"
#include "exchange/ExchangeReflection.h"
#include "exchange/subsystem/SubSystemExchanger.h"
#include "framework/object/ObjectPtr.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ListMapDescriptor.h"
#include "framework/reflection/TypedFieldCallbacks.h"
#include "infrastructure/GlobalRoot.h"
#include "infrastructure/Plugin.h"
#include "system/core/Log.h"

namespace {

constexpr auto kNotifyPoll = std::chrono::milliseconds(1);

template <class T>
double readAs(const void* at) {
  T v;
  std::memcpy(&v, at, sizeof v);
  return static_cast<double>(v);
}
template <class T>
void writeAs(void* at, double value) {
  const T v = Connections::fromDouble<T>(value);
  std::memcpy(at, &v, sizeof v);
}

// Addresses handed over by a caller of this process only.
bool calledInProcess(const char* method) {
  if (SubSystemExchanger::isInProcessCall()) return true;
  Log::error("Parameters: %0 takes addresses of this process; a call from outside it is refused", method);
  return false;
}

// The hand-over state of one parameter, shared by its object (which the root's tree may delete
// first) and the service (whose step and notifier threads use it).
struct Slot {
  String path;
  void* address = nullptr;
  double (*read)(const void*) = nullptr;
  void (*write)(void*, double) = nullptr;
  std::shared_ptr<std::atomic<U64>> changes;  // the service's count of sets
  std::atomic<U64> pendingBits{0};
  std::atomic<bool> pending{false};
  std::atomic<bool> unreported{false};
  std::atomic<U64> reportedBits{0};  // the value as applied, for the notifier
  std::atomic<U64> applied{0};

  // Any thread but the step's.
  void set(double value) {
    U64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    pendingBits.store(bits, std::memory_order_relaxed);
    pending.store(true, std::memory_order_release);
    changes->fetch_add(1, std::memory_order_release);
  }
  // Step thread.
  void apply() {
    if (!pending.exchange(false, std::memory_order_acq_rel)) return;
    U64 bits = pendingBits.load(std::memory_order_relaxed);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    write(address, value);
    // What the model now holds, converted; the notifier reports this and never reads the
    // model's memory, which the step may be writing again.
    const double now = read(address);
    std::memcpy(&bits, &now, sizeof bits);
    reportedBits.store(bits, std::memory_order_relaxed);
    unreported.store(true, std::memory_order_release);
    applied.fetch_add(1, std::memory_order_release);
  }
};

// One published parameter: a typed place of the model.
class RealTimeParameter : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<RealTimeParameter, Object>::build("RealTimeParameter", [](auto& b) {
      b.field("path", &RealTimeParameter::path);
      b.field("type", &RealTimeParameter::type);
      Field* value = b.template virtualField<double>("value");
      value->setCustomGetter(&RealTimeParameter::getValue);
      value->setCustomSetter(new TypedSetter<double, RealTimeParameter>(&RealTimeParameter::setValue));
      b.template virtualField<U64>("changesApplied")->setCustomGetter(&RealTimeParameter::getChangesApplied);
    });
  }

  Status getValue(double& value) {
    value = slot->read(slot->address);
    return STATUS_SUCCESS;
  }
  // Applied by the step at its next update.
  Status setValue(const double& value) {
    slot->set(value);
    return STATUS_SUCCESS;
  }
  Status getChangesApplied(U64& value) {
    value = slot->applied.load(std::memory_order_acquire);
    return STATUS_SUCCESS;
  }

  String path;
  String type;
  std::shared_ptr<Slot> slot;
};

class ParametersService : public Service {
 public:
  ParametersService() : updateDelegate(this, &ParametersService::update) {}
  // The parameter objects and their container go with the root's tree.
  ~ParametersService() override {
    withdrawParameterUpdateDelegate(&updateDelegate);
    stop();
    if (container && !containerInTree) delete container;
  }

  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<ParametersService, Service>::build("ParametersService", [](auto& b) {
      b.template virtualField<U64>("UpdateCallback")->setCustomGetter(&ParametersService::getUpdateCallback);
      b.template virtualField<Integer>("parameterCount")->setCustomGetter(&ParametersService::getParameterCount);
      b.template virtualField<U64>("nrtUpdates")->setCustomGetter(&ParametersService::getNrtUpdates);
#define VX_CREATOR(T, NAME) Vexa::Reflection::addMethod(b, "createParameter" NAME, &ParametersService::createParameter<T>);
      VX_CREATOR(double, "F64")
      VX_CREATOR(float, "F32")
      VX_CREATOR(long long, "I64")
      VX_CREATOR(int, "I32")
      VX_CREATOR(short, "I16")
      VX_CREATOR(signed char, "I8")
      VX_CREATOR(unsigned long long, "U64")
      VX_CREATOR(unsigned int, "U32")
      VX_CREATOR(unsigned short, "U16")
      VX_CREATOR(unsigned char, "U8")
      VX_CREATOR(char, "Char")
      VX_CREATOR(bool, "Boolean")
#undef VX_CREATOR
      Vexa::Reflection::addMethod(b, "SetPathIdMapping", &ParametersService::setPathIdMapping);
      Vexa::Reflection::addMethod(b, "UpdateNRTParameters", &ParametersService::updateNRTParameters);
      Vexa::Reflection::addMethod(b, "setRTParametersUpdateCallback", &ParametersService::setCallback);
    });
  }

  Status initialize() override {
    if (notifier.joinable()) return STATUS_SUCCESS;
    {
      std::lock_guard<std::mutex> guard(wake);
      stopping = false;
    }
    notifier = std::thread([this] { notify(); });
    return STATUS_SUCCESS;
  }
  // The notifier calls callback objects of the root's tree: it ends before the services are
  // taken down, or before the tree deletes its objects (which first tells each of them). The
  // model's step, which may still run, leaves the update delegate first.
  Status uninitialize() override {
    withdrawParameterUpdateDelegate(&updateDelegate);
    stop();
    return STATUS_SUCCESS;
  }
  void onUnload() override {
    withdrawParameterUpdateDelegate(&updateDelegate);
    stop();
  }

  template <class T>
  Status createParameter(String path, T* value, ObjectPtr* created) {
    if (!calledInProcess("createParameter")) return STATUS_FAILURE;
    if (!value || path.isEmpty()) return STATUS_FAILURE;
    if (!container) {
      Root* root = BaseGlobalRoot::getGlobalRoot() ? GlobalRoot::get() : nullptr;
      container = new Object();
      if (root) container->parent = root;
      containerInTree = root != nullptr;
      container->setName(Name("parameters"));
    }
    const Name name(path);
    if (container->getChildObject(name)) {
      Log::error("Parameters: %0 exists already; the new one is not created", path);
      return STATUS_FAILURE;
    }
    auto slot = std::make_shared<Slot>();
    slot->path = path;
    slot->address = value;
    slot->read = &readAs<T>;
    slot->write = &writeAs<T>;
    slot->changes = changes;
    auto* p = new RealTimeParameter();
    p->path = path;
    p->type = DescriptorHelper<T>::getDescriptor()->getClassName();
    p->slot = slot;
    p->parent = container;
    p->setName(name);
    {
      std::scoped_lock guard(stepListLock, notifierListLock);
      parameters.push_back(slot);
    }
    if (created) *created = ObjectPtr(p);
    return STATUS_SUCCESS;
  }

  Status setPathIdMapping(ListMap<String, unsigned int>* map) {
    if (!calledInProcess("SetPathIdMapping")) return STATUS_FAILURE;
    pathIds = map;
    return map ? STATUS_SUCCESS : STATUS_FAILURE;
  }

  // The host wrote these elements itself: nothing to apply; counted for tools.
  Status updateNRTParameters(U32 count, U32* ids, U32* offsets, U64) {
    if (count > 0 && (!ids || !offsets)) return STATUS_FAILURE;
    nrtUpdates.fetch_add(1, std::memory_order_relaxed);
    return STATUS_SUCCESS;
  }

  Status setCallback(ObjectPtr callback) {
    if (!callback) return STATUS_FAILURE;
    std::lock_guard<std::mutex> guard(callbacksLock);
    callbacks.push_back(callback);
    return STATUS_SUCCESS;
  }

  Status getUpdateCallback(U64& value) {
    offerParameterUpdateDelegate(&updateDelegate);
    value = static_cast<U64>(reinterpret_cast<std::uintptr_t>(&updateDelegate));
    return STATUS_SUCCESS;
  }
  Status getParameterCount(Integer& value) {
    std::lock_guard<std::mutex> guard(notifierListLock);
    value = static_cast<Integer>(parameters.size());
    return STATUS_SUCCESS;
  }
  Status getNrtUpdates(U64& value) {
    value = nrtUpdates.load(std::memory_order_relaxed);
    return STATUS_SUCCESS;
  }

  // Step thread: applies the sets made since the last step.
  Status update(unsigned long long*) {
    const U64 seen = changes->load(std::memory_order_acquire);
    if (seen == appliedChanges) return STATUS_SUCCESS;
    std::unique_lock<std::mutex> guard(stepListLock, std::try_to_lock);
    if (!guard.owns_lock()) return STATUS_SUCCESS;
    appliedChanges = seen;
    for (const std::shared_ptr<Slot>& p : parameters) p->apply();
    return STATUS_SUCCESS;
  }

 private:
  void stop() {
    {
      std::lock_guard<std::mutex> guard(wake);
      stopping = true;
    }
    woken.notify_all();
    if (notifier.joinable()) notifier.join();
  }

  // Reports applied sets to every callback object, off the step thread.
  void notify() {
    std::vector<std::shared_ptr<Slot>> due;
    std::unique_lock<std::mutex> lock(wake);
    while (!stopping) {
      woken.wait_for(lock, kNotifyPoll, [this] { return stopping; });
      if (stopping) break;
      lock.unlock();
      due.clear();
      {
        std::lock_guard<std::mutex> guard(notifierListLock);
        for (const std::shared_ptr<Slot>& p : parameters)
          if (p->unreported.exchange(false, std::memory_order_acq_rel)) due.push_back(p);
      }
      for (const std::shared_ptr<Slot>& p : due) {
        const U64 bits = p->reportedBits.load(std::memory_order_relaxed);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        std::vector<ObjectPtr> targets;
        {
          std::lock_guard<std::mutex> guard(callbacksLock);
          targets = callbacks;
        }
        for (const ObjectPtr& target : targets) (void)ObjectRef(target).call("callCallback", p->path, value);
      }
      lock.lock();
    }
  }

  ParameterUpdateDelegate updateDelegate;
  Object* container = nullptr;
  bool containerInTree = false;  // then the tree deletes it, maybe before the service
  std::mutex stepListLock;      // a creation and the step
  std::mutex notifierListLock;  // a creation, the notifier and the count
  std::vector<std::shared_ptr<Slot>> parameters;
  ListMap<String, unsigned int>* pathIds = nullptr;
  std::shared_ptr<std::atomic<U64>> changes = std::make_shared<std::atomic<U64>>(0);
  U64 appliedChanges = 0;  // step thread only
  std::atomic<U64> nrtUpdates{0};
  std::mutex callbacksLock;
  std::vector<ObjectPtr> callbacks;
  std::thread notifier;
  std::mutex wake;
  std::condition_variable woken;
  bool stopping = false;
};

}  // namespace

extern "C" {

ApiStatus initialize(Plugin*) {
  return ParametersService::getClassDescriptor() && RealTimeParameter::getClassDescriptor() ? STATUS_SUCCESS
                                                                                            : STATUS_FAILURE;
}

ApiStatus getServicesInfos(Plugin* plugin) {
  ServiceInfo info;
  info.service = "ParametersService";
  info.category = "Parameters";
  info.description = "Publishes the model's tunable parameters and applies their changes at the step";
  info.className = "ParametersService";
  info.autorun = false;
  plugin->registerService(info);
  plugin->setVersion("1.0");
  return STATUS_SUCCESS;
}

ApiStatus createInstance(const String& serviceName, Service** instance) {
  if (!instance || serviceName != "ParametersService") return STATUS_FAILURE;
  *instance = new ParametersService();
  return STATUS_SUCCESS;
}
}
