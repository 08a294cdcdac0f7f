#pragma once
// The records of a connection file: one SyncExchangerConnections per exchanger (its
// identifier, its configuration file, the connections of each direction), each connection a
// ConnectionDefinition (a model point, an exchanger point, an optional value modifier).
// Connection files are read only through these records' reflection, so the reflected names,
// types and field order fix what a file may hold in every format.
#include "exchange/Modifiers.h"
#include "exchange/SyncExchanger.h"
#include "framework/object/RecordText.h"
#include "framework/reflection/GenericDescriptor.h"
#include "system/containers/List.h"
#include "system/containers/UniquePtr.h"
#include "system/text/Path.h"
#include "system/text/String.h"

class ConnectionDefinition {
 public:
  ConnectionDefinition() = default;
  // A copy of its own: both texts, and a clone of the modifier made through the modifier's
  // concrete class; other keeps its modifier.
  ConnectionDefinition(const ConnectionDefinition& other);
  ConnectionDefinition& operator=(const ConnectionDefinition& other);
  // Where other is a temporary (a list that relocates its items): the modifier moves over.
  ConnectionDefinition(ConnectionDefinition&& other) noexcept = default;
  ConnectionDefinition& operator=(ConnectionDefinition&& other) noexcept = default;
  ~ConnectionDefinition() = default;

  // "ConnectionDefinition": "dataInProcess", "dataInExchanger", "modifier".
  static const Descriptor* getClassDescriptor();
  const Descriptor* getDescriptor() const { return getClassDescriptor(); }

  String dataInProcess;    // the model process's data point, index suffix allowed
  String dataInExchanger;  // the exchanger's data point, index suffix allowed
  // Applied on transfer; none: the connection is made with Vexa::Modifiers::None.
  UniquePtr<Vexa::Modifiers::Modifier> modifier;
};

// A definition is written through its descriptor from text only: another definition is
// refused (copying one is a choice its owner makes, with the copy constructor).
template <>
struct DescriptorTraits<ConnectionDefinition> {
  static constexpr bool copyable = false;
  static constexpr bool remoteCreatable = true;
};

// The definition's JSON text through its descriptor ("[ConnectionDefinition]" when it has
// none) appended to text; the length of the appended text.
template <>
struct IsReflectedRecord<ConnectionDefinition> : std::true_type {};

class SyncExchangerConnections {
 public:
  // "SyncExchangerConnections": "id", "configFile", "inputs", "outputs".
  static const Descriptor* getClassDescriptor();
  const Descriptor* getDescriptor() const { return getClassDescriptor(); }

  // The exchanger's identifier: its type, then the items its factory reads.
  List<String> id;
  Path configFile;
  List<ConnectionDefinition> inputs;   // loaded with the direction INPUT
  List<ConnectionDefinition> outputs;  // loaded with the direction OUTPUT
};

// A record's JSON text through its descriptor ("[SyncExchangerConnections]" when it has none).
template <>
struct IsReflectedRecord<SyncExchangerConnections> : std::true_type {};

namespace Vexa {
// The identifier functions over a record's identifier.
Integer idCounter(const SyncExchangerConnections& record);
const String& idAccessor(const SyncExchangerConnections& record, Integer i);
}  // namespace Vexa
