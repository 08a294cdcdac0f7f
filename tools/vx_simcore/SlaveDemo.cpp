#include "SlaveDemo.h"

#include <cstdio>
#include <cstring>

#include "exchange/ConnectionFactory.h"
#include "exchange/SyncExchangerConfig.h"
#include "exchange/sim/Slave.h"

namespace InOrOut = Vexa::InOrOut;

namespace {

constexpr int kBlock = 8;

// The served exchanger: what arrives in "in" and "bin" is copied to "out" and "bout" once the
// whole step's values are in (its ready to send). Points are found by name in either direction.
class EchoExchanger : public Vexa::SyncExchanger {
 public:
  explicit EchoExchanger(const List<String>& id) : SyncExchanger(id) {}
  Vexa::DataPoint::QueryResult getDataPoint(const String& name, InOrOut::Type) override {
    Vexa::DataPoint::QueryResult r;
    double* value = nullptr;
    int count = 1;
    if (name == "in") value = &in;
    if (name == "out") value = &out;
    if (name == "bin") value = bin, count = kBlock;
    if (name == "bout") value = bout, count = kBlock;
    if (!value) return r;
    r.value = Instance(value, DescriptorHelper<double>::getDescriptor());
    r.count = count;
    return r;
  }
  // Slave thread.
  void readyToSend(Vexa::ConnectionGroup*) override {
    out = in;
    std::memcpy(bout, bin, sizeof bout);
  }
  static Vexa::SyncExchanger* make(const List<String>& id) { return new EchoExchanger(id); }

  double in = 0, out = 0, bin[kBlock] = {}, bout[kBlock] = {};
};

struct OwnThreadConfig : Vexa::SyncExchangerConfig {
  explicit OwnThreadConfig(U32 slaveMode) : slaveMode(slaveMode) {}
  Vexa::ExecutionMode getDesiredExecutionMode() const override {
    return Vexa::ExecutionMode{Vexa::ExecutionMode::OWN_THREAD, slaveMode, U32(ThreadModes::NON_VYN), 0};
  }
  U32 slaveMode;
};

}  // namespace

// The model's points and tally (model thread), and the served exchanger.
struct SlaveDemo::Echo {
  double counter = 0, echo = 0, block[kBlock] = {}, echoBlock[kBlock] = {};
  double previous = 0;
  unsigned long long exchanged = 0, repeats = 0, skips = 0, torn = 0, last = 0;
  EchoExchanger* served = nullptr;
};

SlaveDemo::SlaveDemo() : mState(new Echo()) {}
SlaveDemo::~SlaveDemo() = default;

bool SlaveDemo::setUp(SyncExchangerManager& manager, bool async) {
  Vexa::ConnectionFactory::RegisterAllDataTypes();
  SyncExchangerManager::registerExchangerType("slave_echo", &EchoExchanger::make);
  if (manager.addToRoot(&mRoot, manager.getName()) == STATUS_FAILURE) {
    std::fprintf(stderr, "vx_simcore: the manager cannot be named in a tree\n");
    return false;
  }
  ThreadMode mode;
  mode.mMode = ThreadModes::NON_VYN;
  manager.setThreadMode(mode);
  List<String> id;
  id.pushBackItem("slave_echo");
  id.pushBackItem("echo");
  Vexa::SyncExchanger* exchanger = manager.createSyncExchanger(id);
  mState->served = static_cast<EchoExchanger*>(exchanger);
  const OwnThreadConfig config(async ? 2 : 0);
  if (!exchanger || manager.initializeSyncExchanger(exchanger, &config) == STATUS_FAILURE || manager.getSlaves().isEmpty()) {
    std::fprintf(stderr, "vx_simcore: no slave simulation for the echo exchanger\n");
    return false;
  }
  SyncExchangerManager* inner = manager.getSlaves()[0]->getManager();
  const List<String> link = exchanger->getId();
  const bool connected = inner->registerConnection("in", link, "sim/counter", InOrOut::INPUT) == STATUS_SUCCESS &&
                         inner->registerConnection("bin", link, "sim/block", InOrOut::INPUT) == STATUS_SUCCESS &&
                         inner->registerConnection("out", link, "sim/echo", InOrOut::OUTPUT) == STATUS_SUCCESS &&
                         inner->registerConnection("bout", link, "sim/echoblock", InOrOut::OUTPUT) == STATUS_SUCCESS;
  if (!connected) std::fprintf(stderr, "vx_simcore: the slave's connections cannot be made\n");
  return connected;
}

Vexa::DataPoint::QueryResult SlaveDemo::find(const String& name, InOrOut::Type direction) {
  Vexa::DataPoint::QueryResult r;
  double* value = nullptr;
  int count = 1;
  const bool out = direction == InOrOut::OUTPUT;
  if (name == "sim/counter" && out) value = &mState->counter;
  if (name == "sim/echo" && !out) value = &mState->echo;
  if (name == "sim/block" && out) value = mState->block, count = kBlock;
  if (name == "sim/echoblock" && !out) value = mState->echoBlock, count = kBlock;
  if (!value) return r;
  r.value = Instance(value, DescriptorHelper<double>::getDescriptor());
  r.count = count;
  return r;
}

void SlaveDemo::onStep(unsigned long long k) {
  Echo& s = *mState;
  for (int i = 1; i < kBlock; ++i)
    if (s.echoBlock[i] != s.echoBlock[0]) {
      ++s.torn;
      break;
    }
  if (s.echo > 0) {
    if (s.echo == s.previous) ++s.repeats;
    else ++s.exchanged;
    if (s.previous > 0 && s.echo > s.previous + 1) ++s.skips;
    s.previous = s.echo;
  }
  s.counter = double(k);
  for (double& value : s.block) value = double(k);
  s.last = k;
}

void SlaveDemo::report() const {
  const Echo& s = *mState;
  std::printf("slave steps %llu exchanged %llu repeats %llu skips %llu\n", s.last, s.exchanged, s.repeats, s.skips);
  std::printf("slave torn %llu\n", s.torn);
}

void SlaveDemo::tearDown(SyncExchangerManager& manager) {
  // The slaves end and join while their served exchanger still exists.
  manager.clearAllConnections();
  manager.unregisterFromRoot();
}
