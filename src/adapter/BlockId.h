#pragma once
// The identifier of the model block that owns a data point, carried as its extra data.
#include "exchange/DataPointQueryResult.h"

class BlockId : public Vexa::DataPoint::ExtraData {
 public:
  BlockId() = default;
  explicit BlockId(const String& id) : dataPointId(id) {}
  // Gives result a new block identifier naming id.
  static void setDataPointBlockId(Vexa::DataPoint::QueryResult& result, const String& id);

  String dataPointId;
};
