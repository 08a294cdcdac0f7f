#pragma once
// An exchanger that records which of its step operations ran, in order, into a shared trace,
// and test connections that record their transfers into the same trace.
#include <string>
#include <vector>

#include "exchange/Connection.h"
#include "exchange/SyncExchanger.h"

namespace ExchangeTest {

using Trace = std::vector<std::string>;

class RecordingExchanger : public Vexa::SyncExchanger {
 public:
  RecordingExchanger(Trace& trace, const char* name = "x") : SyncExchanger(idOf(name)), trace(trace), name(name) {}
  static Vexa::ExchangerId idOf(const char* name) {
    Vexa::ExchangerId id;
    id.pushBackItem("test");
    id.pushBackItem(name);
    return id;
  }
  void waitUntilNextStep() override { note("waitUntilNextStep"); }
  void beginNextStep() override { note("beginNextStep"); }
  void waitUntilReceiveDone(Vexa::ConnectionGroup* g) override { note("waitUntilReceiveDone", g); }
  void readyToReceive(Vexa::ConnectionGroup* g) override { note("readyToReceive", g); }
  void waitUntilSendDone(Vexa::ConnectionGroup* g) override { note("waitUntilSendDone", g); }
  void readyToSend(Vexa::ConnectionGroup* g) override { note("readyToSend", g); }
  void afterIO() override { note("afterIO"); }

  Trace& trace;
  std::string name;

 private:
  void note(const char* op, Vexa::ConnectionGroup* g = nullptr) {
    std::string line = name + " " + op;
    if (g) line += g == &mInputGroup ? " in" : g == &mOutputGroup ? " out" : " other";
    // The count the group had when the exchanger was called.
    if (g) line += " count=" + std::to_string(g->mCount);
    trace.push_back(line);
  }
};

class RecordingConnection : public Vexa::Connection {
 public:
  RecordingConnection(Vexa::ConnectionGroup& group, Trace& trace, std::string label)
      : Connection(group), trace(trace), label(std::move(label)) {}
  void transfer() override { trace.push_back("transfer " + label); }
  Trace& trace;
  std::string label;
};

class RecordingExchangerToExchanger : public Vexa::ExchangerToExchangerConnection {
 public:
  RecordingExchangerToExchanger(Vexa::ConnectionGroup& destination, Vexa::ConnectionGroup& source, Trace& trace)
      : ExchangerToExchangerConnection(destination, source), trace(trace) {}
  const Descriptor* getValueDescriptor() const override { return nullptr; }
  void transfer() override { trace.push_back("transfer e2e"); }
  Trace& trace;
};

}  // namespace ExchangeTest
