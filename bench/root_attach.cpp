// What joining a node costs, next to a bare round trip to the node root, against a node root
// (vx_noderoot) run beside the program on a free root port:
// - BM_AttachSession: a vx_session process from its start to its "port N" line, which it
//   prints once its root is attached (registered, validated, serving: state 1). Its stop,
//   checked for exit status 0, is not timed.
// - BM_RegistrationExchange: the registration alone, as a session root makes it: the node
//   root's "registerNodeSessionWithErrorDetails" for this process through a remote pointer to
//   the node root, the JSON record of the reply decoded, and "validate" on the record pointer
//   the reply holds. Each iteration registers this process once more.
// - BM_NodeRootGet: one read of the node root's "state" through the same pointer.
// The ratio lines after the table compare both with the bare round trip. Every result is
// checked: a failed exchange ends its run with an error instead of a time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "NodeChild.h"
#include "PeerRatio.h"
#include "framework/object/ObjectPtr.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/ValueDescriptors.h"
#include "framework/serialization/ObjectLoader.h"
#include "framework/serialization/JsonDecoder.h"
#include "infrastructure/NodeSession.h"
#include "infrastructure/SessionFixtures.h"
#include "network/RemoteObjectsManager.h"
#include "system/io/Stream.h"
#include "system/ipc/NetworkInterfaceManager.h"

namespace {

using Protocol = ObjectPtrsManager::Protocol;

// How long a process may take to print its port.
constexpr int kStartMs = 30000;
// The ports a node root hands out above its own.
constexpr int kWindow = 1024;

struct Node {
  int rootPort = sessions_test::freeWindow(8);
  std::unique_ptr<NodeFolder> rootFolder, sessionFolder;
  std::unique_ptr<NodeChild> root;
  ObjectRef rootPointer;
  std::string error;

  Node() {
    ::setenv("VX_PUBLIC_IPS", "127.0.0.1", 1);
    NetworkInterfaceManager::edit().initialize();
    RemoteObjectsManager::registerSearch();
    if (rootPort <= 0) {
      error = "no free root port";
      return;
    }
    rootFolder = std::make_unique<NodeFolder>("vx_noderoot", rootPort);
    sessionFolder = std::make_unique<NodeFolder>("vx_session", rootPort);
    error = !rootFolder->error.empty() ? rootFolder->error : sessionFolder->error;
    if (!error.empty()) return;
    root = std::make_unique<NodeChild>(*rootFolder, std::vector<std::string>{});
    if (root->waitForPort(kStartMs) != rootPort) {
      error = "the node root did not start on its port (log: " + rootFolder->dir + "/log)";
      return;
    }
    rootPointer = ObjectPtrsManager::getPointer(Name(String::format("127.0.0.1:%0/resources/root", rootPort)),
                                                Protocol::REMOTE);
    if (!rootPointer) error = "no remote pointer to the node root";
  }
  bool inWindow(int port) const { return port > rootPort && port <= rootPort + kWindow; }
};

Node& node() {
  static Node running;
  return running;
}

bool ready(benchmark::State& state) {
  if (node().error.empty()) return true;
  state.SkipWithError(node().error.c_str());
  return false;
}

void BM_AttachSession(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    NodeChild session(*node().sessionFolder, {});
    const int port = session.waitForPort(kStartMs);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!node().inWindow(port)) return state.SkipWithError("the session printed no port of the node's window");
    if (session.stop() != 0) return state.SkipWithError("the session did not end with exit status 0");
  }
}

// The path of this program's executable, as a registering process reports it.
Path ownExecutable() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  path[n > 0 ? n : 0] = 0;
  return Path(path);
}

void BM_RegistrationExchange(benchmark::State& state) {
  if (!ready(state)) return;
  const Path executable = ownExecutable();
  const int pid = int(::getpid());
  for (auto _ : state) {
    ObjectPtr record;
    String description;
    List<String> errors;
    if (node().rootPointer.call("registerNodeSessionWithErrorDetails", executable, pid, &record, &description,
                                &errors) != STATUS_SUCCESS ||
        !record)
      return state.SkipWithError(errors.isEmpty() ? "the registration failed" : errors[0].get());
    StringStream reply(&description, 1024);
    std::unique_ptr<NodeSession> decoded(ObjectLoader::loadFromStream<NodeSession, JsonDecoder>(&reply));
    if (!decoded || decoded->processId != pid || !node().inWindow(int(decoded->httpPort)))
      return state.SkipWithError("the registration's record is not this process's");
    if (ObjectRef(record).call("validate") == STATUS_FAILURE) return state.SkipWithError("the validation failed");
  }
}

void BM_NodeRootGet(benchmark::State& state) {
  if (!ready(state)) return;
  Integer rootState = 0;
  for (auto _ : state) {
    rootState = 0;
    if (node().rootPointer.get("state", rootState) != STATUS_SUCCESS || rootState != 1)
      return state.SkipWithError("the node root's state is not 1");
    benchmark::DoNotOptimize(rootState);
  }
}

}  // namespace

BENCHMARK(BM_NodeRootGet)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegistrationExchange)->UseRealTime()->Unit(benchmark::kMicrosecond);
// A start takes a good part of a second under load: a fixed count keeps the run short and the
// median steady.
BENCHMARK(BM_AttachSession)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
VX_FLOOR("BM_RegistrationExchange/real_time", "BM_NodeRootGet/real_time");
VX_FLOOR("BM_AttachSession/iterations:10/manual_time", "BM_NodeRootGet/real_time");
