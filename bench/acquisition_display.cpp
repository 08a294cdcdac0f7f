// A connection feeding a display of another process: TypedConnection<double>::update on
// batches of 1000 samples (100 us apart), decimated for a display of 800 pixels at 1250 us per
// pixel (160 pairs a batch) or passed through at 100 us per pixel (1000 pairs a batch), each
// batch's pairs pushed over loopback onto a push channel (PushConnectionRemote, binarized
// through the pair's descriptor). The peer encodes the same pairs, batch by batch, behind the
// same 12-byte header into a buffer by hand and writes them to a TCP socket on loopback. On both
// sides the receiving end only reads the stream and drops it (for ours after answering the
// channel's two HTTP requests), and each iteration (100 batches) ends once it has every byte.
// The sending thread and the reading thread are pinned to the same two CPUs on both sides (the
// last two the program may use); the label shows the CPUs each was seen on.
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
#include "network/PushConnectionRemote.h"

namespace {

using Sample = Pair<U64, F64>;
using Vexa::DataAcquisition::TypedConnection;

constexpr int kBatches = 100;
constexpr int kSamples = 1000;
constexpr U32 kPixels = 800;

// The receiving end of a push channel reduced to what the peer's reader does: it answers the
// channel's HTTP requests (the connection's check and the switch to push mode, "PUT /push/")
// with an empty 200, then reads the push stream and drops it, counting its bytes.
class DrainingServer {
 public:
  DrainingServer() {
    listener = vxbench::listenLoopback(port);
    accepting = std::thread([this] {
      for (int s; (s = ::accept(listener, nullptr, nullptr)) >= 0;) connections.emplace_back([this, s] { serve(s); });
    });
  }
  ~DrainingServer() {
    ::shutdown(listener, SHUT_RDWR);
    accepting.join();
    for (std::thread& t : connections) t.join();
    ::close(listener);
  }
  uint16_t port = 0;
  std::atomic<long long> received{0};
  vxbench::CpusSeen reader;

 private:
  void serve(int s) {
    vxbench::pinCurrentThread(vxbench::loopCpu(1));
    std::string head;
    char c;
    bool push = false;
    while (!push && ::recv(s, &c, 1, 0) == 1) {
      head += c;
      if (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) continue;
      push = head.rfind("PUT /push/", 0) == 0;
      static const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
      vxbench::writeAll(s, reinterpret_cast<const uint8_t*>(kOk), sizeof kOk - 1);
      head.clear();
    }
    std::vector<char> buffer(65536);
    for (ssize_t n; push && (n = ::recv(s, buffer.data(), buffer.size(), 0)) > 0;) {
      reader.note();
      received.fetch_add(n, std::memory_order_release);
    }
    ::close(s);
  }
  int listener = -1;
  std::thread accepting;
  std::vector<std::thread> connections;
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
  // Measured and published already: nothing to tell a display that is not there.
  connection.timestep = 100;
  connection.sink->resetDeltaTNeedToBeUpdated();
  std::vector<List<Sample>> out(batches.size() + 1);
  for (size_t b = 0; b < out.size(); ++b) {
    out[b] = batches[b == 0 ? batches.size() - 1 : b - 1];
    connection.applyDecimation(out[b]);
  }
  delete connection.sink;
  return out;
}

std::string label(const vxbench::CpusSeen& sender, const vxbench::CpusSeen& reader) {
  return "sender CPU " + sender.text() + ", reader CPU " + reader.text();
}

// The bytes of one batch's message on the push stream.
long long messageBytes(const List<Sample>& pairs) {
  return pairs.getCount() == 0 ? 0 : PushHeader::SIZE + (long long)(pairs.getCount()) * (long long)(sizeof(Sample));
}

void ConnectionUpdate(benchmark::State& state) {
  DrainingServer receiver;
  const Descriptor* type = Vexa::DataAcquisition::getPairDescriptor<double>();
  Vexa::SharedPtr<RemoteCommunication> comm(new RemoteCommunication());
  if (comm->connect("127.0.0.1", receiver.port) != STATUS_SUCCESS || comm->connectPushCommunication() != STATUS_SUCCESS) {
    state.SkipWithError("no push channel");
    return;
  }
  std::vector<List<Sample>> batches = makeBatches();
  const std::vector<List<Sample>> expected = pairsOf(batches, durationOf(state));
  long long perIteration = 0;
  for (size_t b = 1; b < expected.size(); ++b) perIteration += messageBytes(expected[b]);

  Vexa::MemorySource<double> source;
  auto* connection = new TypedConnection<double>(source, Name("display"), "samples");
  connection->transmitter->nativeConnection = new PushConnectionRemote(ObjectPtr(), 1, comm, type);
  connection->sink->configure(durationOf(state), kPixels);
  // The first batch measures the sample interval and publishes deltaT, untimed.
  source.sharedBuffer = batches.back();
  connection->update();
  long long target = PushHeader::SIZE + messageBytes(expected.front());
  waitFor(receiver.received, target);

  vxbench::CpusSeen sender;
  {
    vxbench::SenderPinned pinned;
    for (auto _ : state) {
      sender.note();
      for (List<Sample>& batch : batches) {
        // The consumer's fill: the batch becomes the source's samples, in place.
        source.sharedBuffer.swap(batch);
        const Status sent = connection->update();
        source.sharedBuffer.swap(batch);
        if (sent != STATUS_SUCCESS) {
          state.SkipWithError("update failed");
          break;
        }
      }
      target += perIteration;
      waitFor(receiver.received, target);
    }
  }
  if (receiver.received.load() != target) state.SkipWithError("other bytes than the pairs' arrived");
  state.SetItemsProcessed(state.iterations() * kBatches * kSamples);
  state.SetLabel(label(sender, receiver.reader));
  delete connection->sink;
  delete connection;
  comm = nullptr;
}

void TcpWriteRead(benchmark::State& state) {
  const std::vector<List<Sample>> pairs = pairsOf(makeBatches(), durationOf(state));
  uint16_t port = 0;
  const int listener = vxbench::listenLoopback(port);
  const int writer = vxbench::connectLoopback(port);
  const int accepted = ::accept(listener, nullptr, nullptr);
  std::atomic<long long> received{0};
  vxbench::CpusSeen reader;
  std::thread receiving([&] {
    std::vector<char> buffer(65536);
    vxbench::pinCurrentThread(vxbench::loopCpu(1));
    for (ssize_t n; (n = ::recv(accepted, buffer.data(), buffer.size(), 0)) > 0;) {
      reader.note();
      received.fetch_add(n, std::memory_order_release);
    }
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
    state.SetLabel(label(sender, reader));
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
VX_PEER_TARGET("ConnectionUpdate", "TcpWriteRead", 2);

}  // namespace
