#pragma once
// Pieces the host link's tests share: a system-control memory of their own, a working folder
// for the system log, and a host on the data connection that acknowledges and keeps every
// transmission.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/SystemSlots.h"
#include "comm/TargetRequest.h"
#include "hostpeer/HostWire.h"
#include "hostpeer/PeerSocket.h"

namespace linktest {

using hostpeer::Bytes;

inline std::string memName(const char* what) { return std::string("vx_test_") + what + "_" + std::to_string(getpid()); }

// A system-control memory that this process's records go to while it lives.
struct SysMem {
  std::string name;
  int fd = -1;
  uint8_t* mem = nullptr;
  SysMem(const char* what, uint32_t limit) : name(memName(what)) {
    mem = VexaSysMem_Create(name.c_str(), limit, &fd);
    VexaSysMem_Use(mem);
  }
  ~SysMem() {
    VexaSysMem_Use(nullptr);
    VexaSysMem_Close(name.c_str(), mem, fd, 1);
  }
  const uint8_t* slot(uint32_t i) const { return mem + vexa_sys::kSlots + vexa_sys::kSlotBytes * i; }
  std::string text(uint32_t i) const { return reinterpret_cast<const char*>(slot(i) + vexa_sys::kFrameHeader); }
  uint32_t u32(size_t offset) const { return hostpeer::getU32(mem + offset); }
};

// The working folder for the test's duration (the outputs write their files there).
struct TempDir {
  std::string path, previous;
  TempDir() {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) previous = cwd;
    char tmpl[] = "/tmp/vx_link_XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
    if (path.empty() || chdir(path.c_str()) != 0) ADD_FAILURE() << "no working folder";
  }
  ~TempDir() {
    if (!previous.empty() && chdir(previous.c_str()) != 0) ADD_FAILURE() << "cannot return to " << previous;
    if (!path.empty()) std::system(("rm -rf " + path).c_str());
  }
};

// A host on the data connection: reads every transmission, acknowledges it, keeps it.
struct DataHost {
  hostpeer::Fd fd;
  std::thread reader;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<Bytes> transmissions;

  bool connect(uint16_t port) {
    close();
    std::string e;
    fd = hostpeer::connectTcp("127.0.0.1", port, 5000, e);
    if (!fd.valid()) return false;
    stop = false;
    reader = std::thread([this] { readAll(); });
    return true;
  }
  void close() {
    stop = true;
    fd.shutdownBoth();
    if (reader.joinable()) reader.join();
    fd.close();
  }
  ~DataHost() { close(); }

  void readAll() {
    using namespace hostpeer;
    for (;;) {
      uint8_t h[kTransmissionHeader];
      if (readExact(fd.get(), h, sizeof h, -1, &stop) != IoResult::Ok) return;
      TransmissionHeader th;
      std::string e;
      if (!decodeTransmissionHeader(h, th, e)) return;
      Bytes t(h, h + sizeof h);
      t.resize(th.length);
      if (readExact(fd.get(), t.data() + sizeof h, th.length - sizeof h, 5000, &stop) != IoResult::Ok) return;
      const uint8_t ack = 1;
      writeAll(fd.get(), &ack, 1, 5000);
      std::lock_guard<std::mutex> lock(mutex);
      transmissions.push_back(std::move(t));
    }
  }
  std::vector<Bytes> ofClient(uint16_t client) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Bytes> v;
    for (auto& t : transmissions)
      if (hostpeer::getU16(&t[2]) == client) v.push_back(t);
    return v;
  }
  // System records (client 0) of one command code.
  std::vector<Bytes> ofCommand(uint16_t code) {
    std::vector<Bytes> v;
    for (auto& t : ofClient(0))
      if (hostpeer::getU16(&t[9]) == code) v.push_back(t);
    return v;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    transmissions.clear();
  }
};

// The text of a system record (after its 50-byte header).
inline std::string recordText(const Bytes& t) {
  return t.size() > vexa_sys::kFrameHeader ? std::string(reinterpret_cast<const char*>(&t[vexa_sys::kFrameHeader])) : "";
}

// Waits up to `ms` for `done()`; its last answer.
template <class F>
bool waitFor(F done, int ms) {
  for (int i = 0; i < ms / 5; ++i, usleep(5000))
    if (done()) return true;
  return done();
}

// Target requests in the main thread over `mem`, with `host` on their data connection.
inline bool startTargetRequests(SysMem& mem, DataHost& host) {
  uint16_t dataPort = 0;
  TR_Init_Struct tr{};
  tr.sysMem = mem.mem;
  tr.dataPort = &dataPort;
  tr.sendType = 1;
  return VexaTargetRequest_Init(&tr) == 0 && host.connect(dataPort) && VexaTargetRequest_FinishInit() == 1;
}

// Sends what the target requests hold and returns the next `count` messages of `client`
// the host received (fewer after 5 s).
inline std::vector<hostpeer::ClientMessage> sentMessages(DataHost& host, hostpeer::ChunkAssembler& assembler,
                                                         uint16_t client, size_t count) {
  std::vector<hostpeer::ClientMessage> out;
  size_t used = 0;
  waitFor(
      [&] {
        VexaTargetRequest_Handle(-1, nullptr);
        auto chunks = host.ofClient(client);
        for (; used < chunks.size(); ++used) {
          hostpeer::TransmissionHeader h;
          std::string e;
          if (!hostpeer::decodeTransmissionHeader(chunks[used].data(), h, e)) continue;
          if (auto m = assembler.feed(h, chunks[used].data(), e)) out.push_back(*m);
        }
        return out.size() >= count;
      },
      5000);
  return out;
}

}  // namespace linktest
