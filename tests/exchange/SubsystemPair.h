#pragma once
// Two subsystems of one process, each with its own manager ("ssA" and "ssB" under one root)
// and a model of a few points: "ss/counter" (output), "ss/peer" (input), and the arrays
// "ss/block" (output) and "ss/peerblock" (input). ssA loads the "subsystem" record that names
// ssB and registers both directions; each side's step thread then runs the manager's step.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "exchange/ConnectionFactory.h"
#include "exchange/SyncExchangerConfig.h"
#include "exchange/SyncExchangerManager.h"
#include "exchange/subsystem/SubSystemExchanger.h"
#include "framework/object/RootObjects.h"

namespace SubsystemTest {

namespace InOrOut = Vexa::InOrOut;

inline List<String> listOf(std::initializer_list<const char*> items) {
  List<String> id;
  for (const char* item : items) id.pushBackItem(String(item));
  return id;
}

// A model's points: name -> values and the directions it answers.
struct Model {
  struct Point {
    std::vector<double> values;
    bool in;
    bool out;
    const Descriptor* type = nullptr;  // double when null
  };
  std::map<std::string, Point> points;
  Model& add(const char* name, size_t count, bool in, bool out) {
    points[name] = Point{std::vector<double>(count, 0.0), in, out};
    return *this;
  }
  // The point, whose memory stays doubles, presented as values of type.
  Model& typed(const char* name, const Descriptor* type) {
    points[name].type = type;
    return *this;
  }
  Vexa::DataPoint::QueryResult find(const String& name, InOrOut::Type direction) {
    auto found = points.find(std::string(name.get(), size_t(name.getCount())));
    if (found == points.end()) return {};
    Point& p = found->second;
    if (direction == InOrOut::INPUT ? !p.in : !p.out) return {};
    Vexa::DataPoint::QueryResult result;
    result.value = Instance(p.values.data(), p.type ? p.type : DescriptorHelper<double>::getDescriptor());
    result.count = Integer(p.values.size());
    return result;
  }
  double* values(const char* name) { return points[name].values.data(); }
};

struct Side {
  Model model;
  SyncExchangerManager* manager = nullptr;
  void step() {
    manager->waitForNextStep();
    manager->beginNextStep();
    manager->executeInputs();
  }
};

class SubsystemPair {
 public:
  explicit SubsystemPair(size_t arrayCount = 0) {
    Vexa::ConnectionFactory::RegisterAllDataTypes();
    for (Side* side : {&a, &b}) {
      side->model.add("ss/counter", 1, false, true).add("ss/peer", 1, true, false);
      if (arrayCount) side->model.add("ss/block", arrayCount, false, true).add("ss/peerblock", arrayCount, true, false);
    }
  }
  ~SubsystemPair() {
    for (Side* side : {&a, &b})
      if (side->manager) side->manager->endSimulation();
    root.deleteAllObjects();
    // Creating an exchanger sets the process-wide configuration mode; the tests after these
    // find the value they started with.
    Vexa::SyncExchangerConfig::getSyncExchangerConfigMode() = savedConfigMode;
  }
  // The two managers under "ssA/" and "ssB/" with their thread modes.
  void makeManagers(ThreadModes modeA, ThreadModes modeB) {
    make(a, "ssA", modeA);
    make(b, "ssB", modeB);
  }
  // ssA's exchanger for ssB (the record's identifier), or null.
  Vexa::SyncExchanger* connect() { return a.manager->createSyncExchanger(recordId()); }
  static List<String> recordId() { return listOf({"subsystem", "", "ssB"}); }
  // Both directions of the counter (and of the arrays when there are any).
  bool registerBoth() {
    const List<String> id = recordId();
    bool ok = a.manager->registerConnection("ss/peer", id, "ss/counter", InOrOut::INPUT) == STATUS_SUCCESS &&
              a.manager->registerConnection("ss/counter", id, "ss/peer", InOrOut::OUTPUT) == STATUS_SUCCESS;
    if (a.model.points.count("ss/block"))
      ok = ok && a.manager->registerConnection("ss/peerblock", id, "ss/block", InOrOut::INPUT) == STATUS_SUCCESS &&
           a.manager->registerConnection("ss/block", id, "ss/peerblock", InOrOut::OUTPUT) == STATUS_SUCCESS;
    return ok;
  }
  void begin() {
    a.manager->beginSimulation();
    b.manager->beginSimulation();
  }

  Integer savedConfigMode = Vexa::SyncExchangerConfig::getSyncExchangerConfigMode();
  RootObjects root{"/resources/root"};
  Side a, b;

 private:
  void make(Side& side, const char* prefix, ThreadModes mode) {
    side.manager = root.createChildObject<SyncExchangerManager>(
        Name(String::format("%0/%1", String(prefix), String(SyncExchangerManager::BASE_NAME))));
    ThreadMode threadMode;
    threadMode.mMode = mode;
    side.manager->initialize(SyncExchangerManager::DataPointQuery(&side.model, &Model::find),
                             SyncExchangerManager::ConnectionRegistration(), threadMode, String(prefix));
  }
};

}  // namespace SubsystemTest
