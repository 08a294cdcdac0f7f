#pragma once
// Driver plug-ins: each library in the "Drivers" folder beside the executable registers, from
// its static initialisation, an identifier under its driver name in a process-wide registry.
// DriverIdentification loads those libraries and answers questions about the drivers (their
// configuration class, their property trees) without creating any exchanger.
//
// Nothing here takes a lock: loading, registering and the queries run on one non-real-time
// thread at a time.
#include <cstdint>

#include "framework/object/Memento.h"
#include "framework/object/Object.h"
#include "framework/object/ObjectPtr.h"
#include "system/containers/Delegate.h"
#include "system/containers/List.h"
#include "system/containers/ListMap.h"
#include "system/text/Path.h"
#include "system/text/String.h"

namespace Vexa {
class SyncExchangerConfig;
}

namespace Driver {

// What a driver registers. Not an Object: it belongs to the library that made it.
class DriverIdentifierBase {
 public:
  DriverIdentifierBase() = default;
  virtual ~DriverIdentifierBase();
  virtual bool isConfigurableWithUI() const { return false; }
  virtual void getAvailableExchangerIds(List<String>*) {}
  // Describes config as nodes below tree (the property-tree conventions).
  virtual void fillPropertyTree(const Vexa::SyncExchangerConfig&, Vexa::Memento&) {}
  virtual bool supportsMultipleSubsystems() const { return false; }

  const Descriptor* getDescriptor() const { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor();

  // The descriptor of the driver's configuration class; not valid unless the driver sets it.
  Delegate<const Descriptor*()> configDescriptorGetter;
};

using DriverMap = ListMap<String, DriverIdentifierBase*, LessThan<String>>;

class DriverIdentification : public Object {
 public:
  DriverIdentification() = default;
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor();

  // The registry, in Globals under "GlobalDriverIdentificationList"; null without Globals.
  static DriverMap* driverList();
  // Stores identifier under name (a driver library's start-up call); a name is kept once.
  static void registerDriver(const String& name, DriverIdentifierBase* identifier);
  // "<executable folder>/Drivers/lib<name>.so".
  static Path getLibraryPath(const String& name);

  Status loadDriver(const String& name);
  // Every library of the folder not yet registered, once per object.
  Status loadAllDrivers();
  Status checkDriverLoad(const String& name);
  Status getLoadedDrivers(List<String>& names);
  Status getMultiSubsystemDrivers(List<String>& names);
  Status getDriversWithUI(ListMap<String, String, LessThan<String>>& drivers);
  Status getDriverConfigClassDescriptor(const String& exchangerType, ObjectPtr* descriptor);

  // ---- property trees of a configuration: JSON, the tree itself, its CRC-32
  Status getLocalDriverProperties(const String& exchangerType, const String& treeName,
                                  const Vexa::SyncExchangerConfig& config, String* jsonText);
  // The root's address; the caller owns the tree (delete it through its descriptor or delete).
  Status getLocalDriverPropertiesPtr(const String& exchangerType, const String& treeName,
                                     const Vexa::SyncExchangerConfig& config, std::uintptr_t* treeHandle);
  // Never loads a driver.
  Status getLocalDriverPropertiesCRC32(const String& exchangerType, const String& treeName,
                                       const Vexa::SyncExchangerConfig& config, unsigned int* mementoCrc32);
  // configText: a configuration of the driver's class in the serializer's JSON.
  Status getRemoteDriverProperties(const String& exchangerType, const String& treeName, const String& configText,
                                   String* jsonText);
  Status getRemoteDriverPropertiesCRC32(const String& exchangerType, const String& treeName,
                                        const String& configText, unsigned int* mementoCrc32);

  // Loads the "C37118Master" driver, copies the host's configuration hostConfigPath into this
  // process (under this object's root, named with a new GUID) and asks the copy to retrieve the
  // measurement unit's configuration; configCopyPath gets the copy's full name.
  Status C37118Master_retrievePMUConfiguration(const String& hostConfigPath, const String& first,
                                               const String& second, const String& third, String* configCopyPath,
                                               String* errorText);

  bool driversLoaded = false;

 private:
  // The registered identifier, loading the driver on demand while driversLoaded is unset.
  Status findLoading(const String& exchangerType, DriverIdentifierBase*& identifier);
  // A new tree filled by identifier; null when identifier is null.
  Vexa::Memento* buildTree(DriverIdentifierBase* identifier, const String& exchangerType, const String& treeName,
                           const Vexa::SyncExchangerConfig& config);
  // Loads the driver when missing and decodes configText; null (after the messages) on failure.
  Vexa::SyncExchangerConfig* decodeRemote(const String& exchangerType, const String& configText);
};

}  // namespace Driver
