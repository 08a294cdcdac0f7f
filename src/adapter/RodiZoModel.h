#pragma once
// The process's registry of the generated model's data points: every signal, tunable
// parameter, control signal and block point that the data-exchange layer may connect to, by
// name, with its typed address and element count. Filled at start-up (registration calls and
// the creator data files), read by the manager whenever it resolves a connection; it takes no
// lock because nothing is added once connections are being built.
#include <cstddef>
#include <cstdint>

#include "adapter/DataPointInstance.h"
#include "exchange/DataPointQueryResult.h"
#include "exchange/InOrOut.h"
#include "rtbase/AddressTableView.h"
#include "system/containers/HashMap.h"
#include "system/containers/ListMap.h"
#include "system/text/Path.h"

class RodiZoModel {
 public:
  struct DataPoints : DataPointInstance {
    bool parameterCreated = false;
    int32_t count = 0;
    String kind;  // the creator file's kind line; empty for registered points
  };
  using DataPointMap = HashMap<String, DataPoints, HashMapTraits<String, DataPoints>>;
  using PathIdMap = ListMap<String, unsigned int, LessThan<String>>;

  // What offset-mode indices of a creator file are relative to: the start of a vector and its
  // length in bytes (kUnboundedBytes when the caller does not know it).
  static constexpr std::size_t kUnboundedBytes = ~std::size_t(0);
  // Lines longer than this are refused: no record of ours comes near it.
  static constexpr int kMaxLineLength = 4096;

  RodiZoModel();
  RodiZoModel(const RodiZoModel&) = delete;
  RodiZoModel& operator=(const RodiZoModel&) = delete;

  void setBasePath(const Path& path);
  const Path& getBasePath() const { return mBasePath; }

  // 1 when the point was added; 0 for an unknown type name, a direction other than in or
  // out, or a name already registered in that direction (the first entry stays).
  int registerDataPoint(const char* name, void* address, const char* typeName, Vexa::InOrOut::Type direction,
                        int count);

  Vexa::DataPoint::QueryResult getDataPoint(const String& name, const DataPointMap& map) const;
  Vexa::DataPoint::QueryResult getDataPointFromRegisteredList(const String& name,
                                                              Vexa::InOrOut::Type direction) const;

  // One acquisition memory source per acquisition-source entry, in insertion order.
  Status loadAcquisitionSources();
  // One real-time parameter per parameter entry not created yet, in insertion order.
  Status loadParameters();

  // The three creator files against the model's tables (the registered address tables of
  // the process, or those given). `base` is where offset-mode indices start.
  Status initializeAcquisitionSources(void* base);
  Status initializeAcquisitionSources(const AddressTableView& signals);
  Status initializeParameters(void* base);
  Status initializeParameters(const AddressTableView& parameters);
  Status initializeAssociatedParameters(void* base, std::size_t bytes = kUnboundedBytes);

  // Reads one creator file into map (see the file format in the README). Table mode checks
  // each record against tables; offset mode places it at base plus its index, inside
  // baseBytes. A missing file loads nothing and succeeds; a fault ends the load with -1 and a
  // message naming file and line, leaving the records before it loaded.
  Status loadDataFile(const String& fileName, DataPointMap& map, void* base, bool tableMode,
                      const AddressTableView& tables, PathIdMap* pathIds,
                      std::size_t baseBytes = kUnboundedBytes) const;

  Path mBasePath;
  DataPointMap mAcquisitionSources;
  DataPointMap mParameters;
  DataPointMap mOutDataPoints;
  DataPointMap mInDataPoints;
};

// The process's registry, made on first use; null when it cannot be allocated (the next call
// tries again).
RodiZoModel* getRtModelInstance();
// Parameter name → index in the parameter tables, filled by the parameters file.
RodiZoModel::PathIdMap& vexaParametersPathIdMapping();
// The manager's lookup of model points: parameters for direction in, acquisition sources for
// any other.
Vexa::DataPoint::QueryResult RodiZoModel_GetDataPoint(const String& name, Vexa::InOrOut::Type direction);

extern "C" {
void RodiZoModel_setBasePath(char* path);
// 0 on success, 1 on failure.
int RodiZoModel_InitializeAcquisitionSources(void* blockOutputs);
int RodiZoModel_LoadAcquisitionSources(void);
int RodiZoModel_InitializeParameters(void* parameters);
int RodiZoModel_InitializeAssociatedParameters(void* base);
// The same with the length of the vector the offsets point into: a record beyond it is refused.
int RodiZoModel_InitializeAssociatedParametersInVector(void* base, unsigned bytes);
}
