#include "exchange/sim/Slave.h"

#include <pthread.h>

#include <cstring>

#include "exchange/ConnectionFactory.h"
#include "exchange/SyncExchangerCommands.h"
#include "exchange/SyncExchangerManager.h"
#include "exchange/subsystem/SubSystemExchanger.h"
#include "framework/object/Context.h"

namespace InOrOut = Vexa::InOrOut;
using Vexa::Connection;
using Vexa::ExchangerToExchangerConnection;

namespace Sim {

const char* const Slave::NAME_PREFIX = "SimCoreSlave";

// ---- the relay model

Slave::SlaveModel::~SlaveModel() { release(); }

void Slave::SlaveModel::release() {
  std::lock_guard<std::mutex> hold(mPreparedLock);
  for (ExchangerToExchangerConnection* connection : mOwned) delete connection;
  mOwned.clear();
  mPrepared.clear();
  mConnections.clear();
}

void Slave::SlaveModel::step() {
  if (mServed) mServed->callBeginNextStep();
  for (ExchangerToExchangerConnection* connection : mConnections) connection->executeTransfer();
}

void Slave::SlaveModel::sendInitialOutputs(const Vexa::SyncExchanger* served) {
  for (ExchangerToExchangerConnection* connection : mConnections) {
    Vexa::ConnectionGroup& destination = *connection->mDestinationGroup;
    if (destination.mExchanger == served) continue;
    if (destination.mCount == 0) destination.mExchanger->callWaitUntilSendDone(&destination);
    connection->transfer();
    if (++destination.mCount == destination.mSize) {
      destination.mExchanger->callReadyToSend(&destination);
      destination.mCount = 0;
    }
  }
}

void Slave::SlaveModel::handOver(SyncExchangerManager& manager, ExchangerToExchangerConnection* connection) {
  Vexa::SyncExchangerCommand* command = nullptr;
  {
    std::lock_guard<std::mutex> hold(mPreparedLock);
    mOwned.pushBackItem(connection);
    mPrepared.pushBackItem(connection);
    // The command takes a copy of the latest prepared list; executing it swaps that copy in.
    List<ExchangerToExchangerConnection*> copy(mPrepared);
    command = new Vexa::SyncExchangerListSwapCommand<ExchangerToExchangerConnection*>(copy, &mConnections);
  }
  // Without a command the connection stays owned (deleted with the model) but is never stepped.
  if (command) manager.queueRTCommand(command);
}

int Slave::SlaveModel::getFusedCount() const {
  std::lock_guard<std::mutex> hold(mPreparedLock);
  return int(mPrepared.getCount());
}

// ---- loop control

void Slave::SimCoreActions::beforeRun() {
  // The list the step walks changes only through the queue, which nobody serves before the
  // loop: serve it here while waiting, and give up as soon as the run flag is cleared.
  SyncExchangerManager* manager = mSlave->getManager();
  while (isRunning()) {
    if (manager) manager->waitForRTCommandsServedHere();
    if (!mSlave->mSlaveModel.getConnections().isEmpty()) {
      if (mSlave->mMode.slaveMode != 0) mSlave->mSlaveModel.sendInitialOutputs(mSlave->mExchanger);
      return;
    }
    mSlave->mWake.waitForSignal(kConnectionWaitMs);
  }
}

void Slave::SimCoreActions::afterRun(SimCore& core) {
  core.uninitializeRun();
  if (SyncExchangerManager* manager = core.getManager()) manager->endSimulation();
}

// ---- the slave

Slave::Slave(Vexa::SyncExchanger* exchanger, const Vexa::ExecutionMode& mode, const ThreadMode& threadMode,
             SyncExchangerManager* owner)
    : mExchanger(exchanger), mMode(mode), mOwner(owner), mName(AutoName::getPermanentName(String(NAME_PREFIX))) {
  mSlaveModel.mServed = exchanger;
  // The step time is set again from the owner when the run starts; until then the owner's
  // current one, so that the inner clock never runs with a step of 0.
  if (mOwner) mSlaveModel.mModelTimeStep = mOwner->getStepTime();
  mSimCore.initialize(&mSlaveModel, threadMode, mName);
  if (SyncExchangerManager* manager = mSimCore.getManager()) {
    manager->setDataPointQuery(SyncExchangerManager::DataPointQuery(this, &Slave::requestDataPoint));
    manager->setConnectionRegistration(SyncExchangerManager::ConnectionRegistration(this, &Slave::newConnectionMade));
  }
}

Slave::~Slave() {
  stop();
  if (mStarted.load(std::memory_order_acquire)) join();
  // A thread that never ran its loop has not ended the inner simulation itself, nor
  // uninitialised the served exchanger, which may hold on to the inner manager about to go.
  if (!mBodyRan.load(std::memory_order_acquire)) {
    if (SyncExchangerManager* manager = getManager()) manager->endSimulation();
    if (mExchanger) mExchanger->uninitialize();
  }
  // The fused connections count themselves into the inner exchangers' groups: they go before
  // the inner manager (the sim core's) deletes those exchangers.
  mSlaveModel.release();
}

Vexa::SyncExchanger* Slave::getOwnerEndOfLink() const {
  // The link is made by the slave factories: a subsystem exchanger whose peer client is the
  // owner's end's own client, in this process.
  auto* link = static_cast<SubSystemExchanger*>(mLink);
  Vexa::SharedPtr<ObjectPtr::Interface> peer = link ? *link->getPeerClient() : Vexa::SharedPtr<ObjectPtr::Interface>();
  const auto* client = peer ? static_cast<const SubSystemExchanger::Client*>(peer->getLocalReference()) : nullptr;
  return client ? client->getExchanger() : nullptr;
}

Vexa::SyncExchanger* Slave::createLink(const List<String>& id) {
  SyncExchangerManager* manager = getManager();
  if (!manager) return nullptr;
  // The owner's end of the link finds this manager by name while it is made, under the root of
  // the owner's tree. It leaves the tree afterwards: a tree that deletes its objects would
  // delete it under the running slave thread, which owns it through the sim core.
  Object* root = mOwner;
  while (root && root->getParent()) root = root->getParent();
  const bool published = root && root != mOwner && manager->addToRoot(root, manager->getName()) == STATUS_SUCCESS;
  Vexa::SyncExchanger* link = manager->createSyncExchanger(id);
  if (published) manager->unregisterFromRoot();
  if (link) mLink = link;
  return link;
}

void Slave::startOnce() {
  if (mStarted.exchange(true, std::memory_order_acq_rel)) return;
  if (start(0x100000) == STATUS_FAILURE) mStarted.store(false, std::memory_order_release);
}

void Slave::stop() {
  mActions.mRunning.exchange(0);
  // Waits of the inner step give up; the slave thread then pauses and ends the inner
  // simulation itself, once nothing of its step is under way.
  if (SyncExchangerManager* manager = getManager()) manager->requestStop();
  mWake.setSignal();
}

Status Slave::body() {
  // The system keeps 15 characters of a thread's name: the prefix and the start of the Guid.
  char threadName[16] = {};
  std::strncpy(threadName, mName.get(), sizeof threadName - 1);
  pthread_setname_np(pthread_self(), threadName);
  if (mOwner) {
    const unsigned int ownerStep = mOwner->getStepTime();
    if (ownerStep != 0) mSlaveModel.mModelTimeStep = ownerStep;
  }
  mBodyRan.store(true, std::memory_order_release);
  // The served exchanger's start, beginning of each step and stop are this thread's, as its
  // waits and transfers are.
  const bool startServed = mExchanger && !mExchanger->mVirtualIOActive;
  if (startServed) mExchanger->start();
  mSimCore.body(mActions);
  if (startServed) mExchanger->stop();
  if (mExchanger) mExchanger->uninitialize();
  return STATUS_SUCCESS;
}

Vexa::DataPoint::QueryResult Slave::requestDataPoint(const String& name, InOrOut::Type direction) {
  if (!mExchanger) return Vexa::DataPoint::QueryResult();
  return mExchanger->getDataPoint(name, direction == InOrOut::INPUT ? InOrOut::OUTPUT : InOrOut::INPUT);
}

Status Slave::newConnectionMade(const Vexa::ConnectionPoint& point, Connection* connection, InOrOut::Type direction) {
  if (!connection) return STATUS_SUCCESS;
  const bool in = direction == InOrOut::INPUT;
  const Vexa::ConnectionPoint farEnd = in ? connection->getSource() : connection->getDestination();
  DataPointInfo info;
  Vexa::DataPoint::QueryResult result;
  point.extractDataPoint(info, result);
  const Vexa::Modifiers::Copy copy;
  Connection* own = mExchanger ? mExchanger->executeCreateConnection(farEnd, info, result,
                                                                     in ? InOrOut::OUTPUT : InOrOut::INPUT, copy)
                               : nullptr;
  ExchangerToExchangerConnection* fused = nullptr;
  if (own)
    fused = in ? Vexa::ConnectionFactory::createExchangerToExchangerConnection(point, *own, *connection)
               : Vexa::ConnectionFactory::createExchangerToExchangerConnection(point, *connection, *own);
  delete connection;
  delete own;
  if (fused) {
    if (SyncExchangerManager* manager = getManager()) mSlaveModel.handOver(*manager, fused);
    mWake.setSignal();
  }
  return STATUS_SUCCESS;
}

}  // namespace Sim
