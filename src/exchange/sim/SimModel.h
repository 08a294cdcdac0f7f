#pragma once
// The model a sim core steps: a driver's own computation, or the slave thread's relay. The
// defaults step nothing and know no data point. Reflected as "Sim::Model" without fields; a
// copy takes the step only, never the class of the model copied.
#include "exchange/DataPointQueryResult.h"
#include "exchange/InOrOut.h"
#include "exchange/SyncExchangerConfig.h"
#include "system/core/Types.h"
#include "system/text/String.h"

class Descriptor;

namespace Sim {

class Model {
 public:
  Model() = default;
  Model(const Model&) = default;
  Model& operator=(const Model&) = default;
  virtual ~Model() = default;
  // Not virtual: text is decoded into the model part, whatever the model's class.
  const Descriptor* getDescriptor() const { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor();
  // One step of the model, on the sim core's thread.
  virtual void step() {}
  // The query the sim core hands its manager: what getDataPoint answers unless overridden.
  virtual Vexa::DataPoint::QueryResult getDataPointInstance(const String& name, Vexa::InOrOut::Type direction) {
    return getDataPoint(name, direction);
  }
  // Called on the step thread for every "StepOverrun" of the sim core's manager.
  virtual void onOverrunDetected(OverrunStats*) {}
  // The empty result: no value, no type, no group, no extra data, count 1.
  virtual Vexa::DataPoint::QueryResult getDataPoint(const String&, Vexa::InOrOut::Type) {
    return Vexa::DataPoint::QueryResult();
  }

  // The step in nanoseconds; the run copies it into the manager's step times.
  unsigned int mModelTimeStep = 0;
};

}  // namespace Sim
