// Exchange points of the test model for the connection files of its working folder:
//   VX_TMODEL_EXCHANGE=N        registers "tmodel/out" (N doubles, an output of the model,
//                               new values every step) and "tmodel/in" (N doubles, an input)
//   VX_TMODEL_EXCHANGE_SCALE=F  what "tmodel/in" must hold from the second step on: F times
//                               "tmodel/out" of the step before (default 1)
//   VX_TMODEL_EXCHANGE_SIDE=S   adds S * 1e6 to what this process writes (default 0)
//   VX_TMODEL_EXCHANGE_PEER=P   the side "tmodel/in" comes from (default S): two processes
//                               exchanging both ways give each other their own S, so that a
//                               value read from anywhere but the peer's output is a mismatch
// At the end the model prints "exchange: steps S checked C mismatches M".
#include <cstdlib>

#include "rtbase/Neighbours.h"
#include "rtbase/VexaPrint.h"
#include "tmodel_1_sm_master.h"

namespace {

constexpr long kMaxElements = 16384;
double outValues[kMaxElements];
double inValues[kMaxElements];
double previousOut[kMaxElements];
long elements = 0;
double scale = 1.0;
// What the sides add to their outputs: this process's, and the one its inputs come from.
double ownTerm = 0.0;
double peerTerm = 0.0;
long steps = 0;
long checked = 0;
long mismatches = 0;

}  // namespace

extern "C" void tmodel_ExchangeStart(void) {
  const char* n = std::getenv("VX_TMODEL_EXCHANGE");
  elements = n ? std::strtol(n, nullptr, 10) : 0;
  if (elements <= 0 || elements > kMaxElements) {
    elements = 0;
    return;
  }
  const char* f = std::getenv("VX_TMODEL_EXCHANGE_SCALE");
  scale = f ? std::atof(f) : 1.0;
  const char* side = std::getenv("VX_TMODEL_EXCHANGE_SIDE");
  const char* peer = std::getenv("VX_TMODEL_EXCHANGE_PEER");
  ownTerm = (side ? std::atof(side) : 0.0) * 1e6;
  peerTerm = peer ? std::atof(peer) * 1e6 : ownTerm;
  steps = checked = mismatches = 0;
  for (long i = 0; i < elements; ++i) outValues[i] = inValues[i] = previousOut[i] = 0.0;
  VexaSyncExchangerManager_RegisterModelOutDataPoint("tmodel/out", outValues, "F64", static_cast<int>(elements));
  VexaSyncExchangerManager_RegisterModelInDataPoint("tmodel/in", inValues, "F64", static_cast<int>(elements));
}

// In the model's outputs: the inputs the exchange brought for this step are checked against
// the outputs of the step before (as the peer side wrote them), then the outputs of this step
// are written. Integers, so the scaled values compare exactly.
extern "C" void tmodel_ExchangeStep(void) {
  if (elements == 0) return;
  ++steps;
  if (steps >= 2) {
    for (long i = 0; i < elements; ++i)
      if (inValues[i] != scale * (previousOut[i] - ownTerm + peerTerm)) ++mismatches;
    checked += elements;
  }
  for (long i = 0; i < elements; ++i) {
    outValues[i] = static_cast<double>(steps * 7 + i) + ownTerm;
    previousOut[i] = outValues[i];
  }
}

extern "C" void tmodel_ExchangeTerminate(void) {
  if (elements == 0) return;
  VexaPrint("exchange: steps %ld checked %ld mismatches %ld\n", steps, checked, mismatches);
  elements = 0;
}
