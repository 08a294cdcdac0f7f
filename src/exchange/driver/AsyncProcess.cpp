#include "exchange/driver/AsyncProcess.h"

#include <unistd.h>

#include <cerrno>

#include <string>

#include "exchange/SyncExchangerConfig.h"
#include "system/core/Log.h"
#include "system/io/Stream.h"
#include "system/threads/Thread.h"

namespace Driver {

void AsyncProcess::init(const String& name, const Vexa::SyncExchangerConfig& config, List<String>& arguments) {
  processName = name;
  arguments.pushBackItem(config.getName().getShortName());
}

Status AsyncProcess::startProcess(const List<String>& arguments, const String& executable) {
  Log::debug("%0: Starting process %1", processName, executable);
  const Path root = Path::getRootPath();
  Path first = root;
  if (root.isEmpty())
    first = Path(executable);
  else
    first.append(executable);
  Path chosen = first;
  if (!FileSystem::fileExists(first)) {
    Path second = root;
    second.append("..");
    second.append("bin");
    second.append(executable);
    if (!FileSystem::fileExists(second)) {
      Log::error("%0: Executable not found neither at %1 or %2", processName, first, second);
      return STATUS_FAILURE;
    }
    chosen = second;
  }
  std::vector<std::string> argv;
  for (const String& argument : arguments) argv.emplace_back(argument.get());
  ProcessStartArgs start(chosen.get(), argv, false);
  start.captureStdOut = true;
  if (Process::start(start) == STATUS_FAILURE) {
    Log::error("%0: Failed to start process %1", processName, chosen);
    return STATUS_FAILURE;
  }
  if (getIsRunning()) return STATUS_SUCCESS;
  // A short companion may have done its work and ended already: it did start, its output
  // waits in the pipe and its exit status is kept.
  if (getExitStatus() >= 0) return STATUS_SUCCESS;
  Log::error("%0: Process not running", processName);
  return STATUS_FAILURE;
}

void AsyncProcess::printProcessStdOut() {
  if (!hasRun()) {
    Log::warning("%0: Unable to get contents of asynchronous process", processName);
    return;
  }
  Log::debug("Printing contents of asynchronous process...");
  const int fd = getStdOutStream();
  if (fd < 0) return;
  // Lines are cut at kMaxLineLength, so that a companion without line ends cannot make the
  // log grow one unbounded line.
  std::string line;
  auto emit = [&] {
    if (!line.empty()) {
      const String text(line.c_str());
      const bool failure = text.contains("error") || text.contains("ERROR") || text.contains("failure") ||
                           text.contains("FAILURE");
      Log::logFormat(failure ? Log::ERROR : Log::INFO, "[%0] %1", processName, text);
    }
    line.clear();
    Thread::sleep(10);
  };
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        emit();
      } else if (buffer[i] != '\r') {
        line.push_back(buffer[i]);
        if (int(line.size()) >= kMaxLineLength) emit();
      }
    }
  }
  if (!line.empty()) emit();
}

}  // namespace Driver
