#include "acquisition/Acquisition.h"

#include <cstring>

#include "acquisition/AcquisitionSourceCreator.h"
#include "framework/object/System.h"
#include "framework/reflection/GenericDescriptor.h"
#include "infrastructure/GlobalRoot.h"
#include "system/core/Log.h"

namespace Vexa {

// ---- buffer

namespace {
// Copies n entries of one group, each `width` bytes, from their inputs into data.
template <unsigned width>
const AcquisitionSourceInfos* copyGroup(const AcquisitionSourceInfos* entry, unsigned n, Byte* data) {
  for (const AcquisitionSourceInfos* end = entry + n; entry != end; ++entry)
    std::memcpy(data + entry->offsetOut, entry->input, width);
  return entry;
}
}  // namespace

void AcquisitionBuffer::fill() {
  const AcquisitionSourceInfos* entry = sources.get();
  const AcquisitionSourceInfos* end = entry + sources.getCount();
  Byte* out = data.get();
  const TypesCount& c = typeCounts;
  // The groups never run past the entries, whatever the counters say.
  unsigned left = unsigned(sources.getCount());
  auto take = [&left](unsigned n) {
    const unsigned k = n < left ? n : left;
    left -= k;
    return k;
  };
  entry = copyGroup<8>(entry, take(c.countF64), out);
  entry = copyGroup<8>(entry, take(c.countU64), out);
  entry = copyGroup<8>(entry, take(c.countI64), out);
  entry = copyGroup<4>(entry, take(c.countF32), out);
  entry = copyGroup<4>(entry, take(c.countU32), out);
  entry = copyGroup<4>(entry, take(c.countI32), out);
  entry = copyGroup<2>(entry, take(c.countU16), out);
  entry = copyGroup<2>(entry, take(c.countI16), out);
  entry = copyGroup<1>(entry, take(c.countU8), out);
  entry = copyGroup<1>(entry, take(c.countI8), out);
  entry = copyGroup<1>(entry, take(c.countChar), out);
  for (; entry != end; ++entry) std::memcpy(out + entry->offsetOut, entry->input, entry->dataSize);
}

void AcquisitionBuffer::updateSources() {
  for (const AcquisitionSourceInfos& entry : sources) {
    AcquisitionSource* source = const_cast<AcquisitionSource*>(entry.source);
    if (!source) continue;
    if (source->fillUserBuffer(data.get() + entry.offsetOut, timestamp) == STATUS_FAILURE) Log::error("fail");
  }
}

// ---- service

Acquisition::Acquisition() {
  Root* root = BaseGlobalRoot::getGlobalRoot() ? GlobalRoot::get() : nullptr;
  container = new AcquisitionSourceContainer();
  if (root) container->parent = root;
  container->setName(Name("acquisitionSources"));
  fullBufferQueue.setCapacity(kFullQueueNodes);
}

Acquisition& Acquisition::operator=(const Acquisition& other) {
  if (&other == this) return *this;
  Object::operator=(other);
  __atomic_store_n(&lostValues, other.getLostValues(), __ATOMIC_RELAXED);
  container = other.container;
  activeSources = other.activeSources;
  return *this;
}

void Acquisition::destroyAll(ActiveBuffersQueue& queue) {
  AcquisitionBuffer* buffer = nullptr;
  while (queue.popItem(buffer)) delete buffer;
}

Acquisition::~Acquisition() {
  forgetAcquisitionService(this);
  if (emptyBufferQueue) {
    destroyAll(*emptyBufferQueue);
    delete emptyBufferQueue;
    emptyBufferQueue = nullptr;
  }
  destroyAll(fullBufferQueue);
  delete heldBuffer;
  // A container under a root goes with the tree; one made without a root belongs to no one else.
  if (container && !container->getParent()) delete container;
}

const Descriptor* Acquisition::getClassDescriptor() {
  return ClassDescriptorBuilder<Acquisition, Service>::build("Vexa::Acquisition", [](auto& b) {
    b.field("lostValues", &Acquisition::lostValues);
  });
}

Status Acquisition::requestDisconnection(AcquisitionSink&) { return STATUS_FAILURE; }
Instance Acquisition::getDataPointInstance(const String&, InOrOut::Type) { return Instance(); }
Status Acquisition::getMemento(ListMap<String, String>&) { return STATUS_FAILURE; }
Status Acquisition::restoreObject(ListMap<String, String>&, ObjectPtr*) { return STATUS_FAILURE; }

void Acquisition::supplyEmptyBufferQueue(ActiveBuffersQueue* queue) {
  __atomic_store_n(&emptyBufferQueue, queue, __ATOMIC_RELEASE);
}

Acquisition::ActiveBuffersQueue* Acquisition::getEmptyBufferQueue() const {
  return __atomic_load_n(&emptyBufferQueue, __ATOMIC_ACQUIRE);
}

Status Acquisition::update(const U64& time) {
  preUpdate();
  ActiveBuffersQueue* empty = getEmptyBufferQueue();
  if (!empty) return STATUS_FAILURE;
  AcquisitionBuffer* buffer = heldBuffer;
  heldBuffer = nullptr;
  if (!buffer && !empty->popItem(buffer)) {
    __atomic_fetch_add(&lostValues, 1, __ATOMIC_RELAXED);
    return STATUS_FAILURE;
  }
  buffer->setTime(time);
  buffer->fill();
  // A full queue with no free node keeps what it holds: this step's values are the ones lost,
  // and the buffer is filled again next step instead of being dropped from circulation.
  if (fullBufferQueue.isFull() || !fullBufferQueue.pushItem(buffer)) {
    heldBuffer = buffer;
    __atomic_fetch_add(&lostValues, 1, __ATOMIC_RELAXED);
    return STATUS_FAILURE;
  }
  return STATUS_SUCCESS;
}

AcquisitionSource* Acquisition::getSource(const String& path) {
  if (!container) return nullptr;
  Object* child = container->editChildObject(Name(Name(path).getFullName()));
  return child ? static_cast<AcquisitionSource*>(child->editAsObject(AcquisitionSource::getClassDescriptor()))
               : nullptr;
}

namespace {
// The descriptors of the acquisition classes exist from start-up on.
const bool registered = AcquisitionSource::getClassDescriptor() && AcquisitionSourceContainer::getClassDescriptor() &&
                        Acquisition::getClassDescriptor() && AcquisitionSink::getClassDescriptor();
}  // namespace

}  // namespace Vexa

extern "C" {

void* getAcquisitionService(void) {
  System::initialize();
  Vexa::Acquisition* service = nullptr;
  // Without a root there is no registry to ask (and nothing to log: the caller says so).
  if (BaseGlobalRoot::getGlobalRoot()) {
    if (Root* root = GlobalRoot::get()) {
      if (Object* found = root->getServiceInstance("DataAcquisition/DataAcquisition"))
        service = static_cast<Vexa::Acquisition*>(found->editAsObject(Vexa::Acquisition::getClassDescriptor()));
    }
  }
  registerAcquisitionSourceCreators(service);
  return service;
}

int updateAcquisitionSources(void* service, U64* time) {
  if (!service || !time) return STATUS_FAILURE;
  return static_cast<Vexa::Acquisition*>(service)->update(*time);
}
}
