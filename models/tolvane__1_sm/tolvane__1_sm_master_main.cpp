// The second model's main template: its name and its work-data snapshot copy; the record
// accessors every model shares come from rt/ModelRecordAccessors.h. main() is in main.cpp.
#include "tolvane__1_sm/tolvane__1_sm_master.h"

using VxModelRecord = RT_MODEL_tolvane__1_sm_master_T;
#include "rt/ModelRecordAccessors.h"

extern "C" {

char* Vexa_rtmGetModelName(void) {
  static const char kName[] = "tolvane__1_sm_master";
  char* copy = static_cast<char*>(std::malloc(sizeof kName));
  if (copy) std::memcpy(copy, kName, sizeof kName);
  return copy;
}

// Every member of the work data but the pointer work: the matrices keep the values copied at
// start and the child blocks keep their own records. The reserved groups are copied member by
// member, so the count is the members' bytes (288), not the padded layout's.
size_t VexaSnapshot_Copy_DWork(const void* image, void* dwork) {
  using T = DW_tolvane__1_sm_master_T;
  const auto* src = static_cast<const unsigned char*>(image);
  T& dst = *static_cast<T*>(dwork);
  size_t n = 0;
  n += COPY_MEMBER(T, Network2_DSTATE);
  n += COPY_MEMBER(T, Delay_DSTATE);
  n += COPY_MEMBER(T, SineMemory);
  n += COPY_MEMBER(T, SineFirstStep);
  n += COPY_MEMBER(T, PulseCounter);
  for (int g = 0; g < 2; ++g) {
    const size_t at = offsetof(T, Reserved) + g * sizeof(DW_Reserved_tolvane__1_sm_T);
    n += copyAt(dst.Reserved[g].words, src, at + offsetof(DW_Reserved_tolvane__1_sm_T, words));
    n += copyAt(dst.Reserved[g].value, src, at + offsetof(DW_Reserved_tolvane__1_sm_T, value));
  }
  n += COPY_MEMBER(T, SendHost_IWORK);
  return n;
}

}  // extern "C"
