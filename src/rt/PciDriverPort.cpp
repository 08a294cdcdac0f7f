#include "rt/PciDriverPort.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "rt/PciFakeDriver.h"

extern char** environ;

std::string VexaPciCommand::text() const {
  std::string t;
  if (!directory.empty()) t = "cd " + directory + "; ";
  for (size_t i = 0; i < argv.size(); ++i) t += (i ? " " : "") + argv[i];
  return t;
}

bool VexaPciUsablePath(const char* path) {
  if (!path || path[0] != '/') return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; ++p)
    if (*p < 0x20 || *p == 0x7f) return false;
  return true;
}

int VexaSpawnAndDrain(const VexaPciCommand& c) {
  if (c.program.empty() || c.program[0] != '/' || c.argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  if (!c.directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, c.directory.c_str());
  std::vector<char*> argv;
  for (const std::string& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, c.program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    errno = rc;
    return -1;
  }
  char buffer[256];
  for (;;) {
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(out[0]);
  // A SIGCHLD handler of the process may reap the child first: ECHILD then means it ended.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return 0;
}

VexaPciSystemPort::VexaPciSystemPort()
#if VX_PLATFORM_HARDWARE_ACCESS
    : devices(true), commands(true)
#else
    : devices(false), commands(false)
#endif
{
}

int VexaPciSystemPort::open(const char* path) {
  if (!devices) {
    errno = ENODEV;
    return -1;
  }
  return ::open(path, O_RDWR | O_CLOEXEC);
}

int VexaPciSystemPort::close(int fd) { return devices ? ::close(fd) : (errno = EBADF, -1); }

int VexaPciSystemPort::ioctl(int fd, unsigned long request, void* record) {
  if (!devices) {
    errno = EBADF;
    return -1;
  }
  return ::ioctl(fd, request, record);
}

void* VexaPciSystemPort::map(size_t length, int fd, off_t offset) {
  if (!devices) {
    errno = ENODEV;
    return MAP_FAILED;
  }
  return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
}

int VexaPciSystemPort::unmap(void* address, size_t length) { return ::munmap(address, length); }

int VexaPciSystemPort::run(const VexaPciCommand& command) {
  if (!commands) {
    errno = ENOSYS;
    return -1;
  }
  return VexaSpawnAndDrain(command);
}

void VexaPciSystemPort::pause(int milliseconds) {
  timespec t{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

int VexaPciSystemPort::access(const char* path, int mode) { return ::access(path, mode); }

namespace {
std::atomic<VexaPciPort*> chosen{nullptr};
std::unique_ptr<VexaPciPort> fromEnvironment;
}  // namespace

VexaPciPort& VexaPciCurrentPort() {
  if (VexaPciPort* p = chosen.load(std::memory_order_acquire)) return *p;
  if (!fromEnvironment) {
    const char* fake = std::getenv("VX_PCI_FAKE");
    if (fake && std::strcmp(fake, "1") == 0) {
      const char* boards = std::getenv("VX_PCI_BOARDS");
      const char* log = std::getenv("VX_PCI_LOG");
      fromEnvironment = std::make_unique<VexaPciFakePort>(boards ? boards : "", log ? log : "");
    } else {
      fromEnvironment = std::make_unique<VexaPciSystemPort>();
    }
  }
  chosen.store(fromEnvironment.get(), std::memory_order_release);
  return *fromEnvironment;
}

void VexaPciUsePort(VexaPciPort* port) {
  if (!port) fromEnvironment.reset();
  chosen.store(port, std::memory_order_release);
}
