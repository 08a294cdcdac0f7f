#pragma once
// Data points that belong to the manager rather than to the model: values exchanged with one
// exchanger without being model signals (a board's status word, a counter). The first request
// for a point asks the exchanger what it is and reserves zero-filled storage for it in the
// interface's own pages, one store per direction; later requests for the identifier get the
// same point, so several connections can share it.
//
// Used by the thread that registers connections only; the step thread just reads and writes
// the reserved values through the connections.
#include "exchange/ConnectionPoint.h"
#include "exchange/DataPointInfo.h"
#include "exchange/ExchangedData.h"
#include "exchange/InOrOut.h"
#include "system/containers/Delegate.h"
#include "system/containers/HashMap.h"
#include "system/containers/List.h"
#include "system/containers/ListMap.h"
#include "system/text/String.h"

namespace Vexa {
class SyncExchanger;
}

class DriverInterface {
 public:
  explicit DriverInterface(Vexa::SyncExchanger* exchanger);
  DriverInterface(const DriverInterface&) = delete;
  DriverInterface& operator=(const DriverInterface&) = delete;

  // The point recorded under info (for either direction), created on demand.
  Vexa::ConnectionPoint getDataInInterface(const DataPointInfo& info, Vexa::InOrOut::Type direction, bool create);
  // Asks the exchanger for the point and records it over storage of its own; an empty point,
  // with nothing recorded, when the exchanger does not know it.
  Vexa::ConnectionPoint createDataPoint(const DataPointInfo& info, Vexa::InOrOut::Type direction);

  Vexa::SyncExchanger* getExchanger() const { return mExchanger; }
  // The exchanger is gone: no new point is asked of it.
  void detach() { mExchanger = nullptr; }
  const ExchangedData& getInputData() const { return mInputData; }
  const ExchangedData& getOutputData() const { return mOutputData; }

 private:
  ExchangedData mInputData;
  ExchangedData mOutputData;
  ListMap<DataPointInfo, Vexa::ConnectionPoint, LessThan<DataPointInfo>> mPoints;
  Vexa::SyncExchanger* mExchanger;
};

class DriverInterfaceManager {
 public:
  using ExchangerLookup = Delegate<Vexa::SyncExchanger*(const List<String>&)>;

  explicit DriverInterfaceManager(const ExchangerLookup& lookup = ExchangerLookup());
  DriverInterfaceManager(const DriverInterfaceManager&) = delete;
  DriverInterfaceManager& operator=(const DriverInterfaceManager&) = delete;
  ~DriverInterfaceManager();

  void setExchangerLookup(const ExchangerLookup& lookup) { mLookup = lookup; }
  // The point info of the interface of exchanger exchangerId; with create, the interface and
  // the point are made when missing. An empty point when the exchanger or the point is unknown.
  Vexa::ConnectionPoint getConnectionPointInDriverInterface(const DataPointInfo& info, const List<String>& exchangerId,
                                                            Vexa::InOrOut::Type direction, bool create);
  // The interface of the exchanger of that unique id; null when none was made.
  DriverInterface* getDriverInterface(const String& uniqueId) const;
  // The exchanger of that unique id goes: its interface no longer answers nor asks it, and a
  // later exchanger of the id gets a new one. Its storage stays until clear(), since
  // connections into it may still be transferred until the step lets them go.
  void retire(const String& uniqueId);
  // Drops every interface and its storage (nothing may use them any more).
  void clear();

 private:
  HashMap<String, DriverInterface*> mInterfaces;
  List<DriverInterface*> mRetired;
  ExchangerLookup mLookup;
};
