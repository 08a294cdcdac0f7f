// The object client's synchronous commands next to wrk doing the same requests over the same
// connections. First pair: a GET of the pump's gain (json, run on the tree's command thread)
// on the object-server demo, from 1 and from 8 threads, each thread with a client of its own
// and so a kept connection of its own, against wrk with as many keep-alive connections. Second
// pair: the same through nginx serving a file of the reply's bytes, which leaves the client's
// own cost. Apart, unpaired: 8 threads sharing one client, where 7 of them open a temporary
// connection per request (connect, probe, command, close) while the client's own is busy:
// wrk has no such pattern. Every row's label says its connections. Time per iteration is the
// inverse throughput, so the ratio line reads ours over wrk in time per request.
#include <benchmark/benchmark.h>
#include "BenchArgs.h"
#include "BinDir.h"
#include "NginxRun.h"
#include "ObjServerChild.h"
#include "PeerRatio.h"
#include "ToolRun.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "network/HttpClient.h"

namespace {

const char* const kGain = "/resources/root/pump&gain";

// The object-server demo (a child that dies with us) and nginx serving the gain's reply body.
// Members go in reverse order: nginx before the object server.
struct Servers {
  ObjServerChild objserver;
  int objPort = -1;
  std::unique_ptr<e2e::NginxRun> nginx;
  std::string error;

  Servers() : objPort(objserver.port), error(objserver.error) {
    if (!error.empty()) return;
    const std::string dir = benchBinDir() + "/../bench_http_client";
    ::mkdir(dir.c_str(), 0755);
    String body;
    HttpClient probe(HttpProtocol::V3);
    if (probe.connect(String("127.0.0.1"), objPort) != STATUS_SUCCESS ||
        probe.sendCommand("GET", kGain, body) != STATUS_SUCCESS) {
      error = "no reply of the object server";
      return;
    }
    nginx = std::make_unique<e2e::NginxRun>(dir, 1000000);
    if (!nginx->ready()) error = "nginx did not start: " + nginx->log();
    nginx->put("gain", std::string(body.get(), size_t(body.getCount())));
  }
};

Servers& servers() {
  static Servers running;
  return running;
}

double seconds() { return vxBenchSeconds > 0 ? vxBenchSeconds : 5; }

std::string keptConnections(int n) { return std::to_string(n) + (n == 1 ? " kept connection" : " kept connections"); }

// Requests per second of `threads` threads sending GETs of path, each through a client of its
// own, or all through one shared client; -1 when a command failed.
double throughClients(int port, const char* path, int threads, bool shared) {
  std::vector<Vexa::SharedPtr<HttpClient>> clients;
  for (int c = 0; c < (shared ? 1 : threads); ++c) {
    clients.emplace_back(new HttpClient(HttpProtocol::V3));
    if (clients.back()->connect(String("127.0.0.1"), port) != STATUS_SUCCESS) return -1;
  }
  std::atomic<long> done{0};
  std::atomic<bool> failed{false}, stop{false};
  std::vector<std::thread> senders;
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < threads; ++t)
    senders.emplace_back([&, client = clients[shared ? 0 : size_t(t)]] {
      String out;
      while (!stop.load(std::memory_order_relaxed)) {
        if (client->sendCommand("GET", path, out) != STATUS_SUCCESS || out.isEmpty()) failed = true;
        benchmark::DoNotOptimize(out.get());
        done.fetch_add(1, std::memory_order_relaxed);
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(int64_t(seconds() * 1000)));
  stop = true;
  for (auto& s : senders) s.join();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return failed ? -1 : double(done.load()) / elapsed;
}

// wrk's requests per second with the client's headers; -1 when it reports none or errors.
double throughWrk(int port, const char* path, int connections) {
  const std::string cmd = "wrk -t" + std::to_string(connections < 4 ? connections : 4) + " -c" +
                          std::to_string(connections) + " -d" + std::to_string(int(seconds())) +
                          "s -H 'Requested-Format: json' -H 'RodiZO-Protocol: 3' 'http://127.0.0.1:" +
                          std::to_string(port) + path + "' 2>&1";
  const std::string out = e2e::commandOutput(cmd);
  if (out.find("Non-2xx") != std::string::npos || out.find("Socket errors") != std::string::npos) return -1;
  const size_t at = out.find("Requests/sec:");
  return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 13);
}

template <class Measure>
void measured(benchmark::State& state, Measure measure) {
  if (!servers().error.empty()) {
    state.SkipWithError(servers().error.substr(0, 300).c_str());
    return;
  }
  const double perSecond = measure(int(state.range(0)));
  for (auto _ : state) {
    if (perSecond <= 0) {
      state.SkipWithError("a request failed");
      break;
    }
    state.SetIterationTime(1.0 / perSecond);
  }
  state.counters["req/s"] = perSecond;
}

void BM_HttpClientObjServer(benchmark::State& state) {
  state.SetLabel(keptConnections(int(state.range(0))));
  measured(state, [](int threads) { return throughClients(servers().objPort, kGain, threads, false); });
}
void BM_WrkObjServer(benchmark::State& state) {
  state.SetLabel(keptConnections(int(state.range(0))));
  measured(state, [](int connections) { return throughWrk(servers().objPort, kGain, connections); });
}
void BM_HttpClientSharedObjServer(benchmark::State& state) {
  state.SetLabel("one client's connection, the other threads' temporary ones");
  measured(state, [](int threads) { return throughClients(servers().objPort, kGain, threads, true); });
}
void BM_HttpClientNginx(benchmark::State& state) {
  state.SetLabel(keptConnections(int(state.range(0))));
  measured(state, [](int threads) { return throughClients(servers().nginx->port(), "/gain", threads, false); });
}
void BM_WrkNginx(benchmark::State& state) {
  state.SetLabel(keptConnections(int(state.range(0))));
  measured(state, [](int connections) { return throughWrk(servers().nginx->port(), "/gain", connections); });
}

}  // namespace

BENCHMARK(BM_HttpClientObjServer)->ArgName("threads")->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WrkObjServer)->ArgName("threads")->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HttpClientSharedObjServer)->ArgName("threads")->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HttpClientNginx)->ArgName("threads")->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WrkNginx)->ArgName("threads")->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
VX_PEER("BM_HttpClientObjServer", "BM_WrkObjServer");
VX_TARGET("BM_HttpClientObjServer", "BM_WrkObjServer", "threads:1", 2);
VX_TARGET("BM_HttpClientObjServer", "BM_WrkObjServer", "threads:8", 1.5);
VX_PEER("BM_HttpClientNginx", "BM_WrkNginx");
