#include "adapter/BlockId.h"

#include "framework/reflection/GenericDescriptor.h"
#include "system/core/Memory.h"

bool BlockId::registrator = BlockId::getClassDescriptor() != nullptr;

void* BlockId::operator new(std::size_t size) noexcept { return createNew(size, 1, "BlockId Data", __FILE__, __LINE__); }
void BlockId::operator delete(void* memory) noexcept { Memory::release(memory); }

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
  result.extraData = Vexa::SharedPtr<Vexa::DataPoint::ExtraData>(new BlockId(id));
  return result;
}
