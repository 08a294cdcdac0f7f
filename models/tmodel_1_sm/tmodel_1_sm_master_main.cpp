// The test model's main template: its name and its work-memory snapshot copy; the record
// accessors every model shares come from rt/ModelRecordAccessors.h. main() is in main.cpp.
#include "tmodel_1_sm_master.h"

using VxModelRecord = RT_MODEL_tmodel_T;
#include "rt/ModelRecordAccessors.h"

extern "C" {

char* Vexa_rtmGetModelName(void) {
  size_t size = std::strlen(tmodel_Name) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy) std::memcpy(copy, tmodel_Name, size);
  return copy;
}

size_t VexaSnapshot_Copy_DWork(const void* image, void* dwork) {
  using T = DW_tmodel_T;
  const auto* src = static_cast<const unsigned char*>(image);
  auto& dst = *static_cast<DW_tmodel_T*>(dwork);
  size_t n = 0;
  n += COPY_MEMBER(T, CounterState);
  n += COPY_MEMBER(T, OutputCalls);
  n += COPY_MEMBER(T, UpdateCalls);
  n += COPY_MEMBER(T, SlowCounter);
  // Scratch is a reference member: an address of the run that took the image, never copied.
  const size_t work = vexaSizeDwork > offsetof(T, Work) ? vexaSizeDwork - offsetof(T, Work) : 0;
  std::memcpy(dst.Work, src + offsetof(T, Work), work);
  return n + work;
}

}  // extern "C"
