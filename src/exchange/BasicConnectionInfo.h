#pragma once
// One connection an exchanger asks for between itself and an exchanger that depends on it:
// the process point and its direction in the first exchanger, the point of the other.
#include "exchange/InOrOut.h"
#include "system/text/String.h"

namespace Vexa {

struct BasicConnectionInfo {
  String processPoint;
  InOrOut::Type direction = InOrOut::INPUT;
  List<String> exchangerId;
  String exchangerPoint;
  InOrOut::Type otherDirection = InOrOut::INPUT;
  List<String> otherExchangerId;
};

}  // namespace Vexa
