#include "rt/VexaIOUtil.h"

#include <sys/mman.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rt/PciDriverPort.h"
#include "rtbase/VexaPrint.h"

namespace {

constexpr const char* kModule = "vexapci3";
constexpr const char* kDevice = "/dev/vexapci3";

#define IOUTIL_INFO(...) VexaPrintClass(VEXA_PRINT_DEBUG_INIT, VEXA_PREFIX_NONE, "VexaIOUtil", __VA_ARGS__)

VexaPciPort& port() { return VexaPciCurrentPort(); }

std::string inFolder(const std::string& folder, const char* file) {
  return folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + file;
}

void reportNotStarted(const VexaPciCommand& c) {
  int e = errno;
  VexaPrint("Error from popen (%d %s), cmd %s\n", e, std::strerror(e), c.text().c_str());
}

// The at-exit close unloads only what an explicit close has not already closed.
void closeAtExit() {
  if (ZqPciDriverHandle >= 1) ZqClosePciFunc();
}

// The find request again: the board's current handle, 0 when none.
uint32_t findHandle(const pci_board_struct* b, int* result) {
  ZqPciFindRequest r{b->vendorId, b->deviceId, b->instance, 0};
  if (ZqPciDriverHandle < 1) {  // no request on a descriptor that is not the device's
    errno = EBADF;
    *result = -1;
    return 0;
  }
  *result = port().ioctl(ZqPciDriverHandle, ZQPCI_FIND_BOARD, &r);
  return r.handle;
}

uint32_t accessHandle(const pci_board_struct* b) {
  int result = 0;
  uint32_t handle = findHandle(b, &result);
  if (result < 0) VexaPrint("Error finding PCI card (%d)\n", result);
  if (handle == 0) IOUTIL_INFO("Card handle is NULL");
  return handle;
}

bool readConfig(uint32_t handle, int offset, uint32_t width, uint32_t* value) {
  ZqPciConfigRequest r{handle, static_cast<uint32_t>(offset) & 0xff, width, 0};
  int result = port().ioctl(ZqPciDriverHandle, ZQPCI_READ_CONFIG, &r);
  if (result < 0) {
    VexaPrint("Unable to read at offset %x from the board, Return code=%d\n", r.offset, result);
    return false;
  }
  *value = r.value;
  return true;
}

bool writeConfig(uint32_t handle, int offset, uint32_t width, uint32_t value) {
  ZqPciConfigRequest r{handle, static_cast<uint32_t>(offset) & 0xff, width, value};
  int result = port().ioctl(ZqPciDriverHandle, ZQPCI_WRITE_CONFIG, &r);
  if (result < 0) {
    VexaPrint("Unable to write at offset %x, Return code=%d\n", r.offset, result);
    return false;
  }
  return true;
}

uint32_t readRegister(pci_board_struct* b, int offset, uint32_t width) {
  uint32_t handle = accessHandle(b);
  uint32_t value = 0;
  if (handle == 0 || !readConfig(handle, offset, width, &value)) return 0;
  return value;
}

int writeRegister(pci_board_struct* b, int offset, uint32_t width, uint32_t value) {
  uint32_t handle = accessHandle(b);
  return handle != 0 && writeConfig(handle, offset, width, value) ? 1 : 0;
}

int findDevice(pci_board_struct* b, bool third) {
  int result = 0;
  uint32_t handle = findHandle(b, &result);
  if (third && result < 0) std::printf("Error finding PCI card (%d) Error %s\n", result, std::strerror(errno));
  if (handle == 0) return 0;
  if (!third && ZqPciDriverHandle < 1) return 0;
  if (!third && result < 0) VexaPrint("Error finding PCI card (%d)\n", result);
  ZqPciConfigRequest irq{handle, 0x3C, 1, 0};
  result = port().ioctl(ZqPciDriverHandle, ZQPCI_READ_CONFIG, &irq);
  if (result < 0) {
    IOUTIL_INFO("Unable to read interrupt line from the board, Return code=%d", result);
    return 0;
  }
  ZqPciBarRequest bar{handle, b->barNumber, 0};
  result = port().ioctl(ZqPciDriverHandle, ZQPCI_BAR, &bar);
  if (result < 0) {
    VexaPrint("Unable to read Base Address Register from the board, Return code=%d\n", result);
    return 0;
  }
  b->handle = handle;
  b->irqLine = static_cast<uint8_t>(irq.value);
  uint32_t v = bar.value;
  if (v & 1u) {
    b->ioBase = v & ~3u;
    if (!third) b->memBase = v & ~1u;
  } else {
    b->ioFlag = 0;
    b->memBase = v & ~0xFu;
  }
  return 1;
}

// Page range of a physical window: its page-aligned start and length.
void windowOf(unsigned long physical, int pages, unsigned long* start, size_t* length) {
  unsigned long p = static_cast<unsigned long>(::sysconf(_SC_PAGESIZE));
  unsigned long g = physical % p;
  unsigned long bytes = static_cast<unsigned long>(pages > 0 ? pages : 0) * p + g;
  *start = physical - g;
  *length = static_cast<size_t>((bytes + p - 1) / p * p);
}

}  // namespace

extern "C" {

int ZqPciDriverHandle = 0;
const char* gModule_path = "/usr/rodizo/common/bin/modules";
char lModule_path[512] = "";

int ZqInitPciFunc(void) {
  if (ZqPciDriverHandle >= 1) return 0;
  const char* avoid = std::getenv("VEXAPCI_AVOID_RELOAD");
  if (avoid && std::strcmp(avoid, "ON") != 0) {
    VexaPrint("ZqInitPciFunc Error : trying to reload vexapci because VEXAPCI_AVOID_RELOAD is set to %s\n", avoid);
  } else {
    // The listing's output is not used; it only shows in a trace of the start-up.
    VexaPciCommand lsmod{"/sbin/lsmod", {"lsmod"}, ""};
    if (port().run(lsmod) != 0) reportNotStarted(lsmod);
    port().pause(1000);
  }
  if (!gModule_path) {
    lModule_path[0] = '\0';
    VexaPrint("ZqInitPciFunc Error : Module path is not defined. \n");
    return ZqPciRegisterHandle();
  }
  // The folder becomes a program path and a working directory: absolute, no control
  // characters, and whole (a cut folder would name another one).
  if (!VexaPciUsablePath(gModule_path) || std::strlen(gModule_path) >= sizeof lModule_path) {
    lModule_path[0] = '\0';
    VexaPrint("Error initializing PCI access: module path %s is not an absolute path without control characters\n",
              gModule_path);
    return EINVAL;
  }
  std::snprintf(lModule_path, sizeof lModule_path, "%s", gModule_path);
  std::string folder = lModule_path;
  std::string script = inFolder(folder, "vexa_load_module");
  if (port().access(script.c_str(), R_OK) != 0) {
    int e = errno;
    VexaPrint("Error initializing PCI access: file %s not found\n", script.c_str());
    return e;
  }
  if (port().access(script.c_str(), X_OK) != 0) {
    int e = errno;
    VexaPrint("Error initializing PCI access: file %s is not executable\n", script.c_str());
    return e;
  }
  std::fflush(stdout);
  utsname un{};
  ::uname(&un);
  VexaPciCommand load{script,
                      {"./vexa_load_module", std::string("./vexapci/3/bin/v") + un.release + "/" + kModule + ".ko", kModule},
                      folder};
  if (port().run(load) != 0) reportNotStarted(load);
  port().pause(1000);
  return ZqPciRegisterHandle();
}

int ZqPciRegisterHandle(void) {
  int fd = port().open(kDevice);
  if (fd < 0) {
    int e = errno;
    VexaPrint("Error initializing PCI access: couldn't open /dev/vexapci%s (%s)\n", "3", std::strerror(e));
    return e;
  }
  ZqPciDriverHandle = fd;
  static bool registered = false;
  if (!registered) {
    if (std::atexit(closeAtExit) != 0) std::printf("Could't register exit function ZqClosePciFunc\n");
    else registered = true;
  }
  return 0;
}

int ZqClosePciFunc(void) {
  int result = 0;
  if (ZqPciDriverHandle >= 1) {
    result = port().close(ZqPciDriverHandle);
    ZqPciDriverHandle = 0;
    port().pause(250);
  }
  if (lModule_path[0] == '\0') {
    VexaPrint("ZqClosePciFunc Error : REDHAWK_RODIZO_ROOT is not defined\n");
    return result;
  }
  std::string script = inFolder(lModule_path, "vexa_unload_module");
  VexaPciCommand c;
  if (port().access(script.c_str(), R_OK) == 0 && port().access(script.c_str(), X_OK) == 0) {
    c = {script, {script, kModule, kModule}, ""};
  } else {
    if (port().access(script.c_str(), R_OK) != 0) std::printf("Error unloading vexapci module: file %s not found\n", script.c_str());
    else std::printf("Error unloading vexapci module: file %s is not executable\n", script.c_str());
    c = {"/sbin/rmmod", {"/sbin/rmmod", kModule}, ""};
  }
  result = port().run(c);
  if (result != 0) reportNotStarted(c);
  return result;
}

int ZqVerifyPciBus(void) { return 1; }

int ZqPciFindDevice_QNX(pci_board_struct*) { return 0; }

int ZqPciFindDevice(pci_board_struct* board) { return board ? findDevice(board, false) : 0; }

int ZqPciFindDevice_3(pci_board_struct* board) { return board ? findDevice(board, true) : 0; }

int ZqPciGetSlotFromDevice(pci_board_struct* board, int* slot) {
  if (!slot) return -1;
  if (!board) return 0;
  ZqPciSlotRequest r{board->handle, -1};
  int result = port().ioctl(ZqPciDriverHandle, ZQPCI_BOARD_SLOT, &r);
  if (result < 0) VexaPrint("Error getting slot for PCI card (%d)\n", result);
  else *slot = r.slot;
  return 0;
}

uint8_t ZqPciGetDeviceRevision(pci_board_struct* board) {
  if (!board) return 0;
  uint32_t handle = accessHandle(board);
  if (handle == 0) return 0;
  ZqPciConfigRequest r{handle, 8, 1, 0};
  int result = port().ioctl(ZqPciDriverHandle, ZQPCI_READ_CONFIG, &r);
  if (result < 0) {
    VexaPrint("Unable to read Revision ID from the board, Return code=%d\n", result);
    return 0;
  }
  return static_cast<uint8_t>(r.value);
}

uint32_t ZqPciReadConfigReg32(pci_board_struct* b, int offset) { return b ? readRegister(b, offset, 4) : 0; }
uint16_t ZqPciReadConfigReg16(pci_board_struct* b, int offset) {
  return b ? static_cast<uint16_t>(readRegister(b, offset, 2)) : 0;
}
uint8_t ZqPciReadConfigReg8(pci_board_struct* b, int offset) { return b ? static_cast<uint8_t>(readRegister(b, offset, 1)) : 0; }
int ZqPciWriteConfigReg32(pci_board_struct* b, int offset, uint32_t v) { return b ? writeRegister(b, offset, 4, v) : 0; }
int ZqPciWriteConfigReg16(pci_board_struct* b, int offset, uint16_t v) { return b ? writeRegister(b, offset, 2, v) : 0; }
int ZqPciWriteConfigReg8(pci_board_struct* b, int offset, uint8_t v) { return b ? writeRegister(b, offset, 1, v) : 0; }

int ZqPciReadNConfigReg32(pci_board_struct* b, int first, int count, uint32_t* values) {
  if (!b) return 0;
  uint32_t handle = accessHandle(b);
  if (handle == 0) return 0;
  if (count > 0 && !values) return 0;
  for (int i = 0; i < count; ++i)
    if (!readConfig(handle, (first + 4 * i) & 0xff, 4, &values[i])) return 0;
  return 1;
}

int ZqPciWriteNConfigReg32(pci_board_struct* b, int first, int count, const uint32_t* values) {
  if (!b) return 0;
  uint32_t handle = accessHandle(b);
  if (handle == 0) return 0;
  if (count > 0 && !values) return 0;
  for (int i = 0; i < count; ++i)
    if (!writeConfig(handle, (first + 4 * i) & 0xff, 4, values[i])) return 0;
  return 1;
}

int ZqMapPciAddr(void** address, unsigned long physical, int pages) {
  int fd = port().open("/dev/mem");
  if (fd < 0) return 0;
  unsigned long start;
  size_t length;
  windowOf(physical, pages, &start, &length);
  void* p = port().map(length, fd, static_cast<off_t>(start));
  port().close(fd);
  if (p == MAP_FAILED) {
    if (address) *address = p;
    return 0;
  }
  if (address) *address = static_cast<char*>(p) + (physical - start);
  return 1;
}

int ZqUnmapPciAddr(void* address, unsigned long physical, int pages) {
  unsigned long start;
  size_t length;
  windowOf(physical, pages, &start, &length);
  return port().unmap(static_cast<char*>(address) - (physical - start), length);
}

}  // extern "C"
