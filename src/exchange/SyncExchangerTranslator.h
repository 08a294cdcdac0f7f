#pragma once
// The object through which the platform's tools see one exchanger. Its "memento" describes the
// exchanger; restoreObject turns the memento of one of the exchanger's data points into a
// data-point translator, made as this object's child on first request and handed out again
// afterwards. Its reflected entry points run on the object tree's command thread only.
#include "exchange/DataPointTranslator.h"
#include "system/containers/HashMap.h"
#include "system/containers/Link.h"

namespace Vexa {

class SyncExchanger;

class SyncExchangerTranslator : public Object {
 public:
  using DataPointTranslators = HashMap<String, Link<DataPointTranslator>>;

  SyncExchangerTranslator() = default;
  // The copy links to the same data-point translators; none is made.
  SyncExchangerTranslator(const SyncExchangerTranslator& other);
  // The object part, the exchanger and the map; the data-point translators this one linked
  // before are neither unregistered nor deleted. Nothing changes when other is this one.
  SyncExchangerTranslator& operator=(const SyncExchangerTranslator& other);
  // Unregisters and deletes each data-point translator its map still reaches; the exchanger
  // is not touched.
  ~SyncExchangerTranslator() override;

  const Descriptor* getDescriptor() const override;
  // "Vexa::SyncExchangerTranslator": the virtual field "memento", the methods "restoreObject"
  // and "restoreAllObjects".
  static const Descriptor* getClassDescriptor();

  // Adds "id", "type", "path", "driverType", "driverName" and "uiName" (a key already present
  // keeps its value); -1, the map untouched, without exchanger or when the exchanger's id does
  // not have three items.
  Status getMemento(MementoData& memento);
  // Finds or makes the data-point translator of the memento's data point (its "id", else its
  // "path", without index range) and sets *object to it. -1 for a memento without either key,
  // an empty key or one the tree cannot hold as one child name, an empty direction, or when
  // the child cannot be made.
  Status restoreObject(const MementoData& memento, ObjectPtr* object);
  // One name per memento appended to objects, the empty name where restoring failed; 0
  // whatever the single restorations gave, -1 only for a null list.
  Status restoreAllObjects(const List<MementoData>& mementos, List<Name>* objects);
  // "in_out", "in", "out" as the exchanger has the data point for input, output or both; empty
  // when it has neither, or when there is no exchanger.
  String getDirection(const String& id);

  SyncExchanger* getExchanger() const { return exchanger; }
  void setExchanger(SyncExchanger* served) { exchanger = served; }
  const DataPointTranslators& getDataPointTranslators() const { return dataPointTranslators; }

  // Whether key can name one child of a translator: not empty, no control byte, no empty,
  // "." or ".." segment between its "/" (a leading or trailing "/" and "//" are empty ones).
  static bool isChildKey(const String& key);

 private:
  SyncExchanger* exchanger = nullptr;
  DataPointTranslators dataPointTranslators;
};

}  // namespace Vexa
