// PCI configuration access, interrupts and DMA buffers over the driver port: against the fake
// driver in this process, through vx_pcitool, and on the system port of this machine, where
// there is no device and commands never pass through a shell.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "RtTestSupport.h"
#include "rtbase/HostPrintPath.h"
#include "rt/PciFakeDriver.h"
#include "rt/VexaIOUtil.h"
#include "rtbase/VexaPrint.h"
#include "rt/ZqDmaUtils.h"

extern char** environ;

namespace {

using rttest::countOf;
using rttest::printed;

const char* const kDefaultModulePath = "/usr/rodizo/common/bin/modules";

pci_board_struct boardRecord(uint16_t vendor, uint16_t device, uint8_t instance = 0) {
  pci_board_struct b;
  std::memset(&b, 0, sizeof b);
  b.vendorId = vendor;
  b.deviceId = device;
  b.instance = instance;
  return b;
}

// Puts the process's PCI state back as it was before a test.
void resetPci() {
  if (ZqPciDriverHandle >= 1) VexaPciCurrentPort().close(ZqPciDriverHandle);
  ZqPciDriverHandle = 0;
  lModule_path[0] = '\0';
  gModule_path = kDefaultModulePath;
  VexaPciUsePort(nullptr);
  unsetenv("REDHAWK_RODIZO_ROOT");
  unsetenv("VEXAPCI_AVOID_RELOAD");
  global_print_level = VEXA_PRINT_ALWAYS;
}

class FakePci : public ::testing::Test {
 protected:
  // Memory BAR with bits 2 and 3 set; I/O BAR; I/O BAR with bit 1 set; a second board of the
  // first identifiers.
  VexaPciFakePort fake{"10b5:9656:f000000c:0b;1234:5678:e001:05;1234:9999:d003:07;10b5:9656:c0000000:0a", ""};
  void SetUp() override {
    resetPci();
    VexaHostPrint_SetEcho(false);
    VexaHostPrint_Clear();
    VexaPciUsePort(&fake);
    ASSERT_EQ(ZqInitPciFunc(), 0);
  }
  void TearDown() override {
    resetPci();
    VexaHostPrint_SetEcho(true);
  }
};

TEST_F(FakePci, FindDecodesBaseAddressRegisters) {
  struct Case {
    uint16_t vendor, device;
    uint8_t instance;
    int found;
    uint32_t handle, irq, ioFlag, ioBase, memBase;
  } cases[] = {
      // Memory: four low bits cleared, 0 at offset 12, the I/O field untouched.
      {0x10b5, 0x9656, 0, 1, 1, 0x0b, 0, 0xAAAAAAAA, 0xf0000000},
      {0x10b5, 0x9656, 1, 1, 4, 0x0a, 0, 0xAAAAAAAA, 0xc0000000},
      // I/O: two low bits cleared; the memory field gets the value without bit 0.
      {0x1234, 0x5678, 0, 1, 2, 0x05, 0xAAAAAAAA, 0xe000, 0xe000},
      {0x1234, 0x9999, 0, 1, 3, 0x07, 0xAAAAAAAA, 0xd000, 0xd002},
      // Not installed: nothing filled.
      {0x10b5, 0x9656, 2, 0, 0xAAAAAAAA, 0xAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA},
      {0xdead, 0xbeef, 0, 0, 0xAAAAAAAA, 0xAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA},
  };
  for (const Case& c : cases) {
    pci_board_struct b;
    std::memset(&b, 0xAA, sizeof b);
    b.vendorId = c.vendor;
    b.deviceId = c.device;
    b.instance = c.instance;
    b.barNumber = 0;
    SCOPED_TRACE(std::to_string(c.vendor) + ":" + std::to_string(c.device) + " #" + std::to_string(c.instance));
    EXPECT_EQ(ZqPciFindDevice(&b), c.found);
    EXPECT_EQ(b.handle, c.handle);
    EXPECT_EQ(b.irqLine, c.irq);
    EXPECT_EQ(b.ioFlag, c.ioFlag);
    EXPECT_EQ(b.ioBase, c.ioBase);
    EXPECT_EQ(b.memBase, c.memBase);
  }
  EXPECT_EQ(printed(), "");  // an absent board is not an error
  // The third form leaves the memory field alone for an I/O register.
  pci_board_struct io = boardRecord(0x1234, 0x5678);
  io.memBase = 0x1111;
  EXPECT_EQ(ZqPciFindDevice_3(&io), 1);
  EXPECT_EQ(io.ioBase, 0xe000u);
  EXPECT_EQ(io.memBase, 0x1111u);
  // A register the driver refuses.
  pci_board_struct bad = boardRecord(0x10b5, 0x9656);
  bad.barNumber = 9;
  EXPECT_EQ(ZqPciFindDevice(&bad), 0);
  EXPECT_NE(printed().find("Unable to read Base Address Register from the board, Return code=-1"), std::string::npos);
  EXPECT_EQ(ZqPciFindDevice_QNX(&bad), 0);
  EXPECT_EQ(ZqVerifyPciBus(), 1);
}

TEST_F(FakePci, ConfigurationSpaceReadAndWrite) {
  pci_board_struct b = boardRecord(0x10b5, 0x9656);
  // Offsets wrap at 256: from 0xFC, count 2, registers 0xFC and 0x00.
  fake.config(0)[0xFC] = 0x78;
  uint32_t two[2] = {1, 1};
  EXPECT_EQ(ZqPciReadNConfigReg32(&b, 0xFC, 2, two), 1);
  EXPECT_EQ(two[0], 0x78u);
  EXPECT_EQ(two[1], 0x965610b5u);
  EXPECT_EQ(ZqPciReadNConfigReg32(&b, 0x40, 0, nullptr), 1);
  uint32_t words[3] = {0x11111111, 0x22222222, 0x33333333};
  EXPECT_EQ(ZqPciWriteNConfigReg32(&b, 0x140, 3, words), 1);
  EXPECT_EQ(ZqPciReadConfigReg32(&b, 0x44), 0x22222222u);
  EXPECT_EQ(ZqPciWriteConfigReg16(&b, 0x48, 0xabcd), 1);
  EXPECT_EQ(ZqPciWriteConfigReg8(&b, 0x49, 0x01), 1);
  EXPECT_EQ(ZqPciReadConfigReg16(&b, 0x148), 0x01cd);
  EXPECT_EQ(ZqPciReadConfigReg8(&b, 0x3C), 0x0b);
  EXPECT_EQ(ZqPciWriteConfigReg32(&b, 0x4C, 0xcafef00d), 1);
  EXPECT_EQ(ZqPciReadConfigReg32(&b, 0x4C), 0xcafef00du);
  EXPECT_EQ(ZqPciGetDeviceRevision(&b), 1);
  // A register the driver refuses (a 4-byte read across the end of the space).
  EXPECT_EQ(ZqPciReadConfigReg32(&b, 0xFE), 0u);
  EXPECT_NE(printed().find("Unable to read at offset fe from the board, Return code=-1"), std::string::npos);
  // A board that is not there: every access fails, with the handle message at print level 3.
  global_print_level = VEXA_PRINT_DEBUG_INIT;
  pci_board_struct none = boardRecord(0xdead, 0xbeef);
  uint32_t v = 7;
  EXPECT_EQ(ZqPciReadConfigReg32(&none, 0), 0u);
  EXPECT_EQ(ZqPciWriteConfigReg32(&none, 0, 1), 0);
  EXPECT_EQ(ZqPciReadNConfigReg32(&none, 0, 1, &v), 0);
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(countOf(printed(), "Card handle is NULL"), 3u);
  // Slot of a found board.
  ASSERT_EQ(ZqPciFindDevice(&b), 1);
  int slot = 99;
  EXPECT_EQ(ZqPciGetSlotFromDevice(&b, &slot), 0);
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(ZqPciGetSlotFromDevice(&b, nullptr), -1);
}

// A window 16 bytes into a page, one page long, crosses into the next page: two pages from
// the page's start, the address 16 bytes in. The same physical address maps the same memory.
TEST_F(FakePci, PhysicalWindowsCoverWholePages) {
  const unsigned long page = static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
  const unsigned long physical = 0x12345000 + 16;
  void* a = nullptr;
  ASSERT_EQ(ZqMapPciAddr(&a, physical, 1), 1);
  std::vector<std::string> lines = fake.lines();
  ASSERT_FALSE(lines.empty());
  char expected[128];
  std::snprintf(expected, sizeof expected, "request map memory window 0x12345000 length %lu at 0x%lx", 2 * page,
                reinterpret_cast<unsigned long>(a) - 16);
  EXPECT_EQ(lines.back(), expected);
  static_cast<char*>(a)[page] = 'x';  // the second page is there
  void* b = nullptr;
  ASSERT_EQ(ZqMapPciAddr(&b, physical, 1), 1);
  EXPECT_EQ(static_cast<char*>(b)[page], 'x');
  EXPECT_EQ(ZqUnmapPciAddr(a, physical, 1), 0);
  EXPECT_EQ(ZqUnmapPciAddr(b, physical, 1), 0);
}

TEST_F(FakePci, InitLoadsOnceAndCloseUnloads) {
  utsname un{};
  uname(&un);
  std::vector<std::string> lines = fake.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "run lsmod");
  EXPECT_EQ(lines[1], std::string("run cd ") + kDefaultModulePath + "; ./vexa_load_module ./vexapci/3/bin/v" + un.release +
                          "/vexapci3.ko vexapci3");
  EXPECT_GE(ZqPciDriverHandle, 1);
  EXPECT_EQ(ZqInitPciFunc(), 0);
  EXPECT_EQ(fake.count("run "), 2);  // a second init runs no command
  ZqClosePciFunc();
  EXPECT_EQ(ZqPciDriverHandle, 0);
  EXPECT_EQ(fake.lines().back(), std::string("run ") + kDefaultModulePath + "/vexa_unload_module vexapci3 vexapci3");
  // Asked to reload, without a module folder: no listing, no script, the device still opens.
  setenv("VEXAPCI_AVOID_RELOAD", "OFF", 1);
  gModule_path = nullptr;
  VexaHostPrint_Clear();
  EXPECT_EQ(ZqInitPciFunc(), 0);
  EXPECT_EQ(fake.count("run "), 3);
  std::string out = printed();
  EXPECT_NE(out.find("ZqInitPciFunc Error : trying to reload vexapci because VEXAPCI_AVOID_RELOAD is set to OFF"),
            std::string::npos);
  EXPECT_NE(out.find("ZqInitPciFunc Error : Module path is not defined. "), std::string::npos);
  ZqClosePciFunc();
  EXPECT_NE(printed().find("ZqClosePciFunc Error : REDHAWK_RODIZO_ROOT is not defined"), std::string::npos);
  EXPECT_EQ(fake.count("run "), 3);
}

TEST_F(FakePci, InterruptAttachMaskAndDetach) {
  pci_board_struct b = boardRecord(0x10b5, 0x9656);
  ASSERT_EQ(ZqPciFindDevice(&b), 1);
  // Without a root: 0, and no command.
  EXPECT_EQ(zq_irq_pci_attach(&b, "isrmod", "isr_entry", 5), 0u);
  EXPECT_NE(printed().find("zq_irq_pci_attach Error : REDHAWK_RODIZO_ROOT is not defined"), std::string::npos);
  EXPECT_EQ(fake.count("run /sbin/insmod"), 0);
  // A root or module name that is not a plain path: 0, and no command either.
  for (auto [root, module] : {std::pair{"relative/root", "isrmod"}, std::pair{"/opt/r\n", "isrmod"},
                              std::pair{"/opt/r", "../../x"}}) {
    setenv("REDHAWK_RODIZO_ROOT", root, 1);
    EXPECT_EQ(zq_irq_pci_attach(&b, module, "isr_entry", 5), 0u) << root << " " << module;
  }
  EXPECT_EQ(fake.count("run /sbin/insmod"), 0);
  setenv("REDHAWK_RODIZO_ROOT", "/opt/rodizo/", 1);
  uint32_t id = zq_irq_pci_attach(&b, "isrmod", "isr_entry", 5);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(fake.count("run /sbin/insmod -f /opt/rodizo/common/bin/isrmod.ko"), 1);
  EXPECT_EQ(fake.count("request attach " + std::to_string(id) + " handle 1 argument 5"), 1);
  EXPECT_EQ(zq_mask_and_ack_irq(id), 0);
  EXPECT_EQ(zq_unmask_irq(id), 0);
  EXPECT_EQ(zq_int_pci_detach(id), 0);
  EXPECT_EQ(zq_mask_and_ack_irq(id), EINVAL);  // gone with the detach
  EXPECT_EQ(zq_int_pci_detach(id), 0);
  // A board without a handle is refused by the driver.
  pci_board_struct none = boardRecord(0xdead, 0xbeef);
  EXPECT_EQ(zq_irq_pci_attach(&none, "isrmod", "isr_entry", 5), 0u);
  EXPECT_NE(printed().find("PCI IRQ attach: error attaching ISR isr_entry (Invalid argument)"), std::string::npos);
}

TEST_F(FakePci, BuffersAreSharedAndReleasedOnce) {
  ZqIrqShmem irq{8192, nullptr, 0, 0};
  ASSERT_EQ(ZqIrqAllocShmem(&irq), 0);
  ASSERT_NE(irq.address, nullptr);
  std::memset(irq.address, 0x5a, irq.size);
  EXPECT_NE(irq.id, 0u);
  ZqIrqFreeShmem(&irq);
  EXPECT_EQ(irq.address, nullptr);
  ZqIrqFreeShmem(&irq);
  EXPECT_EQ(fake.count("request release "), 1);
  ZqIrqShmem tooBig{0, nullptr, 0, 0};
  EXPECT_EQ(ZqIrqAllocShmem2(&tooBig, 0), ENOMEM);

  ZqDmaBuf dma{0, 0, nullptr};
  uint32_t bus = 0;
  ASSERT_EQ(ZqAllocDMABufV2(&dma, 4096, 1, &bus), 0);
  EXPECT_EQ(dma.size, 4096u);
  EXPECT_NE(bus, 0u);
  // The kernel's side of the buffer: another mapping of the same offset sees the same bytes.
  int fd = VexaPciCurrentPort().open("/dev/vexapci3");
  void* kernelSide = VexaPciCurrentPort().map(4096, fd, bus);
  ASSERT_NE(kernelSide, MAP_FAILED);
  static_cast<char*>(dma.address)[100] = 'k';
  EXPECT_EQ(static_cast<char*>(kernelSide)[100], 'k');
  VexaPciCurrentPort().unmap(kernelSide, 4096);
  VexaPciCurrentPort().close(fd);
  EXPECT_EQ(ZqFreeDMABuf(&dma), 0);
  EXPECT_EQ(ZqCloseDMAB(&dma), 0);
  EXPECT_EQ(fake.count("request release "), 2);

  // Physical address 0: -1 and nothing mapped.
  int maps = fake.count("request map ");
  ZqDmaBuf remap{0, 0, nullptr};
  EXPECT_EQ(ZqRemapDMABuf(&remap, 0, 4096), -1);
  EXPECT_NE(printed().find("ZqRemapDMABuf: Physical memory address (0x0) is null. This is not supported."), std::string::npos);
  EXPECT_EQ(fake.count("request map "), maps);
  ASSERT_EQ(ZqRemapDMABuf(&remap, 0x20000000, 4096), 0);
  EXPECT_EQ(remap.idOrPhysical, 0x20000000u);
  EXPECT_EQ(ZqFreeDMABuf(&remap), 0);
  EXPECT_EQ(fake.count("request release window 0x20000000 size 4096"), 1);
}

TEST(DriverThreads, PriorityLeftAloneOrRaisedToTheTop) {
  struct Seen {
    int policy = -1, priority = -1;
    sem_t done;
  };
  auto report = [](void* arg) -> void* {
    auto* s = static_cast<Seen*>(arg);
    sched_param p{};
    pthread_getschedparam(pthread_self(), &s->policy, &p);
    s->priority = p.sched_priority;
    sem_post(&s->done);
    return nullptr;
  };
  auto start = [&](int priority) {
    Seen s;
    sem_init(&s.done, 0, 0);
    EXPECT_EQ(zq_begin_thread2(report, nullptr, &s, priority), 0);
    while (sem_wait(&s.done) != 0) {
    }
    sem_destroy(&s.done);
    return std::pair{s.policy, s.priority};
  };
  EXPECT_EQ(start(-1), (std::pair{SCHED_OTHER, 0}));
  EXPECT_EQ(start(-2), (std::pair{SCHED_OTHER, 0}));  // the normal policy has no such priority
  Seen plain;
  sem_init(&plain.done, 0, 0);
  EXPECT_EQ(zq_begin_thread(report, &plain), 0);
  while (sem_wait(&plain.done) != 0) {
  }
  sem_destroy(&plain.done);
}

// ---- whole programs ----

struct Tool {
  int status = -1;
  std::string out;
};

// Runs a program with an argument vector and extra environment; its output and error joined.
Tool runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int pipefd[2];
  Tool t;
  if (pipe(pipefd) != 0) return t;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    dup2(pipefd[1], 2);
    close(pipefd[0]);
    close(pipefd[1]);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> a;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execve(a[0], a.data(), environ);
    _exit(127);
  }
  close(pipefd[1]);
  char buffer[4096];
  for (ssize_t n; (n = read(pipefd[0], buffer, sizeof buffer)) > 0;) t.out.append(buffer, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  t.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return t;
}

std::string binary(const char* name) {
  const char* dir = std::getenv("VX_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/bin/" + name;
}

struct TempDir {
  std::string path;
  TempDir() {
    char t[] = "/tmp/vx_pci_XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

TEST(PciToolProcess, FakeBoardsThroughTheTool) {
  TempDir dir;
  const std::string log = dir.path + "/pci.log";
  std::vector<std::string> env = {"VX_PCI_FAKE=1", "VX_PCI_BOARDS=10b5:9656:f000000c:0b;1234:5678:e001:05",
                                  "VX_PCI_LOG=" + log};
  Tool t = runProgram({binary("vx_pcitool"), "init", "--", "init", "--", "find", "10b5", "9656", "--", "find", "1234",
                       "5678", "--", "config-read", "10b5", "9656", "fc", "2", "--", "map", "12345010", "1", "--",
                       "attach", "10b5", "9656", "isrmod", "isr", "3", "--", "buffer", "4096", "2", "--", "remap", "0",
                       "4096", "--", "thread", "-1"},
                      env);
  SCOPED_TRACE(t.out);
  EXPECT_EQ(t.status, 0);
  EXPECT_NE(t.out.find("init 0\ninit 0\n"), std::string::npos);
  EXPECT_NE(t.out.find("handle 1 irq 11 bar0 mem 0xf0000000\n"), std::string::npos);
  EXPECT_NE(t.out.find("handle 2 irq 5 bar0 io 0xe000\n"), std::string::npos);
  EXPECT_NE(t.out.find("0xfc 0x00000000\n0x00 0x965610b5\n"), std::string::npos);
  EXPECT_NE(t.out.find("zq_irq_pci_attach Error : REDHAWK_RODIZO_ROOT is not defined\nattach 0\n"), std::string::npos);
  EXPECT_NE(t.out.find("buffer 0 id 1\n"), std::string::npos);
  EXPECT_NE(t.out.find("remap -1\n"), std::string::npos);
  EXPECT_NE(t.out.find("thread 0 policy other priority 0\n"), std::string::npos);
  // The window's address is 16 bytes into the first of the two pages mapped.
  std::string recorded = rttest::readFile(log);
  size_t at = recorded.find("request map memory window 0x12345000 length 8192 at 0x");
  ASSERT_NE(at, std::string::npos) << recorded;
  unsigned long start = std::strtoul(recorded.c_str() + at + 54, nullptr, 16);
  size_t shown = t.out.find("map 1 0x");
  ASSERT_NE(shown, std::string::npos);
  EXPECT_EQ(std::strtoul(t.out.c_str() + shown + 8, nullptr, 16), start + 16);
  // Two commands from the first init, the unload at exit; no insmod; one release.
  EXPECT_EQ(countOf(recorded, "run "), 3u) << recorded;
  EXPECT_EQ(countOf(recorded, "run /sbin/insmod"), 0u);
  EXPECT_EQ(countOf(recorded, "request release "), 1u);
}

// A thread started from a FIFO thread with priority -2 gets the policy's highest priority.
TEST(PciToolProcess, ThreadAtTheTopOfTheFifoPolicy) {
  sched_param p{};
  p.sched_priority = 1;
  if (sched_setscheduler(0, SCHED_FIFO, &p) != 0) GTEST_SKIP() << "no real-time scheduling here";
  sched_param other{};
  sched_setscheduler(0, SCHED_OTHER, &other);
  Tool t = runProgram({"/usr/bin/chrt", "-f", "1", binary("vx_pcitool"), "thread", "-2"}, {});
  EXPECT_EQ(t.out, "thread 0 policy fifo priority 99\n");
}

// No device on this machine: the driver's own error messages, and nothing else happens.
TEST(SystemPort, FailsWithoutADevice) {
  EXPECT_TRUE(rttest::inChild([] {
    resetPci();
    unsetenv("VX_PCI_FAKE");
    VexaHostPrint_SetEcho(false);
    int first = ZqInitPciFunc();
    std::string out = printed();
    gModule_path = nullptr;
    VexaHostPrint_Clear();
    int second = ZqInitPciFunc();
    std::string out2 = printed();
    void* a = nullptr;
    int mapped = ZqMapPciAddr(&a, 0x1000, 1);
    ZqDmaBuf d{0, 0, nullptr};
    return first == ENOENT &&
           out.find("Error initializing PCI access: file /usr/rodizo/common/bin/modules/vexa_load_module not found") !=
               std::string::npos &&
           second == ENODEV && ZqPciDriverHandle == 0 &&
           out2.find("Error initializing PCI access: couldn't open /dev/vexapci3 (No such device)") != std::string::npos &&
           mapped == 0 && ZqAllocDMABuf(&d, 4096) == -1 && d.address == nullptr;
  }));
}

}  // namespace

namespace {

// Folders and roots named with shell syntax; a shell anywhere on the way would create the
// INJECTED files in the working directory.
const char* const kFolders[] = {"/mods$(touch INJECTED_A)", "/mods; touch INJECTED_B"};
const char* const kRoot = "/root`touch INJECTED_C`";

void writeScript(const std::string& path, const char* word) {
  std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' " << word << " \"$PWD\" \"$@\" >> \"${0%/*}/../args\"\n";
  chmod(path.c_str(), 0755);
}

// Run by the test below under strace: the system port with commands allowed (devices stay
// out of reach), over the prepared folders.
TEST(PciInjection, Inner) {
  const char* dir = std::getenv("VX_PCI_INJECTION_DIR");
  if (!dir) GTEST_SKIP() << "run by PciInjection.NoShellOnTheWay";
  // The waits for the driver are not needed: there is none.
  struct NoWaits : VexaPciSystemPort {
    NoWaits() : VexaPciSystemPort(false, true) {}
    void pause(int) override {}
  } commandsOnly;
  VexaPciUsePort(&commandsOnly);
  ASSERT_EQ(chdir((std::string(dir) + "/work").c_str()), 0);
  for (const char* folder : kFolders) {
    std::string path = std::string(dir) + folder;
    gModule_path = path.c_str();
    EXPECT_EQ(ZqInitPciFunc(), ENODEV);
    ZqClosePciFunc();
  }
  // insmod is absent here; where it exists, no module is offered to it.
  if (access("/sbin/insmod", F_OK) != 0) {
    setenv("REDHAWK_RODIZO_ROOT", (std::string(dir) + kRoot).c_str(), 1);
    pci_board_struct b = boardRecord(0x10b5, 0x9656);
    EXPECT_EQ(zq_irq_pci_attach(&b, "isrmod", "isr", 1), 0u);
  }
  resetPci();
}

TEST(PciInjection, NoShellOnTheWay) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  mkdir((dir.path + "/work").c_str(), 0700);
  for (const char* folder : kFolders) {
    std::string f = dir.path + folder;
    ASSERT_EQ(mkdir(f.c_str(), 0700), 0);
    writeScript(f + "/vexa_load_module", "load");
    writeScript(f + "/vexa_unload_module", "unload");
  }
  std::string modules = dir.path + kRoot + "/common/bin";
  ASSERT_EQ(std::system(("mkdir -p '" + modules + "'").c_str()), 0);
  std::ofstream(modules + "/isrmod.ko") << "";
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  std::string trace = dir.path + "/execve.log";
  Tool t = runProgram({"/usr/bin/strace", "-f", "-qq", "-e", "trace=execve", "-o", trace, self,
                       "--gtest_filter=PciInjection.Inner"},
                      {"VX_PCI_INJECTION_DIR=" + dir.path, "ASAN_OPTIONS=detect_leaks=0"});  // no leak check under ptrace
  SCOPED_TRACE(t.out);
  EXPECT_EQ(t.status, 0);
  for (const char* file : {"INJECTED_A", "INJECTED_B", "INJECTED_C"})
    EXPECT_NE(access((dir.path + "/work/" + file).c_str(), F_OK), 0) << file;
  std::string calls = rttest::readFile(trace);
  EXPECT_EQ(calls.find("execve(\"/bin/sh\""), std::string::npos) << calls;
  EXPECT_EQ(calls.find("execve(\"/usr/bin/sh\""), std::string::npos) << calls;
  EXPECT_EQ(calls.find("execve(\"/bin/dash\""), std::string::npos) << calls;
  // Each script got its words whole, the load script in its own folder.
  utsname un{};
  uname(&un);
  std::string expected;
  for (const char* folder : kFolders) {
    std::string f = dir.path + folder;
    expected += "load\n" + f + "\n./vexapci/3/bin/v" + un.release + "/vexapci3.ko\nvexapci3\n";
    expected += "unload\n" + dir.path + "/work\nvexapci3\nvexapci3\n";
  }
  EXPECT_EQ(rttest::readFile(dir.path + "/args"), expected);
}

}  // namespace
