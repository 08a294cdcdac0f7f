// A connection feeding a display of another process: TypedConnection<double>::update on
// batches of 1000 samples (100 us apart), decimated for a display of 800 pixels at 1250 us per
// pixel (160 pairs a batch) or passed through at 100 us per pixel (1000 pairs a batch), each
// batch's pairs pushed over loopback onto a push channel (PushConnectionRemote) to an object
// server that applies them to a Pair<U64,F64> field. The peer encodes the same pairs, batch by
// batch, behind the same 12-byte header into a buffer and writes them to a TCP socket on
// loopback, which a thread drains. Each iteration is 100 batches, and ends on both sides once
// the receiving side has everything. The sending thread is pinned to the same CPU on both
// sides; the label shows the CPUs the sender ran on and those the process's threads may use.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CpuSet.h"
#include "Loopback.h"
#include "PeerRatio.h"
#include "acquisition/Connection.h"
#include "framework/object/PushConnectionsManager.h"
#include "framework/object/RootObjects.h"
#include "framework/reflection/TypedFieldCallbacks.h"
#include "network/HttpServer.h"
#include "network/PushConnectionRemote.h"

namespace {

using Sample = Pair<U64, F64>;
using Vexa::DataAcquisition::TypedConnection;

constexpr int kBatches = 100;
constexpr int kSamples = 1000;
constexpr U32 kPixels = 800;

// The display: its field "samples" counts the pairs applied.
class Display : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Display, Object>::build("BenchAcquisitionDisplay::Display", [](auto& b) {
      Field* f = b.template virtualField<Sample>("samples");
      f->setCustomGetter(&Display::getLast);
      f->setCustomSetter(new TypedSetter<Sample, Display>(&Display::add));
    });
  }
  Status getLast(Sample& s) {
    s = last;
    return STATUS_SUCCESS;
  }
  Status add(const Sample& s) {
    last = s;
    received.fetch_add(1, std::memory_order_release);
    return STATUS_SUCCESS;
  }
  std::atomic<long long> received{0};
  Sample last{};
};

// An object server on loopback publishing the display, with its push-connections manager.
struct Receiver {
  Vexa::SharedPtr<HttpServer> server;
  std::unique_ptr<RootObjects> root;
  Display* display = nullptr;
  PushConnectionsManager* manager = nullptr;

  Receiver() {
    ::setenv("VX_PUBLIC_IPS", "127.0.0.1", 1);
    ::setenv("VX_BIND_ADDRESS", "127.0.0.1", 1);
    server = new HttpServer(HttpServer::MINIMUM_PROTOCOL_VERSION, HttpServer::MAXIMUM_PROTOCOL_VERSION);
    if (server->initialize(0) != STATUS_SUCCESS) return;
    root = std::make_unique<RootObjects>(server->getName() + "/resources/root");
    display = root->createChildObject<Display>(Name("display"));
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

// The batches of the source: sample i of the run at 100 i us.
std::vector<List<Sample>> makeBatches() {
  std::vector<List<Sample>> batches(kBatches);
  for (int b = 0; b < kBatches; ++b)
    for (int i = 0; i < kSamples; ++i) {
      const long long k = (long long)(b) * kSamples + i;
      batches[size_t(b)].pushBackItem(Sample(U64(100 * k), double(k % 977) * 0.5 - 100.0));
    }
  return batches;
}

// The display's duration for its time per pixel.
U64 durationOf(benchmark::State& state) { return U64(state.range(0)) * kPixels; }

// What the connection makes of the batches: first the last batch (which sets the sample
// interval), then every batch once; the pairs of each, the first one's in front.
std::vector<List<Sample>> pairsOf(const std::vector<List<Sample>>& batches, U64 duration) {
  Vexa::MemorySource<double> source;
  TypedConnection<double> connection(source, Name("nowhere"), "samples");
  connection.sink->configure(duration, kPixels);
  std::vector<List<Sample>> out(batches.size() + 1);
  for (size_t b = 0; b < out.size(); ++b) {
    out[b] = batches[b == 0 ? batches.size() - 1 : b - 1];
    connection.applyDecimation(out[b]);
  }
  delete connection.sink;
  return out;
}

std::string label(const vxbench::CpusSeen& sender) {
  return "sender CPU " + sender.text() + ", process " + vxbench::processCpus(::getpid());
}

void ConnectionUpdate(benchmark::State& state) {
  Receiver receiver;
  const Descriptor* type = Vexa::DataAcquisition::getPairDescriptor<double>();
  ObjectPtr handle;
  unsigned int id = 0;
  if (!receiver.manager ||
      receiver.manager->openConnection(Name(receiver.server->getName() + "/resources/root/display"), "samples",
                                       Link<Descriptor>(const_cast<Descriptor*>(type)), &handle, &id) != STATUS_SUCCESS) {
    state.SkipWithError("no receiving connection");
    return;
  }
  Vexa::SharedPtr<RemoteCommunication> comm(new RemoteCommunication());
  if (comm->connect("127.0.0.1", receiver.server->getPort()) != STATUS_SUCCESS ||
      comm->connectPushCommunication() != STATUS_SUCCESS) {
    state.SkipWithError("no push channel");
    return;
  }
  std::vector<List<Sample>> batches = makeBatches();
  const std::vector<List<Sample>> expected = pairsOf(batches, durationOf(state));
  long long perIteration = 0;
  for (size_t b = 1; b < expected.size(); ++b) perIteration += expected[b].getCount();

  Vexa::MemorySource<double> source;
  auto* connection = new TypedConnection<double>(source, Name("display"), "samples");
  connection->transmitter->nativeConnection = new PushConnectionRemote(ObjectPtr(), id, comm, type);
  connection->sink->configure(durationOf(state), kPixels);
  // The first batch measures the sample interval and publishes deltaT, untimed.
  source.sharedBuffer = batches.back();
  connection->update();
  const long long before = expected.front().getCount();
  waitFor(receiver.display->received, before);

  vxbench::SenderPinned pinned;
  vxbench::CpusSeen sender;
  long long target = before;
  for (auto _ : state) {
    sender.note();
    for (List<Sample>& batch : batches) {
      // The consumer's fill: the batch becomes the source's samples, in place.
      source.sharedBuffer.swap(batch);
      if (connection->update() != STATUS_SUCCESS) {
        state.SkipWithError("update failed");
        break;
      }
      source.sharedBuffer.swap(batch);
    }
    target += perIteration;
    waitFor(receiver.display->received, target);
  }
  if (receiver.display->last.index != expected.back()[expected.back().getCount() - 1].index)
    state.SkipWithError("the last pair did not arrive last");
  delete connection->sink;
  delete connection;
  state.SetItemsProcessed(state.iterations() * kBatches * kSamples);
  state.SetLabel(label(sender));
}

void TcpWriteRead(benchmark::State& state) {
  const std::vector<List<Sample>> pairs = pairsOf(makeBatches(), durationOf(state));
  uint16_t port = 0;
  const int listener = vxbench::listenLoopback(port);
  const int writer = vxbench::connectLoopback(port);
  const int accepted = ::accept(listener, nullptr, nullptr);
  std::atomic<long long> received{0};
  std::thread receiving([&] {
    std::vector<char> buffer(65536);
    for (ssize_t n; (n = ::recv(accepted, buffer.data(), buffer.size(), 0)) > 0;)
      received.fetch_add(n, std::memory_order_release);
  });
  std::vector<uint8_t> message;
  long long bytes = 0;
  {
    vxbench::SenderPinned pinned;
    vxbench::CpusSeen sender;
    for (auto _ : state) {
      sender.note();
      for (size_t b = 1; b < pairs.size(); ++b) {
        const List<Sample>& batch = pairs[b];
        const Integer n = batch.getCount();
        if (n == 0) continue;
        const size_t size = PushHeader::SIZE + size_t(n) * sizeof(Sample);
        message.resize(size);
        const U32 header[3] = {PushHeader::Message::RAW_DATA, 1, U32(size_t(n) * sizeof(Sample))};
        std::memcpy(message.data(), header, sizeof header);
        std::memcpy(message.data() + PushHeader::SIZE, batch.getBegin(), size_t(n) * sizeof(Sample));
        if (!vxbench::writeAll(writer, message.data(), size)) {
          state.SkipWithError("write failed");
          break;
        }
        bytes += static_cast<long long>(size);
      }
      waitFor(received, bytes);
    }
    state.SetLabel(label(sender));
  }
  ::shutdown(writer, SHUT_WR);
  receiving.join();
  ::close(writer);
  ::close(accepted);
  ::close(listener);
  state.SetItemsProcessed(state.iterations() * kBatches * kSamples);
}

// Time per pixel in microseconds: 1250 decimates (12.5 samples a pixel), 100 passes through.
BENCHMARK(ConnectionUpdate)->Arg(1250)->Arg(100)->UseRealTime();
BENCHMARK(TcpWriteRead)->Arg(1250)->Arg(100)->UseRealTime();
VX_PEER("ConnectionUpdate", "TcpWriteRead");

}  // namespace
