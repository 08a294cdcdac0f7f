#pragma once
// One end of a connection: the answer of a data-point lookup narrowed to the index range of
// its identifier and presented as one value, which is what a connection transfers: a
// scalar, a vector of 2 to 4 elements ("Vector<T,n>"), a large array ("Vexa::LargeArray<T>")
// or a view on some bits of a word (a bit array). Points are built while connections are
// set up, never on the step thread.
//
// Identifiers come from connection files and from peers, so every range is checked against
// the data point: an index at or beyond the element count, a first index after the last, or
// for a bit array a last bit at or beyond the word width (or the end marker) leaves the point
// unresolved (null address) instead of pointing past the value.
#include "exchange/DataPointInfo.h"
#include "exchange/DataPointQueryResult.h"

class Descriptor;

namespace Vexa {

class ConnectionPoint : public DataPoint::QueryResult {
 public:
  // Null address and type, no group, no extra data, count 0, default identifier.
  ConnectionPoint();
  // The point of info's data point, whose lookup answered result.
  ConnectionPoint(const DataPointInfo& info, const DataPoint::QueryResult& result);
  // A point without identifier of its own (it is parsed from the value type's name); result
  // must carry a descriptor.
  ConnectionPoint(const DataPoint::QueryResult& result, bool hasRange, int first, int last);
  // A copy of other at another address: exchangers move points onto buffers of their own.
  ConnectionPoint(const ConnectionPoint& other, void* value);
  // Copies share the extra data.
  ConnectionPoint(const ConnectionPoint&) = default;
  ConnectionPoint& operator=(const ConnectionPoint&) = default;

  // Re-targets the point at result; the identifier stays.
  void set(const DataPoint::QueryResult& result, bool hasRange, int first, int last);
  // An identifier and a query result that describe the point as it now stands.
  void extractDataPoint(DataPointInfo& info, DataPoint::QueryResult& result) const;

  // The two steps of narrowing. explodeArray splits a vector or large-array value into its
  // elements; arrayTranslation selects first..last of them (bits of a bit array) and
  // presents the selection as one value.
  void explodeArray();
  void arrayTranslation(int first, int last);

  // The element type before the selection was presented as one value; null while the point
  // has never had an address.
  const Descriptor* elementDescriptor = nullptr;
  DataPointInfo info;

 private:
  void narrow(bool hasRange, int first, int last);
  void unresolve();
};

}  // namespace Vexa
