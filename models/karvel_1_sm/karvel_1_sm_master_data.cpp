#include "karvel_1_sm/karvel_1_sm_master_data.h"

#include <cstring>
#include <type_traits>

static_assert(std::is_standard_layout_v<B_karvel_1_sm_master_T> && std::is_standard_layout_v<DW_karvel_1_sm_master_T>);
static_assert(offsetof(B_karvel_1_sm_master_T, comparisons) == karvel::kSignalLayout.rows[karvel::kFirstBooleanSignal].offset);
static_assert(offsetof(B_karvel_1_sm_master_T, tailSignals) ==
              karvel::kSignalLayout.rows[karvel::kLastBooleanSignal + 1].offset);
static_assert(sizeof(B_karvel_1_sm_master_T) == karvel::kSignalLayout.bytes);
static_assert(sizeof(DW_DiscreteFourier_karvel_1_sm_T) == 673 * sizeof(real_T));
static_assert(sizeof(DW_TailStates_karvel_1_sm_T) == 12 * sizeof(real_T));

namespace {
constexpr P_karvel_1_sm_master_T imageParams() {
  P_karvel_1_sm_master_T p{};
  for (int i = 0; i < karvel::kNumParamDoubles; ++i) p.values[i] = karvel::kParamLayout.defaults[i];
  return p;
}
constexpr P_karvel_1_sm_master_T kImage = imageParams();
}  // namespace

// The defaults are part of the program image: constant-initialised, no start-up code.
constinit P_karvel_1_sm_master_T karvel_1_sm_master_P = kImage;
B_karvel_1_sm_master_T karvel_1_sm_master_B;
DW_karvel_1_sm_master_T karvel_1_sm_master_DW;
X_karvel_1_sm_master_T karvel_1_sm_master_X;
int_T karvel_1_sm_master_PeriodicIndX[karvel::kNumPeriodicStates];
real_T karvel_1_sm_master_PeriodicRngX[2 * karvel::kNumPeriodicStates];
ZCSigState karvel_1_sm_master_PrevZCX[karvel::kNumZeroCrossings];

namespace karvel {

namespace {
template <DwKind K>
constexpr std::size_t kindSize() {
  if constexpr (K == DwKind::Double) return sizeof(real_T);
  else if constexpr (K == DwKind::Reference) return sizeof(void*);
  else if constexpr (K == DwKind::Int) return sizeof(int32_T);
  else return 1;
}
}  // namespace

const DwMember kDwMembers[] = {
#define KARVEL_DW_ROW(kind, type, name, dims)                                                          \
  {#name, DwKind::kind, offsetof(DW_karvel_1_sm_master_T, name),                                      \
   sizeof(DW_karvel_1_sm_master_T::name) / kindSize<DwKind::kind>()},
    KARVEL_DW_MEMBERS(KARVEL_DW_ROW)
#undef KARVEL_DW_ROW
};
const int kNumDwMembers = int(std::size(kDwMembers));

real_T* paramAddress(P_karvel_1_sm_master_T& p, std::uint32_t entry, std::uint32_t element) {
  if (entry >= std::uint32_t(kNumParamEntries)) return nullptr;
  const EntryRow& row = kParamLayout.rows[entry];
  if (element >= row.count) return nullptr;
  return p.values + row.offset / sizeof(real_T) + element;
}

void* signalAddress(B_karvel_1_sm_master_T& b, std::uint32_t entry, std::uint32_t element) {
  if (entry >= std::uint32_t(kNumSignalEntries)) return nullptr;
  const EntryRow& row = kSignalLayout.rows[entry];
  if (element >= row.count) return nullptr;
  return reinterpret_cast<unsigned char*>(&b) + row.offset + element * row.width;
}

void loadParamDefaults(P_karvel_1_sm_master_T& p) { p = kImage; }

void setNonFiniteParameters(P_karvel_1_sm_master_T& p) {
  for (const NonFiniteParam& n : kNonFiniteParams) *paramAddress(p, n.entry) = n.positive ? rtInf : rtMinusInf;
}

void clearAreas() {
  std::memset(&karvel_1_sm_master_B, 0, sizeof karvel_1_sm_master_B);
  std::memset(&karvel_1_sm_master_DW, 0, sizeof karvel_1_sm_master_DW);
  std::memset(&karvel_1_sm_master_X, 0, sizeof karvel_1_sm_master_X);
  std::memset(karvel_1_sm_master_PeriodicIndX, 0, sizeof karvel_1_sm_master_PeriodicIndX);
  std::memset(karvel_1_sm_master_PeriodicRngX, 0, sizeof karvel_1_sm_master_PeriodicRngX);
  std::memset(karvel_1_sm_master_PrevZCX, 0, sizeof karvel_1_sm_master_PrevZCX);
}

TDelayHistory tdelayHistory(DW_karvel_1_sm_master_T& dw, int delay, int element) {
  auto& iw = dw.TransportDelay_IWork[delay];
  return {dw.TransportDelay_Buf[delay * kTDelayWidth + element], &iw[kTDelayTail][element],
          &iw[kTDelayHead][element], &iw[kTDelayLast][element], &iw[kTDelaySize][element]};
}

}  // namespace karvel
