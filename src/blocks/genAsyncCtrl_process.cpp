#include "blocks/genAsyncCtrl_process.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "rtbase/VexaPrint.h"
#include "system/core/Log.h"

namespace {

constexpr const char* kSignature = "Status ProcessLauncher::start(const ProcessStartArgs &)";
constexpr const char* kSourceFile = "common/AsyncProc/GenAsyncCtrl/genAsyncCtrl_process";

void stopReader(StreamReader*& reader, Process& process, int kind) {
  if (!reader) return;
  reader->requestStop();
  reader->join();
  delete reader;
  reader = nullptr;
  if (kind == 0) process.closeStdOut();
  else process.closeStdErr();
}

}  // namespace

Status StreamReader::body() {
  Thread::setCore(0);
  stream = kind == 1 ? owner->mProcess.getStdErrStream() : owner->mProcess.getStdOutStream();
  char buffer[4097];
  // Reads until asked to stop; after the stop request what is already in the pipe is still
  // forwarded, so the last lines of the process are not lost.
  for (;;) {
    const bool stopping = stop.load(std::memory_order_acquire);
    pollfd p{stream, POLLIN, 0};
    const int ready = poll(&p, 1, stopping ? 0 : 10);
    if (ready <= 0) {
      if (stopping) break;
      continue;
    }
    const ssize_t n = read(stream, buffer, sizeof buffer - 1);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      break;  // the process closed the stream
    }
    buffer[n] = '\0';
    if (kind == 1) Log::errorNoEnter(buffer);
    else Log::infoNoEnter(buffer);
  }
  return STATUS_SUCCESS;
}

int launchProcess(const char* path, const char* arg1, const char* arg2, const char* arg3, ProcessLauncher** launcher,
                  int* pid) {
  *launcher = nullptr;
  *pid = -1;
  ProcessStartArgs args(path ? path : "", {arg1 ? arg1 : "", arg2 ? arg2 : "", arg3 ? arg3 : ""}, true);
  args.captureStdOut = true;
  args.captureStdErr = true;
  auto* l = new ProcessLauncher;
  auto fail = [&](const char* expression, int line) {
    const int e = errno ? errno : EINVAL;
    Log::report(STATUS_FAILURE, expression, kSignature, kSourceFile, line);
    // Readers already started refer to the launcher: they end before it goes.
    waitProcess(l);
    delete l;
    return e;
  };
  if (l->mProcess.start(args) != STATUS_SUCCESS) return fail("mProcess.start(args)", 88);
  if (l->stdOutReader) return fail("!stdOutReader", 91);
  l->stdOutReader = new StreamReader(l, 0);
  if (l->stdOutReader->start(1048576) != STATUS_SUCCESS) return fail("stdOutReader->start()", 94);
  if (l->stdErrReader) return fail("!stdErrReader", 97);
  l->stdErrReader = new StreamReader(l, 1);
  if (l->stdErrReader->start(1048576) != STATUS_SUCCESS) return fail("stdErrReader->start()", 100);
  *launcher = l;
  *pid = l->mProcess.getProcessId();
  return 0;
}

void waitProcess(ProcessLauncher* l) {
  if (!l) return;
  stopReader(l->stdOutReader, l->mProcess, 0);
  stopReader(l->stdErrReader, l->mProcess, 1);
}

void releaseProcessLauncher(ProcessLauncher* l) {
  waitProcess(l);
  delete l;
}

namespace {

// Runs root/common/bin/modules/<name> with no argument and prints its output lines; false when
// it could not run. The root must be absolute and the name a plain file name: the variable
// and the name choose which file runs, never how it is run.
bool runModuleScript(const char* name) {
  const char* root = std::getenv("REDHAWK_RODIZO_ROOT");
  if (!root) {
    VEXA_ERROR("%s: error accessing environment variable", "asyncserial");
    return false;
  }
  if (root[0] != '/' || !name || !name[0] || std::strchr(name, '/') || std::strstr(name, "..") ||
      std::strstr(root, "/../") || std::strlen(root) + std::strlen(name) + 32 > 1024) {
    VEXA_ERROR("%s: error from popen", "asyncserial");
    return false;
  }
  std::string path = root;
  if (path.back() != '/') path += '/';
  path += "common/bin/modules/";
  path += name;
  Process p;
  ProcessStartArgs args(path, {}, true);
  args.captureStdOut = true;
  if (p.start(args) != STATUS_SUCCESS) {
    VEXA_ERROR("%s: error from popen", "asyncserial");
    return false;
  }
  FILE* out = fdopen(dup(p.getStdOutStream()), "r");
  p.closeStdOut();
  if (out) {
    char line[256];
    while (std::fgets(line, sizeof line, out)) VEXA_INFO_INIT("%s", line);
    std::fclose(out);
  }
  p.waitForExit();
  return true;
}

}  // namespace

extern "C" {

void load_driver(void) {
  if (runModuleScript("asyncserial_load_module")) {
    VEXA_NOTICE("Asyncserial: Successfully loaded the kernel modules");
  } else {
    VEXA_ERROR("%s: Failed to load the kernel modules", "asyncserial");
  }
}

void unload_driver(void) {
  if (runModuleScript("asyncserial_unload_module")) {
    VEXA_NOTICE("Asyncserial: Successfully unloaded the kernel modules");
  } else {
    VEXA_ERROR("%s: Failed to unload the kernel modules", "asyncserial");
  }
}

int launchScript(const char* name) { return runModuleScript(name) ? 0 : -1; }

}  // extern "C"
