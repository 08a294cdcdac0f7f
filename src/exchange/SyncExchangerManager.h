#pragma once
// The process's exchanger manager, reduced to what the translators need until the manager
// itself is built: it creates exchangers by identifier through creation functions registered
// per exchanger type, keeps them by unique identifier, and gives each one its translator in
// the object tree. A root holds it as "sync_exchanger_manager".
#include "exchange/SyncExchanger.h"
#include "framework/object/Object.h"
#include "system/containers/List.h"
#include "system/containers/ListMap.h"
#include "system/threads/Lock.h"

class SyncExchangerManager : public Object {
 public:
  // "sync_exchanger_manager": the manager's name under its root.
  static const char* const BASE_NAME;
  // Makes an exchanger for the identifier, owned by the caller; null when it cannot.
  using ExchangerCreator = Vexa::SyncExchanger* (*)(const List<String>& id);

  SyncExchangerManager() = default;
  SyncExchangerManager(const SyncExchangerManager&) = delete;
  SyncExchangerManager& operator=(const SyncExchangerManager&) = delete;
  // Deletes each exchanger after its translator (and so the translator's data points).
  ~SyncExchangerManager() override;

  const Descriptor* getDescriptor() const override;
  static const Descriptor* getClassDescriptor();

  // The creation function of an exchanger type; a later one for the same type replaces it.
  void registerExchangerType(const String& type, ExchangerCreator create);

  // The exchanger registered under the identifier's unique id, or null.
  Vexa::SyncExchanger* getSyncExchanger(const List<String>& id);
  // The exchanger of that unique id, made and registered when there is none yet; null when it
  // cannot be made (the creation logs why).
  Vexa::SyncExchanger* createSyncExchanger(const List<String>& id);
  // A new exchanger with its translator "<unique id>/translator" under this manager, linked
  // from the exchanger's mTranslator; not registered here. Null for an empty identifier or a
  // type without creation function.
  Vexa::SyncExchanger* createNewSyncExchanger(const List<String>& id);

 private:
  ListMap<String, ExchangerCreator> mCreators;
  ListMap<String, Vexa::SyncExchanger*> mExchangersById;
  List<Vexa::SyncExchanger*> mExchangers;
  Lock mExchangersLock;
};
