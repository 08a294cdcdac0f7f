#pragma once
// Stand-in for the PCI kernel driver: boards with 256-byte configuration spaces, symbol and
// attachment tokens, buffers in shared memory that the device mapping resolves, physical
// windows as memory kept per physical address, and commands recorded instead of run.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rt/PciDriverPort.h"

class VexaPciFakePort : public VexaPciPort {
 public:
  // boards: "vendor:device:bar0:irq;..." in hex. Handle = index + 1, slot = index, instance k
  // = the k-th board with the same identifiers. logPath: where commands and requests are
  // recorded, one line each ("" keeps them in memory only).
  VexaPciFakePort(const std::string& boards, const std::string& logPath);
  ~VexaPciFakePort() override;

  int open(const char* path) override;
  int close(int fd) override;
  int ioctl(int fd, unsigned long request, void* record) override;
  void* map(size_t length, int fd, off_t offset) override;
  int unmap(void* address, size_t length) override;
  int run(const VexaPciCommand& command) override;
  void pause(int) override {}
  // The platform's installation is simulated: its scripts and modules are all there.
  int access(const char*, int) override { return 0; }

  // What happened, for tests: every recorded line, and counts by kind.
  std::vector<std::string> lines() const;
  int count(const std::string& linePrefix) const;
  size_t boardCount() const { return boards.size(); }
  // A board's configuration space (index from 0).
  uint8_t* config(size_t board) { return boards.at(board).data(); }

 private:
  enum class Device { Driver, Memory };
  struct Buffer {
    int memfd;
    uint32_t size;
    uint32_t offset;
  };
  void note(const std::string& line);
  bool validHandle(uint32_t handle) const { return handle >= 1 && handle <= boards.size(); }
  int window(uint64_t physical, size_t length);

  mutable std::mutex lock;
  std::vector<std::vector<uint8_t>> boards;
  std::map<int, Device> fds;
  std::vector<std::string> symbols;
  std::map<uint32_t, uint32_t> attachments;  // id -> board handle
  uint32_t nextAttachment = 1;
  std::map<uint32_t, Buffer> buffers;  // by id
  uint32_t nextBuffer = 1;
  std::map<uint64_t, int> windows;  // physical address -> memory
  std::string logPath;
  std::vector<std::string> recorded;
};
