#include "tolvane__1_sm/tolvane__1_sm_master_data.h"

#include <type_traits>

static_assert(std::is_standard_layout_v<DW_tolvane__1_sm_master_T>);
static_assert(sizeof(P_tolvane__1_sm_master_T) == 450 * sizeof(real_T));
static_assert(sizeof(B_tolvane__1_sm_master_T) == 52 * sizeof(real_T));

namespace {
constexpr P_tolvane__1_sm_master_T imageParams() {
  P_tolvane__1_sm_master_T p{};
  for (int i = 0; i < tolvane::kNumParamValues; ++i) p.values[i] = tolvane::kParamImage.values[i];
  return p;
}
constexpr P_tolvane__1_sm_master_T kImage = imageParams();
}  // namespace

// The initial values are part of the program image: constant-initialised, no start-up code.
constinit P_tolvane__1_sm_master_T tolvane__1_sm_master_P = kImage;
B_tolvane__1_sm_master_T tolvane__1_sm_master_B;
DW_tolvane__1_sm_master_T tolvane__1_sm_master_DW;

namespace tolvane {

real_T* paramAddress(P_tolvane__1_sm_master_T& p, std::uint32_t entry, std::uint32_t element) {
  if (entry >= std::uint32_t(kNumParamEntries)) return nullptr;
  const EntryRow& row = kParamImage.rows[entry];
  if (element >= row.count) return nullptr;
  return p.values + row.offset / sizeof(real_T) + element;
}

real_T* signalAddress(B_tolvane__1_sm_master_T& b, std::uint32_t entry, std::uint32_t element) {
  if (entry >= std::uint32_t(kNumSignals)) return nullptr;
  const EntryRow& row = kSignalLayout.rows[entry];
  if (element >= row.count) return nullptr;
  return b.values + row.offset / sizeof(real_T) + element;
}

void loadParamDefaults(P_tolvane__1_sm_master_T& p) { p = kImage; }

}  // namespace tolvane
