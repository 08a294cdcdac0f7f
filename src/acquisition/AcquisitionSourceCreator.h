#pragma once
// The per-type source creators: the model-side adapter knows a signal as a path and an
// Instance (address and native type descriptor); the creator registered for that descriptor
// makes the source of the right element type under "acquisitionSources".
#include "acquisition/TypedSource.h"
#include "framework/reflection/Instance.h"
#include "system/containers/ListMap.h"

namespace Vexa {
class Acquisition;
}

class AcquisitionSourceCreatorBase {
 public:
  virtual ~AcquisitionSourceCreatorBase() = default;
  virtual Vexa::AcquisitionSource* createMemorySource(const String& path, const Instance& instance) = 0;
  virtual Vexa::AcquisitionSource* createStreamSource(const String& path) = 0;
  // The service whose container receives the sources (not owned; null: none).
  virtual Vexa::Acquisition* getService() const = 0;
  virtual void setService(Vexa::Acquisition* service) = 0;
};

template <class T>
class AcquisitionSourceCreator : public AcquisitionSourceCreatorBase {
 public:
  explicit AcquisitionSourceCreator(Vexa::Acquisition* service) : mAcqService(service) {}
  Vexa::AcquisitionSource* createMemorySource(const String& path, const Instance& instance) override;
  Vexa::AcquisitionSource* createStreamSource(const String& path) override;
  Vexa::Acquisition* getService() const override { return mAcqService; }
  void setService(Vexa::Acquisition* service) override { mAcqService = service; }

  Vexa::Acquisition* mAcqService;
};

using AcquisitionSourceCreators = ListMap<const Descriptor*, AcquisitionSourceCreatorBase*, LessThan<const Descriptor*>>;
// Filled once, by the first getAcquisitionService.
AcquisitionSourceCreators& gAcquisitionSourceCreators();
// Registers the twelve creators unless the registry holds some already; then every creator
// serves `service`, the one the latest lookup found.
void registerAcquisitionSourceCreators(Vexa::Acquisition* service);
// A service that goes leaves no creator pointing at it.
void forgetAcquisitionService(const Vexa::Acquisition* service);

// The new source, or null: no creator for the instance's type, no service, or a source on
// that path already.
Vexa::AcquisitionSource* createAcquisitionMemorySource(const String& path, const Instance& instance);
Vexa::AcquisitionSource* createAcquisitionStreamSource(const String& path, const Instance& instance);
