#pragma once
// An exchanger that writes each step call it sees as one token into a shared line:
// "begin(X)", "wait(X)", "ready(X)", "afterIO(X)", and connections that write their name,
// with "*" appended while their group's last-of-step flag for their direction is raised.
// X is the exchanger's last identifier item.
#include <string>
#include <vector>

#include "exchange/Connection.h"
#include "exchange/SyncExchanger.h"

namespace ExchangeTest {

using Tokens = std::vector<std::string>;

class TokenExchanger : public Vexa::SyncExchanger {
 public:
  TokenExchanger(const Vexa::ExchangerId& id, Tokens& tokens)
      : SyncExchanger(id), tokens(tokens), name(id.isEmpty() ? "" : id.getBackItem().get()) {}

  void beginNextStep() override { note("begin"); }
  void waitUntilReceiveDone(Vexa::ConnectionGroup*) override { note("wait"); }
  void readyToReceive(Vexa::ConnectionGroup*) override { note("ready"); }
  void waitUntilSendDone(Vexa::ConnectionGroup*) override { note("wait"); }
  void readyToSend(Vexa::ConnectionGroup*) override { note("ready"); }
  void afterIO() override { note("afterIO"); }

  Tokens& tokens;
  std::string name;

 private:
  void note(const char* call) { tokens.push_back(std::string(call) + "(" + name + ")"); }
};

class TokenConnection : public Vexa::Connection {
 public:
  TokenConnection(Vexa::ConnectionGroup& group, Tokens& tokens, std::string name, bool output)
      : Connection(group), tokens(tokens), name(std::move(name)), output(output) {}
  ~TokenConnection() override {
    if (deleted) *deleted = true;
  }
  void transfer() override {
    bool last = output ? mGroup->mLastSendOfStep : mGroup->mLastReceiveOfStep;
    tokens.push_back(last ? name + "*" : name);
  }

  Tokens& tokens;
  std::string name;
  bool output;
  // Set when the connection is deleted, for tests of who deletes it and when.
  bool* deleted = nullptr;
};

// The tokens joined by single blanks.
inline std::string joinTokens(const Tokens& tokens) {
  std::string line;
  for (const std::string& token : tokens) {
    if (!line.empty()) line += ' ';
    line += token;
  }
  return line;
}

}  // namespace ExchangeTest
