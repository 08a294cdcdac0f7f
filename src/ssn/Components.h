#pragma once
// Switch components: each decides, every step, whether its switch conducts, from its gate
// signal and the switch quantity its group computed, and adds its weight to the group's
// combination number `sw` (position 0 is the most significant bit). A group's components are
// used only by the thread that runs that group; nothing here allocates after initialisation.
#include <cstdint>

#include "system/containers/List.h"

class Group;
class SSN;

namespace Vexa {

class Component {
 public:
  Component();
  // Components are deleted through this base by their container.
  virtual ~Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  virtual void initialize(int group_, int index_, SSN& ssn);
  virtual void update() {}
  virtual void updateImpulse() {}
  virtual void compensate() { setOutput(); }
  virtual bool hasImpulseCorrection() const { return false; }
  virtual bool hasCompensation() const { return false; }
  virtual void getSwitches(List<Component*>& list) { list.pushBackItem(this); }

  void setOutput() { *o = double(nextState); }
  void updateState() { lastState = nextState; }
  double getSwitchSignal() const { return **pv; }

  Group* owner = nullptr;
  double* o = nullptr;
  uint32_t type = 0;
  uint32_t components = 1;
  uint32_t group = 0;
  uint32_t index = 0;
  const double* const* pu = nullptr;
  const double* const* pv = nullptr;
  uint32_t nextState = 0;
  uint32_t lastState = 0;
  uint32_t sw = 0;
  bool compensationIVC = false;

 protected:
  // The step's rules in the words of the switch tables: a state that conducts adds the weight.
  void turnOn();
  void turnOff() { nextState = 0; }
  // Impulse correction: a change moves the weight and tells the group to look again.
  void impulseOn();
  void impulseOff();
};

class Component2 : public Component {
 public:
  Component2();
  void initialize(int group_, int index_, SSN& ssn) override;
  void updateState() {
    Component::updateState();
    lastSwitchVoltage = nextSwitchVoltage;
    nextSwitchVoltage = *output;
  }
  double nextSwitchVoltage = 0.0;
  double lastSwitchVoltage = 0.0;
  const double* output = nullptr;

 protected:
  // Element `index` of the group's switch measurements of the last impulse check.
  double impulseMeasurement() const;
};

class Switch : public Component {
 public:
  Switch() { type = 1; }
  void update() override;
};

class Breaker : public Component2 {
 public:
  Breaker() { type = 2; }
  void update() override;
};

class Diode : public Component2 {
 public:
  Diode() { type = 3; }
  void update() override;
  void updateImpulse() override;
  bool hasImpulseCorrection() const override { return true; }
};

class Thyristor : public Component2 {
 public:
  Thyristor();
  void initialize(int group_, int index_, SSN& ssn) override;
  void update() override;
  void updateImpulse() override;
  bool hasImpulseCorrection() const override { return true; }
  void fixZeroCrossing() { *o = (nextState == 0 && lastState == 1) ? nextSwitchVoltage / (lastSwitchVoltage - nextSwitchVoltage) : -1.0; }
  static int getType() { return 4; }
  static Thyristor* getAs(Component* c) { return c && c->type == 4 ? static_cast<Thyristor*>(c) : nullptr; }

  double epsilon = 0.999999999;
  double* writer = nullptr;
  double switchSignal = 0.0;
};

class InsulatedGateBipolarTransistor : public Component2 {
 public:
  InsulatedGateBipolarTransistor();
  void update() override;
  void updateImpulse() override;
  bool hasImpulseCorrection() const override { return true; }
  bool positiveSwitchSignal = false;
};

class InsulatedGateBipolarTransistorWithDiode : public Component2 {
 public:
  InsulatedGateBipolarTransistorWithDiode();
  void update() override;
  void updateImpulse() override;
  bool hasImpulseCorrection() const override { return true; }
  bool aboveSwitchSignal = false;
};

}  // namespace Vexa

// One group's components and the lists through which the group calls them.
class Components {
 public:
  Components() = default;
  ~Components();
  Components(const Components&) = delete;
  Components& operator=(const Components&) = delete;

  // Builds the components of group i from its switch type codes. Codes the structure check
  // let through are the listed ones; an unlisted one would be skipped as one position.
  void initialize(int i, SSN& ssn);
  void updateState() {
    for (Vexa::Component* c : components) c->update();
  }
  void impulseCorrection() {
    for (Vexa::Component* c : impulses) c->updateImpulse();
  }
  void compensation() {
    for (Vexa::Component* c : compensations) c->compensate();
  }
  void setOutput() {
    for (Vexa::Component* c : switches) c->setOutput();
  }
  void fixZeroCrossing() {
    for (Vexa::Thyristor* t : thyristors) t->fixZeroCrossing();
  }

  List<Vexa::Component*> components;  // owns its objects
  List<Vexa::Component*> impulses;
  List<Vexa::Component*> compensations;
  List<Vexa::Component*> switches;
  List<Vexa::Thyristor*> thyristors;
};

// The component class for a switch type code (null for an unlisted code) and how many switch
// positions that code covers (0 for an unlisted code).
Vexa::Component* ssnCreateComponent(int code);
int ssnComponentWidth(int code);
