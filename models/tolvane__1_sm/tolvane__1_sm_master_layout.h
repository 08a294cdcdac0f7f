#pragma once
// Entry numbering of the second model's parameter and signal areas. Outside the model a
// parameter or a signal is reached by its entry number and element number: this is the one
// description of that numbering, from which the defaults, the area sizes and the address
// tables derive. Every value of both areas is a double.
#include <array>
#include <cstdint>

namespace tolvane {

constexpr int kNumParamEntries = 167;
constexpr int kNumParamValues = 450;
constexpr int kNumSignals = 32;
constexpr int kNumSignalValues = 52;

// ---- parameter entries ----
enum ParamEntry : int {
  kFrequency1 = 0,  // Hz, sines A, B, C
  kFrequency2 = 1,  // Hz, sines D, E, F
  kAccumulatorIncrement = 2,
  kDelayInitial = 3,
  kReceiveInput = 4,
  kReceiveParams = 5,  // 14 S-function parameters: size entries 5, 7, ..., 31
  kSineA = 33,         // six entries per sine, see SineRole
  kSineB = 39,
  kSineC = 45,
  kNetwork1Matrix = 51,  // 6 x 6, column by column
  kGain10 = 52,          // 52, 53, 54: signals 10, 11, 12
  kGain13 = 55,
  kSineD = 56,
  kSineE = 62,
  kSineF = 68,
  kNetwork2A = 74,  // 6 x 6
  kNetwork2B = 75,  // 6 x 3
  kNetwork2C = 76,  // 6 x 6
  kNetwork2D = 77,  // 6 x 3
  kNetwork2Initial = 78,
  kGain18 = 79,  // 79, 80, 81
  kGain21 = 82,
  kGain22 = 83,  // 83, 84, 85
  kGain25 = 86,
  kSendHostParams = 87,  // one S-function parameter: size entry 87, value entry 88
  kGain26 = 89,          // 89, 90, 91
  kGain29 = 92,
  kPulseAmplitude = 93,
  kPulsePeriod = 94,
  kPulseWidth = 95,
  kPulseDelay = 96,  // never read
  kSendAsyncParams = 97,  // 13 S-function parameters: size entries 97, 99, ..., 121
  kControllerParams = 123,  // 27 S-function parameters, size entries 123 ... 165
  kControllerPeerAddress = 150,
};

// Offsets of a sine's six entries from its first.
enum SineRole : int { kAmplitude = 0, kBias = 1, kStepSin = 2, kStepCos = 3, kPhaseSin = 4, kPhaseCos = 5 };

// ---- signals (block outputs) ----
enum Signal : int {
  kDelayOut = 0,
  kAccumulator = 1,
  kReceiveIn = 2,
  kReceive0 = 3,
  kReceive1 = 4,
  kReceived = 5,    // 3 values from the asynchronous process
  kSineAOut = 6,    // 6, 7, 8: sines A, B, C
  kNetwork1 = 9,    // 6 values
  kScaled10 = 10,   // 10, 11, 12
  kToProcess = 13,  // 3 values sent to the asynchronous process
  kSineDOut = 14,   // 14, 15, 16: sines D, E, F
  kNetwork2 = 17,   // 6 values
  kScaled18 = 18,   // 18, 19, 20
  kGroup21 = 21,    // 3 values
  kScaled22 = 22,   // 22, 23, 24
  kGroup25 = 25,    // 3 values
  kScaled26 = 26,   // 26, 27, 28
  kGroup29 = 29,    // 3 values
  kPulse = 30,
  kSendAsyncOut = 31,
};

inline constexpr std::array<std::uint8_t, kNumSignals> kSignalCounts = {
    1, 1, 1, 1, 1, 3, 1, 1, 1, 6, 1, 1, 1, 3, 1, 1, 1, 6, 1, 1, 1, 3, 1, 1, 1, 3, 1, 1, 1, 3, 1, 1};

// ---- initial parameter values ----

inline constexpr double kSineAmplitude = 179.62924780409975;
inline constexpr double kSineStepSin = 0.02827056677027325;  // sin and cos of 2*pi*60*7.5e-05
inline constexpr double kSineStepCos = 0.9996003076502565;
// sin and cos of (phase - step angle) for the phases 0, -120 and +120 degrees.
inline constexpr double kSinePhaseSin[3] = {-0.02827056677027325, -0.851543976670726, 0.8798145434409993};
inline constexpr double kSinePhaseCos[3] = {0.9996003076502565, -0.5242831828275689, -0.47531712482268723};

// Second network: three decoupled two-state blocks, one per input k, on states 2k, 2k + 1
// and outputs k, k + 3.
inline constexpr double kA00 = -0.9972620666215755, kA01 = -0.030965296996410596;
inline constexpr double kA10 = 3.6287457415854746e-08, kA11 = 0.9999995895985252;
inline constexpr double kB0 = 412.87062661880805, kB1 = 0.005472019662621617;
inline constexpr double kC00 = -2.0534500338184004e-07, kC01 = 2.3223972747307947e-06;
inline constexpr double kC30 = 1.0267250169092002e-07, kC31 = -1.1611986373653973e-06;
inline constexpr double kD0 = 0.9690347030035894, kD3 = 0.0154826484982053;
inline constexpr double kNetwork2InitialState[6] = {-525.1305344631803, -34.81186734422745, -31895.260305061936,
                                                    17.83228653130432,  32420.390839528292,  16.979580812923114};

// The controller's peer: a loopback address of the site-specific 13 characters, where the
// asynchronous process stand-in listens; an unconfigured model never reaches another machine.
inline constexpr const char kAsyncPeerAddress[] = "127.100.100.1";
static_assert(sizeof kAsyncPeerAddress - 1 == 13, "the peer address keeps the table's layout");

// ---- the derived layout ----

// One row per entry: bytes from the start of the area to its first element, element width,
// element count.
struct EntryRow {
  std::uint32_t offset;
  std::uint32_t width;
  std::uint32_t count;
};

struct ParamImage {
  std::array<EntryRow, kNumParamEntries> rows{};
  std::array<double, kNumParamValues> values{};
  int entries = 0;
  int used = 0;
  bool fits = true;
};

// The parameters in entry order. Each S-function parameter of a child is a size entry
// (rows, columns) followed, unless empty, by its values column by column; a text holds one
// value per character code.
constexpr ParamImage buildParamImage() {
  ParamImage p;
  auto begin = [&](int count) -> double* {
    if (p.entries >= kNumParamEntries || p.used + count > kNumParamValues) {
      p.fits = false;
      return nullptr;
    }
    p.rows[p.entries++] = {std::uint32_t(p.used * 8), 8u, std::uint32_t(count)};
    double* at = p.values.data() + p.used;
    p.used += count;
    return at;
  };
  auto scalar = [&](double v) {
    if (double* at = begin(1)) *at = v;
  };
  auto sine = [&](int phase) {
    for (double v : {kSineAmplitude, 0.0, kSineStepSin, kSineStepCos, kSinePhaseSin[phase], kSinePhaseCos[phase]}) scalar(v);
  };
  auto matrix = [&](int rows, int cols, auto element) {
    if (double* at = begin(rows * cols))
      for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r) at[c * rows + r] = element(r, c);
  };
  auto numberParam = [&](double v) {
    if (double* at = begin(2)) at[0] = at[1] = 1;
    scalar(v);
  };
  auto textParam = [&](const char* s) {
    int n = 0;
    while (s[n]) ++n;
    if (double* at = begin(2)) {
      at[0] = n ? 1 : 0;
      at[1] = n;
    }
    if (n == 0) return;
    if (double* at = begin(n))
      for (int k = 0; k < n; ++k) at[k] = static_cast<unsigned char>(s[k]);
  };
  auto userValues = [&] {
    for (int v = 1; v <= 5; ++v) numberParam(v);
    for (const char* s : {"string1", "string2", "string3", "string4", "string5"}) textParam(s);
  };

  scalar(60);  // frequencies
  scalar(60);
  scalar(0);  // accumulator increment
  scalar(0);  // delay initial value
  scalar(2);  // receive block input
  numberParam(1);  // receive: controller id, receive id, user values, two extra values
  numberParam(1);
  userValues();
  numberParam(54);
  numberParam(55);
  for (int s = 0; s < 3; ++s) sine(s);
  matrix(6, 6, [](int r, int c) { return r < 3 ? (c == r ? -2.0 : c == r + 3 ? 1.0 : 0.0) : (c == r - 3 ? 1.0 : 0.0); });
  for (int g = 0; g < 4; ++g) scalar(1);
  for (int s = 0; s < 3; ++s) sine(s);
  auto block = [](int r, int c) { return r / 2 == c / 2; };
  matrix(6, 6, [&](int r, int c) {
    if (!block(r, c)) return 0.0;
    return r % 2 == 0 ? (c % 2 == 0 ? kA00 : kA01) : (c % 2 == 0 ? kA10 : kA11);
  });
  matrix(6, 3, [](int r, int c) { return r / 2 == c ? (r % 2 == 0 ? kB0 : kB1) : 0.0; });
  matrix(6, 6, [](int r, int c) {
    const int k = r % 3;
    if (c / 2 != k) return 0.0;
    return r < 3 ? (c % 2 == 0 ? kC00 : kC01) : (c % 2 == 0 ? kC30 : kC31);
  });
  matrix(6, 3, [](int r, int c) { return r == c ? kD0 : r == c + 3 ? kD3 : 0.0; });
  matrix(6, 1, [](int r, int) { return kNetwork2InitialState[r]; });
  for (int g = 0; g < 8; ++g) scalar(1);
  numberParam(1);  // send to host: acquisition group
  for (int g = 0; g < 4; ++g) scalar(1);
  for (double v : {1.0, 2.0, 2.0, 0.0}) scalar(v);  // pulse: amplitude, period, width, delay
  numberParam(1);  // asynchronous send: controller id, send id, send mode, user values
  numberParam(1);
  numberParam(3);
  userValues();
  numberParam(1);  // controller: id, twelve numbers, twelve texts, executable, one integer
  numberParam(1);
  numberParam(25000);
  for (int k = 0; k < 10; ++k) numberParam(0);
  textParam(kAsyncPeerAddress);
  textParam("0.0.0.0");
  for (int k = 0; k < 10; ++k) textParam("");
  textParam("Dravnet");
  numberParam(0);
  return p;
}

inline constexpr ParamImage kParamImage = buildParamImage();
static_assert(kParamImage.fits && kParamImage.entries == kNumParamEntries && kParamImage.used == kNumParamValues,
              "the parameter description does not fill the area");

struct SignalLayout {
  std::array<EntryRow, kNumSignals> rows{};
  int values = 0;
};

constexpr SignalLayout buildSignalLayout() {
  SignalLayout l;
  for (int s = 0; s < kNumSignals; ++s) {
    l.rows[s] = {std::uint32_t(l.values * 8), 8u, kSignalCounts[s]};
    l.values += kSignalCounts[s];
  }
  return l;
}

inline constexpr SignalLayout kSignalLayout = buildSignalLayout();
static_assert(kSignalLayout.values == kNumSignalValues, "the signal counts do not fill the area");

// Index (in doubles) of the first value of parameter entry e or signal s.
constexpr int paramIndex(int e) { return int(kParamImage.rows[e].offset / 8); }
constexpr int signalIndex(int s) { return int(kSignalLayout.rows[s].offset / 8); }

}  // namespace tolvane
