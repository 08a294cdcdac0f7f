#pragma once
// The server's half of shared-memory connections made in the test process: rings created
// here whose request bytes are read raw from the segment, and a "shared_memory" object
// whose "connect" makes such rings for every client that asks, reachable through the local
// pointer of a root named after a port of this machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProcTasks.h"
#include "framework/object/RootObjects.h"
#include "framework/reflection/MethodBinding.h"
#include "network/shm/SharedMemoryStream.h"
#include "system/io/Writer.h"

namespace ShmTest {

using namespace std::chrono_literals;

// A Guid's text that the test programs' /dev/shm guard counts as this process's.
inline Guid newRingId() {
  static unsigned n = 0;
  char text[40];
  std::snprintf(text, sizeof text, "%08X-0000-4000-8000-C1%010X", unsigned(getpid()), ++n);
  return Guid(String(text));
}

// "00 03 ff" -> bytes.
inline std::string bytes(const char* hex) {
  std::string out;
  unsigned v = 0;
  int n = 0;
  for (const char* p = hex; *p; ++p) {
    if (*p == ' ') continue;
    std::sscanf(p, "%2x%n", &v, &n);
    out.push_back(char(v));
    ++p;
  }
  return out;
}

inline std::string hexOf(const std::string& b) {
  std::string out;
  char two[4];
  for (unsigned char c : b) {
    std::snprintf(two, sizeof two, out.empty() ? "%02X" : " %02X", c);
    out += two;
  }
  return out;
}

// The server's half of one connection: the request ring and the reply ring, created here.
// Request bytes are taken from the segment without consuming them, so that they can be read
// even after the client has closed the ring.
class FakeServer {
 public:
  FakeServer() {
    created = requests.create(requestId) == STATUS_SUCCESS && replies.create(replyId) == STATUS_SUCCESS;
  }

  // The request bytes published since the last take, once at least n are there (10 s at most).
  std::string take(size_t n) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      auto* data = requests.getQueue().getSharedData();
      const int tail = data->ring.tail.load();
      for (; seen != tail; seen = (seen + 1) % SharedMemoryStream::QUEUE_SIZE) {
        const SharedMemoryStream::Packet& p = data->ring.data[seen];
        got.append(reinterpret_cast<const char*>(p.data), p.amount == 0 ? size_t(SharedMemoryStream::PACKET_SIZE) : size_t(p.amount));
      }
      if (got.size() >= n || std::chrono::steady_clock::now() > deadline) return got;
      std::this_thread::sleep_for(1ms);
    }
  }
  // Every request byte the client has published so far. A write returns once its bytes are
  // in the ring, so after the writing call this is all it wrote.
  std::string written() {
    const int keep = seen;
    seen = 0;
    std::string all = take(0);
    seen = keep;
    return all;
  }
  // The ring has no room left for the client's next packet.
  bool requestRingFull() {
    auto* data = requests.getQueue().getSharedData();
    return (data->ring.tail.load() + 1) % SharedMemoryStream::QUEUE_SIZE == data->ring.head.load();
  }
  void reply(const std::string& b) {
    Writer w(&replies);
    w.writeItems(b.data(), Integer(b.size()));
    w.flushBuffer();
  }
  void close() {
    requests.close();
    replies.close();
  }
  // Whether the client's close reached this side within 10 s.
  bool closedByClient() {
    for (int i = 0; i < 1000 && requests.isOpen(); ++i) std::this_thread::sleep_for(10ms);
    return !requests.isOpen();
  }

  Guid requestId = newRingId();
  Guid replyId = newRingId();
  SharedMemoryStream requests, replies;
  bool created = false;

 private:
  int seen = 0;
};

// Stands in for the server's "shared_memory" object: each "connect" gets a fake server of
// its own, kept in the order of the connects.
class RecordingManager : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<RecordingManager, Object>::build("ShmTest::RecordingManager", [](auto& b) {
      MethodBuilder connect;
      connect.create(&RecordingManager::connect);
      b.descriptor().addMethod("connect", connect);
    });
  }

  Status connect(Integer protocol, Natural* id, Guid* requestRing, Guid* replyRing, String* error) {
    ++connects;
    if (refuse || protocol != 1) {
      *error = "refused";
      return STATUS_FAILURE;
    }
    auto server = std::make_shared<FakeServer>();
    if (!server->created) return STATUS_FAILURE;
    *id = Natural(servers.size() + 1);
    *requestRing = server->requestId;
    *replyRing = server->replyId;
    servers.push_back(std::move(server));
    return STATUS_SUCCESS;
  }

  // Every "connect" asked, refused ones included.
  int connects = 0;
  bool refuse = false;
  std::vector<std::shared_ptr<FakeServer>> servers;
};

// A root "127.0.0.1:<port>/resources/root" of this process holding a recording manager.
class RecordingRoot : public ::testing::Test {
 protected:
  static constexpr int PORT = 47913;

  static void SetUpTestSuite() { ::setenv("VX_PUBLIC_IPS", "127.0.0.1", 1); }

  void SetUp() override {
    root = std::make_unique<RootObjects>(String::format("127.0.0.1:%0/resources/root", PORT));
    manager = root->createChildObject<RecordingManager>(Name("shared_memory"));
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override { root->deleteAllObjects(); }

  // The request bytes of the manager's connection n (0 the first), all so far.
  std::string written(size_t n) {
    if (n >= manager->servers.size()) {
      ADD_FAILURE() << "no connection " << n;
      return std::string();
    }
    return hexOf(manager->servers[n]->written());
  }
  FakeServer& server(size_t n) { return *manager->servers.at(n); }

  std::unique_ptr<RootObjects> root;
  RecordingManager* manager = nullptr;
};

// Threads of this process now.
inline int threadCount() { return proctasks::liveCount(); }

}  // namespace ShmTest
