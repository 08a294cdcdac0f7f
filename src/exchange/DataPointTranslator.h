#pragma once
// The object through which the platform's tools see one data point: a passive record of what
// the translator that made it knew (path, direction, kind, display name, label, model block)
// and a handle on that translator. Its "memento" describes the data point; its
// "handlerMemento" is the handler's own memento, read locally or from another process.
#include "framework/object/Object.h"
#include "framework/object/ObjectPtr.h"
#include "framework/object/Memento.h"
#include "system/text/String.h"

namespace Vexa {

class DataPointTranslator : public Object {
 public:
  DataPointTranslator() = default;
  DataPointTranslator(const String& path, const ObjectPtr& handler, const String& direction, const String& type,
                      const String& uiName, const String& label, const String& simulinkId);
  DataPointTranslator(const DataPointTranslator&) = default;
  DataPointTranslator& operator=(const DataPointTranslator&) = default;
  ~DataPointTranslator() override;

  const Descriptor* getDescriptor() const override;
  // "Vexa::DataPointTranslator": the virtual fields "memento" and "handlerMemento".
  static const Descriptor* getClassDescriptor();

  // Adds "type", "path", "id", "direction", "uiName", then "label" and "simulinkId" when not
  // empty; a key already present keeps its value. Always 0.
  Status getMemento(MementoData& memento);
  // The handler's "memento" added to the map as getMemento adds; -1 with the map unchanged
  // when there is no live handler or the read fails (a remote handler answers within the
  // remote objects' connect bound).
  Status getHandlerMemento(MementoData& memento);

  const String& getPath() const { return path; }
  const ObjectPtr& getHandler() const { return handler; }
  const String& getDirection() const { return direction; }
  const String& getType() const { return type; }
  const String& getUiName() const { return uiName; }
  const String& getLabel() const { return label; }
  const String& getSimulinkId() const { return simulinkId; }

 private:
  String path;
  ObjectPtr handler;
  String direction;
  String type;
  String uiName;
  String label;
  String simulinkId;
};

// Puts child under parent, named parent's name + "/" + name exactly as given (the name may
// hold "/" or ":"; it is never read as an absolute or owner-qualified name), and registers it
// in parent's root when there is one. -1, with child left without parent, when the root
// holds that name already.
Status addNamedChild(const Object& parent, Object& child, const String& name);

}  // namespace Vexa
