#pragma once
// The remote face of the exchanger manager: its child "translator". Tools of the platform
// create and initialise exchangers through it and finally declare the set-up complete, which
// the model side waits for. Its reflected methods run on the object tree's command thread and
// are reached by any client of the object server, so every argument is checked before use.
#include "exchange/DataPointTranslator.h"
#include "framework/object/Object.h"
#include "framework/object/ObjectPtr.h"
#include "system/containers/HashMap.h"
#include "system/containers/Link.h"

class SerializableInstance;
class SyncExchangerManager;

class SyncExchangerManagerTranslator : public Object {
 public:
  const Descriptor* getDescriptor() const override;
  // "SyncExchangerManagerTranslator": the fields "state" and "dirty", the methods
  // "preInitSyncExchanger", "initSyncExchanger" and "setSyncExchangersInitialized".
  static const Descriptor* getClassDescriptor();

  // Sets the pre-initialisation values of the registered exchanger of id; -1 when there is
  // none.
  Status preInitSyncExchanger(const List<String>& id, const String& text, bool flag, float value1, float value2,
                              const List<String>& list);
  // Initialises and starts the exchanger whose translator exchanger names, with config (an
  // instance of Vexa::SyncExchangerConfig or a subclass); *result, when given, names the
  // exchanger's translator. -1 for a reference to no exchanger translator, a configuration of
  // another class, a failed initialisation, or an identifier of other than three items (the
  // exchanger is then started all the same).
  Status initSyncExchanger(const ObjectPtr& exchanger, const SerializableInstance& config, ObjectPtr* result);
  // Declares the I/O set-up complete; the flag is never cleared.
  Status setSyncExchangersInitialized();

  // The manager served (not owned), set by the manager's initialize.
  SyncExchangerManager* mManager = nullptr;
  HashMap<String, Link<Vexa::DataPointTranslator>> mDataPointTranslators;
  String state;
  bool dirty = false;
};
