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
#include "karvel_1_sm/karvel_1_sm_master_layout.h"
#include "rt/HostPrintPath.h"
#include "rt/RodiZoMain.h"
#include "rt/VexaIO.h"
#include "rt/VexaPrint.h"
#include "system/Log.h"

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

inline std::vector<Param> modelParams(int child) {
  for (const karvel::ChildParams& c : karvel::kChildParams) {
    if (c.child != child) continue;
    std::vector<Param> out;
    for (int i = 0; i < c.count; ++i) {
      const karvel::DialogParam& p = c.params[i];
      if (p.kind == karvel::DialogParam::Text) out.push_back(text(p.text));
      else if (p.kind == karvel::DialogParam::Scalar) out.push_back(num(p.value));
      else out.push_back(Param{p.rows, p.cols, std::vector<double>(size_t(p.rows) * size_t(p.cols), 0.0)});
    }
    return out;
  }
  return {};
}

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

struct AsyncRig {
  Vexa::SfunctionHost host{5e-05};
  std::vector<int> pids;  // processes to kill if the test left them
  explicit AsyncRig(const char* model = "async_test") {
    tembrastruct = 1;
    setenv("REDHAWK_RODIZO_ROOT", rodizoRoot().c_str(), 1);
    std::snprintf(MODEL_NAME, sizeof MODEL_NAME, "%s", model);
    VexaExecState = 3;
    VexaIoRegistriesClear();
    AsyncCtrlRegistryClear();
    VexaClearErrorStatus();
    VexaHostPrint_Clear();
    AsyncPeerSetWaitLimits(5, 2000);
    GenAsyncCtrlSetClosePollMs(20);
  }
  ~AsyncRig() {
    if (!terminated) host.terminate();
    for (int pid : pids) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (const std::string& n : ourMemories()) shm_unlink(("/" + n).c_str());
    AsyncCtrlRegistryClear();
    VexaIoRegistriesClear();
    tembrastruct = 0;
  }
  SimStruct* add(void (*reg)(SimStruct*), std::vector<Param> params, int width, const char* path) {
    Vexa::SfunctionHost::ChildSpec spec;
    spec.name = MODEL_NAME;
    spec.path = path;
    spec.registration = reg;
    spec.params = std::move(params);
    spec.dynamicWidth = width;
    return host.addChild(spec);
  }
  // Receive (0), send (1), controller (2) with the first model's parameters.
  void addModelChildren(const std::string& exe) {
    add(sfun_recv_async, modelParams(0), 6, "karvel_1_sm/Recv Async");
    add(sfun_send_async, modelParams(9), 6, "karvel_1_sm/Send Async");
    addController(modelParams(10), exe);
  }
  SimStruct* addController(std::vector<Param> params, const std::string& exe) {
    params[25] = text(exe);
    return add(sfun_gen_async_ctrl, std::move(params), 1, "karvel_1_sm/Async Ctrl");
  }
  GenAsyncCtrlData* ctrl(int child) { return static_cast<GenAsyncCtrlData*>(ssGetPWork(host.child(child))[0]); }
  int start() {
    const int r = host.start();
    CB_VexaAfterInit(0.0);
    for (int i = 0; i < host.childCount(); ++i)
      if (host.child(i)->methods.mdlInitializeConditions && ssGetPWork(host.child(i)))
        if (auto* d = static_cast<GenAsyncCtrlData*>(ssGetPWork(host.child(i))[0]);
            d && host.child(i)->methods.mdlOutputs && ssGetNumPWork(host.child(i)) == 1 && isController(i) &&
            d->pid > 0)
          pids.push_back(d->pid);
    return r;
  }
  bool isController(int i) { return ssGetNumInputPorts(host.child(i)) == 0 && ssGetNumOutputPorts(host.child(i)) == 0; }
  void step() {
    CB_VexaPreExecute(0.0);
    host.outputs();
    host.update();
  }
  void terminate() {
    host.terminate();
    terminated = true;
  }
  bool terminated = false;
};

}  // namespace blocktest
