#pragma once
// The one way the PCI board functions reach the system: the driver device, "/dev/mem", and
// the module commands. The system port makes the calls; the fake port (VX_PCI_FAKE=1)
// simulates boards and driver buffers in memory and records commands instead of running
// them. Set-up and driver threads only; the ports lock internally where they keep state.
#include <sys/types.h>

#include <string>
#include <vector>

// A program run without a shell: argv[0] as the program sees it, the absolute program path,
// the working directory (empty: unchanged). Its standard output and error are read and
// dropped, as the module scripts' are.
struct VexaPciCommand {
  std::string program;
  std::vector<std::string> argv;
  std::string directory;
  // The command as a person would type it, for messages.
  std::string text() const;
};

class VexaPciPort {
 public:
  virtual ~VexaPciPort() = default;
  // A descriptor (1 or more), or -1 with errno.
  virtual int open(const char* path) = 0;
  virtual int close(int fd) = 0;
  // The driver's result: 0 or more done, -1 with errno refused.
  virtual int ioctl(int fd, unsigned long request, void* record) = 0;
  // Shared read-write mapping of length bytes from offset; MAP_FAILED with errno.
  virtual void* map(size_t length, int fd, off_t offset) = 0;
  virtual int unmap(void* address, size_t length) = 0;
  // Runs the command to its end; 0, or -1 with errno when it could not be started.
  virtual int run(const VexaPciCommand& command) = 0;
  // The waits the driver and its scripts need between steps.
  virtual void pause(int milliseconds) = 0;
  // access(2) on the platform's files (module scripts and modules).
  virtual int access(const char* path, int mode) = 0;
};

// The calls themselves. Devices and commands are reached only in builds made for the real
// target (VX_PLATFORM_HARDWARE_ACCESS); elsewhere opens and mappings fail with ENODEV and
// commands are not started (ENOSYS). A test may allow commands alone.
class VexaPciSystemPort : public VexaPciPort {
 public:
  VexaPciSystemPort();
  VexaPciSystemPort(bool devices, bool commands) : devices(devices), commands(commands) {}
  int open(const char* path) override;
  int close(int fd) override;
  int ioctl(int fd, unsigned long request, void* record) override;
  void* map(size_t length, int fd, off_t offset) override;
  int unmap(void* address, size_t length) override;
  int run(const VexaPciCommand& command) override;
  void pause(int milliseconds) override;
  int access(const char* path, int mode) override;

 private:
  bool devices;
  bool commands;
};

// The port in use: the fake when VX_PCI_FAKE is "1" (boards of VX_PCI_BOARDS, commands
// recorded in VX_PCI_LOG), the system port otherwise; chosen at first use.
VexaPciPort& VexaPciCurrentPort();
// Replaces the port (tests); nullptr chooses again from the environment at next use.
void VexaPciUsePort(VexaPciPort* port);

// Starts a program with an argument vector (no shell), reads its output and error to the
// end, dropping them, and waits for it. 0 when it ran; -1 with errno when it could not start.
int VexaSpawnAndDrain(const VexaPciCommand& command);

// True for an absolute path without control characters: the only form that module folders
// and roots may take before they become program paths.
bool VexaPciUsablePath(const char* path);
