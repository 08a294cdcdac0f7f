#include "exchange/ConnectionPoint.h"

#include "exchange/BitArray.h"
#include "framework/reflection/ListBasedDescriptor.h"
#include "framework/reflection/UniquePtrDescriptor.h"

namespace Vexa {

ConnectionPoint::ConnectionPoint() { count = 0; }

ConnectionPoint::ConnectionPoint(const DataPointInfo& info, const DataPoint::QueryResult& result) : info(info) {
  DataPoint::QueryResult::operator=(result);
  if (!value.instance) return;
  narrow(info.hasRange, info.first, info.last);
}

ConnectionPoint::ConnectionPoint(const DataPoint::QueryResult& result, bool hasRange, int first, int last) {
  if (result.value.descriptor) info = DataPointInfo(result.value.descriptor->getName().getFullName(), String());
  DataPoint::QueryResult::operator=(result);
  if (!value.instance) return;
  narrow(hasRange, first, last);
}

ConnectionPoint::ConnectionPoint(const ConnectionPoint& other, void* value) : ConnectionPoint(other) {
  this->value.instance = value;
}

void ConnectionPoint::set(const DataPoint::QueryResult& result, bool hasRange, int first, int last) {
  DataPoint::QueryResult::operator=(result);
  if (!value.instance) return;
  narrow(hasRange, first, last);
}

void ConnectionPoint::extractDataPoint(DataPointInfo& info, DataPoint::QueryResult& result) const {
  result = *this;
  if (count < 2)
    info = this->info;
  else
    info = DataPointInfo(String::format("%0[0:%1]", this->info.id, count - 1), this->info.context);
}

void ConnectionPoint::narrow(bool hasRange, int first, int last) {
  explodeArray();
  if (!value.instance) return;
  if (hasRange)
    arrayTranslation(first, last);
  else if (count < 2)
    elementDescriptor = value.descriptor;
  else
    arrayTranslation(0, int(count) - 1);
}

// A range the data point does not have: the point resolves to nothing rather than to an
// address beside the value.
void ConnectionPoint::unresolve() {
  value = Instance();
  elementDescriptor = nullptr;
  extraData.clear();
}

void ConnectionPoint::explodeArray() {
  const Descriptor* type = value.descriptor;
  if (!type) return;
  if (type->isADescriptor(BaseVectorDescriptor::getBase())) {
    auto* vector = static_cast<const BaseVectorDescriptor*>(type);
    // The base itself (or a provider's broken type) names no elements.
    if (vector->getVectorSize() < 1 || !vector->getVectorItemDescriptor()) return unresolve();
    count = vector->getVectorSize();
    value.descriptor = vector->getVectorItemDescriptor();
  } else if (type->isADescriptor(BaseLargeArrayDescriptor::getBase())) {
    value.descriptor = static_cast<const BaseLargeArrayDescriptor*>(type)->getArrayItemDescriptor();
  }
}

void ConnectionPoint::arrayTranslation(int first, int last) {
  const Descriptor* type = value.descriptor;
  if (!type) return;
  elementDescriptor = type;

  if (type->isADescriptor(BitArrayDescriptor::getBase())) {
    auto* extra = static_cast<const BaseBitArrayExtraData*>(extraData.get());
    if (!extra) return unresolve();
    int currentFirst, currentLast, width;
    extra->getRange(currentFirst, currentLast, width);
    if (first < 0 || first > last || last >= width) return unresolve();
    int nbBits, bitsOffset, bytesAbove, newWidth;
    if (!getRealignedInfo(first, last, width, nbBits, bitsOffset, bytesAbove, newWidth)) return;
    // Little-endian: the narrowed word starts one byte further for every byte dropped below.
    // A realigned word wider than the bytes kept (24, 40, 48 or 56 bits) would reach past the
    // presented word, so fewer bytes are dropped below and the offset rises instead.
    int bytesBelow = (first - bitsOffset) / 8;
    const int overrun = bytesBelow + newWidth / 8 - width / 8;
    if (overrun > 0) {
      bytesBelow -= overrun;
      bitsOffset += 8 * overrun;
    }
    if (bytesBelow == 0 && newWidth == width && bitsOffset == currentFirst && bitsOffset + nbBits - 1 == currentLast)
      return;
    const BaseBitArrayCreator* creator = findBitArrayCreator(newWidth);
    if (!creator) return;
    DataPoint::QueryResult narrowed =
        creator->getNewQueryResult(static_cast<char*>(value.instance) + bytesBelow, unsigned(nbBits), unsigned(bitsOffset));
    value = narrowed.value;
    extraData = narrowed.extraData;
    count = narrowed.count;
    return;
  }

  const int elements = int(count);
  if (last == DataPointInfo::END) last = elements - 1;
  if (first < 0 || first > last || last >= elements) return unresolve();
  value.instance = static_cast<char*>(value.instance) + MemSize(first) * type->getTypeSize();
  count = last - first + 1;
  if (count < 2) return;
  if (count <= 4) {
    value.descriptor = Descriptors::get(String::format("Vector<%0,%1>", type->getClassName(), int(count)));
    count = 1;
  } else {
    value.descriptor = Descriptors::get(String::format("Vexa::LargeArray<%0>", type->getClassName()));
  }
}

}  // namespace Vexa
