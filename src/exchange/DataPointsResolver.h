#pragma once
// Pairing the two ends of a registration element run by element run: a process point and an
// exchanger point, each with the index list of its identifier and the lookup's answer, are
// cut into pairs that address the same number of elements, in order. Vectors are seen as
// their elements and bit arrays as their bits, so "v" of a 4-vector is "v[0:3]".
//
// Identifiers come from files and peers: every index is checked against the element count
// before anything is paired, and a range whose first index is after its last is refused.
#include "exchange/DataPointInfo.h"
#include "exchange/DataPointQueryResult.h"
#include "system/containers/List.h"
#include "system/containers/SharedPtr.h"
#include "system/core/Types.h"

namespace Vexa {
namespace Modifiers {
class Modifier;
}
}  // namespace Vexa

// One side of a resolution, alive while it runs.
class DataPointResolver {
 public:
  DataPointResolver(const DataPointInfo& point, const Vexa::DataPoint::QueryResult& result);

  // Vectors become their element runs, bit arrays their bit runs (a single index: one bit).
  void convertSpecialType(DataPointInfo& point);
  // Takes count elements (count <= remaining) from the current sub-point into out.
  void use(Integer count, DataPointInfo& out);

  bool isOutOfRange() const;
  // The elements all sub-points address (the span total counts the gaps too); for a side in range.
  Integer elementCount() const;
  bool hasSubPoint() const { return current < subPoints.getCount(); }

  List<DataPointInfo> subPoints;
  Vexa::DataPoint::QueryResult result;
  Integer total = -1;
  Integer current = 0;
  Integer remaining = 0;

 private:
  // Elements of the sub-point; -1 when an index lies outside the value or first > last.
  Integer runLength(const DataPointInfo& sub) const;
  Integer lastOf(const DataPointInfo& sub) const;
};

class DataPointsResolver {
 public:
  struct DataPointPair {
    DataPointInfo processPoint;
    DataPointInfo exchangerPoint;
  };

  DataPointsResolver() = default;
  // 0 with the pairs and both converted results filled, every element paired; -1 when a side
  // is not found, an index lies outside its value, or the two sides differ in their spans or in
  // the number of elements they address.
  Status resolve(const DataPointInfo& processPoint, const Vexa::DataPoint::QueryResult& processResult,
                 const DataPointInfo& exchangerPoint, const Vexa::DataPoint::QueryResult& exchangerResult);

  Vexa::DataPoint::QueryResult processResult;
  Vexa::DataPoint::QueryResult exchangerResult;
  List<DataPointPair> pairs;
};

// The modifier a registration uses: a list of modifiers becomes the one modifier built from
// it; any other modifier is used as it is.
class UsedModifier {
 public:
  explicit UsedModifier(const Vexa::Modifiers::Modifier& modifier);
  // The converted modifier when there is one, else the given one.
  const Vexa::Modifiers::Modifier& get() const;

  const Vexa::Modifiers::Modifier& given;
  Vexa::SharedPtr<Vexa::Modifiers::Modifier> converted;
};
