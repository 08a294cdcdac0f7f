// The first model's main template: its name and its work-memory snapshot copy; the record
// accessors every model shares come from rt/ModelRecordAccessors.h. main() is in main.cpp.
#include "karvel_1_sm/karvel_1_sm_master.h"

using VxModelRecord = RT_MODEL_karvel_1_sm_master_T;
#include "rt/ModelRecordAccessors.h"

namespace {
// Bytes of a work-memory member on this build.
size_t dwMemberBytes(const karvel::DwMember& member) {
  switch (member.kind) {
    case karvel::DwKind::Double: return member.count * sizeof(real_T);
    case karvel::DwKind::Reference: return member.count * sizeof(void*);
    case karvel::DwKind::Int: return member.count * sizeof(int32_T);
    case karvel::DwKind::Flag:
    case karvel::DwKind::Int8: return member.count;
  }
  return 0;
}
}  // namespace

extern "C" {

char* Vexa_rtmGetModelName(void) {
  static const char kName[] = "karvel_1_sm_master";
  char* copy = static_cast<char*>(std::malloc(sizeof kName));
  if (copy) std::memcpy(copy, kName, sizeof kName);
  return copy;
}

// Every member of the work memory except its references (block records, buffer addresses):
// those are addresses of the run that took the image and stay the live ones.
size_t VexaSnapshot_Copy_DWork(const void* image, void* dwork) {
  const auto* src = static_cast<const unsigned char*>(image);
  auto* dst = static_cast<unsigned char*>(dwork);
  size_t n = 0;
  for (int i = 0; i < karvel::kNumDwMembers; ++i) {
    const karvel::DwMember& member = karvel::kDwMembers[i];
    if (member.kind == karvel::DwKind::Reference) continue;
    const size_t bytes = dwMemberBytes(member);
    std::memcpy(dst + member.offset, src + member.offset, bytes);
    n += bytes;
  }
  return n;
}

}  // extern "C"
