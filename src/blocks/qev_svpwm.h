#pragma once
// Carrier-based PWM for n phases whose gate changes are event signals with their exact times
// inside the step: optional complementary outputs with a dead time, centre-aligned carrier,
// enable input and min-max injection (space-vector modulation for three phases).
#include <cstdint>

#include "blocks/QEV_Signal.h"

extern "C" {

// The scalars saved with snapshots, contiguous from Ts to the end.
struct SvpwmScalars {
  double Ts;
  double capacity;
  double minFrequency;
  double maxFrequency;
  double enable;
  double complementary;
  double deadTime;
  double phases;
  double centreAligned;
  double injection;
  double lastFrequencyInput;
  double frequency;        // in use
  double secondsPerDegree;
  double angle;            // carrier angle at the end of the last step, degrees
  double angleStep;        // 360 * Ts
};

struct SvpwmData {
  unsigned char* phaseStorage;  // 46 * n bytes, views below
  const double* duties;         // input 1, or injectionDuties
  double* injectionDuties;      // 3 doubles with injection, else null
  QEVSignal** mainSignals;
  QEVSignal** compSignals;
  SvpwmScalars s;
  // Views into phaseStorage (n each).
  double* mainFirst;
  double* mainSecond;
  double* compFirst;
  double* compSecond;
  double* lastDuty;
  int8_t* mainFirstTarget;
  int8_t* mainSecondTarget;
  int8_t* compFirstTarget;
  int8_t* compSecondTarget;
  int8_t* mainState;
  int8_t* compState;
  int n;
  int capacity;
  bool complementary;
  bool centre;
  bool injection;
  bool enableUsed;
  bool nonFiniteReported;
};

void qev_svpwm(SimStruct* S);
void CalculateNewFrequencyParameters(SvpwmData* d, double frequency);
void CalculateNewDutyParameters(SvpwmData* d, double duty, int phase, int8_t* mainState, int8_t* compState);

}  // extern "C"

// An edge angle that the carrier never crosses.
inline constexpr double kSvpwmNever = 1e33;
