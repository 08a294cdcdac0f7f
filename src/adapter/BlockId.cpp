#include "adapter/BlockId.h"

#include "framework/reflection/GenericDescriptor.h"

const Descriptor* BlockId::getClassDescriptor() {
  return ClassDescriptorBuilder<BlockId, Vexa::DataPoint::ExtraData>::build(
      "BlockId", [](auto& b) { b.field("dataPointId", &BlockId::dataPointId); });
}

const Descriptor* BlockId::getDescriptor() const { return getClassDescriptor(); }

Vexa::DataPoint::QueryResult BlockId::getDataPoint(const Instance& value, const String& id) {
  Vexa::DataPoint::QueryResult result;
  result.value = value;
  result.count = 1;
  return setDataPointBlockId(result, id);
}

Vexa::DataPoint::QueryResult& BlockId::setDataPointBlockId(Vexa::DataPoint::QueryResult& result, const String& id) {
  result.extraData = Vexa::SharedPtr<Vexa::DataPoint::ExtraData>(new (std::nothrow) BlockId(id));
  return result;
}
