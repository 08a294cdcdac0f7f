#pragma once
// The shape of a network solver that a plug-in supplies: time-step operations, timing
// figures and power flow. The base class succeeds at every step and offers no power flow.
#include "framework/object/Object.h"
#include "system/text/Path.h"

class Context;

// Timing figures of the last solve, in the units of the solver that fills them.
struct SolverTimings {
  F64 total = 0;
  F64 groups = 0;
  F64 gatherI = 0;
  F64 total_solve = 0;
  F64 klu_refactorize = 0;
  F64 klu_solve = 0;
  F64 scatterV = 0;
};

namespace Phasor {
namespace PowerFlow {

enum Error { NoError = 0, NotConsistent = 2, UnsupportedComponent = 3 };

struct Setup {
  F64 tolerance = 1e-8;
  Integer maxIteration = 10;
  bool flatStart = false;
  bool smartStart = false;
};

// Equal when the iteration limits and both start flags match and the tolerances lie within
// the double epsilon of each other.
bool operator==(const Setup& a, const Setup& b);
inline bool operator!=(const Setup& a, const Setup& b) { return !(a == b); }

}  // namespace PowerFlow
}  // namespace Phasor

class ISolver : public Object {
 public:
  enum ExportStatus { EXPORTON = 0, EXPORTOFF = 1 };

  ISolver() = default;
  const Descriptor* getDescriptor() const override;
  // "ISolver", no fields of its own.
  static const Descriptor* getClassDescriptor();

  virtual Status prepare(F64 argument);
  virtual Status setNbPartitions(Integer count);
  virtual void setExportAdmittanceStatus(ExportStatus) {}
  virtual void setNetworkName(const String&) {}
  virtual void setPerflogOpts(bool, const String&) {}
  virtual Status start();
  virtual Status startTimeStep();
  virtual Status solve();
  // Null: the base class measures nothing.
  virtual const SolverTimings* getTimings();
  // Success; error is left as it was.
  virtual Status preparePowerFlow(Phasor::PowerFlow::Error& error);
  // The base class offers no power flow: both log at error level and fail.
  virtual Status solvePowerFlow(const Phasor::PowerFlow::Setup& setup);
  virtual Status writePowerFlowResult(const Path& path) const;
  // Failure, silently; output is left as it was.
  virtual Status writeAcquisitionResults(const Path& path, Path& output) const;

  // Writes this object, with every reflected field of its actual class, in text format into
  // the file at path; the serializer's status.
  Status saveTo(const Path& path, Context* context);
};
