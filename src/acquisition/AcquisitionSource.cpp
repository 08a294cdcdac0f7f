#include "acquisition/AcquisitionSource.h"

#include "acquisition/Acquisition.h"
#include "exchange/ExchangeReflection.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ListMapDescriptor.h"
#include "framework/reflection/TypedArguments.h"
#include "framework/reflection/TypedFieldCallbacks.h"
#include "infrastructure/GlobalRoot.h"

namespace Vexa {

namespace {
const char* const kServicePath = "DataAcquisition/DataAcquisition";
const char* const kContainerMarker = "/acquisitionSources/";

struct Registry {
  Lock lock;
  List<AcquisitionSource*> sources;
  U64 generation = 0;
};
Registry& registry() {
  static Registry* const r = new Registry();  // outlives every source destroyed at exit
  return *r;
}

// The process root's acquisition service object, of whatever class; null without a root.
Object* serviceObject() {
  if (!BaseGlobalRoot::getGlobalRoot()) return nullptr;
  Root* root = GlobalRoot::get();
  return root ? root->getServiceInstance(kServicePath) : nullptr;
}
}  // namespace

// ---- live sources

Lock& AcquisitionSourceRegistry::getLock() { return registry().lock; }
U64 AcquisitionSourceRegistry::getGeneration() { return registry().generation; }
const List<AcquisitionSource*>& AcquisitionSourceRegistry::getSources() { return registry().sources; }

void AcquisitionSourceRegistry::add(AcquisitionSource* source) {
  if (!source) return;
  ScopedLock hold(registry().lock);
  if (source->listed) return;
  registry().sources.pushBackItem(source);
  source->listed = true;
  ++registry().generation;
}

void AcquisitionSourceRegistry::remove(AcquisitionSource* source) {
  ScopedLock hold(registry().lock);
  if (!source->listed) return;
  List<AcquisitionSource*>& list = registry().sources;
  const Integer at = list.findIndexOfFirstItem(source);
  if (at >= 0) list.removeItemAt(at);
  source->listed = false;
  ++registry().generation;
}

// ---- source

AcquisitionSource::AcquisitionSource(const AcquisitionSource& other)
    : Object(other),
      _input(other._input),
      _dataSize(other._dataSize),
      _typeId(other._typeId),
      label(other.label),
      simulinkId(other.simulinkId) {}

AcquisitionSource& AcquisitionSource::operator=(const AcquisitionSource& other) {
  if (&other == this) return *this;
  Object::operator=(other);
  _input = other._input;
  _dataSize = other._dataSize;
  _typeId = other._typeId;
  label = other.label;
  simulinkId = other.simulinkId;
  return *this;
}

AcquisitionSource::~AcquisitionSource() { retire(); }

void AcquisitionSource::retire() {
  if (listed) AcquisitionSourceRegistry::remove(this);
}

const Descriptor* AcquisitionSource::getClassDescriptor() {
  return ClassDescriptorBuilder<AcquisitionSource, Object>::build("Vexa::AcquisitionSource", [](auto& b) {
    b.template virtualField<MementoData>("memento")->setCustomGetter(&AcquisitionSource::getMemento);
    b.template virtualField<MementoData>("handlerMemento")->setCustomGetter(&AcquisitionSource::getHandlerMemento);
    b.template virtualField<double>("value")->setCustomGetter(&AcquisitionSource::getLastValue);
  });
}

DataAcquisition::Connection* AcquisitionSource::createConnection(const Name&, const String&) { return nullptr; }
Status AcquisitionSource::fillUserBuffer(void*, const U64&) { return STATUS_FAILURE; }
Status AcquisitionSource::getLastSample(double&) { return STATUS_FAILURE; }

Status AcquisitionSource::getMemento(MementoData& memento) {
  const String path = getName().getObjectPath();
  memento.insertItem("type", "acquisition source");
  memento.insertItem("path", path);
  const int at = path.findIndexOfFirst(kContainerMarker);
  const int from = at < 0 ? path.getCount() : at + 20;
  memento.insertItem("id", String(path.get() + from, path.getCount() - from));
  memento.insertItem("direction", path.contains("/DriverInterface{") ? "in" : "out");
  return STATUS_SUCCESS;
}

Status AcquisitionSource::getHandlerMemento(MementoData& memento) {
  if (Object* service = serviceObject())
    service->getFieldInstance("memento", Instance(&memento, DescriptorHelper<MementoData>::getDescriptor()));
  return STATUS_SUCCESS;
}

Status AcquisitionSource::getLastValue(double& value) {
  Object* found = serviceObject();
  Object* service = found ? found->editAsObject(Acquisition::getClassDescriptor()) : nullptr;
  if (!service) return STATUS_FAILURE;
  List<const Argument*> arguments;
  arguments.pushBackItem(new TypedArgumentValue<AcquisitionSource>(*this));
  arguments.pushBackItem(new TypedArgumentPointer<double>(&value));
  return service->callMethodInner("getLastSourceValue", arguments);
}

// ---- container and sink

const Descriptor* AcquisitionSourceContainer::getClassDescriptor() {
  return ClassDescriptorBuilder<AcquisitionSourceContainer, Object>::build("Vexa::AcquisitionSourceContainer",
                                                                           [](auto&) {});
}

AcquisitionSink::AcquisitionSink(String id, Integer index, Integer length)
    : id(id), index(index), length(U32(length)) {}

const Descriptor* AcquisitionSink::getClassDescriptor() {
  return ClassDescriptorBuilder<AcquisitionSink, Object>::build("Vexa::AcquisitionSink", [](auto& b) {
    b.field("id", &AcquisitionSink::id);
    b.field("index", &AcquisitionSink::index);
    b.field("deltaT", &AcquisitionSink::deltaT);
    Reflection::addMethod(b, "configure", &AcquisitionSink::configure);
  });
}

Status AcquisitionSink::configure(const U64& duration, const U32& width) {
  length = width;
  timePerPixel = length > 1 ? double(duration) / double(length) : 1.0;
  deltaTNeedToBeUpdated = true;
  return STATUS_SUCCESS;
}

}  // namespace Vexa
