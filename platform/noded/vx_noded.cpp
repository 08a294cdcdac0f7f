// Node daemon stand-in: creates, lists and removes the node shared memory as the node services
// do, and a few operations for tests (another version, holding the semaphore).
//   vx_noded create [--cpus n] [--version v] [--for-run] [--name N]
//                                              --for-run: made for a run, which any run using it
//                                              removes as its last user (a mark in its reserved word)
//   vx_noded list [--name N]
//   vx_noded remove [--if-unused] [--name N]   --if-unused: only while no live process holds a slot
//   vx_noded set-version v [--name N]
//   vx_noded hold-sem [--seconds s] [--name N]
//   vx_noded run [--cpus n] [--name N]      stays, re-creating the segment when it is gone
// The name defaults to VX_RODIZO_NAME, else "RODIZO".
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rtbase/HostPrintPath.h"
#include "rt/RodiZoSharedMem.h"
#include "rt/ShmMap.h"
#include "rt/VexaCpuMask.h"
#include "system/core/CommandLine.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

const char* const kUsage =
    "usage: vx_noded create [--cpus n] [--version v] [--for-run] | list | remove [--if-unused] | set-version v | "
    "hold-sem [--seconds s] | run [--cpus n] | release --pid p   (each with [--name N])\n"
    "  release: frees the slot a dead subsystem process p left in use (kill -9), keeping the memory\n"
    "  remove --if-unused: removes the memory only while no live process holds a slot of it\n";

int usage(const char* what, const char* arg = "") { return Vexa::commandLineError(kUsage, "vx_noded: %s%s", what, arg); }

bool parseInt(const char* text, long lo, long hi, long* out) {
  if (!text) return false;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

struct Options {
  long cpus = 0;
  long version = kRodiZoVersion;
  long seconds = 3600;
  long value = -1;
  long pid = 0;
  bool ifUnused = false;
  bool forRun = false;
};

// The mark a memory made for a run carries in the header's reserved word ("RUN!"); a memory a
// standing daemon or a user made has none.
constexpr int32_t kMadeForRun = 0x214E5552;
constexpr size_t kRzReserved = 8;

const char* text(unsigned char* slot, size_t off) {
  slot[off + kRsText - 1] = 0;  // the daemon never trusts a slot's terminator
  return reinterpret_cast<const char*>(slot + off);
}

int list() {
  int* seg = nullptr;
  int fd = -1;
  if (!VexaSharedMem_DoExist()) {
    std::printf("no segment /%s\n", rodiZoMemName);
    return 1;
  }
  size_t bytes = 0;
  auto* base = static_cast<unsigned char*>(vexa_shm::open(rodiZoMemName, &bytes, &fd));
  if (!base) {
    std::printf("cannot map /%s\n", rodiZoMemName);
    return 1;
  }
  seg = reinterpret_cast<int*>(base);
  int slots = VexaRodiZoSlotsOf(bytes);
  std::printf("segment /%s: %zu bytes, version %d, registered %d, %d slots\n", rodiZoMemName, bytes, seg[0], seg[1], slots);
  for (int i = 0; i < slots; ++i) {
    unsigned char* s = VexaRodiZoSlot(base, i);
    if (s[kRsInUse] != 1) continue;
    int32_t pid, node, mode, state, model;
    uint16_t data, request, udp;
    std::memcpy(&pid, s + kRsPid, 4);
    std::memcpy(&node, s + kRsLogicalNode, 4);
    std::memcpy(&mode, s + kRsSimMode, 4);
    std::memcpy(&state, s + kRsHostState, 4);
    std::memcpy(&model, s + kRsFullModelId, 4);
    std::memcpy(&data, s + kRsDataPort, 2);
    std::memcpy(&request, s + kRsRequestPort, 2);
    std::memcpy(&udp, s + kRsUdpPort, 2);
    std::printf("slot %d: pid %d%s node %d mode %d state %d model %d ports request %u data %u udp %u loop %u\n", i, pid,
                VexaRodiZoSlotEnded(s) ? " (dead)" : "", node, mode, state, model, request, data, udp,
                s[kRsLoopStarted]);
    std::printf("  subsystem '%s' model '%s' path '%s'\n", text(s, kRsSubsysName), text(s, kRsModelName),
                text(s, kRsModelPath));
    std::printf("  project '%s' loaded by '%s' on '%s'\n", text(s, kRsProjectPath), text(s, kRsLoaderUser),
                text(s, kRsLoaderMachine));
  }
  vexa_shm::close(base, bytes, fd);
  return 0;
}

int create(const Options& o) {
  int cpus = o.cpus > 0 ? static_cast<int>(o.cpus) : ZqGetNumCpus();
  const bool existed = VexaSharedMem_DoExist();
  int* segment = nullptr;
  int fd = -1;
  if (VexaCreateRodiZo(cpus, static_cast<int>(o.version), &segment, &fd, nullptr) != 0) {
    std::fprintf(stderr, "vx_noded: cannot create /%s\n", rodiZoMemName);
    return 1;
  }
  if (o.forRun && !existed) std::memcpy(reinterpret_cast<unsigned char*>(segment) + kRzReserved, &kMadeForRun, 4);
  vexa_shm::close(segment, VexaRodiZoMappedBytes(), fd);
  return 0;
}

// The whole segment, mapped; null when there is none.
struct Segment {
  size_t bytes = 0;
  int fd = -1;
  unsigned char* base = static_cast<unsigned char*>(vexa_shm::open(rodiZoMemName, &bytes, &fd));
  ~Segment() { vexa_shm::close(base, bytes, fd); }
};

int setVersion(long version) {
  Segment seg;
  unsigned char* base = seg.base;
  if (!base) return 1;
  int32_t v = static_cast<int32_t>(version);
  std::memcpy(base + kRzVersion, &v, 4);
  return 0;
}

int holdSemaphore(long seconds) {
  if (VexaRodiZoHoldLock(10000) != 0) return 1;
  std::printf("holding\n");
  std::fflush(stdout);
  for (long i = 0; i < seconds * 10 && !stopRequested; ++i) ::usleep(100000);
  VexaRodiZoLetLockGo();
  return 0;
}

// The slot of a subsystem that died without leaving the node: in use, owned by pid. Freed under
// the node's lock, as slots are claimed, so that no count is lost; a live owner's slot stays.
int release(long pid) {
  const int freed = VexaRodiZoFreeSlotsOf(static_cast<int>(pid), kRodiZoSemWaitMs);
  if (freed == -1) {
    std::fprintf(stderr, "vx_noded: process %ld is alive; its slot stays\n", pid);
    return 1;
  }
  if (freed < 0) return 1;
  if (freed) std::printf("freed the slot of process %ld\n", pid);
  return 0;
}

// Removes the memory unless a live process holds a slot of it or maps it: another run's model
// on the same node, or another run's node side about to start one, must keep it.
int removeIfUnused() {
  int who = 0;
  switch (VexaRodiZoRemoveIfUnused(kRodiZoSemWaitMs, &who)) {
    case 0:
      return 0;
    case 1:
      std::fprintf(stderr, "vx_noded: /%s stays: process %d holds a slot of it\n", rodiZoMemName, who);
      return 1;
    case 2:
      std::fprintf(stderr, "vx_noded: /%s stays: process %d maps it\n", rodiZoMemName, who);
      return 1;
    default:
      std::fprintf(stderr, "vx_noded: /%s stays: its lock is held\n", rodiZoMemName);
      return 1;
  }
}

int run(const Options& o) {
  while (!stopRequested) {
    if (!VexaSharedMem_DoExist() && create(o) != 0) return 1;
    ::usleep(200000);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  VexaHostPrint_SetEcho(true);
  VexaRodiZoNameFromEnvironment();
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  if (argc < 2) return usage("a command is needed");
  std::string cmd = argv[1];
  if (cmd != "create" && cmd != "list" && cmd != "remove" && cmd != "set-version" && cmd != "hold-sem" &&
      cmd != "run" && cmd != "release")
    return usage("unknown command: ", argv[1]);
  Options o;
  int i = 2;
  if (cmd == "set-version") {
    if (!parseInt(i < argc ? argv[i] : nullptr, -2147483647L, 2147483647L, &o.value))
      return usage("set-version needs a version number");
    ++i;
  }
  for (; i < argc; ++i) {
    std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--cpus" && parseInt(v, 1, kCpuMaskMaxCpus, &o.cpus)) ++i;
    else if (a == "--version" && parseInt(v, -2147483647L, 2147483647L, &o.version)) ++i;
    else if (a == "--seconds" && parseInt(v, 0, 86400, &o.seconds)) ++i;
    else if (a == "--pid" && parseInt(v, 1, 2147483647L, &o.pid)) ++i;
    else if (a == "--if-unused" && cmd == "remove") o.ifUnused = true;
    else if (a == "--for-run" && cmd == "create") o.forRun = true;
    else if (a == "--name" && v && *v && !std::strchr(v, '/') && std::strlen(v) < sizeof rodiZoMemName) {
      std::snprintf(rodiZoMemName, sizeof rodiZoMemName, "%s", v);
      ++i;
    } else {
      return usage("unknown option, or a missing or wrong value: ", argv[i]);
    }
  }
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  if (cmd == "create") return create(o);
  if (cmd == "list") return list();
  if (cmd == "remove") {
    if (o.ifUnused) return removeIfUnused();
    vexa_shm::unlink(rodiZoMemName);
    return 0;
  }
  if (cmd == "set-version") return setVersion(o.value);
  if (cmd == "hold-sem") return holdSemaphore(o.seconds);
  if (cmd == "release") return o.pid > 0 ? release(o.pid) : usage("release needs --pid");
  return run(o);
}
