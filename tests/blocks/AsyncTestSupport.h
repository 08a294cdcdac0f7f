#pragma once
// Hosts the first model's asynchronous children (receive 0, send 9, controller 10) with the
// model's own dialog parameters on the S-function host and the executive's callback registry,
// and cleans up whatever a test leaves: the process it started and the memories it created.
#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "blocks/AsyncCtrl.h"
#include "blocks/AsyncPeer.h"
#include "blocks/BlockTestSupport.h"
#include "blocks/genAsyncCtrl.h"
#include "blocks/sfun_async_blocks.h"
#include "block_harness/BlockHarness.h"
#include "karvel_1_sm/karvel_1_sm_child_params.h"
#include "rtbase/HostPrintPath.h"
#include "rtbase/RunState.h"
#include "system/core/Log.h"

namespace blocktest {

// Log entries of every level, from any thread.
struct SafeLogCapture : Log::DelegateRecord {
  std::mutex lock;
  std::vector<std::pair<int, std::string>> entries;
  SafeLogCapture() {
    Log::delegateRegister("async-capture", this);
    Log::enable("async-capture", "*", Log::INFO | Log::ERROR | Log::WARNING | Log::DEBUG);
  }
  ~SafeLogCapture() override { Log::delegateUnregister("async-capture"); }
  Status write(int level, unsigned, const char* text) override {
    std::lock_guard<std::mutex> g(lock);
    entries.emplace_back(level, text);
    return STATUS_SUCCESS;
  }
  int count(int level, const char* part) {
    std::lock_guard<std::mutex> g(lock);
    int n = 0;
    for (auto& [l, t] : entries) n += (level == 0 || l == level) && t.find(part) != std::string::npos;
    return n;
  }
};

inline std::vector<Param> modelParams(int child) { return karvel::childDialogParams(child); }

inline std::string binDir() {
  const char* b = std::getenv("VX_BINARY_DIR");
  return std::string(b ? b : ".") + "/bin";
}
inline std::string rodizoRoot() {
  const char* b = std::getenv("VX_BINARY_DIR");
  return std::string(b ? b : ".") + "/rodizo_root";
}
inline std::string echoPath() { return binDir() + "/async_echo"; }

inline int countPrinted(const char* part) {
  int n = 0;
  for (int i = 0; i < VexaHostPrint_Count(); ++i) n += std::strstr(VexaHostPrint_Line(i), part) != nullptr;
  return n;
}

// Names of the memories this process created ("AsyncP_<model>_<pid>_").
inline std::vector<std::string> ourMemories() {
  std::vector<std::string> out;
  const std::string prefix = "AsyncP_" + std::string(MODEL_NAME) + "_" + std::to_string(getpid()) + "_";
  if (DIR* d = opendir("/dev/shm")) {
    while (dirent* e = readdir(d))
      if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

// The harness's asynchronous trio with short waits and a clean-up that also runs when a test
// fails half-way: the processes it started are killed and its memories removed.
struct AsyncRig : blockharness::AsyncTrio {
  std::vector<int> pids;  // processes to kill if the test left them
  explicit AsyncRig(const char* model = "async_test") : AsyncTrio(model) {
    setenv("REDHAWK_RODIZO_ROOT", rodizoRoot().c_str(), 1);
    VexaHostPrint_Clear();
    AsyncPeerSetWaitLimits(5, 2000);
    GenAsyncCtrlSetClosePollMs(20);
  }
  ~AsyncRig() {
    if (!terminated()) terminate();
    for (int pid : pids) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (const std::string& n : ourMemories()) shm_unlink(("/" + n).c_str());
  }
  GenAsyncCtrlData* ctrl(int child) { return static_cast<GenAsyncCtrlData*>(ssGetPWork(host.child(child))[0]); }
  int start() {
    const int r = AsyncTrio::start();
    for (int i = 0; i < host.childCount(); ++i) {
      SimStruct* S = host.child(i);
      if (S->methods.mdlInitializeConditions != nullptr && ssGetNumInputPorts(S) == 0 && ssGetNumOutputPorts(S) == 0 &&
          ssGetPWork(S) && ssGetPWork(S)[0] && ctrl(i)->pid > 0)
        pids.push_back(ctrl(i)->pid);
    }
    return r;
  }
};

}  // namespace blocktest
