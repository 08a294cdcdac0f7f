#include "exchange/driver/DriverIdentification.h"

#include "exchange/SyncExchangerConfig.h"
#include "exchange/SyncExchangerManager.h"
#include "framework/object/Context.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/serialization/InstanceLoader.h"
#include "framework/serialization/JsonDecoder.h"
#include "framework/serialization/Serializer.h"
#include "framework/object/NotificationCenter.h"
#include "framework/reflection/MethodBinding.h"
#include "system/core/Globals.h"
#include "system/text/Guid.h"
#include "system/core/Log.h"
#include "system/core/Posix.h"
#include "system/io/Stream.h"

namespace Driver {

namespace {
Status reportFailure(const char* expression, const char* signature, int line) {
  return Log::report(STATUS_FAILURE, expression, signature, __FILE__, line);
}

// The tree goes with its whole subtree.
void deleteTree(Vexa::Memento* tree) {
  tree->unregisterFromRoot();
  delete tree;
}
}  // namespace

DriverIdentifierBase::~DriverIdentifierBase() = default;

const Descriptor* DriverIdentifierBase::getClassDescriptor() {
  return ClassDescriptorBuilder<DriverIdentifierBase>::build("::Driver::DriverIdentifierBase", [](auto&) {});
}

const Descriptor* DriverIdentification::getClassDescriptor() {
  return ClassDescriptorBuilder<DriverIdentification, Object>::build("::Driver::DriverIdentification",
                                                                      [](auto&) {});
}

DriverMap* DriverIdentification::driverList() {
  // Kept in Globals, so that a driver library carrying its own copy of this code finds the
  // executable's map.
  static DriverMap* cached = nullptr;
  if (cached) return cached;
  Globals* globals = Globals::getInstance();
  if (!globals) return nullptr;
  const String key("GlobalDriverIdentificationList");
  if (void* found = globals->get(key)) return cached = static_cast<DriverMap*>(found);
  auto* made = new DriverMap();
  void* stored = globals->set(key, made);
  if (stored != made) delete made;
  return cached = static_cast<DriverMap*>(stored);
}

void DriverIdentification::registerDriver(const String& name, DriverIdentifierBase* identifier) {
  DriverMap* drivers = driverList();
  if (!drivers || drivers->findItem(name) != drivers->getEnd()) return;
  drivers->insertItem(name, identifier);
}

Path DriverIdentification::getLibraryPath(const String& name) {
  Path library = Path::getModulePath();
  library.append("Drivers");
  library.append(String("lib") + name + Posix::getLibExtension());
  return library;
}

Status DriverIdentification::loadDriver(const String& name) {
  // The name may come from another process: only a plain name designates a library, so that
  // no path leaves the driver folder.
  if (!SyncExchangerManager::isDriverLibraryType(name)) {
    Log::error("Invalid driver name %0", name);
    return STATUS_FAILURE;
  }
  const Path library = getLibraryPath(name);
  if (!FileSystem::fileExists(library)) {
    Log::error("No library found at %0", library);
    return STATUS_FAILURE;
  }
  // Never unloaded: the library's identifiers and factories live until exit.
  Posix::Lib lib;
  if (lib.load(library) == STATUS_FAILURE) {
    Log::error("Failed to load library %0", library);
    return STATUS_FAILURE;
  }
  DriverMap* drivers = driverList();
  auto found = drivers->findItem(name);
  // Makes the configuration class known before configurations of the driver are decoded.
  if (found != drivers->getEnd() && found->value && found->value->configDescriptorGetter.isValid())
    found->value->configDescriptorGetter();
  Log::debug("%0 library loaded", name);
  return STATUS_SUCCESS;
}

Status DriverIdentification::loadAllDrivers() {
  if (driversLoaded) return STATUS_SUCCESS;
  Status result = STATUS_SUCCESS;
  Path folder = Path::getModulePath();
  folder.append("Drivers");
  const String extension(Posix::getLibExtension());
  DriverMap* drivers = driverList();
  for (Vexa::Folder::Iterator it(folder); it.isValid() && !it.isEnd(); it.next()) {
    if (!it.isFile()) continue;
    const String file = it.getName();
    if (!file.endsWith(extension)) continue;
    const Integer stem = file.getCount() - extension.getCount();
    // The prefix is not checked: three characters go, whatever they are.
    if (stem <= 3) continue;
    const String name = file.getSubString(3, stem - 3);
    if (drivers->findItem(name) != drivers->getEnd()) {
      Log::debug("%0 library already loaded", name);
      continue;
    }
    if (loadDriver(name) == STATUS_FAILURE) result = STATUS_FAILURE;
  }
  driversLoaded = true;
  return result;
}

Status DriverIdentification::checkDriverLoad(const String& name) {
  DriverMap* drivers = driverList();
  if (drivers->findItem(name) != drivers->getEnd()) return STATUS_SUCCESS;
  if (loadDriver(name) == STATUS_FAILURE) {
    Log::error("Impossible to load the library %0", name);
    return STATUS_FAILURE;
  }
  return STATUS_SUCCESS;
}

Status DriverIdentification::getLoadedDrivers(List<String>& names) {
  names.clear();
  for (auto& entry : *driverList()) names.pushBackItem(entry.index);
  return STATUS_SUCCESS;
}

Status DriverIdentification::getMultiSubsystemDrivers(List<String>& names) {
  names.clear();
  for (auto& entry : *driverList())
    if (entry.value && entry.value->supportsMultipleSubsystems()) names.pushBackItem(entry.index);
  return STATUS_SUCCESS;
}

Status DriverIdentification::getDriversWithUI(ListMap<String, String, LessThan<String>>& drivers) {
  drivers.clear();
  for (auto& entry : *driverList()) {
    if (!entry.value || !entry.value->isConfigurableWithUI()) continue;
    const Descriptor* config =
        entry.value->configDescriptorGetter.isValid() ? entry.value->configDescriptorGetter() : nullptr;
    drivers[entry.index] = config ? config->getClassName() : String();
  }
  setObjectAsDirty(this);
  return STATUS_SUCCESS;
}

Status DriverIdentification::getDriverConfigClassDescriptor(const String& exchangerType, ObjectPtr* descriptor) {
  if (!descriptor) return reportFailure("descriptor", __PRETTY_FUNCTION__, __LINE__);
  DriverIdentifierBase* identifier = nullptr;
  DriverMap* drivers = driverList();
  auto found = drivers->findItem(exchangerType);
  if (found == drivers->getEnd()) {
    if (driversLoaded || loadDriver(exchangerType) == STATUS_FAILURE) return STATUS_FAILURE;
    found = drivers->findItem(exchangerType);
    if (found == drivers->getEnd()) return STATUS_FAILURE;
  }
  identifier = found->value;
  const Descriptor* config =
      identifier && identifier->configDescriptorGetter.isValid() ? identifier->configDescriptorGetter() : nullptr;
  *descriptor = config ? ObjectPtr(config) : ObjectPtr();
  return STATUS_SUCCESS;
}

// ---- property queries

Status DriverIdentification::findLoading(const String& exchangerType, DriverIdentifierBase*& identifier) {
  DriverMap* drivers = driverList();
  auto found = drivers->findItem(exchangerType);
  if (found == drivers->getEnd()) {
    if (driversLoaded || loadDriver(exchangerType) == STATUS_FAILURE) return STATUS_FAILURE;
    found = drivers->findItem(exchangerType);
    if (found == drivers->getEnd()) return STATUS_FAILURE;
  }
  identifier = found->value;
  return identifier ? STATUS_SUCCESS : STATUS_FAILURE;
}

Vexa::Memento* DriverIdentification::buildTree(DriverIdentifierBase* identifier, const String& exchangerType,
                                               const String& treeName, const Vexa::SyncExchangerConfig& config) {
  if (!identifier) return nullptr;
  const String rootName = treeName.isEmpty() ? exchangerType + "_PropertyTree" : treeName;
  Vexa::Memento* root = createChildObject<Vexa::Memento>(Name(rootName));
  identifier->fillPropertyTree(config, *root);
  return root;
}

Status DriverIdentification::getLocalDriverProperties(const String& exchangerType, const String& treeName,
                                                      const Vexa::SyncExchangerConfig& config, String* jsonText) {
  if (!jsonText) return reportFailure("jsonText", __PRETTY_FUNCTION__, __LINE__);
  DriverIdentifierBase* identifier = nullptr;
  if (findLoading(exchangerType, identifier) == STATUS_FAILURE) return STATUS_FAILURE;
  Vexa::Memento* tree = buildTree(identifier, exchangerType, treeName, config);
  Serializer serializer;
  serializer.setFormat(Serializer::Format::JSON);
  serializer.setIndentation(Serializer::Indentation::NONE);
  {
    StringStream stream(jsonText, 1024);
    Context context(this);
    serializer.saveIntoStream(tree, &stream, &context);
  }
  deleteTree(tree);
  return STATUS_SUCCESS;
}

Status DriverIdentification::getLocalDriverPropertiesPtr(const String& exchangerType, const String& treeName,
                                                         const Vexa::SyncExchangerConfig& config,
                                                         std::uintptr_t* treeHandle) {
  if (!treeHandle) return reportFailure("treeHandle", __PRETTY_FUNCTION__, __LINE__);
  DriverIdentifierBase* identifier = nullptr;
  if (findLoading(exchangerType, identifier) == STATUS_FAILURE) return STATUS_FAILURE;
  *treeHandle = reinterpret_cast<std::uintptr_t>(buildTree(identifier, exchangerType, treeName, config));
  return STATUS_SUCCESS;
}

Status DriverIdentification::getLocalDriverPropertiesCRC32(const String& exchangerType, const String& treeName,
                                                           const Vexa::SyncExchangerConfig& config,
                                                           unsigned int* mementoCrc32) {
  if (!mementoCrc32) return reportFailure("mementoCrc32", __PRETTY_FUNCTION__, __LINE__);
  DriverMap* drivers = driverList();
  auto found = drivers->findItem(exchangerType);
  if (found == drivers->getEnd() || !found->value) return STATUS_FAILURE;
  Vexa::Memento* tree = buildTree(found->value, exchangerType, treeName, config);
  *mementoCrc32 = tree->getCRC32();
  deleteTree(tree);
  return STATUS_SUCCESS;
}

Vexa::SyncExchangerConfig* DriverIdentification::decodeRemote(const String& exchangerType,
                                                              const String& configText) {
  DriverMap* drivers = driverList();
  auto found = drivers->findItem(exchangerType);
  if (found == drivers->getEnd() && loadDriver(exchangerType) == STATUS_FAILURE) {
    Log::error("Impossible to load the library %0", exchangerType);
    reportFailure("checkDriverLoad(exchangerType)", __PRETTY_FUNCTION__, __LINE__);
    return nullptr;
  }
  found = drivers->findItem(exchangerType);
  // The text comes from another process: only a configuration of the driver's own class is
  // taken (any configuration when the driver names none).
  const Descriptor* expected = Vexa::SyncExchangerConfig::getClassDescriptor();
  if (found != drivers->getEnd() && found->value && found->value->configDescriptorGetter.isValid())
    if (const Descriptor* own = found->value->configDescriptorGetter()) expected = own;
  String source(configText);
  StringStream stream(&source, 1024);
  Object* decoded = const_cast<Object*>(InstanceLoader<Object>::loadFromStream<JsonDecoder>(&stream));
  if (!decoded) return nullptr;
  if (!decoded->getDescriptor()->isADescriptor(expected)) {
    decoded->unregisterFromRoot();
    decoded->getDescriptor()->deleteInstance(decoded);
    return nullptr;
  }
  return static_cast<Vexa::SyncExchangerConfig*>(decoded->editAsObject(Vexa::SyncExchangerConfig::getClassDescriptor()));
}

Status DriverIdentification::getRemoteDriverProperties(const String& exchangerType, const String& treeName,
                                                       const String& configText, String* jsonText) {
  Vexa::SyncExchangerConfig* config = decodeRemote(exchangerType, configText);
  if (!config) return STATUS_FAILURE;
  const Status s = getLocalDriverProperties(exchangerType, treeName, *config, jsonText);
  config->unregisterFromRoot();
  config->getDescriptor()->deleteInstance(config);
  return s;
}

Status DriverIdentification::getRemoteDriverPropertiesCRC32(const String& exchangerType, const String& treeName,
                                                            const String& configText, unsigned int* mementoCrc32) {
  if (!mementoCrc32) return reportFailure("mementoCrc32", __PRETTY_FUNCTION__, __LINE__);
  Vexa::SyncExchangerConfig* config = decodeRemote(exchangerType, configText);
  if (!config) return STATUS_FAILURE;
  const Status s = getLocalDriverPropertiesCRC32(exchangerType, treeName, *config, mementoCrc32);
  config->unregisterFromRoot();
  config->getDescriptor()->deleteInstance(config);
  return s;
}

Status DriverIdentification::C37118Master_retrievePMUConfiguration(const String& hostConfigPath,
                                                                  const String& first, const String& second,
                                                                  const String& third, String* configCopyPath,
                                                                  String* errorText) {
  if (!configCopyPath || !errorText) return reportFailure("configCopyPath && errorText", __PRETTY_FUNCTION__, __LINE__);
  if (loadDriver("C37118Master") == STATUS_FAILURE) {
    *configCopyPath = "Failed to load C37.118 Master library on the target.";
    return STATUS_FAILURE;
  }
  Vexa::SyncExchangerConfig* copy = nullptr;
  Object* parent = getRoot();
  if (!parent || ObjectPtrsManager::getCopyFromRemoteAs(Name(hostConfigPath), parent, Guid::getNew().toString(), copy) ==
                     STATUS_FAILURE ||
      !copy) {
    *errorText =
        "Failed to copy host configuration on target. Verify that the Tembra version set on the target as default is "
        "the same as the current Tembra version, and reboot it.";
    return STATUS_FAILURE;
  }
  // callMethodInner deletes the arguments it is given.
  List<const Argument*> arguments;
  arguments.pushBackItem(new TypedArgumentValue<String>(first));
  arguments.pushBackItem(new TypedArgumentValue<String>(second));
  arguments.pushBackItem(new TypedArgumentValue<String>(third));
  arguments.pushBackItem(new TypedArgumentPointer<String>(errorText));
  if (copy->callMethodInner("retrievePMUConfiguration", arguments) == STATUS_FAILURE) return STATUS_FAILURE;
  *configCopyPath = copy->getName().getFullName();
  return STATUS_SUCCESS;
}

}  // namespace Driver

namespace {
void registerTypes() {
  Driver::DriverIdentifierBase::getClassDescriptor();
  Driver::DriverIdentification::getClassDescriptor();
}
const bool registration = (Descriptors::addBaseTypeRegistration(&registerTypes), true);
}  // namespace
