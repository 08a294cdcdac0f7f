#pragma once
// The answer of a data-point lookup: where the value lives, its type, the group that
// exchanges it, optional extra data and how many elements follow at the address.
#include "framework/reflection/Instance.h"
#include "system/containers/SharedPtr.h"
#include "system/core/Types.h"
#include "system/text/String.h"

class Descriptor;

namespace Vexa {

class ConnectionGroup;

namespace DataPoint {

// The reflected, reference-counted base of what a data point carries beside its address and
// type (bit-array ranges, tags, block identifiers). Being reflected, it can be written as
// text and rebuilt in a peer process.
class ExtraData : public RefCounted {
 public:
  ExtraData() = default;
  ExtraData(const ExtraData&) = default;
  ExtraData& operator=(const ExtraData&) = default;
  ~ExtraData() override;

  // "Vexa::DataPoint::ExtraData": no fields, no superclass; made and registered on first use.
  static const Descriptor* getClassDescriptor();
  virtual const Descriptor* getDescriptor() const;
};

// A tag and a text; it reports the base class's descriptor.
class TaggedData : public ExtraData {
 public:
  TaggedData() = default;
  TaggedData(const String& tag, const String& data) : tag(tag), data(data) {}
  String tag;
  String data;
};

struct QueryResult {
  // The empty result, which every lookup returns for a data point it does not know.
  QueryResult() = default;
  // Copies share the extra data.
  QueryResult(const QueryResult&) = default;
  QueryResult& operator=(const QueryResult&) = default;

  bool isFound() const { return value.instance != nullptr; }

  Instance value;                     // first element and its type; null address: not found
  ConnectionGroup* group = nullptr;   // not owned; null: the exchanger's own group is used
  SharedPtr<ExtraData> extraData;
  Integer count = 1;                  // elements of the value's type at the address
};

}  // namespace DataPoint
}  // namespace Vexa
