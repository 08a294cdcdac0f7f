#include "exchange/SyncExchangerConnections.h"

#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/UniquePtrDescriptor.h"

ConnectionDefinition::ConnectionDefinition(const ConnectionDefinition& other)
    : dataInProcess(other.dataInProcess),
      dataInExchanger(other.dataInExchanger),
      modifier(cloneOwned(other.modifier.get())) {}

ConnectionDefinition& ConnectionDefinition::operator=(const ConnectionDefinition& other) {
  if (&other == this) return *this;
  dataInProcess = other.dataInProcess;
  dataInExchanger = other.dataInExchanger;
  modifier.reset(cloneOwned(other.modifier.get()));
  return *this;
}

const Descriptor* ConnectionDefinition::getClassDescriptor() {
  return ClassDescriptorBuilder<ConnectionDefinition>::build("ConnectionDefinition", [](auto& b) {
    b.field("dataInProcess", &ConnectionDefinition::dataInProcess);
    b.field("dataInExchanger", &ConnectionDefinition::dataInExchanger);
    b.field("modifier", &ConnectionDefinition::modifier);
  });
}

const Descriptor* SyncExchangerConnections::getClassDescriptor() {
  return ClassDescriptorBuilder<SyncExchangerConnections>::build("SyncExchangerConnections", [](auto& b) {
    b.field("id", &SyncExchangerConnections::id);
    b.field("configFile", &SyncExchangerConnections::configFile);
    b.field("inputs", &SyncExchangerConnections::inputs);
    b.field("outputs", &SyncExchangerConnections::outputs);
  });
}

namespace Vexa {

Integer idCounter(const SyncExchangerConnections& record) { return idCounter(record.id); }
const String& idAccessor(const SyncExchangerConnections& record, Integer i) { return idAccessor(record.id, i); }

}  // namespace Vexa

namespace {
// Known by name before the first connection file is read: the records, then their lists.
[[maybe_unused]] const bool registrator = ConnectionDefinition::getClassDescriptor() &&
                                          SyncExchangerConnections::getClassDescriptor() &&
                                          DescriptorHelper<List<SyncExchangerConnections>>::getDescriptor();
}  // namespace
