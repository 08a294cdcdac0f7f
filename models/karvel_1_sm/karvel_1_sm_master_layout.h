#pragma once
// Entry numbering of the model's parameter and signal areas. Everything outside the model
// reaches a parameter or a signal by entry number and element number; this is the one
// description of that numbering, from which the defaults, the area sizes and the address
// tables are all derived.
#include <array>
#include <cstdint>

#include "karvel_1_sm/rtw_local.h"

namespace karvel {

constexpr int kNumParamEntries = 469;
constexpr int kNumParamDoubles = 723;
constexpr int kNumSignalEntries = 604;
constexpr int kNumContStates = 56;
constexpr int kNumPeriodicStates = 4;
constexpr int kNumZeroCrossings = 2;

// The stretches of the parameter area that no entry exposes.
constexpr int kUnlistedAfterEntry12 = 4;
constexpr int kUnlistedConstants = 50;

// ---- parameters ----

// Block-parameter entries: one default for a run of single-double entries. The infinities
// are 0 in the image and written by the registration (see setNonFiniteParameters).
struct ParamRun {
  int first;
  int last;
  double value;
};
// Block-parameter entries holding several doubles.
struct ParamVector {
  int entry;
  int count;
  double values[6];
};

inline constexpr double kPi2 = 6.283185307179586;
inline constexpr double kThird = 0.3333333333333333;
inline constexpr double k2Pi3 = 2.0943951023931953;

inline constexpr ParamRun kBlockParamRuns[] = {
    {0, 0, 481.1252243246882}, {1, 1, 5e-05}, {2, 2, 400}, {3, 3, 120}, {4, 4, 0.3627598728468435},
    {5, 5, 5760}, {6, 6, 1}, {7, 7, 0.9622504486493761}, {8, 10, 60}, {11, 11, 1}, {13, 13, 0},
    {14, 14, kPi2}, {15, 16, 60}, {17, 18, 0}, {19, 20, kThird}, {21, 21, 1.5}, {22, 23, kThird},
    {24, 24, 1.5}, {25, 26, kThird}, {27, 27, 1.5}, {28, 29, kThird}, {30, 30, 1.5}, {31, 32, kThird},
    {33, 33, 1.5}, {34, 35, kThird}, {36, 36, 1.5}, {37, 38, 0}, {39, 39, 2},
    // 68-79
    {68, 69, 0}, {70, 70, kPi2}, {71, 72, 0}, {73, 73, -1}, {74, 75, k2Pi3}, {76, 76, -1},
    {77, 78, k2Pi3}, {79, 79, -1},
    // 84-87
    {84, 84, 1.1}, {85, 85, -1.1}, {86, 86, 1}, {87, 87, 2},
    // 118-122
    {118, 118, 0}, {119, 119, 0.017453292519943295}, {120, 120, 0},
    // 127-151
    {127, 129, 1}, {130, 130, 0}, {131, 131, 57.29577951308232}, {132, 132, 0}, {133, 133, 2},
    {134, 134, 0}, {135, 136, kThird}, {137, 137, 2}, {138, 138, kThird}, {139, 140, 0}, {141, 141, 2},
    {142, 142, 0}, {143, 144, kThird}, {145, 145, 2}, {146, 146, kThird}, {147, 151, 0},
    // 154-255
    {154, 154, 0}, {155, 155, 1000}, {156, 156, 0.5}, {157, 158, 0}, {159, 161, 1}, {162, 163, 0},
    {164, 164, 5e-05}, {165, 165, 0}, {166, 166, 5e-05}, {167, 168, 0}, {169, 169, 2}, {170, 170, 0},
    {171, 171, 3}, {172, 172, -2}, {173, 173, 3}, {174, 177, k2Pi3}, {178, 178, 0.666},
    {179, 179, -0.666}, {180, 183, k2Pi3}, {184, 184, 0.666}, {185, 185, -0.666}, {186, 186, 1},
    {187, 187, 5e-05}, {188, 188, 2.5e-05}, {189, 192, 0}, {193, 193, 0.5}, {194, 194, 2.5e-05},
    {195, 198, 0}, {199, 199, 0.5}, {200, 200, 2.5e-05}, {201, 204, 0}, {205, 205, 0.5},
    {206, 206, 2.5e-05}, {207, 210, 0}, {211, 211, 0.5}, {212, 212, 2.5e-05}, {213, 216, 0},
    {217, 217, 0.5}, {218, 218, 2.5e-05}, {219, 222, 0}, {223, 223, 0.5}, {224, 224, 0.866},
    {225, 225, -0.866}, {226, 226, 0.666}, {227, 228, -0.5}, {229, 229, 0.666},
    {230, 230, 376.99111843077515}, {231, 231, 92}, {232, 232, 0}, {233, 238, 1}, {239, 241, 0},
    {242, 242, kPi2}, {243, 244, 0}, {245, 245, -1}, {246, 247, k2Pi3}, {248, 248, -1},
    {249, 250, k2Pi3}, {251, 251, -1}, {252, 252, 1.1}, {253, 253, -1.1}, {254, 254, 1}, {255, 255, 2},
    // 286-306
    {286, 286, 0}, {287, 287, 359.2584956081995}, {288, 288, 0}, {289, 289, 0.018848439715408175},
    {290, 290, 0.999822352380809}, {291, 291, -0.018848439715408175}, {292, 292, 0.999822352380809},
    {293, 293, 359.2584956081995}, {294, 294, 0}, {295, 295, 0.018848439715408175},
    {296, 296, 0.999822352380809}, {297, 297, -0.8564473365755934}, {298, 298, -0.5162344038056474},
    {299, 299, 359.2584956081995}, {300, 300, 0}, {301, 301, 0.018848439715408175},
    {302, 302, 0.999822352380809}, {303, 303, 0.8752957762910017}, {304, 304, -0.48358794857516113},
    // 311-374
    {311, 311, 1000}, {312, 312, 0.5}, {313, 314, 0}, {315, 317, 1}, {318, 319, 0}, {320, 320, 1},
    {321, 332, 0}, {333, 333, 5e-05}, {334, 334, 0}, {335, 335, 5e-05}, {336, 336, 0}, {337, 337, 2},
    {338, 338, 0}, {339, 339, 3}, {340, 340, -2}, {341, 341, 3}, {342, 345, k2Pi3}, {346, 346, 0.666},
    {347, 347, -0.666}, {348, 351, k2Pi3}, {352, 352, 0.666}, {353, 353, -0.666}, {354, 354, kPi2},
    {355, 356, 0}, {357, 357, 0.866}, {358, 358, -0.866}, {359, 359, 0.666}, {360, 361, -0.5},
    {362, 362, 0.666}, {363, 363, 92}, {364, 364, 376.99111843077515}, {365, 371, 1}, {372, 373, 2},
    {374, 374, 0},
    // 445-468: the two tail-current parameter records (second circuit, then circuit 1)
    {445, 445, 0}, {446, 446, 1}, {447, 447, 0}, {448, 448, 5e-05}, {449, 449, 0}, {450, 451, 0.9},
    {452, 452, 0}, {453, 453, 0.1}, {454, 455, 0}, {456, 456, 0.5}, {457, 457, 0}, {458, 458, 1},
    {459, 459, 0}, {460, 460, 5e-05}, {461, 461, 0}, {462, 463, 0.9}, {464, 464, 0}, {465, 465, 0.1},
    {466, 467, 0}, {468, 468, 0.5},
};

inline constexpr ParamVector kBlockParamVectors[] = {
    {12, 4, {0, 1, 2, 3}},
    {121, 6, {0.001, 0.001, 0.001, 0.001, 0.001, 0.001}},
    {122, 6, {-0.001, -0.001, -0.001, -0.001, -0.001, -0.001}},
    {305, 6, {0.001, 0.001, 0.001, 0.001, 0.001, 0.001}},
    {306, 6, {-0.001, -0.001, -0.001, -0.001, -0.001, -0.001}},
};

// Block-parameter entry ranges, ascending; the gaps between them are dialog parameters.
struct EntryRange {
  int first;
  int last;
};
inline constexpr EntryRange kBlockParamRanges[] = {{0, 39},    {68, 79},   {84, 87},   {118, 122}, {127, 151},
                                                   {154, 255}, {286, 306}, {311, 374}, {445, 468}};

// Dialog parameters of the child S-functions, stored as numeric-array records: a size entry
// (rows, columns), then, unless empty, a values entry in column order. Texts are 1 x length
// arrays of character codes.
struct DialogParam {
  enum Kind { Scalar, Text, Zeros, Empty } kind;
  double value;
  const char* text;
  int rows;
  int cols;
};
constexpr DialogParam S(double v) { return {DialogParam::Scalar, v, nullptr, 1, 1}; }
constexpr DialogParam T(const char* s) { return {DialogParam::Text, 0, s, 1, 0}; }
constexpr DialogParam Z(int rows, int cols) { return {DialogParam::Zeros, 0, nullptr, rows, cols}; }
constexpr DialogParam E() { return {DialogParam::Empty, 0, nullptr, 0, 0}; }

// The remote peer's address of the asynchronous controller: a loopback default, so that an
// unconfigured model never reaches out to another machine.
inline constexpr const char kAsyncPeerAddress[] = "127.100.100.1";

struct ChildParams {
  int child;
  int firstEntry;
  int lastEntry;
  int count;
  DialogParam params[27];
};
inline constexpr ChildParams kChildParams[] = {
    {0, 40, 67, 14, {S(1), S(1), S(1), S(2), S(3), S(4), S(5), T("string1"), T("string2"), T("string3"),
                     T("string4"), T("string5"), S(54), S(55)}},
    {1, 80, 83, 2, {S(3), Z(3, 1)}},
    {2, 88, 107, 10, {S(4), S(5e-05), S(0 /* +inf */), S(0), S(0), S(3), S(1), S(0), S(1), S(0)}},
    {3, 108, 117, 5, {S(4), S(2), S(1), S(2), S(5e-05)}},
    {4, 123, 126, 2, {S(0), S(0)}},
    {5, 152, 153, 1, {S(1)}},
    {6, 256, 275, 10, {S(4), S(5e-05), S(0 /* +inf */), S(0), S(0), S(3), S(1), S(0), S(1), S(0)}},
    {7, 276, 285, 5, {S(4), S(2), S(1), S(2), S(5e-05)}},
    {8, 307, 310, 2, {S(0), S(0)}},
    {9, 375, 400, 13, {S(1), S(1), S(3), S(1), S(2), S(3), S(4), S(5), T("string1"), T("string2"),
                       T("string3"), T("string4"), T("string5")}},
    {10, 401, 444, 27, {S(1), S(1), S(23002), S(23001), S(0), S(0), S(0), S(0), S(0), S(0), S(0), S(0),
                        S(0), T(kAsyncPeerAddress), T("0.0.0.0"), E(), E(), E(), E(), E(), E(), E(), E(),
                        E(), E(), T("Dravnet"), S(0)}},
};

// The constant table after entry 444: the complex operator of the sequence blocks, then the
// quadrature matrix of the phasor measurement.
inline constexpr double kSq3h = 0.8660254037844386;
inline constexpr double kInvSqrt3 = 0.5773502691896258;
inline constexpr double kConstantTable[kUnlistedConstants] = {
    -0.5, -kSq3h, -0.5, kSq3h,  -0.5, -kSq3h, -0.5, kSq3h, -0.5, kSq3h, -0.5, -kSq3h, -0.5,
    kSq3h, -0.5, -kSq3h, -0.5, -kSq3h, -0.5, kSq3h, -0.5, -kSq3h, -0.5, kSq3h, -0.5, kSq3h,
    -0.5, -kSq3h, -0.5, kSq3h, -0.5, -kSq3h,
    0, 0, -0.0, -kInvSqrt3, 0, kInvSqrt3, 0, kInvSqrt3, 0, 0, -0.0, -kInvSqrt3, -0.0, -kInvSqrt3, 0,
    kInvSqrt3, 0, 0};

// Parameters the registration sets to infinities: block entries and the values entries of
// the third dialog parameter of children 2 and 6.
struct NonFiniteParam {
  int entry;
  bool positive;
};
inline constexpr NonFiniteParam kNonFiniteParams[] = {{71, true},  {72, false}, {93, true},  {157, true},
                                                      {243, true}, {244, false}, {261, true}, {313, true}};

// ---- signals ----

struct SignalRun {
  int first;
  int last;
  int count;
};
inline constexpr SignalRun kSignalRuns[] = {
    {0, 4, 6},       {5, 11, 2},      {12, 12, 6},     {13, 48, 8},     {49, 77, 2},     {78, 82, 1},
    {83, 84, 6},     {85, 85, 1},     {86, 86, 2},     {87, 110, 1},    {111, 113, 3},   {114, 119, 1},
    {120, 122, 3},   {123, 124, 6},   {125, 125, 1},   {126, 128, 3},   {129, 129, 6},   {130, 130, 18},
    {131, 131, 6},   {132, 134, 1},   {135, 138, 3},   {139, 148, 1},   {149, 149, 3},   {150, 164, 1},
    {165, 166, 3},   {167, 169, 6},   {170, 172, 1},   {173, 173, 3},   {174, 174, 2},   {175, 176, 1},
    {177, 177, 2},   {178, 202, 1},   {203, 203, 2},   {204, 223, 1},   {224, 224, 2},   {225, 244, 1},
    {245, 245, 2},   {246, 254, 1},   {255, 350, 2},   {351, 353, 1},   {354, 354, 3},   {355, 379, 1},
    {380, 380, 3},   {381, 383, 1},   {384, 384, 6},   {385, 385, 1},   {386, 386, 2},   {387, 410, 1},
    {411, 412, 3},   {413, 418, 1},   {419, 421, 3},   {422, 423, 6},   {424, 427, 1},   {428, 428, 6},
    {429, 429, 15},  {430, 433, 6},   {434, 436, 1},   {437, 438, 2},   {439, 462, 8},   {463, 464, 4},
    {465, 491, 1},   {492, 492, 2},   {493, 512, 1},   {513, 513, 2},   {514, 533, 1},   {534, 534, 2},
    {535, 537, 4},   {538, 543, 8},   {544, 544, 4},   {545, 545, 1},   {546, 546, 3},   {547, 570, 1},
    {571, 571, 3},   {572, 576, 1},   {577, 581, 1},   {582, 603, 6},
};
inline constexpr int kFirstBooleanSignal = 577;
inline constexpr int kLastBooleanSignal = 581;

// ---- the derived layout ----

// One row per entry: where its first element lies (bytes from the start of the area), its
// element width in bytes and its element count.
struct EntryRow {
  std::uint32_t offset;
  std::uint32_t width;
  std::uint32_t count;
};

struct ParamLayout {
  std::array<EntryRow, kNumParamEntries> rows{};
  std::array<double, kNumParamDoubles> defaults{};
  int constantTableOffset = 0;  // in doubles
  int unlistedAfter12Offset = 0;
  int doubles = 0;              // doubles placed; kNumParamDoubles when the description is whole
  bool consistent = true;       // every entry placed once, in order, where the description says
};

constexpr ParamLayout buildParamLayout() {
  ParamLayout l;
  int pos = 0;
  int entry = 0;
  auto place = [&](int count) {
    l.rows[entry] = {std::uint32_t(pos * 8), 8u, std::uint32_t(count)};
    ++entry;
    pos += count;
  };
  auto blockEntry = [&](int e) {
    if (e != entry) l.consistent = false;
    int count = 1;
    for (const ParamVector& v : kBlockParamVectors)
      if (v.entry == e) {
        count = v.count;
        for (int k = 0; k < count; ++k) l.defaults[pos + k] = v.values[k];
      }
    int found = 0;
    for (const ParamRun& r : kBlockParamRuns)
      if (r.first <= e && e <= r.last) {
        ++found;
        l.defaults[pos] = r.value;
      }
    if (found != (count == 1 ? 1 : 0)) l.consistent = false;
    place(count);
    if (e == 12) {
      l.unlistedAfter12Offset = pos;
      pos += kUnlistedAfterEntry12;
    }
  };
  auto child = [&](const ChildParams& c) {
    if (c.firstEntry != entry) l.consistent = false;
    for (int i = 0; i < c.count; ++i) {
      const DialogParam& p = c.params[i];
      int cols = p.cols;
      if (p.kind == DialogParam::Text) {
        cols = 0;
        while (p.text[cols]) ++cols;
      }
      l.defaults[pos] = p.rows;
      l.defaults[pos + 1] = cols;
      place(2);
      const int n = p.rows * cols;
      if (n == 0) continue;
      for (int k = 0; k < n; ++k) {
        if (p.kind == DialogParam::Scalar) l.defaults[pos + k] = p.value;
        else if (p.kind == DialogParam::Text) l.defaults[pos + k] = static_cast<unsigned char>(p.text[k]);
        else l.defaults[pos + k] = 0;
      }
      place(n);
    }
    if (entry != c.lastEntry + 1) l.consistent = false;
    if (c.lastEntry == 444) {
      l.constantTableOffset = pos;
      for (int k = 0; k < kUnlistedConstants; ++k) l.defaults[pos + k] = kConstantTable[k];
      pos += kUnlistedConstants;
    }
  };
  // Block ranges and children interleave in ascending entry order.
  int nextChild = 0;
  for (const EntryRange& r : kBlockParamRanges) {
    while (nextChild < int(std::size(kChildParams)) && kChildParams[nextChild].firstEntry < r.first)
      child(kChildParams[nextChild++]);
    for (int e = r.first; e <= r.last; ++e) blockEntry(e);
  }
  while (nextChild < int(std::size(kChildParams))) child(kChildParams[nextChild++]);
  if (entry != kNumParamEntries) l.consistent = false;
  l.doubles = pos;
  return l;
}

struct SignalLayout {
  std::array<EntryRow, kNumSignalEntries> rows{};
  int doublesBeforeBooleans = 0;
  int doublesAfterBooleans = 0;
  std::uint32_t bytes = 0;
  bool consistent = true;
};

constexpr SignalLayout buildSignalLayout() {
  SignalLayout l;
  std::uint32_t pos = 0;
  int entry = 0;
  for (const SignalRun& r : kSignalRuns) {
    if (r.first != entry) l.consistent = false;
    for (int e = r.first; e <= r.last; ++e) {
      const bool boolean = e >= kFirstBooleanSignal && e <= kLastBooleanSignal;
      const std::uint32_t width = boolean ? 1 : 8;
      pos = (pos + width - 1) / width * width;
      l.rows[e] = {pos, width, std::uint32_t(r.count)};
      pos += width * r.count;
      if (!boolean) (e < kFirstBooleanSignal ? l.doublesBeforeBooleans : l.doublesAfterBooleans) += r.count;
      entry = e + 1;
    }
  }
  if (entry != kNumSignalEntries) l.consistent = false;
  l.bytes = (pos + 7) / 8 * 8;
  return l;
}

inline constexpr ParamLayout kParamLayout = buildParamLayout();
inline constexpr SignalLayout kSignalLayout = buildSignalLayout();
static_assert(kParamLayout.consistent && kParamLayout.doubles == kNumParamDoubles,
              "parameter description does not fill the area");
static_assert(kSignalLayout.consistent, "signal runs do not cover the entries in order");

// Index (in doubles) of the first element of parameter entry e.
constexpr int paramIndex(int e) { return int(kParamLayout.rows[e].offset / 8); }

}  // namespace karvel
