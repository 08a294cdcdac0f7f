// Acquisition blocks of the test model:
//   VX_TMODEL_SEND=K              a send block of K signals in acquisition group 0 (index 0,
//                                 number 1); signal i (1 to K) = i x the model time at the end
//                                 of the step; and a trigger block on that group
//   VX_TMODEL_TRIGGER=T,L,O       the trigger block's type (1 to 5; default 4, at or above;
//                                 0: no trigger block), constant level (default 0) and offset
//                                 (default 0): the default fires on every step, so the group
//                                 runs freely
//   VX_TMODEL_WRITEFILE=NAME      a write-to-file block of group 25 with the same signals (K, or
//                                 3 without VX_TMODEL_SEND) into NAME, variable "tmodel"
//   VX_TMODEL_WRITEFILE_SAMPLES=S samples per block of the file (default 100)
//   VX_TMODEL_WRITEFILE_LIMIT=B   the file's size limit in bytes (default 0, none)
#include <cstdio>
#include <cstdlib>

#include "comm/VexaAcq.h"
#include "tmodel_1_sm_master.h"

namespace {

constexpr long kMaxSend = 1024;
double values[kMaxSend];
double* inputs[kMaxSend];
long count = 0;
double* trigSignal = nullptr;
double trigLevelValue = 0;
double* trigLevel = &trigLevelValue;
double trigOutput = 0;
int* fileState = nullptr;

long envLong(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  return end && *end == '\0' ? n : fallback;
}

}  // namespace

extern "C" void tmodel_AcqStart(double step) {
  const long send = envLong("VX_TMODEL_SEND", 0);
  const char* file = std::getenv("VX_TMODEL_WRITEFILE");
  count = send > 0 && send <= kMaxSend ? send : (file && *file ? 3 : 0);
  for (long i = 0; i < count; ++i) {
    values[i] = 0;
    inputs[i] = &values[i];
  }
  if (send > 0 && send <= kMaxSend) {
    if (VexaAcq_Register(inputs, static_cast<int>(count), 0) != 0) std::printf("tmodel: send block not registered\n");
    int type = 4, offset = 0;
    double level = 0;
    if (const char* t = std::getenv("VX_TMODEL_TRIGGER")) std::sscanf(t, "%d,%lf,%d", &type, &level, &offset);
    trigLevelValue = level;
    trigSignal = &values[0];
    if (type != 0) VexaAcq_TriggerRegister(&trigSignal, &trigLevel, &trigOutput, 0, type, offset);
  }
  if (file && *file) {
    fileState = VexaAcq_WriteFileRegister(static_cast<int>(count), inputs, step, 0, file, "tmodel", kAcqFirstFileGroup, 1,
                                          static_cast<int>(envLong("VX_TMODEL_WRITEFILE_SAMPLES", 100)), 0,
                                          static_cast<int>(envLong("VX_TMODEL_WRITEFILE_LIMIT", 0)));
  }
}

extern "C" void tmodel_AcqStep(double stepEnd) {
  for (long i = 0; i < count; ++i) values[i] = static_cast<double>(i + 1) * stepEnd;
}

extern "C" void tmodel_AcqTerminate(void) {
  count = 0;
  fileState = nullptr;
}
