#pragma once
// A shared-memory server beside the resource tests' HTTP server, on the object-server demo's
// tree, and raw clients that open a connection's rings and speak its bytes directly.
//
// The rings' names come from fresh Guids, which the test programs' /dev/shm guard does not
// know: the fixture notes every Guid handed out and, after shutdown, fails the test for any
// name still there and removes it.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "ResourceServer.h"
#include "ShmGuard.h"
#include "network/shm/PacketFlags.h"
#include "network/shm/SharedMemoryServer.h"

namespace ShmTest {

using Bytes = std::vector<Byte>;

// Names under /dev/shm that contain text.
inline std::vector<std::string> shmNamesWith(const std::string& text) { return vxtest::shmNamesContaining(text); }

// A request {flags, argc, words} as a client writes it.
inline Bytes request(Byte flags, const std::vector<std::string>& words) {
  Bytes out{flags, Byte(words.size())};
  for (const std::string& w : words) {
    out.push_back(Byte(w.size() & 0xFF));
    out.push_back(Byte(w.size() >> 8));
    out.insert(out.end(), w.begin(), w.end());
  }
  return out;
}
inline void appendU32(Bytes& out, Natural v) {
  for (int i = 0; i < 4; ++i) out.push_back(Byte(v >> (8 * i)));
}
// A push frame: the header's three words, then the payload.
inline Bytes frame(Natural type, Natural id, const Bytes& payload, Natural size) {
  Bytes out;
  appendU32(out, type);
  appendU32(out, id);
  appendU32(out, size);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
inline Bytes frame(Natural type, Natural id, const Bytes& payload = {}) {
  return frame(type, id, payload, Natural(payload.size()));
}

// The client's ends of one connection: it writes the request ring and reads the reply ring.
struct RawClient {
  Natural id = 0;
  Guid requestRing, replyRing;
  SharedMemoryStream tx, rx;
  std::unique_ptr<BinaryReader> reader;

  Status open() {
    if (tx.open(requestRing) != STATUS_SUCCESS || rx.open(replyRing) != STATUS_SUCCESS) return STATUS_FAILURE;
    reader = std::make_unique<BinaryReader>(&rx);
    return STATUS_SUCCESS;
  }
  void send(const Bytes& bytes) {
    Writer w(&tx);
    w.writeItems(reinterpret_cast<const char*>(bytes.data()), Integer(bytes.size()));
    w.flushBuffer();
  }
  // n reply bytes; fewer when the ring ends first.
  Bytes read(size_t n) {
    Bytes got;
    Byte b = 0;
    while (got.size() < n && reader->readItem(b) == STATUS_SUCCESS) got.push_back(b);
    reader->releaseConsumedPage();
    return got;
  }
  // One reply: {status, length, output}; false when the ring ends first.
  bool reply(Byte& status, std::string& output) {
    I32 length = 0;
    if (reader->readItem(status) != STATUS_SUCCESS || reader->readItem(length) != STATUS_SUCCESS || length < 0)
      return false;
    output.assign(size_t(length), '\0');
    if (length > 0 && reader->readItems(output.data(), length) != STATUS_SUCCESS) return false;
    reader->releaseConsumedPage();
    return true;
  }
  // A call with a reply; "" and status 1 when no reply came.
  std::string call(const std::vector<std::string>& words, Byte* status = nullptr) {
    send(request(PacketFlags::CALL_COMMAND, words));
    Byte s = 1;
    std::string out;
    if (!reply(s, out)) out.clear();
    if (status) *status = s;
    return out;
  }
  // The reply ring stays open with nothing in it for a short while: no reply was written.
  bool quiet(int ms = 50) { return rx.isOpen() && !rx.waitData(ms); }
  void close() {
    reader.reset();
    tx.close();
    rx.close();
  }
};

class ShmServer : public ResourceTest::ResourceServer {
 protected:
  // Before SetUp: the limits the server starts with.
  SharedMemoryServer::Limits limits;

  void SetUp() override {
    ResourceServer::SetUp();
    if (HasFatalFailure()) return;
    shm = new SharedMemoryServer();
    shm->setLimits(limits);
    shm->initialize(root.get(), &delegates, Link<PushConnectionsManager>(tree->pushConnections));
    manager = static_cast<SharedMemoryServer::Manager*>(
        root->editObject(Name(String((name + "/resources/root/shared_memory").c_str()))));
    ASSERT_NE(manager, nullptr);
  }

  void TearDown() override {
    for (auto& c : clients) c->close();
    if (shm) shm->shutdown();
    shm.clear();
    ResourceServer::TearDown();
    for (const Guid& id : handedOut)
      for (const std::string& left : shmNamesWith(id.toString().get())) {
        ADD_FAILURE() << "left in /dev/shm: " << left;
        ::unlink(("/dev/shm/" + left).c_str());
      }
  }

  // "connect" on the manager as a process of this machine calls it.
  Status connect(Integer protocol, Natural& id, Guid& request, Guid& reply, String& error) {
    Status s = manager->connect(protocol, &id, &request, &reply, &error);
    if (!request.isNull()) handedOut.push_back(request);
    if (!reply.isNull()) handedOut.push_back(reply);
    return s;
  }
  // The ring Guids of a "connect" reply's outputs 2 and 3 ("2>guid\n3>guid\n").
  void noteRings(const std::string& reply) {
    for (const char* key : {"\n2>", "\n3>"}) {
      size_t at = reply.find(key);
      if (at != std::string::npos) handedOut.push_back(Guid(String(reply.substr(at + 3, 36).c_str())));
    }
  }
  // A connected client with both rings open; null (and a failure) when it cannot be made.
  RawClient* client() {
    auto c = std::make_unique<RawClient>();
    String error;
    if (connect(1, c->id, c->requestRing, c->replyRing, error) != STATUS_SUCCESS || c->open() != STATUS_SUCCESS) {
      ADD_FAILURE() << "no connection: " << error.get();
      return nullptr;
    }
    clients.push_back(std::move(c));
    return clients.back().get();
  }
  std::string fullName(const std::string& path) const { return objectName(path); }

  Vexa::SharedPtr<SharedMemoryServer> shm;
  SharedMemoryServer::Manager* manager = nullptr;
  std::vector<std::unique_ptr<RawClient>> clients;
  std::vector<Guid> handedOut;
};

}  // namespace ShmTest
