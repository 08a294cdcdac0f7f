#pragma once
// Converter arms: one component for a whole arm of two (code 71) or six (code 72) switches,
// deciding their states together from the gates and the arm's output current, and writing
// the fraction-of-step corrections into the group's ordered source vector.
#include <initializer_list>

#include "ssn/Components.h"

namespace Vexa {

class Bridge : public Component {
 public:
  Bridge();
  void initialize(int group_, int index_, SSN& ssn) override;
  void updateBridgeOutput() {
    lastBridgeOutput = nextBridgeOutput;
    nextBridgeOutput = *bridgeOutput;
  }
  const double* bridgeOutput = nullptr;
  double nextBridgeOutput = 0.0;
  double lastBridgeOutput = 0.0;
};

class UniversalBridge : public Bridge {
 public:
  UniversalBridge() {
    type = 71;
    components = 2;
  }
  void initialize(int group_, int index_, SSN& ssn) override;
  void update() override;
  void getSwitches(List<Component*>& list) override {
    list.pushBackItem(&igbt0);
    list.pushBackItem(&igbt1);
  }

  InsulatedGateBipolarTransistorWithDiode igbt0, igbt1;
  double* writer0 = nullptr;
  double* writer1 = nullptr;
  double* bridge0 = nullptr;
  double* bridge1 = nullptr;
  double* o0 = nullptr;
  double* o1 = nullptr;
};

class ThreeLevelBridge : public Bridge {
 public:
  ThreeLevelBridge();
  void initialize(int group_, int index_, SSN& ssn) override;
  void update() override;
  void updateImpulse() override;
  void compensate() override;
  bool hasImpulseCorrection() const override { return true; }
  bool hasCompensation() const override { return true; }
  void getSwitches(List<Component*>& list) override {
    for (Component* c : std::initializer_list<Component*>{&s1, &s2, &s3, &s4, &d5, &d6}) list.pushBackItem(c);
  }

  InsulatedGateBipolarTransistorWithDiode s1, s2, s3, s4;
  Diode d5, d6;
  double ANTI_D5D6_TURNON_PERCENT = 0.2;
  double* w[6] = {};
  double* os[6] = {};  // the member switches' output cells (o0 .. o5)
};

}  // namespace Vexa
