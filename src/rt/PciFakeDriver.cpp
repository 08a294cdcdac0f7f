#include "rt/PciFakeDriver.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rt/VexaIOUtil.h"

namespace {

constexpr uint32_t kSymbolTokens = 0x5A000000u;   // symbol i is kSymbolTokens + i + 1
constexpr uint32_t kBufferOffsets = 0x80000000u;  // buffer id n maps from kBufferOffsets + (n << 20)
constexpr uint32_t kMaxBuffer = 64u << 20;

bool parseHex(const std::string& text, unsigned long max, unsigned long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoul(text.c_str(), &end, 16);
  return errno == 0 && *end == '\0' && value <= max;
}

void put(uint8_t* space, size_t at, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) space[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get(const uint8_t* space, size_t at, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<uint32_t>(space[at + i]) << (8 * i);
  return v;
}

std::string hex(unsigned long v) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%lx", v);
  return b;
}

int refuse(int error) {
  errno = error;
  return -1;
}

}  // namespace

VexaPciFakePort::VexaPciFakePort(const std::string& boardList, const std::string& path) : logPath(path) {
  size_t from = 0;
  while (from <= boardList.size()) {
    size_t end = boardList.find(';', from);
    std::string item = boardList.substr(from, end == std::string::npos ? std::string::npos : end - from);
    from = end == std::string::npos ? boardList.size() + 1 : end + 1;
    if (item.empty()) continue;
    unsigned long f[4];
    size_t at = 0;
    int n = 0;
    for (; n < 4 && at <= item.size(); ++n) {
      size_t colon = item.find(':', at);
      std::string word = item.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
      static const unsigned long limits[4] = {0xffff, 0xffff, 0xffffffff, 0xff};
      if (!parseHex(word, limits[n], f[n])) break;
      at = colon == std::string::npos ? item.size() + 1 : colon + 1;
    }
    if (n != 4 || at <= item.size()) {
      std::fprintf(stderr, "fake PCI driver: board \"%s\" ignored (vendor:device:bar0:irq in hex)\n", item.c_str());
      continue;
    }
    std::vector<uint8_t> space(256, 0);
    put(space.data(), 0x00, static_cast<uint32_t>(f[0]), 2);
    put(space.data(), 0x02, static_cast<uint32_t>(f[1]), 2);
    put(space.data(), 0x08, 1, 1);  // revision
    put(space.data(), 0x10, static_cast<uint32_t>(f[2]), 4);
    put(space.data(), 0x3C, static_cast<uint32_t>(f[3]), 1);
    boards.push_back(std::move(space));
  }
}

VexaPciFakePort::~VexaPciFakePort() {
  for (auto& [fd, kind] : fds) ::close(fd);
  for (auto& [id, b] : buffers) ::close(b.memfd);
  for (auto& [phys, memfd] : windows) ::close(memfd);
}

void VexaPciFakePort::note(const std::string& line) {
  recorded.push_back(line);
  if (logPath.empty()) return;
  if (std::FILE* f = std::fopen(logPath.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::vector<std::string> VexaPciFakePort::lines() const {
  std::lock_guard<std::mutex> g(lock);
  return recorded;
}

int VexaPciFakePort::count(const std::string& prefix) const {
  std::lock_guard<std::mutex> g(lock);
  int n = 0;
  for (const std::string& l : recorded) n += l.compare(0, prefix.size(), prefix) == 0;
  return n;
}

int VexaPciFakePort::open(const char* path) {
  std::lock_guard<std::mutex> g(lock);
  Device kind;
  if (path && std::strcmp(path, "/dev/vexapci3") == 0) kind = Device::Driver;
  else if (path && std::strcmp(path, "/dev/mem") == 0) kind = Device::Memory;
  else return refuse(ENOENT);
  // A real descriptor of its own, so that the number is unique in the process.
  int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  fds[fd] = kind;
  return fd;
}

int VexaPciFakePort::close(int fd) {
  std::lock_guard<std::mutex> g(lock);
  if (!fds.erase(fd)) return refuse(EBADF);
  return ::close(fd);
}

int VexaPciFakePort::ioctl(int fd, unsigned long request, void* record) {
  std::lock_guard<std::mutex> g(lock);
  auto it = fds.find(fd);
  if (it == fds.end()) return refuse(EBADF);
  if (it->second != Device::Driver || !record) return refuse(ENOTTY);
  switch (request) {
    case ZQPCI_FIND_BOARD: {
      auto* r = static_cast<ZqPciFindRequest*>(record);
      r->handle = 0;
      uint32_t seen = 0;
      for (size_t i = 0; i < boards.size(); ++i)
        if (get(boards[i].data(), 0, 2) == r->vendor && get(boards[i].data(), 2, 2) == r->device && seen++ == r->instance) {
          r->handle = static_cast<uint32_t>(i + 1);
          return 0;
        }
      return refuse(ENODEV);
    }
    case ZQPCI_READ_CONFIG:
    case ZQPCI_WRITE_CONFIG: {
      auto* r = static_cast<ZqPciConfigRequest*>(record);
      bool width = r->width == 1 || r->width == 2 || r->width == 4;
      if (!validHandle(r->handle) || !width || r->offset > 255 || r->offset + r->width > 256) return refuse(EINVAL);
      uint8_t* space = boards[r->handle - 1].data();
      if (request == ZQPCI_READ_CONFIG) r->value = get(space, r->offset, static_cast<int>(r->width));
      else put(space, r->offset, r->value, static_cast<int>(r->width));
      return 0;
    }
    case ZQPCI_BOARD_SLOT: {
      auto* r = static_cast<ZqPciSlotRequest*>(record);
      if (!validHandle(r->handle)) return refuse(EINVAL);
      r->slot = static_cast<int32_t>(r->handle - 1);
      return 0;
    }
    case ZQPCI_BAR: {
      auto* r = static_cast<ZqPciBarRequest*>(record);
      if (!validHandle(r->handle) || r->number > 5) return refuse(EINVAL);
      r->value = get(boards[r->handle - 1].data(), 0x10 + 4 * r->number, 4);
      return 0;
    }
    case ZQPCI_SYMBOL: {
      auto* r = static_cast<ZqPciSymbolRequest*>(record);
      if (!std::memchr(r->symbol, 0, sizeof r->symbol) || !std::memchr(r->module, 0, sizeof r->module) || !r->symbol[0])
        return refuse(EINVAL);
      symbols.push_back(r->symbol);
      r->address = kSymbolTokens + static_cast<uint32_t>(symbols.size());
      note("request symbol " + std::string(r->symbol) + " " + r->module + " " + hex(r->address));
      return 0;
    }
    case ZQPCI_ATTACH: {
      auto* r = static_cast<ZqPciAttachRequest*>(record);
      bool known = r->routine > kSymbolTokens && r->routine <= kSymbolTokens + symbols.size();
      if (!validHandle(r->handle) || !known) return refuse(EINVAL);
      r->id = nextAttachment++;
      attachments[r->id] = r->handle;
      note("request attach " + std::to_string(r->id) + " handle " + std::to_string(r->handle) + " argument " +
           std::to_string(r->argument));
      return 0;
    }
    case ZQPCI_DETACH:
    case ZQPCI_MASK_ACK:
    case ZQPCI_UNMASK: {
      uint32_t id = static_cast<ZqPciIdRequest*>(record)->id;
      if (!attachments.count(id)) return refuse(EINVAL);
      const char* what = request == ZQPCI_DETACH ? "detach " : request == ZQPCI_MASK_ACK ? "mask " : "unmask ";
      if (request == ZQPCI_DETACH) attachments.erase(id);
      note(std::string("request ") + what + std::to_string(id));
      return 0;
    }
    case ZQPCI_ALLOC_BUFFER: {
      auto* r = static_cast<ZqPciAllocRequest*>(record);
      if (r->size == 0 || r->size > kMaxBuffer || nextBuffer >= 2048) return refuse(ENOMEM);
      int memfd = ::memfd_create("vx_pci_buffer", MFD_CLOEXEC);
      if (memfd < 0) return -1;
      if (::ftruncate(memfd, r->size) != 0) {
        int e = errno;
        ::close(memfd);
        return refuse(e);
      }
      uint32_t id = nextBuffer++;
      Buffer b{memfd, r->size, kBufferOffsets + (id << 20)};
      buffers[id] = b;
      r->offset = b.offset;
      r->id = id;
      r->second = b.offset;  // the board's view of the buffer
      note("request allocate " + std::to_string(id) + " size " + std::to_string(r->size) + " offset " + hex(b.offset));
      return 0;
    }
    case ZQPCI_RELEASE_BUFFER: {
      auto* r = static_cast<ZqPciReleaseRequest*>(record);
      auto b = buffers.find(r->id);
      if (b == buffers.end() && windows.count(r->id)) {  // a remapped window is given back by address
        note("request release window " + hex(r->id) + " size " + std::to_string(r->size));
        return 0;
      }
      if (b == buffers.end()) {
        note("request release " + std::to_string(r->id) + " refused");
        return refuse(EINVAL);
      }
      ::close(b->second.memfd);
      buffers.erase(b);
      note("request release " + std::to_string(r->id) + " size " + std::to_string(r->size));
      return 0;
    }
    default:
      return refuse(ENOTTY);
  }
}

int VexaPciFakePort::window(uint64_t physical, size_t length) {
  auto it = windows.find(physical);
  int memfd = it != windows.end() ? it->second : ::memfd_create("vx_pci_window", MFD_CLOEXEC);
  if (memfd < 0) return -1;
  if (it == windows.end()) windows[physical] = memfd;
  struct stat st;
  if (::fstat(memfd, &st) != 0) return -1;
  if (static_cast<size_t>(st.st_size) < length && ::ftruncate(memfd, static_cast<off_t>(length)) != 0) return -1;
  return memfd;
}

void* VexaPciFakePort::map(size_t length, int fd, off_t offset) {
  std::lock_guard<std::mutex> g(lock);
  auto it = fds.find(fd);
  if (it == fds.end()) {
    errno = EBADF;
    return MAP_FAILED;
  }
  long page = ::sysconf(_SC_PAGESIZE);
  if (length == 0 || offset < 0 || offset % page != 0) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  int memfd = -1;
  std::string what;
  if (it->second == Device::Driver)
    for (auto& [id, b] : buffers)
      if (b.offset == static_cast<uint64_t>(offset)) {
        if (length > b.size) {
          errno = EINVAL;
          return MAP_FAILED;
        }
        memfd = b.memfd;
        what = "buffer " + std::to_string(id);
      }
  if (memfd < 0) {
    memfd = window(static_cast<uint64_t>(offset), length);
    what = std::string(it->second == Device::Driver ? "device" : "memory") + " window " + hex(static_cast<unsigned long>(offset));
  }
  if (memfd < 0) return MAP_FAILED;
  void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
  if (p != MAP_FAILED)
    note("request map " + what + " length " + std::to_string(length) + " at " + hex(reinterpret_cast<unsigned long>(p)));
  return p;
}

int VexaPciFakePort::unmap(void* address, size_t length) {
  std::lock_guard<std::mutex> g(lock);
  note("request unmap " + hex(reinterpret_cast<unsigned long>(address)) + " length " + std::to_string(length));
  return ::munmap(address, length);
}

int VexaPciFakePort::run(const VexaPciCommand& command) {
  std::lock_guard<std::mutex> g(lock);
  note("run " + command.text());
  return 0;
}
