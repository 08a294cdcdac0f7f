// A remote object pointer's getValue next to the bare HttpClient command it makes: a GET of
// the pump's gain on the object-server demo, each iteration one round trip on one kept
// connection. The pointer adds the request's framing through its synchronous command and the
// decoding of the reply's JSON into the F64; the ratio line shows what that costs, and the
// decoding alone is measured beside them.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "ObjServerChild.h"
#include "PeerRatio.h"
#include "framework/object/ObjectPtr.h"
#include "framework/serialization/InstanceLoader.h"
#include "framework/serialization/JsonDecoder.h"
#include "network/HttpClient.h"
#include "network/RemoteObjectsManager.h"
#include "system/ipc/NetworkInterfaceManager.h"

namespace {

struct Remote {
  ObjServerChild server;
  std::string error;

  Remote() : error(server.error) {
    // The names of loop-back stay on it.
    ::setenv("VX_PUBLIC_IPS", "127.0.0.1", 1);
    NetworkInterfaceManager::edit().initialize();
    RemoteObjectsManager::registerSearch();
  }
  std::string pumpName() const { return "127.0.0.1:" + std::to_string(server.port) + "/resources/root/pump"; }
};

Remote& remote() {
  static Remote running;
  return running;
}

void BM_RemoteGetValue(benchmark::State& state) {
  if (!remote().error.empty()) return state.SkipWithError(remote().error.c_str());
  ObjectRef pump(ObjectPtrsManager::getPointer(Name(String(remote().pumpName().c_str())),
                                               ObjectPtrsManager::Protocol::REMOTE));
  if (!pump) return state.SkipWithError("no pointer to the pump");
  F64 gain = 0;
  for (auto _ : state) {
    if (pump.get("gain", gain) != STATUS_SUCCESS) return state.SkipWithError("getValue failed");
    benchmark::DoNotOptimize(gain);
  }
  if (gain != 1.5) state.SkipWithError("the gain read is not the pump's");
}

void BM_HttpClientGet(benchmark::State& state) {
  if (!remote().error.empty()) return state.SkipWithError(remote().error.c_str());
  Vexa::SharedPtr<HttpClient> client(new HttpClient(HttpProtocol::getClientVersion()));
  if (client->connect(String("127.0.0.1"), remote().server.port) != STATUS_SUCCESS)
    return state.SkipWithError("no connection");
  String reply;
  for (auto _ : state) {
    if (client->sendCommand("GET", "/resources/root/pump&gain", reply) != STATUS_SUCCESS)
      return state.SkipWithError("the command failed");
    benchmark::DoNotOptimize(reply.get());
  }
}

// The pointer's own share of a read: decoding the reply's JSON into the F64, no network.
void BM_GainReplyDecode(benchmark::State& state) {
  if (!remote().error.empty()) return state.SkipWithError(remote().error.c_str());
  Vexa::SharedPtr<HttpClient> client(new HttpClient(HttpProtocol::getClientVersion()));
  String reply;
  if (client->connect(String("127.0.0.1"), remote().server.port) != STATUS_SUCCESS ||
      client->sendCommand("GET", "/resources/root/pump&gain", reply) != STATUS_SUCCESS)
    return state.SkipWithError("no reply");
  F64 gain = 0;
  for (auto _ : state) {
    String text(reply);
    StringStream stream(&text, 1024);
    if (SingleValueLoader::load<JsonDecoder, StreamProvider*>(&stream, Instance(&gain, DescriptorHelper<F64>::getDescriptor())) !=
        STATUS_SUCCESS)
      return state.SkipWithError("the reply does not decode");
    benchmark::DoNotOptimize(gain);
  }
}

}  // namespace

BENCHMARK(BM_GainReplyDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoteGetValue)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HttpClientGet)->UseRealTime()->Unit(benchmark::kMicrosecond);
VX_FLOOR("BM_RemoteGetValue", "BM_HttpClientGet");
