#include "rt/SystemCtrl.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "comm/SystemNotify.h"
#include "comm/SystemSlots.h"
#include "rtbase/Clock.h"
#include "rtbase/VexaPrint.h"
#include "rt/VexaSyncOs.h"

namespace {

char memoryName[4097];
void* ctrlMemory = nullptr;
int ctrlDescriptor = -1;

void record(const uint8_t* data) {
  gLastSysCmd.command = data[4];
  int16_t id;
  std::memcpy(&id, data + 5, 2);
  gLastSysCmd.requestId = id;
}

void replyNow(const uint8_t* data) {
  record(data);
  gSysFeedbackSent = 0;
  if (VexaSystemCtrl_Feedback(nullptr) != 0) VEXA_WARNING("VexaSystemCtrl_Feedback returned non zero");
}

void deferReply(const uint8_t* data) {
  gSysFeedbackSent = 0;
  record(data);
}

double readF64(const uint8_t* p) {
  double v;
  std::memcpy(&v, p, 8);
  return v;
}

// A time from the host replaces the model's only when it is a positive number.
void takeTimes(double stop, double pause) {
  if (stop > 0) modelStopTime = stop;
  if (pause > 0) modelPauseTime = pause;
}

// The model name inside "ZQ_TR_SYS_<model>_<pid>".
std::string modelFromName(const char* name) {
  std::string n = name ? name : "";
  const std::string prefix = "ZQ_TR_SYS_";
  if (n.rfind(prefix, 0) == 0) n = n.substr(prefix.size());
  auto us = n.rfind('_');
  if (us != std::string::npos) n = n.substr(0, us);
  return n;
}

}  // namespace

namespace {
char claimedLog[PATH_MAX] = "";  // the log name this process claimed, absolute
bool claimWatched = false;
void removeEmptyClaimedLog() {
  struct stat st{};
  if (claimedLog[0] && ::stat(claimedLog, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(claimedLog);
}
}  // namespace

void VexaSystemCtrl_RemoveOldLogs(const char* folder, const char* modelName, int today) {
  DIR* d = ::opendir(folder);
  if (!d) return;
  const size_t m = std::strlen(modelName);
  while (dirent* e = ::readdir(d)) {
    const char* f = e->d_name;
    const size_t n = std::strlen(f);
    if (n < m + 1 + 3 + 4 || std::strncmp(f, modelName, m) != 0 || f[m] != '_' || std::strcmp(f + n - 4, ".log") != 0)
      continue;
    std::string path = std::string(folder) + "/" + f;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const char* day = f + m + 1;
    if (!(day[0] >= '0' && day[0] <= '9' && day[1] >= '0' && day[1] <= '9' && day[2] >= '0' && day[2] <= '9')) continue;
    int d3 = (day[0] - '0') * 100 + (day[1] - '0') * 10 + (day[2] - '0');
    if (d3 < 366 && std::abs(d3 - today) >= 2) ::unlink(path.c_str());
  }
  ::closedir(d);
}

extern "C" {

int VexaSystemCtrl_Recv(void*, const uint8_t* data, int32_t length) {
  gLastSysCmd.result = 0;
  // Every command carries its code and request id; a shorter request is refused.
  if (!data || length < 7) {
    VEXA_ERROR("System control request too short (%d bytes)", length);
    return -1;
  }
  const uint8_t command = data[4];
  // The fields a command reads must be in the request.
  const int32_t need = command == 8 ? 11 : command == 9 ? 27 : command == 32 ? 23 : 7;
  if (length < need) {
    VEXA_ERROR("System control command %d too short (%d bytes, %d needed)", command, length, need);
    gLastSysCmd.result = 22;  // refused: the reply must not say it was done
    replyNow(data);
    return -1;
  }
  switch (command) {
    case 16:
      replyNow(data);
      return 0;
    case 17:
      VEXA_INFO_INIT("SYS_INFOS Command");
      VexaSystemCtrl_SendModelInfos();
      return 0;
    case 14:
      VEXA_TRACE("Received disconnect request from host.");
      return 0;
    case 7:
      VEXA_NOTICE("SYS_PAUSE Command");
      if (VexaExecState == 3) {
        ButtonCommand = 2;
        deferReply(data);
        return 0;
      }
      VEXA_WARNING("PAUSE command ignored. Model is already paused.");
      replyNow(data);
      return 0;
    case 8: {
      if (speedFactor == 0) speedFactor = 1;
      float step;
      std::memcpy(&step, data + 7, 4);
      VEXA_NOTICE("SYS_CALC_STEP Command (%f)", speedFactor * static_cast<double>(step));
      char text[20];
      std::snprintf(text, sizeof text, "%.6f", static_cast<double>(step));
      double v = std::atof(text);
      const double us = std::trunc(v * speedFactor * 1000000.0 + 0.5);
      // A step that is not a positive number could only give nonsense periods.
      if (!std::isfinite(v) || !(v > 0)) {
        VEXA_ERROR("Could not set the Step size to %.6f s", v);
        gLastSysCmd.result = 22;
      } else if (VexaSystemCtrl_SoftwareTimerPaced() && us < 20) {
        VEXA_ERROR("Could not set the Step size to %.6f s", us / 1000000.0);
        VEXA_ERROR("Step size must be superior or equal to 20 us in Software synchronized mode");
        VEXA_ERROR("Use Hardware synchronized mode , Vyn mode or adjust the Step size of the model\n");
        gLastSysCmd.result = 22;
      } else {
        calcStep = v * speedFactor;
      }
      const uint16_t result = gLastSysCmd.result;
      record(data);
      gSysFeedbackSent = 0;
      gLastSysCmd.result = result;
      if (VexaSystemCtrl_Feedback(nullptr) != 0) VEXA_WARNING("VexaSystemCtrl_Feedback returned non zero");
      return 0;
    }
    case 9:
      VEXA_NOTICE("SYS_EXECUTE Command");
      if (VexaExecState == 1) {
        const double stop = readF64(data + 11), pause = readF64(data + 19);
        VEXA_NOTICE("Calculation step set to %f, stopTime = %f, pauseTime = %f", speedFactor * calcStep, stop, pause);
        takeTimes(stop, pause);
        if (VexaMaster) ButtonCommand = 1;
        deferReply(data);
        return 0;
      }
      VEXA_WARNING("CONTINUE command ignored. Model is not paused.");
      replyNow(data);
      return 0;
    case 10:
      VEXA_NOTICE("SYS_SINGLE_STEP Command");
      if (VexaExecState == 1) {
        ButtonCommand = 3;
        deferReply(data);
        return 0;
      }
      VEXA_WARNING("SINGLE_STEP command ignored. Model is not paused.");
      replyNow(data);
      return 0;
    case 13:
      VEXA_NOTICE("SYS_RESET Command");
      ButtonCommand = 5;
      deferReply(data);
      return 0;
    case 32:
      VEXA_NOTICE("SYS_TIME_INFO Command");
      takeTimes(readF64(data + 7), readF64(data + 15));
      replyNow(data);
      return 0;
    default:
      VEXA_WARNING("Invalid system control command received: %d", command);
      replyNow(data);
      return 0;
  }
}

int VexaSystemCtrl_Init(const char* name, void** address, int* descriptor, uint32_t cpuSpeedMhz) {
  const uint32_t limit = VexaSysMem_LimitFromEnvironment();
  std::snprintf(memoryName, sizeof memoryName, "%s", name ? name : "");
  int fd = -1;
  uint8_t* mem = VexaSysMem_Create(memoryName, limit, &fd);
  if (descriptor) *descriptor = fd;
  if (!mem) {
    if (address) *address = reinterpret_cast<void*>(-1);
    return -1;
  }
  const std::time_t now = std::time(nullptr);
  const uint32_t now32 = static_cast<uint32_t>(now);
  std::memcpy(mem + vexa_sys::kStartTime, &now32, 4);
  const uint64_t cycles = ClockCycles();
  std::memcpy(mem + vexa_sys::kStartCycles, &cycles, 8);
  std::memcpy(mem + vexa_sys::kCpuMhz, &cpuSpeedMhz, 4);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string model = modelFromName(memoryName);
  char logName[260];
  std::snprintf(logName, sizeof logName, "%s_%.3d_%.2d%.2d%.2d%s", model.c_str(), local.tm_yday, local.tm_hour,
                local.tm_min, local.tm_sec, ".log");
  // Runs of one model started in one second in one folder would share a log: the name is
  // claimed here, and a taken one gets the next free count after it (NAME_2.log, ...).
  for (int count = 2; count < 1000; ++count) {
    const int claim = ::open(logName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (claim >= 0) {
      ::close(claim);
      // A model that ends before its host opened the log leaves no empty one behind.
      if (::realpath(logName, claimedLog) && !claimWatched) {
        claimWatched = true;
        std::atexit(removeEmptyClaimedLog);
      }
      break;
    }
    if (errno != EEXIST) break;
    std::snprintf(logName, sizeof logName, "%s_%.3d_%.2d%.2d%.2d_%d%s", model.c_str(), local.tm_yday, local.tm_hour,
                  local.tm_min, local.tm_sec, count, ".log");
  }
  std::memcpy(mem + vexa_sys::kLogName, logName, sizeof logName);
  VexaSystemCtrl_RemoveOldLogs(".", model.c_str(), local.tm_yday);
  VexaSysMem_Use(mem);
  ctrlMemory = mem;
  ctrlDescriptor = fd;
  if (address) *address = mem;
  VexaRegisterPrints();
  VEXA_INFO_INIT("DATA MEM: allocated %d bytes for system client", static_cast<int>(vexa_sys::memorySize(limit)));
  return 0;
}

int VexaSystemCtrl_Stop(void** address, int* descriptor) {
  if (address && *address && *address != reinterpret_cast<void*>(-1)) {
    VexaSysMem_Close(memoryName, static_cast<uint8_t*>(*address), descriptor ? *descriptor : -1, 1);
    if (descriptor) *descriptor = -1;
  } else if (descriptor && *descriptor > 0) {
    ::close(*descriptor);
    *descriptor = -1;
  }
  if (address) {
    if (*address == ctrlMemory) ctrlMemory = nullptr, ctrlDescriptor = -1;
    *address = nullptr;
  }
  return 0;
}

void* VexaSystemCtrl_Memory(int* descriptor) {
  if (descriptor) *descriptor = ctrlDescriptor;
  return ctrlMemory;
}

int VexaSystemCtrl_SoftwareTimerPaced(void) {
  return typeOfClock == 3 && VexaSyncOS == 1 && sync_OS_ld && sync_OS_ld->polling == 0;
}

}  // extern "C"
