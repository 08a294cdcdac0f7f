// Pushing doubles into a field of an object server over loopback: PushConnectionRemote's
// pushData in batches of 1, 64 and 4096 values, each message framed, flushed, received whole
// and applied through the field's setter, next to a plain TCP send/recv pair streaming the same
// bytes (the same headers and payloads, one send per message, received and dropped). Each
// iteration streams 16,384 values and waits until the receiving side has all of them. The
// counters give values/s (items) and MB/s (bytes, headers included).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Loopback.h"
#include "PeerRatio.h"
#include "framework/object/PushConnectionsManager.h"
#include "framework/object/RootObjects.h"
#include "framework/reflection/TypedFieldCallbacks.h"
#include "network/HttpServer.h"
#include "network/PushConnectionRemote.h"

namespace {

constexpr int kValues = 16384;

// The receiving field: its setter counts what arrives.
class Sink : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  std::atomic<long long> received{0};
  F64 last = 0;
  Status setValue(const F64& v) {
    last = v;
    received.fetch_add(1, std::memory_order_release);
    return STATUS_SUCCESS;
  }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Sink, Object>::build("BenchPushStream::Sink", [](auto& b) {
      b.field("value", &Sink::last)->setCustomSetter(new TypedSetter<F64, Sink>(&Sink::setValue));
    });
  }
};

// An object server on loopback publishing the sink, with its push-connections manager.
struct Receiver {
  Vexa::SharedPtr<HttpServer> server;
  std::unique_ptr<RootObjects> root;
  Sink* sink = nullptr;
  PushConnectionsManager* manager = nullptr;

  Receiver() {
    ::setenv("VX_PUBLIC_IPS", "127.0.0.1", 1);
    ::setenv("VX_BIND_ADDRESS", "127.0.0.1", 1);
    server = new HttpServer(HttpServer::MINIMUM_PROTOCOL_VERSION, HttpServer::MAXIMUM_PROTOCOL_VERSION);
    if (server->initialize(0) != STATUS_SUCCESS) return;
    root = std::make_unique<RootObjects>(server->getName() + "/resources/root");
    sink = root->createChildObject<Sink>(Name("sink"));
    manager = PushConnectionsManager::create(root.get());
    if (server->acceptClients(root.get(), nullptr, manager) != STATUS_SUCCESS) manager = nullptr;
  }
  ~Receiver() {
    server->shutdown();
    if (root) root->deleteAllObjects();
  }
};

void waitFor(const std::atomic<long long>& counter, long long target) {
  while (counter.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

void PushData(benchmark::State& state) {
  const int batch = int(state.range(0));
  Receiver receiver;
  const Descriptor* f64 = DescriptorHelper<F64>::getDescriptor();
  ObjectPtr handle;
  unsigned int id = 0;
  if (!receiver.manager ||
      receiver.manager->openConnection(Name(receiver.server->getName() + "/resources/root/sink"), "value",
                                       Link<Descriptor>(f64), &handle, &id) != STATUS_SUCCESS) {
    state.SkipWithError("no receiving connection");
    return;
  }
  Vexa::SharedPtr<RemoteCommunication> comm(new RemoteCommunication());
  if (comm->connect("127.0.0.1", receiver.server->getPort()) != STATUS_SUCCESS ||
      comm->connectPushCommunication() != STATUS_SUCCESS) {
    state.SkipWithError("no push channel");
    return;
  }
  PushConnectionRemote pusher(ObjectPtr(), id, comm, f64);
  std::vector<double> values(static_cast<size_t>(batch));
  long long sent = 0;
  for (auto _ : state) {
    for (int v = 0; v < kValues; v += batch) {
      for (int k = 0; k < batch; ++k) values[size_t(k)] = double(sent + k + 1);
      sent += batch;
      if (pusher.pushData(InstanceList(values.data(), Integer(sizeof(double)), batch, f64)) != STATUS_SUCCESS) {
        state.SkipWithError("push failed");
        return;
      }
    }
    waitFor(receiver.sink->received, sent);
  }
  if (receiver.sink->last != double(sent)) state.SkipWithError("the last value did not arrive last");
  state.SetItemsProcessed(state.iterations() * kValues);
  state.SetBytesProcessed(state.iterations() * (int64_t(kValues) * 8 + int64_t(kValues / batch) * PushHeader::SIZE));
}

void TcpSendRecv(benchmark::State& state) {
  const int batch = int(state.range(0));
  uint16_t port = 0;
  const int listener = vxbench::listenLoopback(port);
  const int sender = vxbench::connectLoopback(port);
  const int accepted = ::accept(listener, nullptr, nullptr);
  std::atomic<long long> received{0};
  std::thread receiving([&] {
    std::vector<char> buffer(65536);
    for (ssize_t n; (n = ::recv(accepted, buffer.data(), buffer.size(), 0)) > 0;)
      received.fetch_add(n, std::memory_order_release);
  });
  const size_t messageSize = PushHeader::SIZE + size_t(batch) * 8;
  std::vector<char> message(messageSize);
  long long sent = 0, bytes = 0;
  for (auto _ : state) {
    for (int v = 0; v < kValues; v += batch) {
      const U32 header[3] = {PushHeader::Message::RAW_DATA, 1, U32(batch * 8)};
      std::memcpy(message.data(), header, sizeof header);
      for (int k = 0; k < batch; ++k) {
        const double value = double(sent + k + 1);
        std::memcpy(message.data() + PushHeader::SIZE + 8 * k, &value, 8);
      }
      sent += batch;
      for (size_t done = 0; done < messageSize;) {
        const ssize_t n = ::send(sender, message.data() + done, messageSize - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += size_t(n);
      }
      bytes += static_cast<long long>(messageSize);
    }
    waitFor(received, bytes);
  }
  ::close(sender);
  receiving.join();
  ::close(accepted);
  ::close(listener);
  state.SetItemsProcessed(state.iterations() * kValues);
  state.SetBytesProcessed(state.iterations() * (int64_t(kValues) * 8 + int64_t(kValues / batch) * PushHeader::SIZE));
}

BENCHMARK(PushData)->Arg(1)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(TcpSendRecv)->Arg(1)->Arg(64)->Arg(4096)->UseRealTime();
VX_FLOOR("PushData", "TcpSendRecv");

}  // namespace
