#include "ssn/Components.h"

#include <cmath>

#include "ssn/Bridges.h"
#include "ssn/Group.h"
#include "ssn/SSN.h"

namespace {
template <class T>
void remember(T& field) {
  ssnSnapshotRegister(&field, int(sizeof field), "SSN");
}
}  // namespace

namespace Vexa {

Component::Component() {
  remember(type);
  remember(components);
  remember(group);
  remember(index);
  remember(nextState);
  remember(lastState);
  remember(sw);
  remember(compensationIVC);
}

void Component::initialize(int group_, int index_, SSN& ssn) {
  const VEXAssnStruct& v = ssn.getLocalData()->SPS.VEXAssn;
  Group& g = ssn.getGroup(group_);
  owner = &g;
  group = uint32_t(group_);
  index = uint32_t(index_);
  pu = ssn.getInputSignal(0) + (v.colIN[group_][index_] - 1);
  const int slot = v.switchesIN[group_][index_] - 1;
  pv = ssn.getInputSignal(1) + slot;
  compensationIVC = v.Params.ivc != 0;
  sw = uint32_t(std::pow(2.0, double(g.nb_switch - index_ - 1)));
  o = g.y1 + slot;
  lastState = nextState = 0;
}

void Component::turnOn() {
  nextState = 1;
  owner->sw += int32_t(sw);
}

void Component::impulseOn() {
  if (nextState != 0) return;
  nextState = 1;
  owner->sw += int32_t(sw);
  owner->detect_event = 1;
}

void Component::impulseOff() {
  if (nextState != 1) return;
  nextState = 0;
  owner->sw -= int32_t(sw);
  owner->detect_event = 1;
}

Component2::Component2() {
  remember(nextSwitchVoltage);
  remember(lastSwitchVoltage);
}

void Component2::initialize(int group_, int index_, SSN& ssn) {
  Component::initialize(group_, index_, ssn);
  output = owner->Yout.m + index_;
}

double Component2::impulseMeasurement() const { return owner->switch_output.m[index]; }

void Switch::update() {
  lastState = nextState;
  if (getSwitchSignal() > 0.5) turnOn();
  else turnOff();
}

void Breaker::update() {
  updateState();
  if (getSwitchSignal() > 0.5) {
    turnOn();
    return;
  }
  const double v = nextSwitchVoltage, vl = lastSwitchVoltage;
  const bool sameSign = (v > 0 && vl > 0) || (v < 0 && vl < 0) || (v == 0 && vl == 0);
  // Opens only at a zero crossing of its quantity once the command went low.
  if (sameSign && nextState == 1) turnOn();
  else turnOff();
}

void Diode::update() {
  updateState();
  if (nextSwitchVoltage > 0) turnOn();
  else turnOff();
}

void Diode::updateImpulse() {
  double s = impulseMeasurement();
  if (s > -1e-10 && s <= 1e-10) s = 0.0;
  if (nextState == 0 && s > 0) impulseOn();
  else if (nextState == 1 && s <= 0) impulseOff();
}

Thyristor::Thyristor() {
  type = 4;
  remember(epsilon);
  remember(switchSignal);
}

void Thyristor::initialize(int group_, int index_, SSN& ssn) {
  Component2::initialize(group_, index_, ssn);
  epsilon = 0.999999999;
  const VEXAssnStruct& v = ssn.getLocalData()->SPS.VEXAssn;
  writer = owner->UIn_group_ordered.m + (v.Thy_ind_src[group_][index_] - 1);
}

void Thyristor::update() {
  updateState();
  const double G = getSwitchSignal();
  switchSignal = G;
  const double v = nextSwitchVoltage, vl = lastSwitchVoltage;
  if (v > 0 && G > 1e-6) {
    // Fired part-way through the step: the correction source takes the missed fraction.
    if (nextState == 0 && compensationIVC && G < epsilon) *writer = -(v * G);
    turnOn();
  } else if (nextState == 1 && 2 * v - vl > 0) {
    turnOn();
  } else {
    turnOff();
  }
}

void Thyristor::updateImpulse() {
  if (!(switchSignal > 1e-6)) return;
  const double s = impulseMeasurement();
  if (nextState == 0 && s > 0) impulseOn();
  else if (nextState == 1 && s <= 0) impulseOff();
}

InsulatedGateBipolarTransistor::InsulatedGateBipolarTransistor() {
  type = 5;
  remember(positiveSwitchSignal);
}

void InsulatedGateBipolarTransistor::update() {
  updateState();
  positiveSwitchSignal = getSwitchSignal() > 1e-5;
  if (positiveSwitchSignal && nextSwitchVoltage > 0) turnOn();
  else turnOff();
}

void InsulatedGateBipolarTransistor::updateImpulse() {
  if (positiveSwitchSignal && impulseMeasurement() > 1e-10) impulseOn();
  else impulseOff();
}

InsulatedGateBipolarTransistorWithDiode::InsulatedGateBipolarTransistorWithDiode() {
  type = 7;
  remember(aboveSwitchSignal);
}

void InsulatedGateBipolarTransistorWithDiode::update() {
  updateState();
  const double threshold = lastState == 1 ? 0.999999999 : 1e-9;
  aboveSwitchSignal = getSwitchSignal() > threshold;
  const double v = nextSwitchVoltage;
  if ((aboveSwitchSignal && v > 0) || v < 0) turnOn();
  else turnOff();
}

void InsulatedGateBipolarTransistorWithDiode::updateImpulse() {
  const double s = impulseMeasurement();
  if ((aboveSwitchSignal && s > 1e-10) || s < -1e-10) impulseOn();
  else impulseOff();
}

}  // namespace Vexa

Vexa::Component* ssnCreateComponent(int code) {
  switch (code) {
    case 1: return new Vexa::Switch;
    case 2: return new Vexa::Breaker;
    case 3: case 32: return new Vexa::Diode;
    case 4: return new Vexa::Thyristor;
    case 5: case 6: return new Vexa::InsulatedGateBipolarTransistor;
    case 7: return new Vexa::InsulatedGateBipolarTransistorWithDiode;
    case 71: return new Vexa::UniversalBridge;
    case 72: return new Vexa::ThreeLevelBridge;
    default: return nullptr;
  }
}

int ssnComponentWidth(int code) {
  switch (code) {
    case 1: case 2: case 3: case 32: case 4: case 5: case 6: case 7: return 1;
    case 71: return 2;
    case 72: return 6;
    default: return 0;
  }
}

Components::~Components() {
  for (Vexa::Component* c : components) delete c;
}

void Components::initialize(int i, SSN& ssn) {
  Group& g = ssn.getGroup(i);
  const int n = g.nb_switch;
  List<Vexa::Component*> created;
  created.setCapacity(n > 0 ? n : 0);
  for (int j = 0; j < n;) {
    const int code = g.SwType[j];
    Vexa::Component* c = ssnCreateComponent(code);
    if (!c) {
      ++j;  // refused by the structure check; never stall on one
      continue;
    }
    created.pushBackItem(c);
    c->initialize(i, j, ssn);
    j += int(c->components);
  }
  if (created.isEmpty()) return;
  components = created;
  for (Vexa::Component* c : components) {
    if (c->hasImpulseCorrection()) impulses.pushBackItem(c);
    if (c->hasCompensation()) compensations.pushBackItem(c);
    if (Vexa::Thyristor* t = Vexa::Thyristor::getAs(c)) thyristors.pushBackItem(t);
  }
  List<Vexa::Component*> inner;
  for (Vexa::Component* c : components) c->getSwitches(inner);
  switches = inner;
}
