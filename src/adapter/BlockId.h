#pragma once
// The identifier of the model block data point a lookup result stands for, carried as its
// extra data and written to a peer through its descriptor ("BlockId", field "dataPointId").
#include "exchange/DataPointQueryResult.h"
#include "framework/reflection/Instance.h"

class BlockId : public Vexa::DataPoint::ExtraData {
 public:
  BlockId() = default;
  explicit BlockId(const String& id) : dataPointId(id) {}

  static const Descriptor* getClassDescriptor();
  const Descriptor* getDescriptor() const override;

  // Tracked allocation, labelled "BlockId Data"; null when it fails.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* memory) noexcept;
  // Set at start-up to whether the class descriptor was obtained.
  static bool registrator;

  // A result at value, count 1, carrying a new block identifier.
  static Vexa::DataPoint::QueryResult getDataPoint(const Instance& value, const String& id);
  // Replaces result's extra data by a new block identifier naming id (none when it cannot be
  // allocated); value, group and count stay.
  static Vexa::DataPoint::QueryResult& setDataPointBlockId(Vexa::DataPoint::QueryResult& result, const String& id);

  String dataPointId;
};
