#include "block_harness/BlockHarness.h"

#include <cstdio>
#include <cstring>

#include "blocks/AsyncCtrl.h"
#include "blocks/QEV_Signal.h"
#include "blocks/genAsyncCtrl.h"
#include "blocks/qev_conversion.h"
#include "blocks/qev_svpwm.h"
#include "blocks/sfun_async_blocks.h"
#include "karvel_1_sm/karvel_1_sm_child_params.h"
#include "rtbase/RunState.h"
#include "rt/VexaIO.h"
#include "rtbase/VexaPrint.h"

namespace blockharness {

namespace {
Vexa::SfunctionHost::ChildSpec childSpec(const char* path, void (*reg)(SimStruct*), std::vector<Param> params, int width) {
  Vexa::SfunctionHost::ChildSpec s;
  s.name = "karvel_1_sm";
  s.path = path;
  s.registration = reg;
  s.params = std::move(params);
  s.dynamicWidth = width;
  return s;
}
}  // namespace

QevPair::QevPair() {
  host.addChild(childSpec("karvel_1_sm/QEV SPWM1", qev_svpwm, karvel::childDialogParams(2), 3));
  host.addChild(childSpec("karvel_1_sm/QEV Conversion1", qev_conversion, karvel::childDialogParams(3), 6));
}

QevPair::~QevPair() { host.terminate(); }

int QevPair::start() { return host.start(); }

void QevPair::setCarrier(double hz) { host.input(0, 0)[0] = hz; }

void QevPair::setDuties(const double duties[3]) { std::memcpy(host.input(0, 1), duties, 3 * sizeof(double)); }

void QevPair::step() {
  SimStruct* s = host.child(0);
  s->methods.mdlOutputs(s, 0);
  // The event ports carry record addresses: the elements are copied as they are.
  double* in = host.input(1, 0);
  std::memcpy(in, host.output(0, 0), 3 * sizeof(double));
  std::memcpy(in + 3, host.output(0, 1), 3 * sizeof(double));
  SimStruct* c = host.child(1);
  c->methods.mdlOutputs(c, 0);
  host.update();
}

const double* QevPair::gates() const { return host.output(1, 0); }

AsyncTrio::AsyncTrio(const char* modelName) {
  tembrastruct = 1;
  std::snprintf(MODEL_NAME, sizeof MODEL_NAME, "%s", modelName);
  VexaExecState = VEXA_STATE_RUN;
  VexaIoRegistriesClear();
  AsyncCtrlRegistryClear();
  VexaClearErrorStatus();
}

AsyncTrio::~AsyncTrio() {
  if (!done) terminate();
  AsyncCtrlRegistryClear();
  VexaIoRegistriesClear();
  tembrastruct = 0;
}

SimStruct* AsyncTrio::add(void (*reg)(SimStruct*), std::vector<Param> params, int width, const char* path) {
  return host.addChild(childSpec(path, reg, std::move(params), width));
}

void AsyncTrio::addModelChildren(const std::string& exe) {
  add(sfun_recv_async, karvel::childDialogParams(0), 6, "karvel_1_sm/Recv Async");
  add(sfun_send_async, karvel::childDialogParams(9), 6, "karvel_1_sm/Send Async");
  addController(karvel::childDialogParams(10), exe);
}

SimStruct* AsyncTrio::addController(std::vector<Param> params, const std::string& exe) {
  Param path{1, static_cast<int>(exe.size()), {}};
  for (unsigned char ch : exe) path.values.push_back(ch);
  if (params.size() > 25) params[25] = path;
  return add(sfun_gen_async_ctrl, std::move(params), 1, "karvel_1_sm/Async Ctrl");
}

int AsyncTrio::start() {
  // Started again after a terminate, as the executive's reset does.
  done = false;
  const int r = host.start();
  CB_VexaAfterInit(0.0);
  return r;
}

void AsyncTrio::step() {
  CB_VexaPreExecute(0.0);
  host.outputs();
  host.update();
}

void AsyncTrio::terminate() {
  VexaExecState = VEXA_STATE_STOP;
  host.terminate();
  done = true;
}

}  // namespace blockharness
