// vx_pcitool: one or more commands, separated by a lone "--", run in one process in order:
//   init                                   load the driver and open its device
//   find VENDOR DEVICE [INSTANCE]          handle <h> irq <i> bar0 <mem|io> 0x<base>
//   config-read VENDOR DEVICE OFFSET COUNT one line "0x<offset> 0x<value>" per register
//   config-write VENDOR DEVICE OFFSET VALUE...
//   map PHYSICAL PAGES                     map a physical window: map <result> 0x<address>
//   attach VENDOR DEVICE MODULE SYMBOL ARGUMENT
//   buffer SIZE FREES                      allocate an interrupt buffer, free it FREES times
//   dma SIZE | remap PHYSICAL SIZE         allocate or remap a DMA buffer, then free it
//   thread PRIORITY                        start a driver thread; its policy and priority
// Numbers are hexadecimal except counts, pages, sizes, frees, arguments and priorities.
// Every command but init opens the device first when it is not open.
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rt/VexaIOUtil.h"
#include "rtbase/VexaPrint.h"
#include "rt/ZqDmaUtils.h"
#include "system/core/CommandLine.h"

namespace {

using Words = std::vector<std::string>;

bool number(const std::string& w, int base, long long min, long long max, long long& out) {
  if (w.empty()) return false;
  char* end = nullptr;
  out = std::strtoll(w.c_str(), &end, base);
  return *end == '\0' && out >= min && out <= max;
}

const char* const kUsage =
    "usage: vx_pcitool COMMAND [ARGUMENT...] [-- COMMAND [ARGUMENT...]]...\n"
    "  init                                   load the driver and open its device\n"
    "  find VENDOR DEVICE [INSTANCE]          handle <h> irq <i> bar0 <mem|io> 0x<base>\n"
    "  config-read VENDOR DEVICE OFFSET COUNT one line \"0x<offset> 0x<value>\" per register\n"
    "  config-write VENDOR DEVICE OFFSET VALUE...\n"
    "  map PHYSICAL PAGES                     map a physical window: map <result> 0x<address>\n"
    "  attach VENDOR DEVICE MODULE SYMBOL ARGUMENT\n"
    "  buffer SIZE FREES                      allocate an interrupt buffer, free it FREES times\n"
    "  dma SIZE | remap PHYSICAL SIZE         allocate or remap a DMA buffer, then free it\n"
    "  thread PRIORITY                        start a driver thread; its policy and priority\n"
    "Numbers are hexadecimal except counts, pages, sizes, frees, arguments and priorities.\n";

int usage(const char* why) { return Vexa::commandLineError(kUsage, "vx_pcitool: %s", why); }

bool board(const Words& w, size_t at, pci_board_struct& b) {
  long long vendor, device;
  if (w.size() <= at + 1 || !number(w[at], 16, 0, 0xffff, vendor) || !number(w[at + 1], 16, 0, 0xffff, device)) return false;
  std::memset(&b, 0, sizeof b);
  b.vendorId = static_cast<uint16_t>(vendor);
  b.deviceId = static_cast<uint16_t>(device);
  return true;
}

struct ThreadReport {
  sem_t done;
  int policy = -1;
  int priority = -1;
};

void* reportScheduling(void* arg) {
  auto* r = static_cast<ThreadReport*>(arg);
  sched_param p{};
  pthread_getschedparam(pthread_self(), &r->policy, &p);
  r->priority = p.sched_priority;
  sem_post(&r->done);
  return nullptr;
}

const char* policyName(int p) { return p == SCHED_FIFO ? "fifo" : p == SCHED_RR ? "rr" : "other"; }

int command(const Words& w) {
  const std::string& c = w[0];
  long long a = 0, b = 0;
  if (c != "init" && ZqPciDriverHandle < 1 && c != "thread" && ZqInitPciFunc() != 0) return 1;
  if (c == "init") {
    std::printf("init %d\n", ZqInitPciFunc());
  } else if (c == "find") {
    pci_board_struct pb;
    if (!board(w, 1, pb) || w.size() > 4 || (w.size() == 4 && !number(w[3], 10, 0, 255, a))) return usage("find VENDOR DEVICE [INSTANCE]");
    pb.instance = static_cast<uint8_t>(a);
    if (!ZqPciFindDevice(&pb)) {
      std::printf("not found\n");
      return 1;
    }
    bool io = pb.ioBase != 0;  // only an I/O register sets the I/O base
    std::printf("handle %u irq %u bar0 %s 0x%x\n", pb.handle, pb.irqLine, io ? "io" : "mem", io ? pb.ioBase : pb.memBase);
  } else if (c == "config-read") {
    pci_board_struct pb;
    if (w.size() != 5 || !board(w, 1, pb) || !number(w[3], 16, 0, 0xff, a) || !number(w[4], 10, 0, 64, b))
      return usage("config-read VENDOR DEVICE OFFSET COUNT");
    std::vector<uint32_t> values(static_cast<size_t>(b));
    if (!ZqPciReadNConfigReg32(&pb, static_cast<int>(a), static_cast<int>(b), values.data())) return 1;
    for (long long i = 0; i < b; ++i) std::printf("0x%02llx 0x%08x\n", (a + 4 * i) & 0xff, values[static_cast<size_t>(i)]);
  } else if (c == "config-write") {
    pci_board_struct pb;
    if (w.size() < 5 || !board(w, 1, pb) || !number(w[3], 16, 0, 0xff, a)) return usage("config-write VENDOR DEVICE OFFSET VALUE...");
    std::vector<uint32_t> values;
    for (size_t i = 4; i < w.size(); ++i) {
      long long v;
      if (!number(w[i], 16, 0, 0xffffffffLL, v)) return usage("config-write: values in hex");
      values.push_back(static_cast<uint32_t>(v));
    }
    std::printf("config-write %d\n", ZqPciWriteNConfigReg32(&pb, static_cast<int>(a), static_cast<int>(values.size()), values.data()));
  } else if (c == "map") {
    if (w.size() != 3 || !number(w[1], 16, 0, 0xffffffffLL, a) || !number(w[2], 10, 1, 1024, b)) return usage("map PHYSICAL PAGES");
    void* p = nullptr;
    int r = ZqMapPciAddr(&p, static_cast<unsigned long>(a), static_cast<int>(b));
    std::printf("map %d %p\n", r, r ? p : nullptr);
    if (r) ZqUnmapPciAddr(p, static_cast<unsigned long>(a), static_cast<int>(b));
  } else if (c == "attach") {
    pci_board_struct pb;
    if (w.size() != 6 || !board(w, 1, pb) || !number(w[5], 10, -2147483648LL, 2147483647LL, a))
      return usage("attach VENDOR DEVICE MODULE SYMBOL ARGUMENT");
    ZqPciFindDevice(&pb);
    uint32_t id = zq_irq_pci_attach(&pb, w[3].c_str(), w[4].c_str(), static_cast<int>(a));
    std::printf("attach %u\n", id);
    if (id) {
      std::printf("mask %d unmask %d\n", zq_mask_and_ack_irq(id), zq_unmask_irq(id));
      zq_int_pci_detach(id);
    }
  } else if (c == "buffer") {
    if (w.size() != 3 || !number(w[1], 10, 1, 1 << 26, a) || !number(w[2], 10, 0, 10, b)) return usage("buffer SIZE FREES");
    ZqIrqShmem s{static_cast<uint32_t>(a), nullptr, 0, 0};
    int r = ZqIrqAllocShmem(&s);
    std::printf("buffer %d id %u\n", r, s.id);
    if (r == 0) std::memset(s.address, 0x5a, s.size);
    for (long long i = 0; i < b; ++i) ZqIrqFreeShmem(&s);
  } else if (c == "dma" || c == "remap") {
    ZqDmaBuf d{0, 0, nullptr};
    int r;
    if (c == "dma") {
      if (w.size() != 2 || !number(w[1], 10, 1, 1 << 26, a)) return usage("dma SIZE");
      uint32_t bus = 0;
      r = ZqAllocDMABufV2(&d, static_cast<uint32_t>(a), 0, &bus);
      std::printf("dma %d bus 0x%x\n", r, bus);
    } else {
      if (w.size() != 3 || !number(w[1], 16, 0, 0xffffffffLL, a) || !number(w[2], 10, 1, 1 << 26, b)) return usage("remap PHYSICAL SIZE");
      r = ZqRemapDMABuf(&d, static_cast<uint32_t>(a), static_cast<uint32_t>(b));
      std::printf("remap %d\n", r);
    }
    if (r == 0) {
      std::memset(d.address, 0x5a, d.size);
      ZqFreeDMABuf(&d);
    }
  } else if (c == "thread") {
    if (w.size() != 2 || !number(w[1], 10, -2, 99, a)) return usage("thread PRIORITY");
    ThreadReport report;
    sem_init(&report.done, 0, 0);
    int r = zq_begin_thread2(reportScheduling, nullptr, &report, static_cast<int>(a));
    if (r == 0)
      while (sem_wait(&report.done) != 0) {
      }
    std::printf("thread %d policy %s priority %d\n", r, policyName(report.policy), report.priority);
    sem_destroy(&report.done);
  } else {
    return usage(("unknown command " + c).c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  if (argc < 2) return usage("no command: init | find | config-read | config-write | map | attach | buffer | dma | remap | thread");
  // The functions' messages reach standard output unbuffered; the tool's lines keep their place.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::vector<Words> commands(1);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) commands.emplace_back();
    else commands.back().push_back(argv[i]);
  }
  // Every command is known before the first one opens the device.
  static const char* const kCommands[] = {"init", "find", "config-read", "config-write", "map",
                                          "attach", "buffer", "dma", "remap", "thread"};
  for (const Words& w : commands) {
    if (w.empty()) return usage("empty command");
    bool known = false;
    for (const char* c : kCommands) known = known || w[0] == c;
    if (!known) return usage(("unknown command " + w[0]).c_str());
  }
  int status = 0;
  for (const Words& w : commands) {
    int r = command(w);
    std::fflush(stdout);
    if (r != 0) status = r;
  }
  return status;
}
