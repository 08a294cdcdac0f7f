#include "framework/reflection/Descriptors.h"

#include "framework/reflection/BitDescriptor.h"
#include "framework/reflection/ListMapDescriptor.h"
#include "framework/reflection/NativeDescriptor.h"
#include "framework/reflection/SerializerSeam.h"
#include "framework/reflection/ValueDescriptors.h"
#include "system/Log.h"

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
}  // namespace

Descriptors* Descriptors::instance() {
  ScopedLock hold(getLock());
  Descriptors* d = descriptors()->get();
  if (!d && !reportedMissingGlobals) {
    reportedMissingGlobals = true;
    Log::error("No Globals registry: the type registry is unavailable");
  }
  return d;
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
  self->items[name] = descriptor;
  self->consolidate();
  return STATUS_SUCCESS;
}

Descriptor* Descriptors::get(const String& name) {
  ScopedLock hold(getLock());
  Descriptors* self = instance();
  if (!self) return nullptr;
  auto found = self->items.findItem(name);
  return found != self->items.getEnd() ? found->value : nullptr;
}

Status Descriptors::remove(const String& name) {
  ScopedLock hold(getLock());
  Descriptors* self = instance();
  if (!self) return STATUS_FAILURE;
  auto found = self->items.findItem(name);
  if (found == self->items.getEnd()) return STATUS_SUCCESS;
  Descriptor* descriptor = found->value;
  if (!descriptor) return STATUS_FAILURE;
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
  if (SerializerSeam::save(instance, format, encoded) == STATUS_FAILURE)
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
