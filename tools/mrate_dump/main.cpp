// mrate_dump NAME: prints the header of an MRATE memory and every record in use, field by
// field, read at the layout's offsets (independently of the runtime's own code). The memory
// is written by other processes: counts and texts are bounded before they are printed.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "system/core/CommandLine.h"

namespace {

constexpr size_t kBytes = 120164, kRecords = 28, kRecord = 1848;

template <class T>
T at(const unsigned char* p, size_t offset) {
  T v;
  std::memcpy(&v, p + offset, sizeof v);
  return v;
}

std::string text(const unsigned char* p, size_t offset) {
  return std::string(reinterpret_cast<const char*>(p + offset), strnlen(reinterpret_cast<const char*>(p + offset), 100));
}

void pairs(const char* name, const unsigned char* r, size_t list, int32_t count) {
  if (count < 0 || count > 65) {
    std::printf("  %-18s invalid count %d\n", name, count);
    return;
  }
  std::printf("  %-18s %d:", name, count);
  for (int i = 0; i < count; ++i)
    std::printf(" (%d, %.6f)", at<int32_t>(r, list + 12 * i), at<double>(r, list + 12 * i + 4));
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const char* const usage = "usage: mrate_dump NAME   (the name under /dev/shm, e.g. MRATE_model_1_0)\n";
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(usage);
  if (argc != 2) return Vexa::commandLineError(usage, "mrate_dump: one memory name is needed");
  if (!argv[1][0] || std::strchr(argv[1], '/') || argv[1][0] == '-')
    return Vexa::commandLineError(usage, "mrate_dump: not a memory name: %s", argv[1]);
  std::string name = std::string("/") + argv[1];
  int fd = shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
  struct stat st{};
  if (fd < 0 || fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < kBytes) {
    std::fprintf(stderr, "mrate_dump: %s is not an MRATE memory of %zu bytes\n", argv[1], kBytes);
    return 1;
  }
  void* m = mmap(nullptr, kBytes, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (m == MAP_FAILED) return 1;
  const auto* p = static_cast<const unsigned char*>(m);
  std::printf("nbAttached %d\nnbPlanned %d\nvynNode %d\nanyVyn %d\nNeedSync %d\nStatusST %.6f\n", at<int32_t>(p, 0),
              at<int32_t>(p, 4), at<int32_t>(p, 8), at<int32_t>(p, 12), at<int32_t>(p, 16), at<double>(p, 20));
  for (int n = 0; n < 65; ++n) {
    const unsigned char* r = p + kRecords + kRecord * n;
    // A record is in use once its owner published it: it carries its own logical node.
    if (at<int32_t>(r, 4) != n || at<double>(r, 20) <= 0) continue;
    std::printf("record %d\n", n);
    std::printf("  numCpus            %d\n  logicalNode        %d\n  nbSubSysOnNode     %d\n", at<int32_t>(r, 0),
                at<int32_t>(r, 4), at<int32_t>(r, 8));
    uint32_t ip = at<uint32_t>(r, 12);
    std::printf("  ipAddress          %u.%u.%u.%u\n", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
    std::printf("  IO                 %u\n  nodeHasIO          %u\n  subSysSampleTime   %.6f\n", r[17], r[18],
                at<double>(r, 20));
    std::printf("  ZqSyncHard         %u\n  softSync           %u\n", r[28], r[29]);
    std::printf("  vynRequested       %d\n  vynMachine         %d\n  spinTrigger        %d\n", at<int32_t>(r, 32),
                at<int32_t>(r, 36), at<int32_t>(r, 40));
    pairs("recvNodes", r, 44, at<int32_t>(r, 1604));
    pairs("sendNodes", r, 824, at<int32_t>(r, 1608));
    std::printf("  waitTimerVyn       %u\n  typeOfClock        %d\n  clockFactor        %d\n  skip               %d\n",
                r[1612], at<int32_t>(r, 1616), at<int32_t>(r, 1620), at<int32_t>(r, 1624));
    std::printf("  clockedBy          %s\n  subSysName         %s\n  trigCount          %d\n",
                text(r, 1628).c_str(), text(r, 1728).c_str(), static_cast<int8_t>(r[1844]));
  }
  munmap(m, kBytes);
  return 0;
}
