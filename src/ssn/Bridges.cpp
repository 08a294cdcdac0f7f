#include "ssn/Bridges.h"

#include <cmath>

#include "ssn/Group.h"
#include "ssn/SSN.h"

namespace Vexa {
namespace {
int signOf(double v) { return v > 0 ? 1 : v < 0 ? -1 : v == 0 ? 0 : 2; }
}  // namespace

Bridge::Bridge() {
  ssnSnapshotRegister(&nextBridgeOutput, int(sizeof nextBridgeOutput), "SSN");
  ssnSnapshotRegister(&lastBridgeOutput, int(sizeof lastBridgeOutput), "SSN");
}

void Bridge::initialize(int group_, int index_, SSN& ssn) {
  Component::initialize(group_, index_, ssn);
  const int ind = type == 71 ? owner->i_brdg_out[index_] : owner->i_brdg3_out[index_];
  bridgeOutput = owner->Yout.m + (ind - 1);
}

void UniversalBridge::initialize(int group_, int index_, SSN& ssn) {
  Bridge::initialize(group_, index_, ssn);
  igbt0.Component2::initialize(group_, index_, ssn);
  igbt1.Component2::initialize(group_, index_ + 1, ssn);
  const VEXAssnStruct& v = ssn.getLocalData()->SPS.VEXAssn;
  double* uin = owner->UIn_group_ordered.m;
  writer0 = uin + (v.IGBTDIODE_Universal_Bridge_code71_ind_src[group_][index_] - 1);
  writer1 = uin + (v.IGBTDIODE_Universal_Bridge_code71_ind_src[group_][index_ + 1] - 1);
  bridge0 = uin + index_;
  bridge1 = uin + index_ + 1;
  o0 = igbt0.o;
  o1 = igbt1.o;
}

void UniversalBridge::update() {
  updateBridgeOutput();
  igbt0.updateState();
  igbt1.updateState();
  const double s0 = igbt0.getSwitchSignal(), s1 = igbt1.getSwitchSignal();
  const double i = nextBridgeOutput;
  // Fractions of the step in which the upper (A) and the lower (B) position conducts.
  const double A = i < 0 ? 1 - s1 : s0;
  const double B = i < 0 ? s1 : 1 - s0;
  const bool off0 = igbt0.nextState == 0, off1 = igbt1.nextState == 0;
  bool on0 = false, on1 = false;
  if (A > 0 && A < 1 && off0) {
    on0 = true;
    *writer0 = igbt0.nextSwitchVoltage * (1 - A);
    *bridge1 = -i * (1 - A);
  } else if (B > 0 && B < 1 && off1) {
    on1 = true;
    *writer1 = igbt1.nextSwitchVoltage * (1 - B);
    *bridge0 = i * (1 - B);
  } else if (s0 == 0 && s1 == 0) {
    // Both gates off: the diodes decide, measured under the combination decided so far.
    Group& g = *owner;
    for (int k = 0; k < g.dworkDataSize; ++k) g.x_iter.m[k] = g.dworkData.m[k];
    g.checkImpulseEvents(g.sw, 0);
    const double* s = g.switch_output.m;
    if (s[index] < -1e-10) on0 = true;
    else if (s[index + 1] < -1e-10) on1 = true;
  } else {
    on0 = A == 1;
    on1 = !on0 && B == 1;
  }
  igbt0.nextState = on0;
  igbt1.nextState = on1;
  if (on0) owner->sw += int32_t(igbt0.sw);
  if (on1) owner->sw += int32_t(igbt1.sw);
}

ThreeLevelBridge::ThreeLevelBridge() {
  type = 72;
  components = 6;
  ssnSnapshotRegister(&ANTI_D5D6_TURNON_PERCENT, int(sizeof ANTI_D5D6_TURNON_PERCENT), "SSN");
}

void ThreeLevelBridge::initialize(int group_, int index_, SSN& ssn) {
  Bridge::initialize(group_, index_, ssn);
  Component2* members[6] = {&s1, &s2, &s3, &s4, &d5, &d6};
  const VEXAssnStruct& v = ssn.getLocalData()->SPS.VEXAssn;
  for (int k = 0; k < 6; ++k) {
    members[k]->Component2::initialize(group_, index_ + k, ssn);
    w[k] = owner->UIn_group_ordered.m + (v.IGBTDIODE_Universal_Bridge_code72_ind_src[group_][index_ + k] - 1);
    os[k] = members[k]->o;
  }
  ANTI_D5D6_TURNON_PERCENT = 0.2;
}

void ThreeLevelBridge::update() {
  s1.update();
  s2.update();
  s3.update();
  s4.update();
  d5.update();
  d6.update();
}

void ThreeLevelBridge::updateImpulse() {
  s1.updateImpulse();
  s2.updateImpulse();
  s3.updateImpulse();
  s4.updateImpulse();
  d5.updateImpulse();
  d6.updateImpulse();
}

void ThreeLevelBridge::compensate() {
  updateBridgeOutput();
  const double G1 = s1.getSwitchSignal(), G2 = s2.getSwitchSignal(), G3 = s3.getSwitchSignal(),
               G4 = s4.getSwitchSignal();
  const double P = ANTI_D5D6_TURNON_PERCENT;
  int32_t& sw = owner->sw;
  auto all = [](std::initializer_list<uint32_t> states) {
    for (uint32_t s : states)
      if (s != 1) return false;
    return true;
  };
  if (all({s1.lastState, s2.lastState, s2.nextState, d5.nextState})) *w[4] = d5.nextSwitchVoltage * G1;
  if (all({s2.lastState, d5.lastState, s3.nextState, s4.nextState})) *w[3] = s4.nextSwitchVoltage * G2;
  if (all({s3.lastState, s4.lastState, s3.nextState, d6.nextState})) *w[5] = d6.nextSwitchVoltage * G4;
  if (all({s2.lastState, s3.lastState, s1.nextState, s2.nextState})) *w[0] = s1.nextSwitchVoltage * G3;
  if (all({s1.lastState, s2.lastState, s3.nextState, d6.nextState})) *w[2] = (1 - G3) * s3.nextSwitchVoltage;
  if (all({s3.lastState, d6.lastState, s3.nextState, s4.nextState})) {
    const double x = (1 - G4) * s4.nextSwitchVoltage;
    *w[3] = x;
    if (s2.nextState == 1) sw -= int32_t(s2.sw);
    *w[5] = x * P;
  }
  if (all({s3.lastState, s4.lastState, s2.nextState, d5.nextState})) *w[1] = (1 - G2) * s2.nextSwitchVoltage;
  if (all({s2.lastState, d5.lastState, s1.nextState, s2.nextState})) {
    const double x = (1 - G1) * s1.nextSwitchVoltage;
    *w[0] = x;
    if (s3.nextState == 1) sw -= int32_t(s3.sw);
    *w[4] = x * P;
  }
  if (all({s1.nextState, d6.nextState})) sw -= int32_t(d6.sw);
  if (all({s4.nextState, d5.nextState})) sw -= int32_t(d5.sw);

  // A full swing from one pair to the other while the output current changes sign: every
  // switch of the arm opens, and the group takes the combination with all switches off.
  const bool currentTurned = signOf(nextBridgeOutput) != signOf(lastBridgeOutput);
  const bool upperBefore = s1.lastState == 1 && s2.lastState == 1 && s3.lastState == 0 && s4.lastState == 0;
  const bool lowerBefore = s1.lastState == 0 && s2.lastState == 0 && s3.lastState == 1 && s4.lastState == 1;
  const bool upperNow = s1.nextState == 1 && s2.nextState == 1 && s3.nextState == 0 && s4.nextState == 0;
  const bool lowerNow = s1.nextState == 0 && s2.nextState == 0 && s3.nextState == 1 && s4.nextState == 1;
  if (currentTurned && ((upperBefore && lowerNow) || (lowerBefore && upperNow))) {
    for (Component* c : std::initializer_list<Component*>{&s1, &s2, &s3, &s4, &d5, &d6}) c->nextState = 0;
    sw = 1;
  }
}

}  // namespace Vexa
