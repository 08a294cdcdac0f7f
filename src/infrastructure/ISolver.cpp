#include "infrastructure/ISolver.h"

#include "framework/reflection/GenericDescriptor.h"
#include "framework/serialization/Serializer.h"
#include "system/containers/TypeTraits.h"
#include "system/core/Log.h"

namespace Phasor {
namespace PowerFlow {

bool operator==(const Setup& a, const Setup& b) {
  if (a.maxIteration != b.maxIteration) return false;
  const F64 difference = a.tolerance - b.tolerance;
  if (difference > TypeTraits<double>::EPSILON || difference < -TypeTraits<double>::EPSILON) return false;
  return a.flatStart == b.flatStart && a.smartStart == b.smartStart;
}

}  // namespace PowerFlow
}  // namespace Phasor

const Descriptor* ISolver::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* ISolver::getClassDescriptor() {
  return ClassDescriptorBuilder<ISolver, Object>::build("ISolver", [](auto&) {});
}

Status ISolver::prepare(F64) { return STATUS_SUCCESS; }
Status ISolver::setNbPartitions(Integer) { return STATUS_SUCCESS; }
Status ISolver::start() { return STATUS_SUCCESS; }
Status ISolver::startTimeStep() { return STATUS_SUCCESS; }
Status ISolver::solve() { return STATUS_SUCCESS; }
const SolverTimings* ISolver::getTimings() { return nullptr; }
Status ISolver::preparePowerFlow(Phasor::PowerFlow::Error&) { return STATUS_SUCCESS; }

Status ISolver::solvePowerFlow(const Phasor::PowerFlow::Setup&) {
  Log::error("ISolver::SolvePowerFlow should not be called if canPowerFlow returns false");
  return STATUS_FAILURE;
}

Status ISolver::writePowerFlowResult(const Path&) const {
  Log::error("ISolver::writePowerFlowResult should not be called if canPowerFlow returns false");
  return STATUS_FAILURE;
}

Status ISolver::writeAcquisitionResults(const Path&, Path&) const { return STATUS_FAILURE; }

Status ISolver::saveTo(const Path& path, Context* context) {
  Serializer serializer;
  serializer.setFormat("text");
  return serializer.save(Instance(this, getDescriptor()), path, context);
}

namespace {
bool registrator = ISolver::getClassDescriptor() != nullptr;
}  // namespace
