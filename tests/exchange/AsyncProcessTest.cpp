#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "exchange/driver/AsyncProcess.h"
#include "framework/LogCapture.h"
#include "framework/ScratchDir.h"

namespace fs = std::filesystem;

namespace {
// Sets the root folder while it lives.
struct RootFolder {
  Path previous = Path::getRootPath();
  explicit RootFolder(const std::string& root) { Path::setRootPath(Path(root.c_str())); }
  ~RootFolder() { Path::setRootPath(previous); }
};
}  // namespace

TEST(AsyncProcess, TheCompanionIsFoundUnderTheRootOrItsBinFolder) {
  ScratchDir dir;
  fs::create_directories(dir / "root");
  fs::create_directories(dir / "bin");
  fs::copy_file(VX_TEST_COMPANION, dir / "bin/companion");
  LogCapture log(Log::ERROR | Log::INFO | Log::WARNING);
  {
    RootFolder root(dir / "root");
    Driver::AsyncProcess process;
    process.init("drv");
    process.printProcessStdOut();
    EXPECT_EQ(log.count("drv: Unable to get contents of asynchronous process"), 1);

    List<String> arguments;
    arguments.pushBackItem("cfg");
    ASSERT_EQ(process.startProcess(arguments, "companion"), 0);
    process.printProcessStdOut();
    EXPECT_EQ(process.waitForExit(), 0);
    EXPECT_EQ(log.count("[drv] companion of cfg"), 1);
    EXPECT_EQ(log.count("[drv] an ERROR occurred"), 1);
    EXPECT_EQ(log.count("[drv] all fine"), 1);
    EXPECT_EQ(log.count("[drv] \n"), 0);
    ASSERT_EQ(log.lines.size(), 4u);

    const Status missing = process.startProcess(arguments, "absent");
    EXPECT_EQ(missing, -1);
    const std::string both = "drv: Executable not found neither at " + (dir / "root/absent") + " or " +
                             (dir / "root/../bin/absent");
    EXPECT_EQ(log.count(both.c_str()), 1);
  }
}

// A companion that has done its work before anyone looks: it counts as started, its exit status
// survives the running check that reaps it (the start's own check, or a later one), and its
// output is still copied.
TEST(AsyncProcess, ACompanionThatEndedAtOnceIsStartedWithItsOutputAndStatus) {
  ScratchDir dir;
  fs::copy_file(VX_TEST_COMPANION, dir / "companion");
  RootFolder root(dir.path);
  // Repeated, since the start's own running check may come before or after the end.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    LogCapture log(Log::ERROR | Log::INFO | Log::WARNING);
    Driver::AsyncProcess process;
    process.init("quick");
    List<String> arguments;
    arguments.pushBackItem("cfg");
    ASSERT_EQ(process.startProcess(arguments, "companion"), 0);
    EXPECT_EQ(log.count("quick: Process not running"), 0);
    // Its end, seen through the running check alone: the start's check may have reaped it
    // already, so nothing else may wait for it (a wait of the test's own would find no child).
    for (int i = 0; i < 120000 && process.getIsRunning(); ++i) usleep(1000);
    EXPECT_FALSE(process.getIsRunning());
    process.printProcessStdOut();
    EXPECT_EQ(log.count("[quick] companion of cfg"), 1);
    EXPECT_EQ(log.count("[quick] all fine"), 1);
    EXPECT_EQ(process.getExitStatus(), 0);
    EXPECT_EQ(process.waitForExit(), 0);
  }
}

// Output without line ends is cut at the bound: 10000 characters and no line end give lines
// of 4096, 4096 and 1808 characters, in order, and nothing is lost.
TEST(AsyncProcess, OutputWithoutLineEndsIsCutIntoBoundedLines) {
  ScratchDir dir;
  const std::string script = dir / "endless";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nhead -c 10000 /dev/zero | tr '\\000' x\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  RootFolder root(dir.path);
  LogCapture log(Log::ERROR | Log::INFO | Log::WARNING);
  Driver::AsyncProcess process;
  process.init("cut");
  List<String> arguments;
  ASSERT_EQ(process.startProcess(arguments, "endless"), 0);
  process.printProcessStdOut();
  EXPECT_EQ(process.waitForExit(), 0);
  std::vector<size_t> lengths;
  for (const std::string& line : log.lines) {
    if (line.rfind("[cut] ", 0) != 0) continue;
    std::string text = line.substr(6);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    EXPECT_EQ(text.find_first_not_of('x'), std::string::npos);
    lengths.push_back(text.size());
  }
  const size_t bound = size_t(Driver::AsyncProcess::kMaxLineLength);
  EXPECT_EQ(lengths, (std::vector<size_t>{bound, bound, 10000 - 2 * bound}));
}
