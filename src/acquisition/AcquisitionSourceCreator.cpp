#include "acquisition/AcquisitionSourceCreator.h"

#include "acquisition/Acquisition.h"
#include "system/core/Log.h"
#include "system/core/Memory.h"

AcquisitionSourceCreators& gAcquisitionSourceCreators() {
  static AcquisitionSourceCreators* const creators = new AcquisitionSourceCreators();
  return *creators;
}

namespace {

// Places a new source under the container. A path that already names an object there keeps
// that object: a second source on it would be left outside the tree, unreachable.
template <class S>
S* place(Vexa::AcquisitionSourceContainer* container, S* source, const String& path) {
  if (!container) {
    delete source;
    return nullptr;
  }
  const Name name(path);
  if (container->getChildObject(name)) {
    Log::error("Acquisition source %0 exists already; the new one is not created", path);
    delete source;
    return nullptr;
  }
  source->parent = container;
  source->setName(name);
  Vexa::AcquisitionSourceRegistry::add(source);
  return source;
}

template <class T>
void add(Vexa::Acquisition* service) {
  AcquisitionSourceCreatorBase* creator =
      createNew<AcquisitionSourceCreator<T>>("AcquisitionSourceCreator", __FILE__, __LINE__, service);
  if (creator) gAcquisitionSourceCreators().insertItem(DescriptorHelper<T>::getDescriptor(), creator);
}

AcquisitionSourceCreatorBase* creatorFor(const Instance& instance) {
  AcquisitionSourceCreators& creators = gAcquisitionSourceCreators();
  const Integer at = creators.findIndexOf(instance.descriptor);
  return at < 0 ? nullptr : creators.getBegin()[at].value;
}

}  // namespace

template <class T>
Vexa::MemorySource<T>* Vexa::Acquisition::createSource(const String& path, const T*& data) {
  return place(container, new MemorySource<T>(data), path);
}

template <class T>
Vexa::StreamSource<T>* Vexa::Acquisition::createSource(const String& path) {
  return place(container, new StreamSource<T>(), path);
}

template <class T>
Vexa::AcquisitionSource* AcquisitionSourceCreator<T>::createMemorySource(const String& path, const Instance& instance) {
  const T* data = static_cast<const T*>(instance.instance);
  return mAcqService ? mAcqService->createSource<T>(path, data) : nullptr;
}

template <class T>
Vexa::AcquisitionSource* AcquisitionSourceCreator<T>::createStreamSource(const String& path) {
  return mAcqService ? mAcqService->createSource<T>(path) : nullptr;
}

void registerAcquisitionSourceCreators(Vexa::Acquisition* service) {
  AcquisitionSourceCreators& creators = gAcquisitionSourceCreators();
  if (creators.getCount() == 0) {
#define VX_ADD_CREATOR(T) add<T>(service);
    VX_ACQUISITION_ELEMENT_TYPES(VX_ADD_CREATOR)
#undef VX_ADD_CREATOR
  }
  for (auto& entry : creators) entry.value->setService(service);
}

void forgetAcquisitionService(const Vexa::Acquisition* service) {
  for (auto& entry : gAcquisitionSourceCreators())
    if (entry.value->getService() == service) entry.value->setService(nullptr);
}

Vexa::AcquisitionSource* createAcquisitionMemorySource(const String& path, const Instance& instance) {
  AcquisitionSourceCreatorBase* creator = creatorFor(instance);
  return creator ? creator->createMemorySource(path, instance) : nullptr;
}

Vexa::AcquisitionSource* createAcquisitionStreamSource(const String& path, const Instance& instance) {
  AcquisitionSourceCreatorBase* creator = creatorFor(instance);
  return creator ? creator->createStreamSource(path) : nullptr;
}

#define VX_INSTANTIATE_CREATOR(T)                                                                  \
  template Vexa::MemorySource<T>* Vexa::Acquisition::createSource<T>(const String&, const T*&); \
  template Vexa::StreamSource<T>* Vexa::Acquisition::createSource<T>(const String&);             \
  template class AcquisitionSourceCreator<T>;
VX_ACQUISITION_ELEMENT_TYPES(VX_INSTANTIATE_CREATOR)
#undef VX_INSTANTIATE_CREATOR
