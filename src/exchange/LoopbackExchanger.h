#pragma once
// The exchanger of type "self": connects data points of the model's own process with each
// other through the ordinary connection files. Each connection is cut in two legs that meet in
// a buffer of the exchanger: the output half of a step writes the buffer from the source, the
// input half of the next step reads it into the destination, so a value reaches its
// destination one step later. It needs no synchronisation: its step operations do nothing.
#include "exchange/ExchangedData.h"
#include "exchange/SyncExchanger.h"

class SyncExchangerAbstractFactory;
class SyncExchangerManager;

class LoopbackExchanger : public Vexa::SyncExchanger {
 public:
  explicit LoopbackExchanger(const List<String>& id);
  // The factory of the "self" type, among the manager's start-up registrations.
  static SyncExchangerAbstractFactory* makeFactory();
  // The buffers go with the store.
  ~LoopbackExchanger() override;

  // One definition gives two connections: the leg of the local point's direction is returned,
  // the other leg is handed to the manager. Null (nothing reserved) when a point has no value
  // or no creator joins the types.
  Vexa::Connection* executeCreateConnection(const Vexa::ConnectionPoint& local, const DataPointInfo& otherInfo,
                                            const Vexa::DataPoint::QueryResult& otherResult,
                                            Vexa::InOrOut::Type direction,
                                            const Vexa::Modifiers::Modifier& modifier) override;
  void waitUntilReceiveDone(Vexa::ConnectionGroup*) override {}
  void readyToReceive(Vexa::ConnectionGroup*) override {}
  void waitUntilSendDone(Vexa::ConnectionGroup*) override {}
  void readyToSend(Vexa::ConnectionGroup*) override {}
  // The process's own point of that direction.
  Vexa::DataPoint::QueryResult getDataPoint(const String& name, Vexa::InOrOut::Type direction) override;
  // Keeps the manager whatever the base answers.
  Status initialize(SyncExchangerManager* manager, const Vexa::SyncExchangerConfig* config) override;

  // source -> buffer with sourceModifier (output group), buffer -> destination with
  // destinationModifier (input group).
  Vexa::Connection* executeConnection(const Vexa::ConnectionPoint& source,
                                      const Vexa::Modifiers::Modifier& sourceModifier,
                                      const Vexa::ConnectionPoint& destination,
                                      const Vexa::Modifiers::Modifier& destinationModifier,
                                      Vexa::InOrOut::Type direction);

  const ExchangedData& getExchangedData() const { return mExchangedData; }

 private:
  ExchangedData mExchangedData;
  SyncExchangerManager* mManager = nullptr;
};
