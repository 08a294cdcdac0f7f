#include "exchange/DataPointsResolver.h"

#include "exchange/BitArray.h"
#include "exchange/Modifiers.h"
#include "framework/reflection/BitDescriptor.h"
#include "framework/reflection/ListBasedDescriptor.h"

DataPointResolver::DataPointResolver(const DataPointInfo& point, const Vexa::DataPoint::QueryResult& found)
    : result(found) {
  DataPointInfo converted(point);
  convertSpecialType(converted);
  converted.getSubPoints(subPoints);
  if (converted.hasRange) {
    const Integer last = converted.last == DataPointInfo::END ? result.count - 1 : converted.last;
    total = last - converted.first + 1;
  } else {
    total = result.count;
  }
  current = 0;
  remaining = runLength(subPoints[0]);
  if (remaining < 0) total = -1;
}

void DataPointResolver::convertSpecialType(DataPointInfo& point) {
  const Descriptor* type = result.value.descriptor;
  if (!type) return;
  if (type->isADescriptor(BaseVectorDescriptor::getBase())) {
    auto* vector = static_cast<const BaseVectorDescriptor*>(type);
    // The base itself names no elements: the point is then out of range as a whole.
    if (vector->getVectorSize() < 1 || !vector->getVectorItemDescriptor()) {
      result.count = 0;
      return;
    }
    result.count = vector->getVectorSize();
    result.value.descriptor = vector->getVectorItemDescriptor();
    if (!point.hasRange) point = DataPointInfo(point, 0, result.count - 1);
    return;
  }
  if (type->isADescriptor(BitArrayDescriptor::getBase())) {
    auto* extra = static_cast<const BaseBitArrayExtraData*>(result.extraData.get());
    if (!extra) {
      result.count = 0;
      return;
    }
    int firstBit = 0, lastBit = 0, width = 0;
    extra->getRange(firstBit, lastBit, width);
    result.count = width;
    if (!point.hasRange) {
      point = DataPointInfo(point, firstBit, lastBit);
    } else if (point.first == point.last && point.ranges.getCount() == 1) {
      const Integer bit = firstBit + point.first;
      // Only bits of the run may be named: anything else stays out of range.
      if (point.first < 0 || bit > lastBit) {
        result.count = 0;
        return;
      }
      result.value = Bit::getOffsetInstance(static_cast<Byte*>(result.value.instance), U32(width), U32(bit));
      result.count = 1;
      result.extraData.clear();
      point = DataPointInfo(point.name, String());
    }
  }
}

Integer DataPointResolver::lastOf(const DataPointInfo& sub) const {
  return sub.last == DataPointInfo::END ? result.count - 1 : sub.last;
}

Integer DataPointResolver::runLength(const DataPointInfo& sub) const {
  if (!sub.hasRange) return result.count > 0 ? result.count : -1;
  const Integer last = lastOf(sub);
  if (sub.first < 0 || sub.first > result.count - 1) return -1;
  if (last < 0 || last > result.count - 1 || last < sub.first) return -1;
  return last - sub.first + 1;
}

Integer DataPointResolver::elementCount() const {
  Integer elements = 0;
  for (const DataPointInfo& sub : subPoints) elements += runLength(sub);
  return elements;
}

bool DataPointResolver::isOutOfRange() const {
  if (total < 0) return true;
  for (const DataPointInfo& sub : subPoints)
    if (runLength(sub) < 0) return true;
  return false;
}

void DataPointResolver::use(Integer count, DataPointInfo& out) {
  DataPointInfo& sub = subPoints[current];
  if (count == remaining) {
    out = sub;
    ++current;
    remaining = current < subPoints.getCount() ? runLength(subPoints[current]) : 0;
    return;
  }
  out = DataPointInfo(sub, sub.first, sub.first + count - 1);
  const Integer last = sub.last;
  sub = DataPointInfo(sub, sub.first + count, last);
  remaining = runLength(sub);
}

Status DataPointsResolver::resolve(const DataPointInfo& processPoint, const Vexa::DataPoint::QueryResult& processFound,
                                   const DataPointInfo& exchangerPoint,
                                   const Vexa::DataPoint::QueryResult& exchangerFound) {
  pairs.clear();
  if (!processFound.isFound() || !exchangerFound.isFound()) return STATUS_FAILURE;
  DataPointResolver process(processPoint, processFound);
  DataPointResolver exchanger(exchangerPoint, exchangerFound);
  if (process.isOutOfRange() || exchanger.isOutOfRange()) return STATUS_FAILURE;
  if (process.total != exchanger.total) return STATUS_FAILURE;
  // The totals are spans: with gaps in an index list, equal spans may still address different
  // numbers of elements, and some of them would silently stay unconnected.
  if (process.elementCount() != exchanger.elementCount()) return STATUS_FAILURE;
  // As many pairs as the cuts need, which may be more than either side's sub-points.
  while (process.hasSubPoint() && exchanger.hasSubPoint()) {
    const Integer n = process.remaining < exchanger.remaining ? process.remaining : exchanger.remaining;
    DataPointPair pair;
    process.use(n, pair.processPoint);
    exchanger.use(n, pair.exchangerPoint);
    pairs.pushBackItem(pair);
  }
  processResult = process.result;
  exchangerResult = exchanger.result;
  return STATUS_SUCCESS;
}

UsedModifier::UsedModifier(const Vexa::Modifiers::Modifier& modifier) : given(modifier) {
  if (modifier.getAsClass(Vexa::Modifiers::ModifierList::getClassDescriptor()))
    converted = static_cast<const Vexa::Modifiers::ModifierList&>(modifier).convert();
}

const Vexa::Modifiers::Modifier& UsedModifier::get() const { return converted ? *converted : given; }
