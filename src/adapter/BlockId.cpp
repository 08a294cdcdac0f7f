#include "adapter/BlockId.h"

void BlockId::setDataPointBlockId(Vexa::DataPoint::QueryResult& result, const String& id) {
  result.extraData = Vexa::SharedPtr<Vexa::DataPoint::ExtraData>(new BlockId(id));
}
