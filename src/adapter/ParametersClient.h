#pragma once
// The model's side of the real-time parameters service ("Parameters/ParametersService" among
// the root's services): creating each tunable parameter there, handing it the path-to-index
// map, the per-step update delegate and the change callback.
#include "adapter/DataPointInstance.h"
#include "framework/object/Object.h"
#include "system/core/Types.h"

class ParameterCreatorBase {
 public:
  virtual ~ParameterCreatorBase() = default;
  virtual void create(const DataPointInstance& dataPoint) = 0;
};

// The service, or null (then every other call below answers its failure value; said once).
Object* getParameterService();
// -1 when no creator serves the point's type; else 0 whatever the service answered.
Status createRealTimeParameter(const DataPointInstance& dataPoint);
// Hands the service the model's parameter path → table index map; the service's answer, -1
// without a service.
Status setPathIdParameterMapping(const void* idPathMapping);
