// Signal blocks of the test model for the host's signals service:
//   VX_TMODEL_SIGNALS=n   a receive-parameter block with n control values (all 0 at start) and
//                         a send block of acquisition group number 1 whose input is the
//                         integrator, the counter and their sum, in that order
#include <cstdlib>

#include "comm/VexaSignals.h"
#include "tmodel_1_sm_master.h"

namespace {

constexpr long kMaxControlValues = 1024;
double controlValues[kMaxControlValues];
double* sendInput[3];
bool present = false;

}  // namespace

extern "C" void tmodel_SignalsStart(void) {
  const char* v = std::getenv("VX_TMODEL_SIGNALS");
  const long n = v ? std::strtol(v, nullptr, 10) : 0;
  present = n > 0 && n <= kMaxControlValues;
  if (!present) return;
  VexaRecvSimulinkData = VexaRecvSimulinkStruct{};
  for (long i = 0; i < n; ++i) controlValues[i] = 0.0;
  if (VexaSignals_Register(static_cast<int>(8 * n)) == 0) {
    VexaRecvSimulinkData.controlRegistered = 1;
    VexaRecvSimulinkData.controlCount = static_cast<int32_t>(n);
    VexaRecvSimulinkData.controlValues = controlValues;
  }
  sendInput[0] = &tmodel_B.Integrator;
  sendInput[1] = &tmodel_B.Counter;
  sendInput[2] = &tmodel_B.Sum;
  VexaAcqEntry& e = VexaRecvSimulinkData.acq[VexaRecvSimulinkData.filledCount++];
  e = {1, 3, sendInput, 0};
}

extern "C" void tmodel_SignalsTerminate(void) {
  if (present) VexaRecvSimulinkData = VexaRecvSimulinkStruct{};
  present = false;
}
