// The step thread adds entries while two other threads display and save the same list: the
// busy flag keeps every saved entry whole and in order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "comm/VexaDataLog.h"
#include "rtbase/HostPrintPath.h"

namespace {

TEST(DataLogThreads, WriterAndReadersShareAList) {
  VexaHostPrint_SetEcho(false);
  VexaDataLogReset();
  int index = VexaInitDataLog(64, "race");
  ASSERT_GE(index, 0);
  std::atomic<bool> done{false};
  std::atomic<int> added{0}, dropped{0};
  std::thread writer([&] {
    // A writer drops its entry while a reader holds the list, so it goes on until a fixed
    // number went in, however the threads are scheduled.
    for (int n = 1; added.load() < 2000; ++n) (VexaAddDataLog(index, "entry %d of %d", 2, n, 20000) == 0 ? added : dropped)++;
    done = true;
  });
  char path[] = "/tmp/vx_datalog_race_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::thread displayer([&] {
    while (!done) VexaDisplayDataLog(index, 64);
  });
  while (!done) {
    VexaSaveDataLog(index, 64, path, 1);
    // Whole lines, each one past the one before.
    std::FILE* f = std::fopen(path, "r");
    if (!f) continue;
    int previous = 0, n = 0, total = 0;
    while (std::fscanf(f, "entry %d of %d\n", &n, &total) == 2) {
      EXPECT_EQ(total, 20000);
      EXPECT_GT(n, previous);
      previous = n;
    }
    std::fclose(f);
  }
  writer.join();
  displayer.join();
  std::remove(path);
  EXPECT_EQ(added.load(), 2000);
  VexaDataLogReset();
  VexaHostPrint_SetEcho(true);
}

}  // namespace
