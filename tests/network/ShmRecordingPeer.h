#pragma once
// A process's shared-memory side as a recorder: the object "shared_memory" under the resource
// tests' root hands out rings that it creates itself, and one thread per connection reads
// every request, notes its flags and words, and answers it as the tree does (the root's
// command runner), or with the reply the test scripted for it. Push requests are not served.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ResourceServer.h"
#include "ShmGuard.h"
#include "framework/object/DeferredCommands.h"
#include "network/shm/PacketFlags.h"
#include "network/shm/SharedMemoryRequestParser.h"
#include "network/shm/SharedMemoryStream.h"

namespace ShmTest {

struct Request {
  Byte flags = 0;
  std::vector<std::string> words;
  bool operator==(const Request&) const = default;
};

class RecordingShmPeer : public Object {
 public:
  struct Reply {
    Byte status = 0;
    std::string text;
  };
  // True with reply set to answer the words so instead of running them.
  using Script = std::function<bool(const std::vector<std::string>& words, Reply& reply)>;

  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<RecordingShmPeer, Object>::build("ShmTest::RecordingShmPeer", [](auto& b) {
      MethodBuilder connect;
      connect.create(&RecordingShmPeer::connect);
      b.descriptor().addMethod("connect", connect);
    });
  }

  ~RecordingShmPeer() override { stop(); }

  // What the server's "connect" answers: two new rings, served by a new thread.
  Status connect(Integer, Natural* id, Guid* requestRing, Guid* replyRing, String*) {
    auto c = std::make_unique<Connection>();
    c->request = newRing();
    c->reply = newRing();
    if (c->rx.create(c->request) != STATUS_SUCCESS || c->tx.create(c->reply) != STATUS_SUCCESS) {
      c->rx.close();
      c->tx.close();
      return STATUS_FAILURE;
    }
    *id = Natural(++connectCount);
    *requestRing = c->request;
    *replyRing = c->reply;
    Connection* raw = c.get();
    {
      std::lock_guard<std::mutex> hold(lock);
      connections.push_back(std::move(c));
    }
    raw->thread = std::thread([this, raw] { serve(*raw); });
    return STATUS_SUCCESS;
  }

  // Every request read so far, in order.
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> hold(lock);
    return recorded;
  }
  // Waits until n requests have been read; false when they did not come.
  bool waitRequests(size_t n) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(20), [&] { return recorded.size() >= n; });
  }
  // Waits until every connection's thread has seen its client go.
  bool waitAllEnded() {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(20), [&] { return ended == connections.size(); });
  }
  int getConnectCount() const { return connectCount.load(); }
  // Connections whose client has not gone.
  int getLiveCount() {
    std::lock_guard<std::mutex> hold(lock);
    return int(connections.size() - ended);
  }

  // Closes every ring, joins every thread and fails the test for a ring left in /dev/shm.
  void stop() {
    std::vector<std::unique_ptr<Connection>> all;
    {
      std::lock_guard<std::mutex> hold(lock);
      all.swap(connections);
    }
    for (auto& c : all) {
      c->rx.close();
      c->tx.close();
      if (c->thread.joinable()) c->thread.join();
      for (const Guid* id : {&c->request, &c->reply})
        for (const std::string& left : vxtest::shmNamesContaining(id->toString().get())) {
          ADD_FAILURE() << "left in /dev/shm: " << left;
          ::unlink(("/dev/shm/" + left).c_str());
        }
    }
  }

  DeferredDelegates* delegates = nullptr;
  Script script;

 private:
  struct Connection {
    Guid request, reply;
    SharedMemoryStream rx, tx;
    std::thread thread;
  };

  // Test rings are named after the program, so the suite's guard knows them.
  static Guid newRing() {
    static std::atomic<unsigned> n{0};
    char text[40];
    std::snprintf(text, sizeof text, "%08X-0000-4000-8000-D3%010X", unsigned(getpid()), ++n);
    return Guid(String(text));
  }

  void serve(Connection& c) {
    BinaryReader reader(&c.rx);
    Writer writer(&c.tx);
    for (;;) {
      Request r;
      Byte argc = 0;
      if (reader.readItem(r.flags) != STATUS_SUCCESS) break;
      const bool words = !(r.flags & (PacketFlags::DISCONNECT_REQUEST | PacketFlags::SWITCH_PUSH));
      if (words && reader.readItem(argc) != STATUS_SUCCESS) break;
      List<String> list;
      bool whole = true;
      for (int i = 0; words && whole && i < argc; ++i) {
        String word;
        whole = SharedMemoryRequestParserHelper::readString(&reader, word) == STATUS_SUCCESS;
        list.pushBackItem(word);
        r.words.emplace_back(word.get(), size_t(word.getCount()));
      }
      if (!whole) break;
      reader.releaseConsumedPage();
      {
        std::lock_guard<std::mutex> hold(lock);
        recorded.push_back(r);
      }
      changed.notify_all();
      if (!words) break;
      Reply reply;
      if (!script || !script(r.words, reply)) {
        String output;
        reply.status = Byte(DeferredCommands::runForPeer(delegates, list, output, nullptr));
        reply.text.assign(output.get(), size_t(output.getCount()));
      }
      if (r.flags & PacketFlags::NO_RESULT) continue;
      writer.writeItem(reply.status);
      writer.writeItem(I32(reply.text.size()));
      writer.writeItems(reply.text.data(), Integer(reply.text.size()));
      writer.flushBuffer();
    }
    writer.setStreamSource(nullptr);
    c.rx.close();
    c.tx.close();
    {
      std::lock_guard<std::mutex> hold(lock);
      ++ended;
    }
    changed.notify_all();
  }

  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::unique_ptr<Connection>> connections;
  size_t ended = 0;
  std::vector<Request> recorded;
  std::atomic<int> connectCount{0};
};

// The resource tests' server and tree with the recorder as its shared-memory side.
class RecordingShmServer : public ResourceTest::ResourceServer {
 protected:
  void SetUp() override {
    ResourceServer::SetUp();
    if (HasFatalFailure()) return;
    peer = root->createChildObject<RecordingShmPeer>(Name("shared_memory"));
    ASSERT_NE(peer, nullptr);
    peer->delegates = &delegates;
  }
  void TearDown() override {
    if (peer) peer->stop();
    ResourceServer::TearDown();
  }

  RecordingShmPeer* peer = nullptr;
};

}  // namespace ShmTest
