// Communication blocks of the test model (VX_TMODEL_LINKS=1): one data link to the peer
// subsystem and one back (the master's peer is its first slave, a slave's the master), each
// carrying the sender's exchange counter. The receiver checks that the counter moves one
// exchange at a time and reports the tally at close. The blocks run at the link's period
// (VX_TMODEL_LINK_PERIOD, default the step), as the blocks of a slower rate of a generated
// model would. VX_TMODEL_IO=1 adds a synchronised-I/O callback that counts its calls.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rt/RtMemory.h"
#include "rtbase/RunState.h"
#include "rt/RtLinks.h"
#include "rt/VexaIO.h"
#include "rtbase/VexaPrint.h"

namespace {
bool linked = false;
int peer = 0;
long sendEvery = 1;
double sendValue = 0, recvValue = 0, lastValue = 0;
long exchanges = 0, mismatches = 0, steps = 0, ioCalls = 0;
bool withIO = false;
CommRtBlock sendBlock{&sendValue, sizeof sendValue}, recvBlock{&recvValue, sizeof recvValue};
CommRtBlockList sendList{1, sizeof sendValue, &sendBlock}, recvList{1, sizeof recvValue, &recvBlock};
void countIO(void*) { ++ioCalls; }
}  // namespace

extern "C" {

void tmodel_LinksStart(double step) {
  const char* io = std::getenv("VX_TMODEL_IO");
  withIO = io && std::strcmp(io, "1") == 0;
  ioCalls = 0;
  if (withIO) Register_CB_ExecuteIO(nullptr, countIO);
  const char* on = std::getenv("VX_TMODEL_LINKS");
  linked = on && std::strcmp(on, "1") == 0 && memRT;
  if (!linked) return;
  peer = VexaMaster ? LogicalNodes.nodes[1] : LogicalNodes.nodes[0];
  if (peer <= 0) {
    linked = false;
    return;
  }
  // A link period other than the own step: the model sends once every period / step steps.
  double period = step;
  if (const char* p = std::getenv("VX_TMODEL_LINK_PERIOD")) period = std::atof(p);
  sendEvery = period > step ? static_cast<long>(period / step + 0.5) : 1;
  sendValue = recvValue = lastValue = 0;
  exchanges = mismatches = steps = 0;
  VexaSendRtInit(memRT, peer, 1, period, &sendList);
  VexaRecvRtInit(memRT, peer, period, &recvList);
}

void tmodel_LinksStep(void) {
  if (!linked) return;
  // The blocks run at the link's rate: a link of twice the step is exchanged every second step.
  if (steps++ % sendEvery != 0) return;
  sendValue += 1;
  VexaSendRt(memRT, peer);
  VexaRecvRt(memRT, peer);
  if (recvValue != lastValue) {
    ++exchanges;
    if (recvValue != lastValue + 1) ++mismatches;
    lastValue = recvValue;
  }
}

void tmodel_LinksClose(void) {
  if (!linked) return;
  VexaPrint("link check: %ld exchanges, %ld mismatches in %ld steps\n", exchanges, mismatches, steps);
  if (withIO) VexaPrint("io check: %ld calls in %ld steps\n", ioCalls, steps);
  linked = false;
}

}  // extern "C"
