#pragma once
// Block connection points ("ZqInput"/"ZqOutput" blocks of the model) and the one process-wide
// registrator that makes them reachable by the sync exchanger manager under "kind:block".
#include "exchange/DataPointQueryResult.h"
#include "exchange/InOrOut.h"
#include "framework/reflection/Instance.h"
#include "system/containers/ListMap.h"
#include "system/core/Global.h"

class ZqInOut {
 public:
  class ConnectionRegistrator {
   public:
    using PointMap = ListMap<String, Vexa::DataPoint::QueryResult, LessThan<String>>;
    // Installs the lookup in the manager under the global root once per manager (a manager made
    // after the one it was installed in went gets it too); -1 (and the error message) while
    // there is no manager, so a later call tries again.
    Status init();
    bool hasPoints() const { return !mInputs.isEmpty() || !mOutputs.isEmpty(); }
    // Stores the point under "kind:name" (first registration wins), inputs apart from the rest.
    void add(const String& name, int count, const String& kind, const ZqInOut* point);
    // The manager's secondary lookup: the stored point (inputs for direction in), else the
    // empty result; either carries a block identifier naming the key.
    Vexa::DataPoint::QueryResult getDataPoint(const String& key, Vexa::InOrOut::Type direction) const;

    PointMap mInputs;
    PointMap mOutputs;
    bool mInitialized = false;
  };

  ZqInOut() = default;
  ZqInOut(const String& name, const Instance& instance) : mName(name), mInstance(instance) {}
  void add(const String& name, int count, const String& kind) const;

  String mName;
  Instance mInstance;
};

// "ZqInOutRegistrator" in the process's Globals, shared with plug-ins loaded later.
Global<ZqInOut::ConnectionRegistrator>& gZqInOutRegistrator();
