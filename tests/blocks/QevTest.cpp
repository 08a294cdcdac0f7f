// Event signals, the SVPWM block and the conversion block on the S-function host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "blocks/BlockTestSupport.h"
#include "blocks/QEV_Signal.h"
#include "blocks/qev_conversion.h"
#include "blocks/qev_svpwm.h"
#include "rtbase/HostPrintPath.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace qev_test {

using namespace blocktest;

namespace {

constexpr double kTs = 5e-05;

// ---- helpers of the event signals ----

struct OwnedState {
  std::vector<double> times;
  std::vector<int8_t> states;
  QEVSignal r{};
  explicit OwnedState(int capacity) : times(capacity), states(capacity) {
    r = QEV_Zero;
    r.capacity = static_cast<uint16_t>(capacity);
    r.times = times.data();
    r.states = states.data();
  }
  void add(double t, int8_t s) { QEV_AddEvents(&r, QEV_KIND_STATE, &t, &s); }
};

TEST(QevSignal, AppendStopsAtCapacityAndReportsTheLoss) {
  OwnedState s(2);
  int8_t init = 0;
  ASSERT_EQ(QEV_ClearSignal(&s.r, QEV_KIND_STATE, 0, &init), 0);
  const double t = 1e-6;
  const int8_t one = 1, zero = 0;
  EXPECT_EQ(QEV_AddEvents(&s.r, QEV_KIND_STATE, &t, &one), 0);
  EXPECT_EQ(QEV_AddEvents(&s.r, QEV_KIND_STATE, &t, &zero), 0);
  EXPECT_EQ(QEV_AddEvents(&s.r, QEV_KIND_STATE, &t, &one), 1);
  EXPECT_EQ(s.r.count, 2);
  EXPECT_EQ(s.r.overflow, 2u);  // a dropped 1
  EXPECT_EQ(QEV_AddEvents(&s.r, QEV_KIND_STATE, &t, &zero), 1);
  EXPECT_EQ(s.r.overflow, 1u);  // a dropped 0
  // Clearing forgets the loss and the events.
  EXPECT_EQ(QEV_ClearSignal(&s.r, QEV_KIND_STATE, 0, &init), 0);
  EXPECT_EQ(s.r.count, 0);
  EXPECT_EQ(s.r.overflow, 0u);
  // Kind 1 sets bit 0; unknown kinds refuse.
  double times[1], values[1];
  QEVSSignal d = QEVS_Zero;
  d.capacity = 1;
  d.times = times;
  d.values = values;
  const double v = 2.5;
  EXPECT_EQ(QEV_AddEvents(&d, QEV_KIND_DOUBLE, &t, &v), 0);
  EXPECT_EQ(QEV_AddEvents(&d, QEV_KIND_DOUBLE, &t, &v), 1);
  EXPECT_EQ(d.overflow & 1u, 1u);
  EXPECT_EQ(QEV_AddEvents(&d, 2, &t, &v), 1);
  EXPECT_EQ(QEV_ClearSignal(&d, 7, 0, &v), 1);
}

TEST(QevSignal, MergeKeepsTimeOrderAndTiesGoToTheLowerIndex) {
  OwnedState a(4), b(4), c(4);
  a.add(2e-6, 1);
  a.add(5e-6, 0);
  b.add(1e-6, 1);
  b.add(5e-6, 1);  // same time as a's second: a first
  c.add(5e-6, 0);
  void* cells[5] = {nullptr, nullptr, &a.r, &b.r, &c.r};
  int sig[5], ev[5], cursors[3], count = -1;
  double times[5];
  sortQEVEvents(cells, 3, 2, sig, ev, times, cursors, &count);
  ASSERT_EQ(count, 5);
  const int wantSig[] = {3, 2, 2, 3, 4};
  const int wantEv[] = {0, 0, 1, 1, 0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(sig[i], wantSig[i]) << i;
    EXPECT_EQ(ev[i], wantEv[i]) << i;
  }
  EXPECT_EQ(times[0], 1e-6);
  EXPECT_EQ(times[4], 5e-6);
}

TEST(QevSignal, MeanAndOnTime) {
  const double T = kTs;
  struct Case {
    int8_t initial;
    std::vector<std::pair<double, int8_t>> events;
    double mean;
    double on;
  } cases[] = {
      {0, {}, 0.0, 0.0},
      {1, {}, 1.0, T},
      {0, {{T / 4, 1}}, 0.75, 0.75 * T},
      {1, {{0.3 * T, 0}}, 0.3, 0.3 * T},
      {1, {{0.2 * T, 0}, {0.6 * T, 1}}, 0.6, 0.6 * T},
      {-1, {}, -1.0, 0.0},
  };
  for (const Case& c : cases) {
    OwnedState s(4);
    s.r.initialState = c.initial;
    for (auto [t, v] : c.events) s.add(t, v);
    EXPECT_NEAR(QEV_CalculateMeanState(&s.r, QEV_KIND_STATE, T), c.mean, 1e-12);
    EXPECT_NEAR(calculateQEVTon(&s.r, T), c.on, 1e-18);
    EXPECT_NEAR(calculateQEVToff(&s.r, T), T - c.on, 1e-18);
  }
  OwnedState s(1);
  EXPECT_EQ(QEV_CalculateMeanState(&s.r, 5, T), 0.0);
}

// ---- blocks on the host ----

std::vector<Param> svpwmParams(int capacity, double maxF, double minF, int enables, int n, int comp, double dead,
                               int centre, int injection) {
  return {num(capacity), num(kTs), num(maxF), num(minF), num(enables), num(n), num(comp), num(dead), num(centre),
          num(injection)};
}

struct SvpwmRig {
  Vexa::SfunctionHost host{kTs};
  SimStruct* S = nullptr;
  int n;
  explicit SvpwmRig(std::vector<Param> params, int phases = 3) : n(phases) {
    Vexa::SfunctionHost::ChildSpec child;
    child.name = "rig";
    child.path = "rig/QEV SPWM1";
    child.registration = qev_svpwm;
    child.params = std::move(params);
    S = host.addChild(child);
  }
  ~SvpwmRig() { host.terminate(); }
  void set(double f, std::vector<double> duties, double enable = 1) {
    host.input(0, 0)[0] = f;
    for (int i = 0; i < n; ++i) host.input(0, 1)[i] = duties[i];
    if (ssGetNumInputPorts(S) > 2) host.input(0, 2)[0] = enable;
  }
  const QEVSignal* sig(int port, int phase) const {
    return static_cast<const QEVSignal*>(QEV_ElementRecord(host.output(0, port) + phase));
  }
  void step() {
    host.outputs();
    host.update();
  }
};

TEST(Svpwm, EdgeAlignedHalfDutySwitchesAtTheCarrierAngles) {
  SvpwmRig rig(svpwmParams(4, 1e6, 0, 0, 1, 0, 0, 0, 0), 1);
  rig.set(1000, {0.47});  // off edge at 169.2 degrees: inside step 10 (162..180)
  ASSERT_EQ(rig.host.start(), -1);
  rig.step();  // t = 0: initial state, off
  EXPECT_EQ(rig.sig(0, 0)->initialState, 0);
  // Events as (state, absolute time): step k covers carrier time [(k-1)Ts, kTs].
  std::vector<std::pair<int, double>> seen;
  for (int k = 1; k <= 21; ++k) {
    rig.step();
    const QEVSignal* s = rig.sig(0, 0);
    for (int e = 0; e < s->count; ++e) seen.push_back({s->states[e], (k - 1) * kTs + s->times[e]});
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::make_pair(1, 0.0));  // on as the carrier leaves 0
  EXPECT_EQ(seen[1].first, 0);                  // off at 169.2 degrees, inside step 10
  EXPECT_NEAR(seen[1].second, 9 * kTs + (169.2 - 162.0) / 360000.0, 1e-15);
  EXPECT_EQ(seen[2].first, 1);  // on again when the carrier wraps
  EXPECT_NEAR(seen[2].second, 1e-3, 1e-15);
}

// Duty average over whole carrier periods equals the duty; complementary = 1 - main.
TEST(Svpwm, GateMeansOverACarrierPeriodEqualTheDuty) {
  struct Case {
    int centre;
    double f;
    double duty;
  } cases[] = {{1, 5000, 0.3}, {1, 2500, 0.77}, {0, 5000, 0.3}, {0, 1000, 0.91}, {1, 1000, 0.0}, {0, 2500, 1.0}};
  for (const Case& c : cases) {
    SvpwmRig rig(svpwmParams(4, 1e9, 0, 0, 3, 1, 0, c.centre, 0));
    rig.set(c.f, {c.duty, c.duty, c.duty});
    ASSERT_EQ(rig.host.start(), -1);
    rig.step();
    const int perPeriod = static_cast<int>(std::lround(1.0 / (c.f * kTs)));
    // One period to settle, then one measured.
    for (int k = 0; k < perPeriod; ++k) rig.step();
    double main = 0, comp = 0;
    for (int k = 0; k < perPeriod; ++k) {
      rig.step();
      main += QEV_CalculateMeanState(rig.sig(0, 1), QEV_KIND_STATE, kTs);
      comp += QEV_CalculateMeanState(rig.sig(1, 1), QEV_KIND_STATE, kTs);
    }
    EXPECT_NEAR(main / perPeriod, c.duty, 1e-12) << c.centre << " " << c.duty;
    EXPECT_NEAR(comp / perPeriod, 1 - c.duty, 1e-12) << c.centre << " " << c.duty;
  }
}

struct Trace {
  std::vector<int8_t> mainStates;  // state at the end of each step
  int events = 0;
  double firstEventTime = -1;
};

// Runs `steps` steps with duty d0, switching to d1 at step `switchAt`.
Trace runSvpwm(std::vector<Param> params, double f, double d0, double d1, int switchAt, int steps) {
  SvpwmRig rig(std::move(params), 1);
  rig.set(f, {d0});
  EXPECT_EQ(rig.host.start(), -1);
  Trace tr;
  for (int k = 0; k < steps; ++k) {
    if (k == switchAt) rig.host.input(0, 1)[0] = d1;
    rig.step();
    const QEVSignal* s = rig.sig(0, 0);
    tr.events += s->count;
    if (s->count) tr.firstEventTime = tr.firstEventTime < 0 ? s->times[0] : tr.firstEventTime;
    tr.mainStates.push_back(s->count ? s->states[s->count - 1] : s->initialState);
  }
  return tr;
}

TEST(Svpwm, FullAndEmptyDutiesAndADeadTimeThatSwallowsThePulse) {
  // 1 kHz, 18 degrees a step: dead time 20 us = 7.2 degrees, 20 steps a carrier period.
  struct Case {
    const char* name;
    double d0, d1;
    double dead;
    int centre;
    int finalState;
    int events;
    double firstTime;  // of the first event, in its step
  } cases[] = {
      {"duty 1 from the start: on, no event", 1.0, 1.0, 0, 0, 1, 0, -1},
      {"duty 0 from the start: off, no event", 0.0, 0.0, 0, 0, 0, 0, -1},
      {"0 then 1: on once, at the wrap", 0.0, 1.0, 0, 0, 1, 1, 0.0},
      {"0 then 1 with dead time: on at D", 0.0, 1.0, 20e-6, 1, 1, 1, 20e-6},
      {"1 then 0: off once", 1.0, 0.0, 20e-6, 0, 0, 1, 0.0},
      {"pulse shorter than the dead time, edge", 0.015, 0.015, 20e-6, 0, 0, 0, -1},
      {"pulse shorter than the dead time, centre", 0.015, 0.015, 20e-6, 1, 0, 0, -1},
  };
  for (const Case& c : cases) {
    Trace tr = runSvpwm(svpwmParams(4, 1e6, 0, 0, 1, 1, c.dead, c.centre, 0), 1000, c.d0, c.d1, 5, 60);
    EXPECT_EQ(tr.mainStates.back(), c.finalState) << c.name;
    EXPECT_EQ(tr.events, c.events) << c.name;
    // An event at a period boundary may land at the end of one step or the start of the next.
    if (c.firstTime >= 0) {
      EXPECT_NEAR(std::remainder(tr.firstEventTime - c.firstTime, kTs), 0.0, 1e-12) << c.name;
    }
  }
}

TEST(Svpwm, FrequencyClampAppliesFromTheNextStep) {
  SvpwmRig rig(svpwmParams(4, 2000, 500, 0, 1, 0, 0, 0, 0), 1);
  rig.set(100, {0.5});
  ASSERT_EQ(rig.host.start(), -1);
  rig.step();
  SvpwmData* d = static_cast<SvpwmData*>(ssGetPWork(rig.S)[0]);
  EXPECT_EQ(d->s.frequency, 500);  // clamped at time 0
  rig.step();
  EXPECT_DOUBLE_EQ(d->s.angle, 500 * 360 * kTs);
  rig.host.input(0, 0)[0] = 1e5;
  rig.step();  // this step still at 500 Hz
  EXPECT_DOUBLE_EQ(d->s.angle, 2 * 500 * 360 * kTs);
  EXPECT_EQ(d->s.frequency, 2000);
  rig.step();
  EXPECT_DOUBLE_EQ(d->s.angle, 2 * 500 * 360 * kTs + 2000 * 360 * kTs);
}

TEST(Svpwm, EnableZeroLeavesBothOutputsEmptyAtMinusOne) {
  SvpwmRig rig(svpwmParams(4, 1e6, 0, 1, 3, 1, 0, 1, 0));
  rig.set(5000, {0.5, 0.2, 0.9}, 1);
  ASSERT_EQ(rig.host.start(), -1);
  rig.step();
  rig.step();
  rig.host.input(0, 2)[0] = 0.0;
  SvpwmData* d = static_cast<SvpwmData*>(ssGetPWork(rig.S)[0]);
  const double angle = d->s.angle;
  for (int k = 0; k < 10; ++k) {
    rig.step();
    for (int p = 0; p < 2; ++p)
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rig.sig(p, i)->count, 0);
        EXPECT_EQ(rig.sig(p, i)->initialState, -1);
      }
  }
  EXPECT_EQ(d->s.angle, angle);  // the carrier holds while disabled
}

TEST(Svpwm, MinMaxInjection) {
  struct Case {
    std::vector<double> in, used;
  } cases[] = {{{0.9, 0.5, 0.1}, {0.9, 0.5, 0.1}}, {{0.9, 0.8, 0.7}, {0.6, 0.5, 0.4}}, {{0.2, 0.2, 0.2}, {0.5, 0.5, 0.5}}};
  for (const Case& c : cases) {
    SvpwmRig rig(svpwmParams(4, 1e6, 0, 0, 3, 0, 0, 1, 1));
    rig.set(5000, c.in);
    ASSERT_EQ(rig.host.start(), -1);
    rig.step();
    SvpwmData* d = static_cast<SvpwmData*>(ssGetPWork(rig.S)[0]);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(d->duties[i], c.used[i], 1e-15);
      EXPECT_NEAR(d->lastDuty[i], c.used[i], 1e-15);
    }
  }
  // Injection is off unless there are three phases.
  SvpwmRig two(svpwmParams(4, 1e6, 0, 0, 2, 0, 0, 1, 1), 2);
  two.set(5000, {0.9, 0.8});
  ASSERT_EQ(two.host.start(), -1);
  two.step();
  EXPECT_EQ(static_cast<SvpwmData*>(ssGetPWork(two.S)[0])->injectionDuties, nullptr);
}

TEST(Svpwm, FullSignalKeepsThePhaseStateUntilALaterPass) {
  // Capacity 1 and a carrier that crosses a whole period in one step: the second edge of the
  // period is dropped and the state stays where the kept event left it.
  SvpwmRig rig(svpwmParams(1, 1e9, 0, 0, 1, 0, 0, 0, 0), 1);
  rig.set(30000, {0.5});  // 540 degrees a step
  ASSERT_EQ(rig.host.start(), -1);
  rig.step();
  rig.step();
  const QEVSignal* s = rig.sig(0, 0);
  EXPECT_EQ(s->count, 1);
  EXPECT_NE(s->overflow, 0u);
  SvpwmData* d = static_cast<SvpwmData*>(ssGetPWork(rig.S)[0]);
  EXPECT_EQ(d->mainState[0], s->states[0]);
}

// A carrier the step's loop could never or only after millions of periods leave: NaN, or a
// frequency (up to the model's infinite maximum) so high that the angle stops moving when 360
// is subtracted, or wraps more than a thousand times a step.
TEST(Svpwm, UnusableCarrierGivesNoEventsAndReportsOnce) {
  for (double carrier : {double(NAN), double(INFINITY), 1e300, 1e12}) {
    SCOPED_TRACE(carrier);
    VexaHostPrint_Clear();
    SvpwmRig rig(svpwmParams(4, INFINITY, 0, 0, 1, 0, 0, 0, 0), 1);
    rig.set(carrier, {0.5});
    ASSERT_EQ(rig.host.start(), -1);
    rig.step();
    for (int k = 0; k < 5; ++k) {
      rig.step();
      EXPECT_EQ(rig.sig(0, 0)->count, 0);
    }
    int reports = 0;
    for (int i = 0; i < VexaHostPrint_Count(); ++i)
      if (std::strstr(VexaHostPrint_Line(i), "not finite")) ++reports;
    EXPECT_EQ(reports, 1);
    // A usable carrier from the next step on; the edges computed at time 0 under the unusable
    // carrier never fire, and the next wrap recomputes them.
    rig.host.input(0, 0)[0] = 1000;
    int events = 0;
    for (int k = 0; k < 45; ++k) {
      rig.step();
      events += rig.sig(0, 0)->count;
    }
    EXPECT_GE(events, 2);
  }
}

TEST(Svpwm, TerminateWithoutConditionsAndWrongParameterCount) {
  Vexa::SfunctionHost host(kTs);
  Vexa::SfunctionHost::ChildSpec child;
  child.registration = qev_svpwm;
  child.params = svpwmParams(4, 1e6, 0, 0, 1, 0, 0, 0, 0);
  host.addChild(child);
  child.params.pop_back();
  SimStruct* bad = host.addChild(child);
  EXPECT_EQ(ssGetNumSFcnParams(bad), 10);
  EXPECT_EQ(ssGetNumOutputPorts(bad), 0);
  host.outputs();  // no record yet: nothing
  host.terminate();
}

// ---- conversion ----

struct ConvRig {
  Vexa::SfunctionHost host{kTs};
  SimStruct* S = nullptr;
  int w;
  ConvRig(int in, int out, int comp, int width, int capacity = 4) : w(width) {
    Vexa::SfunctionHost::ChildSpec child;
    child.name = "rig";
    child.path = "rig/QEV Conversion";
    child.registration = qev_conversion;
    child.params = {num(capacity), num(in), num(out), num(comp), num(kTs)};
    child.dynamicWidth = width;
    S = host.addChild(child);
  }
  ~ConvRig() { host.terminate(); }
  void feed(int i, const void* record) { QEV_SetElementRecord(host.input(0, 0) + i, record); }
  const void* out(int i) const { return QEV_ElementRecord(host.output(0, 0) + i); }
  void step() {
    host.outputs();
    host.update();
  }
};

TEST(Conversion, CodeTable) {
  EXPECT_EQ(GetType(1, 1, 1), 12);
  EXPECT_EQ(GetType(1, 2, 2), 9);
  EXPECT_EQ(GetType(2, 1, 2), 10);
  EXPECT_EQ(GetType(2, 2, 2), 13);
  EXPECT_EQ(GetType(3, 3, 2), 16);
  EXPECT_EQ(GetType(3, 2, 1), 15);
  EXPECT_EQ(GetType(0, 1, 1), -1);
  EXPECT_EQ(GetType(1, 4, 1), -1);
  EXPECT_EQ(GetType(1, 1, 3), -1);
}

TEST(Conversion, CompensatedDoubleToQevPlacesOneSwitchForTheMean) {
  ConvRig rig(1, 2, 2, 1);
  ASSERT_EQ(rig.host.start(), -1);
  struct Step {
    double u;
    int count;
    double time;
    int state;
  } steps[] = {
      {0.0, 0, 0, 0},            // t = 0: p = b(0) = 0
      {0.25, 1, 0.75 * kTs, 1},  // previous 0: on for the last quarter
      {0.25, 1, 0.25 * kTs, 0},  // previous 1: on for the first quarter
      {1.2, 1, 0.0, 1},          // limited to 1, from 0: on at once
      {NAN, 0, 0, 1},            // NaN counts as 1: stays on
      {0.0, 1, 0.0, 0},
  };
  for (const Step& s : steps) {
    rig.host.input(0, 0)[0] = s.u;
    rig.step();
    const auto* o = static_cast<const QEVSignal*>(rig.out(0));
    ASSERT_EQ(o->count, s.count) << s.u;
    if (s.count) {
      EXPECT_NEAR(o->times[0], s.time, 1e-18) << s.u;
      EXPECT_EQ(o->states[0], s.state) << s.u;
    }
  }
}

TEST(Conversion, EventsToDoublesAndNullInputs) {
  ConvRig rig(2, 1, 2, 2);
  ASSERT_EQ(rig.host.start(), -1);
  OwnedState s(4);
  s.r.initialState = 1;
  s.add(0.6 * kTs, 0);
  rig.feed(0, &s.r);
  rig.feed(1, nullptr);  // an element without a signal reads as the empty template
  rig.step();
  EXPECT_NEAR(rig.host.output(0, 0)[0], 0.6, 1e-12);
  EXPECT_EQ(rig.host.output(0, 0)[1], 0.0);
}

std::string consoleText;
int captureConsole(const char* format, va_list args) {
  char line[1024];
  int n = std::vsnprintf(line, sizeof line, format, args);
  consoleText += line;
  return n;
}

TEST(Conversion, CompensatedCopyKeepsTimesAndAddsNoSecondEventAtZero) {
  consoleText.clear();
  ssSetPrintfHook(captureConsole);
  ConvRig rig(2, 2, 2, 1);  // code 13
  ASSERT_EQ(rig.host.start(), -1);
  ssSetPrintfHook(nullptr);
  EXPECT_NE(consoleText.find("Warning: Invalid QEV data type conversion found on block 'rig/QEV Conversion'. The "
                             "input and output data types are the same."),
            std::string::npos)
      << consoleText;
  OwnedState s(4);
  s.r.initialState = 0;
  rig.feed(0, &s.r);
  rig.step();  // t = 0: p = 0
  // Input starts at 1 but has its first event at 0: no extra event.
  s.r.initialState = 1;
  s.add(0.0, 0);
  s.add(0.4 * kTs, 1);
  rig.step();
  const auto* o = static_cast<const QEVSignal*>(rig.out(0));
  ASSERT_EQ(o->count, 2);
  EXPECT_EQ(o->times[0], 0.0);
  EXPECT_EQ(o->states[0], 0);
  EXPECT_NEAR(o->times[1], 0.4 * kTs, 1e-18);
  EXPECT_EQ(o->states[1], 1);
  // Input initial 0 while p is 1, no events: one event at 0 to 0.
  s.r.count = 0;
  s.r.initialState = 0;
  rig.step();
  ASSERT_EQ(o->count, 1);
  EXPECT_EQ(o->times[0], 0.0);
  EXPECT_EQ(o->states[0], 0);
  EXPECT_EQ(o->initialState, 1);
}

TEST(Conversion, PlainEventConversionsReportOneChangeAtTheEnd) {
  ConvRig rig(3, 2, 1, 1);  // code 15: QEV_Double to QEV, plain
  ASSERT_EQ(rig.host.start(), -1);
  double times[4], values[4];
  QEVSSignal s = QEVS_Zero;
  s.capacity = 4;
  s.times = times;
  s.values = values;
  rig.feed(0, &s);
  s.initialValue = 0.2;
  rig.step();
  const auto* o = static_cast<const QEVSignal*>(rig.out(0));
  EXPECT_EQ(o->count, 0);
  const double t1 = 0.1 * kTs, v1 = 0.9, t2 = 0.5 * kTs, v2 = 0.7;
  QEV_AddEvents(&s, QEV_KIND_DOUBLE, &t1, &v1);
  QEV_AddEvents(&s, QEV_KIND_DOUBLE, &t2, &v2);
  rig.step();
  ASSERT_EQ(o->count, 1);
  EXPECT_EQ(o->times[0], kTs);
  EXPECT_EQ(o->states[0], 1);
}

TEST(Conversion, FirstOutputsAfterTimeZeroStillReadsTheInputs) {
  ConvRig rig(2, 1, 1, 1);  // code 3
  ASSERT_EQ(rig.host.start(), -1);
  rig.host.update();  // the first outputs call comes at t = Ts
  OwnedState s(2);
  s.r.initialState = 0;
  s.add(0.5 * kTs, 1);
  rig.feed(0, &s.r);
  rig.step();
  EXPECT_EQ(rig.host.output(0, 0)[0], 1.0);
}

}  // namespace

}  // namespace qev_test
