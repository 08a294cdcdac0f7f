#pragma once
// An exchanger that answers a fixed table of double data points, each found for input, for
// output or both, as a driver of a board with analog channels and a status word would.
#include <map>
#include <string>
#include <vector>

#include "exchange/SyncExchanger.h"
#include "framework/reflection/Descriptor.h"

namespace ExchangeTest {

class PointsExchanger : public Vexa::SyncExchanger {
 public:
  explicit PointsExchanger(const Vexa::ExchangerId& id) : SyncExchanger(id) {}

  // count doubles named name, found when asked with INPUT (in) and with OUTPUT (out).
  PointsExchanger& add(const std::string& name, int count, bool in, bool out) {
    points[name] = Point{std::vector<double>(size_t(count)), in, out};
    return *this;
  }

  Vexa::DataPoint::QueryResult getDataPoint(const String& id, Vexa::InOrOut::Type direction) override {
    auto found = points.find(std::string(id.get(), size_t(id.getCount())));
    if (found == points.end()) return SyncExchanger::getDataPoint(id, direction);
    Point& p = found->second;
    Vexa::DataPoint::QueryResult result;
    if (direction == Vexa::InOrOut::INPUT ? !p.in : !p.out) return result;
    result.value = Instance(p.values.data(), DescriptorHelper<double>::getDescriptor());
    result.count = Integer(p.values.size());
    return result;
  }

  // The board of the demos: AnalogIn (4 values, output only), AnalogOut (1, input only) and
  // status (both ways).
  static Vexa::SyncExchanger* makeBoard(const List<String>& id) {
    auto* board = new PointsExchanger(id);
    board->add("AnalogIn", 4, false, true).add("AnalogOut", 1, true, false).add("status", 1, true, true);
    return board;
  }

 private:
  struct Point {
    std::vector<double> values;
    bool in = false;
    bool out = false;
  };
  std::map<std::string, Point> points;
};

}  // namespace ExchangeTest
