#pragma once
// The remote face of the exchanger manager: its child "translator". Tools of the platform read
// the model's memento through it, restore the model's data points as objects of the tree,
// create and initialise exchangers, connect and disconnect data points while the model runs
// and finally declare the set-up complete, which the model side waits for. Its reflected
// methods run on the object tree's command thread and are reached by any client of the object
// server, so every argument is checked before use.
#include "exchange/ConnectionPoint.h"
#include "exchange/DataPointInfo.h"
#include "exchange/DataPointTranslator.h"
#include "exchange/InOrOut.h"
#include "exchange/SyncExchangerTranslator.h"
#include "framework/object/Memento.h"
#include "framework/object/Object.h"
#include "framework/object/ObjectPtr.h"
#include "system/containers/HashMap.h"
#include "system/containers/Link.h"
#include "system/containers/ListMap.h"

class SerializableInstance;
class SyncExchangerManager;

class SyncExchangerManagerTranslator : public Object {
 public:
  using MementoData = Vexa::MementoData;

  SyncExchangerManagerTranslator() = default;
  // The manager is set before the object joins the tree, where the command thread can reach it.
  explicit SyncExchangerManagerTranslator(SyncExchangerManager* served) : manager(served) {}
  // Copies link to the same data-point translators; whichever translator goes first deletes
  // them, and the links of the other reset. Nothing changes when other is this one.
  SyncExchangerManagerTranslator(const SyncExchangerManagerTranslator& other);
  SyncExchangerManagerTranslator& operator=(const SyncExchangerManagerTranslator& other);
  // Unregisters and deletes each data-point translator its map still reaches.
  ~SyncExchangerManagerTranslator() override;

  const Descriptor* getDescriptor() const override;
  // "SyncExchangerManagerTranslator": the fields "memento", "state", "dirty" and
  // "syncExchangersTranslators", the restore, memento, connection and creation methods.
  static const Descriptor* getClassDescriptor();

  // Adds "type" ("model"), "path", and "file" and "subsystem" from OriginalModelFile and
  // OriginalSubsysName (trailing blanks dropped) when those are set and not empty; a key
  // already present keeps its value. Always 0.
  Status getMemento(MementoData& memento);
  // One entry per exchanger: its unique id and its translator's path.
  Status getSyncExchangersTranslators(MementoData& map);

  // Finds or makes the data-point translator of the memento's "path" (keyed by the name
  // without index range) and sets *object, when given, to it. -1 for a memento without
  // "path", a key the tree cannot hold as one child, an empty direction, or a point the
  // manager does not find for that direction.
  Status restoreObject(const MementoData& memento, ObjectPtr* object);
  // One name per memento appended to objects, the empty name where restoring failed; 0
  // whatever the single restorations gave, -1 only for a null list.
  Status restoreAllObjects(const List<MementoData>& mementos, List<Name>* objects);
  // "in_out", "in", "out" as the manager finds the point for input, output or both; empty
  // when neither.
  String getDirection(const DataPointInfo& point);
  // The "memento" of every named object of this process appended; an empty map for a name
  // that names none. -1 at the first read that fails, the maps before it kept.
  Status getAllMementos(const List<Name>& names, List<MementoData>* mementos);
  // Nothing to do: connections go with their data points. Always 0.
  Status disconnectNode(const Name& node);
  // *exchanger names the translator of the registered exchanger of id, or is reset when
  // there is none; 0 in both cases, -1 only for a null pointer.
  Status getSyncExchanger(const List<String>& id, ObjectPtr* exchanger);
  // As getSyncExchanger, making and registering the exchanger when needed; -1, *exchanger
  // unchanged, when it cannot be made.
  Status createSyncExchanger(const List<String>& id, ObjectPtr* exchanger);

  // ---- connections between a model data point (master) and an exchanger's (slave)
  // Registers the connection of the two data-point translators' points; the master's
  // direction decides the direction. properties may hold "masterIdx" and "slaveIdx"
  // (appended to the identifiers) and "masterAlias". 0 without doing anything for a slave
  // under "/resources/root/proxy/".
  Status connect(ObjectPtr master, ObjectPtr slave, const MementoData& properties);
  Status disconnect(ObjectPtr master, ObjectPtr slave, const MementoData& properties);
  // connect (disconnect) for each index of three lists of one length; one flag per pair
  // appended to result. -1, result untouched, for lists of different lengths.
  Status connectAll(const List<Name>& masterNames, const List<Name>& slaveNames, const List<MementoData>& properties,
                    List<bool>* result);
  Status disconnectAll(const List<Name>& masterNames, const List<Name>& slaveNames,
                       const List<MementoData>& properties, List<bool>* result);
  // "{id:P,direction:D,label:L[,alias:A]}" appended to context; absent master keys are
  // added to masterMemento with an empty value.
  void constructContextString(MementoData& masterMemento, const MementoData& properties, String& context) const;
  // OUTPUT when first contains "out", else INPUT. Always 0.
  Status findConnectionDirection(const String& first, const String& second, Vexa::InOrOut::Type& type);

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
  SyncExchangerManager* manager = nullptr;
  HashMap<String, Link<Vexa::DataPointTranslator>> dataPointTranslators;
  String state;
  bool dirty = false;
  List<Vexa::SyncExchangerTranslator> exchangerTranslators;

 private:
  // One pair of a batch; the flags of the pairs appended to result.
  template <class Each>
  Status forAllPairs(const List<Name>& masterNames, const List<Name>& slaveNames, const List<MementoData>& properties,
                     List<bool>* result, Each each, Integer& succeeded);
  Vexa::ConnectionPoint findInProcess(const DataPointInfo& point, Vexa::InOrOut::Type direction);
};
