#include "infrastructure/NodeRootPort.h"

#include <cstdio>

#include "network/HttpClient.h"
#include "system/core/Log.h"
#include "system/ipc/PortHolder.h"
#include "system/ipc/Socket.h"

namespace NodeRootPort {

// Called at start-up, before the program's own threads log: the probe mutes the log meanwhile.
std::string holderProblem(int port, int timeoutMs, bool* rootThere) {
  if (rootThere) *rootThere = false;
  {
    Socket probe;
    if (probe.open(String("127.0.0.1"), port, String(), timeoutMs) != STATUS_SUCCESS) return {};
  }
  // Every node root keeps the node's session registry; another server answers without it.
  static const char* const kRegistry = "/resources/root&nodeSessions";
  // The client logs a refused request as an error of its own; here the refusal is the answer,
  // said in the caller's words.
  Log::setSuspended(true);
  Vexa::SharedPtr<HttpClient> client(new HttpClient(HttpProtocol::getClientVersion()));
  client->setConnectTimeOut(timeoutMs);
  client->setCommandTimeOut(timeoutMs);
  HttpClient::clearLastRefusal();
  String output;
  const bool connected =
      client->connectWithResult(String("127.0.0.1"), port) == HttpClient::ConnectionResult::CONNECTED;
  const bool served = connected && client->sendCommand("GET", kRegistry, output) == STATUS_SUCCESS;
  client = Vexa::SharedPtr<HttpClient>();
  Log::setSuspended(false);
  const std::string holder = PortHolder::describe(port);
  const std::string by = holder.empty() ? std::string() : ": " + holder;
  if (!connected) return "a server that does not speak the object protocol" + by;
  if (served) {
    if (rootThere) *rootThere = true;
    return {};
  }
  const String why = HttpClient::lastRefusal();
  const int space = why.findIndexOfFirst(' ');
  const std::string code = why.isEmpty() ? std::string() : std::string(why.get(), size_t(space < 0 ? why.getCount() : space));
  return std::string("a server that is not a node root (GET ") + kRegistry +
         (code.empty() ? std::string(" had no answer)") : " answered " + code + ")") + by;
}

bool refuseHeldPort(const char* program, int port, bool refuseRoot) {
  bool rootThere = false;
  const std::string held = holderProblem(port, kHolderWaitMs, &rootThere);
  if (rootThere && refuseRoot) {
    const std::string holder = PortHolder::describe(port);
    std::fprintf(stderr, "%s: port %d is held by a node root already%s; give another --port (0: free ones)\n", program,
                 port, holder.empty() ? "" : (": " + holder).c_str());
    return true;
  }
  if (held.empty()) return false;
  std::fprintf(stderr, "%s: port %d is held by %s\n", program, port, held.c_str());
  return true;
}

}  // namespace NodeRootPort
