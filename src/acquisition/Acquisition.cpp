#include "acquisition/Acquisition.h"

#include <cstring>
#include <type_traits>

#include "acquisition/AcquisitionSourceCreator.h"
#include "framework/object/System.h"
#include "framework/reflection/GenericDescriptor.h"
#include "infrastructure/GlobalRoot.h"
#include "system/core/Log.h"
#include "system/threads/StepGate.h"

namespace Vexa {

// ---- buffer

namespace {
// Walks the entries in the order fill copies them, handing each to f with its width: a
// compile-time constant for the eleven groups, the entry's dataSize after them. The groups
// never run past the entries, whatever the counters say.
template <class F>
void forEachEntry(const List<AcquisitionSourceInfos>& entries, const AcquisitionBuffer::TypesCount& c, F&& f) {
  const AcquisitionSourceInfos* entry = entries.get();
  const AcquisitionSourceInfos* end = entries.getEnd();
  unsigned left = unsigned(entries.getCount());
  auto group = [&](unsigned n, auto width) {
    const unsigned k = n < left ? n : left;
    left -= k;
    for (const AcquisitionSourceInfos* stop = entry + k; entry != stop; ++entry) f(*entry, width);
  };
  group(c.countF64, std::integral_constant<unsigned, 8>());
  group(c.countU64, std::integral_constant<unsigned, 8>());
  group(c.countI64, std::integral_constant<unsigned, 8>());
  group(c.countF32, std::integral_constant<unsigned, 4>());
  group(c.countU32, std::integral_constant<unsigned, 4>());
  group(c.countI32, std::integral_constant<unsigned, 4>());
  group(c.countU16, std::integral_constant<unsigned, 2>());
  group(c.countI16, std::integral_constant<unsigned, 2>());
  group(c.countU8, std::integral_constant<unsigned, 1>());
  group(c.countI8, std::integral_constant<unsigned, 1>());
  group(c.countChar, std::integral_constant<unsigned, 1>());
  for (; entry != end; ++entry) f(*entry, entry->dataSize);
}
}  // namespace

void AcquisitionBuffer::fill() {
  Byte* out = data.get();
  if (const AcquisitionLayout* shared = layout.get()) {
    shared->copy(out);
    return;
  }
  forEachEntry(sources, typeCounts, [out](const AcquisitionSourceInfos& entry, auto width) {
    std::memcpy(out + entry.offsetOut, entry.input, width);
  });
}

const List<AcquisitionSourceInfos>& AcquisitionBuffer::getEntries() const {
  return layout ? layout->getEntries() : sources;
}

AcquisitionLayout::AcquisitionLayout(const List<AcquisitionSourceInfos>& list, const AcquisitionBuffer::TypesCount& counts)
    : entries(list) {
  runs.setCapacity(entries.getCount());
  forEachEntry(entries, counts, [this](const AcquisitionSourceInfos& entry, auto width) {
    const Natural size = Natural(width);
    if (size == 0) return;
    const Byte* input = static_cast<const Byte*>(entry.input);
    const Natural at = Natural(entry.offsetOut);
    if (!runs.isEmpty()) {
      Run& last = runs.getBackItem();
      if (last.input + last.size == input && last.offsetOut + last.size == at) {
        last.size += size;
        return;
      }
    }
    runs.pushBackItem(Run{input, at, size});
  });
  for (Natural i = 0; i < Natural(runs.getCount()); ++i) {
    const Natural size = runs[Integer(i)].size;
    const Natural width = size == 8 || size == 4 || size == 2 || size == 1 ? size : 0;
    if (stretches.isEmpty() || stretches.getBackItem().width != width) stretches.pushBackItem(Stretch{width, i, i});
    stretches.getBackItem().end = i + 1;
  }
}

namespace {
template <unsigned width, class Run>
void copyRuns(const Run* run, const Run* end, Byte* data) {
  for (; run != end; ++run) std::memcpy(data + run->offsetOut, run->input, width);
}
}  // namespace

void AcquisitionLayout::copy(Byte* data) const {
  const Run* first = runs.get();
  for (const Stretch& stretch : stretches) {
    const Run* run = first + stretch.first;
    const Run* end = first + stretch.end;
    switch (stretch.width) {
      case 8: copyRuns<8>(run, end, data); break;
      case 4: copyRuns<4>(run, end, data); break;
      case 2: copyRuns<2>(run, end, data); break;
      case 1: copyRuns<1>(run, end, data); break;
      default:
        for (; run != end; ++run) std::memcpy(data + run->offsetOut, run->input, run->size);
    }
  }
}

void AcquisitionBuffer::updateSources() {
  for (const AcquisitionSourceInfos& entry : getEntries()) {
    AcquisitionSource* source = const_cast<AcquisitionSource*>(entry.source);
    if (!source || !source->sampled) continue;
    if (source->fillUserBuffer(data.get() + entry.offsetOut, timestamp) == STATUS_FAILURE) Log::error("fail");
  }
}

// ---- service

namespace {
// The service the latest lookup handed out, which the executive keeps for the process's life.
StepGate stepGate;
}  // namespace

void Acquisition::leaveTheStep() { stepGate.withdraw(this); }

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
  leaveTheStep();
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
  if (service) Vexa::stepGate.offer(service);
  return service;
}

int updateAcquisitionSources(void* service, U64* time) {
  if (!service || !time) return STATUS_FAILURE;
  return static_cast<Vexa::Acquisition*>(service)->update(*time);
}

int updateAcquisitionStep(void* service, U64* time) {
  if (!service || !time || !Vexa::stepGate.enter(service)) return STATUS_FAILURE;
  const int result = static_cast<Vexa::Acquisition*>(service)->update(*time);
  Vexa::stepGate.leave();
  return result;
}
}
