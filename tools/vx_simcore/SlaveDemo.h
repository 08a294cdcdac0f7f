#pragma once
// The --slave part of vx_simcore: an exchanger of a test type configured for a thread of its
// own (a slave simulation), linked "slave" (sync) or "slave_async" (async) to the sim core's
// manager. Each step the model's counter and a block of copies of it go to that exchanger on
// the slave thread, which sends them back; the model tallies what returns.
#include <memory>

#include "exchange/SyncExchangerManager.h"
#include "framework/object/RootObjects.h"

class SlaveDemo {
 public:
  struct Echo;
  SlaveDemo();
  ~SlaveDemo();
  // Puts the manager in a tree of its own (the slave's end of the link finds it by name),
  // makes the served exchanger, its slave and the link, and connects both ways. False, with
  // a line on standard error, when any of it fails.
  bool setUp(SyncExchangerManager& manager, bool async);
  // The model's side of a step k: reads what came back, writes the counter and the block.
  void onStep(unsigned long long k);
  Vexa::DataPoint::QueryResult find(const String& name, Vexa::InOrOut::Type direction);
  // "slave steps N exchanged E repeats R skips S" (N the model's steps with the slave, E the
  // new values that came back), then "slave torn T" (blocks not all from one step).
  void report() const;
  // Takes the manager out of the tree before its owner deletes it.
  void tearDown(SyncExchangerManager& manager);

 private:
  RootObjects mRoot{"/resources/root"};
  std::unique_ptr<Echo> mState;
};
