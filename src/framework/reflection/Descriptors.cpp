#include "framework/reflection/Descriptors.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/reflection/BitDescriptor.h"
#include "framework/reflection/ListMapDescriptor.h"
#include "framework/reflection/NativeDescriptor.h"
#include "framework/reflection/SerializerSeam.h"
#include "framework/reflection/ValueDescriptors.h"
#include "system/core/Log.h"

Global<Descriptors>* descriptors() {
  static Global<Descriptors> holder("descriptors");
  return &holder;
}

Lock& Descriptors::getLock() {
  // Lives in the shared framework library: one lock per process, plug-ins included.
  static Lock* lock = new Lock();
  return *lock;
}

namespace {
List<Descriptors::Registration>& extraRegistrations() {
  static List<Descriptors::Registration> list;
  return list;
}
bool reportedMissingGlobals = false;
// The registry once it exists, for lookups that take no lock.
std::atomic<Descriptors*> knownRegistry{nullptr};
// Lookups under the lock, without a change in between, after which a copy is published.
constexpr Integer kLookupsBeforePublish = 64;
}  // namespace

// One block: this header, the entries in name order, then their names' characters.
struct Descriptors::Snapshot {
  struct Entry {
    const char* name;
    Integer length;
    Descriptor* descriptor;
  };
  Integer count;
  Entry* entries;

  Descriptor* find(const char* key, Integer keyLength) const {
    // The String order of the registry: bytes, then the shorter first.
    Integer lo = 0, hi = count;
    while (lo < hi) {
      Integer mid = (lo + hi) >> 1;
      const Entry& e = entries[mid];
      Integer n = e.length < keyLength ? e.length : keyLength;
      int c = std::memcmp(e.name, key, size_t(n));
      if (c == 0) c = e.length < keyLength ? -1 : (e.length > keyLength ? 1 : 0);
      if (c < 0)
        lo = mid + 1;
      else if (c > 0)
        hi = mid;
      else
        return e.descriptor;
    }
    return nullptr;
  }
};

Descriptors* Descriptors::instance() {
  ScopedLock hold(getLock());
  Descriptors* d = descriptors()->get();
  if (!d && !reportedMissingGlobals) {
    reportedMissingGlobals = true;
    Log::error("No Globals registry: the type registry is unavailable");
  }
  if (d) knownRegistry.store(d, std::memory_order_release);
  return d;
}

void Descriptors::publish() {
  size_t characters = 0;
  for (const auto& entry : items) characters += size_t(entry.index.getCount());
  Integer n = items.getCount();
  static_assert(sizeof(Snapshot) % alignof(Snapshot::Entry) == 0, "entries follow the header aligned");
  size_t entryBytes = sizeof(Snapshot) + sizeof(Snapshot::Entry) * size_t(n);
  auto* block = static_cast<char*>(std::malloc(entryBytes + characters));
  if (!block) return;  // lookups keep taking the lock
  auto* snapshot = new (block) Snapshot;
  snapshot->entries = reinterpret_cast<Snapshot::Entry*>(block + sizeof(Snapshot));
  char* text = block + entryBytes;
  snapshot->count = n;
  Integer i = 0;
  for (const auto& entry : items) {
    Integer length = entry.index.getCount();
    std::memcpy(text, entry.index.get(), size_t(length));
    new (&snapshot->entries[i++]) Snapshot::Entry{text, length, entry.value};
    text += length;
  }
  published.store(snapshot, std::memory_order_release);
}

void Descriptors::withdraw() {
  lookupsSinceChange = 0;
  const Snapshot* old = published.exchange(nullptr, std::memory_order_acq_rel);
  if (old) withdrawn.pushBackItem(old);
}

const Descriptors::Snapshot* Descriptors::findSnapshot() {
  Descriptors* self = knownRegistry.load(std::memory_order_acquire);
  return self ? self->published.load(std::memory_order_acquire) : nullptr;
}

Descriptors::Descriptors() : items(1024) { setCommands(); }

Status Descriptors::add(const String& name, Descriptor* descriptor) {
  if (!descriptor)
    return Log::report(STATUS_FAILURE,
                       String::format("A null descriptor has been prevented to be associated with name [%0]", name).get(),
                       "static Status Descriptors::add(const String &, Descriptor *)", __FILE__, __LINE__);
  ScopedLock hold(getLock());
  Descriptors* self = instance();
  if (!self) return STATUS_FAILURE;
  self->withdraw();
  self->items[name] = descriptor;
  self->consolidate();
  return STATUS_SUCCESS;
}

Descriptor* Descriptors::get(const String& name) {
  if (const Snapshot* snapshot = findSnapshot()) return snapshot->find(name.get(), name.getCount());
  ScopedLock hold(getLock());
  Descriptors* self = instance();
  if (!self) return nullptr;
  auto found = self->items.findItem(name);
  Descriptor* descriptor = found != self->items.getEnd() ? found->value : nullptr;
  if (++self->lookupsSinceChange >= kLookupsBeforePublish && !self->published.load(std::memory_order_relaxed))
    self->publish();
  return descriptor;
}

Status Descriptors::remove(const String& name) {
  ScopedLock hold(getLock());
  Descriptors* self = instance();
  if (!self) return STATUS_FAILURE;
  auto found = self->items.findItem(name);
  if (found == self->items.getEnd()) return STATUS_SUCCESS;
  Descriptor* descriptor = found->value;
  if (!descriptor) return STATUS_FAILURE;
  self->withdraw();
  List<String> names;
  for (const auto& entry : self->items)
    if (entry.value == descriptor) names.pushBackItem(entry.index);
  descriptor->unregisterFromRoot();
  delete descriptor;
  for (const String& n : names) self->items.removeValue(n);
  return STATUS_SUCCESS;
}

void Descriptors::addAliasTemplate(const String& alias, const String& target) {
  ScopedLock hold(getLock());
  Descriptors* self = instance();
  if (!self) return;
  if (Descriptor* found = get(target)) {
    self->withdraw();
    self->items[alias] = found;
    return;
  }
  self->deferredAliases.insertItem(target, alias);
}

void Descriptors::consolidateDeferredAliases() {
  ScopedLock hold(getLock());
  if (Descriptors* self = instance()) self->consolidate();
}

void Descriptors::consolidate() {
  for (bool resolved = true; resolved;) {
    resolved = false;
    for (auto i = deferredAliases.getBegin(); i != deferredAliases.getEnd(); ++i) {
      auto target = items.findItem(i->index);
      if (target == items.getEnd()) continue;
      Descriptor* descriptor = target->value;
      String alias = i->value;
      deferredAliases.removeItem(i);
      withdraw();
      items[alias] = descriptor;
      resolved = true;
      break;
    }
  }
}

namespace {
template <int N>
void registerBitsets() {
  if constexpr (N <= 5 || N == 8)
    DescriptorHelper<Bitset<N>>::getDescriptor();
  else
    getUniqueDescriptor<BitsetDescriptor<N>>(bitsetName(N));
  if constexpr (N < 64) registerBitsets<N + 1>();
}
}  // namespace

void registerAllBitsetDescriptors() { registerBitsets<1>(); }

void Descriptors::registerBaseTypes() {
  ScopedLock hold(getLock());
  if (!instance()) return;
  DescriptorHelper<bool>::getDescriptor();
  DescriptorHelper<signed char>::getDescriptor();
  DescriptorHelper<unsigned char>::getDescriptor();
  DescriptorHelper<short>::getDescriptor();
  DescriptorHelper<unsigned short>::getDescriptor();
  DescriptorHelper<int>::getDescriptor();
  DescriptorHelper<unsigned int>::getDescriptor();
  DescriptorHelper<long long>::getDescriptor();
  DescriptorHelper<unsigned long long>::getDescriptor();
  DescriptorHelper<float>::getDescriptor();
  DescriptorHelper<double>::getDescriptor();
  DescriptorHelper<String>::getDescriptor();
  DescriptorHelper<Name>::getDescriptor();
  DescriptorHelper<DateTime>::getDescriptor();
  getUniqueDescriptor<PairDescriptor<int, int>>(Descriptor::makeName<int, int>("Pair"));
  addAliasTemplate("Integer", "I32");
  registerAllBitsetDescriptors();
  PositionedBitDescriptor::registerAllDescriptor();
  for (Registration r : extraRegistrations()) r();
}

void Descriptors::addBaseTypeRegistration(Registration registration) {
  ScopedLock hold(getLock());
  extraRegistrations().pushBackItem(registration);
}

Status Descriptors::setCommands() {
  if (getCommand.set("type", this, &Descriptors::processGetCommand) == STATUS_FAILURE)
    return Log::report(STATUS_FAILURE, "getCommand.set(\"type\", this, &Descriptors::processGetCommand)",
                       "Status Descriptors::setCommands()", __FILE__, __LINE__);
  if (searchCommand.set("type_search", this, &Descriptors::processSearchCommand) == STATUS_FAILURE)
    return Log::report(STATUS_FAILURE, "searchCommand.set(\"type_search\", this, &Descriptors::processSearchCommand)",
                       "Status Descriptors::setCommands()", __FILE__, __LINE__);
  return STATUS_SUCCESS;
}

void Descriptors::resetCommands() {
  if (Descriptors* self = instance()) self->setCommands();
}

Status Descriptors::processGetCommand(const List<String>& arguments, String& result) {
  if (arguments.getCount() != 2 && arguments.getCount() != 3) {
    result.append("usage: type <name> [<format>]\n");
    return STATUS_FAILURE;
  }
  const Descriptor* descriptor = get(arguments[1]);
  if (!descriptor) {
    result.append(String::format("object not found: %0\n", arguments[1]));
    return STATUS_FAILURE;
  }
  String format = arguments.getCount() == 3 ? arguments[2] : String();
  String encoded;
  Instance instance(const_cast<Descriptor*>(descriptor), descriptor->getDescriptor());
  if (SerializerSeam::saveDescription(instance, format, encoded) == STATUS_FAILURE)
    return Log::report(STATUS_FAILURE, "serializer.save(instance, &stream)",
                       "Status Descriptors::processGetCommand(const List<String> &, String &)", __FILE__, __LINE__);
  result.append(encoded);
  return STATUS_SUCCESS;
}

Status Descriptors::processSearchCommand(const List<String>& arguments, String& result) {
  if (arguments.getCount() != 2) {
    result.append("usage: type_search <criteria>\n");
    return STATUS_FAILURE;
  }
  const Descriptor* criteria = get(arguments[1]);
  if (!criteria) {
    result.append(String::format("type not found : %0\n", arguments[1]));
    return STATUS_FAILURE;
  }
  for (const auto& entry : getEntries()) {
    if (!entry.value || !entry.value->isADescriptor(criteria)) continue;
    result.append(entry.value->getClassName());
    result.append("\n");
  }
  return STATUS_SUCCESS;
}

List<Pair<String, Descriptor*>> Descriptors::getEntries() {
  List<Pair<String, Descriptor*>> copy;
  ScopedLock hold(getLock());
  if (Descriptors* self = instance())
    for (const auto& entry : self->items) copy.pushBackItem(entry);
  return copy;
}
