// A manager ended by its owner while a peer's "run … requestSyncExchanger" is being served on
// the root's command thread: the manager leaves the root at once and is deleted only once that
// call has ended, so the call never finishes in freed memory. Built with ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "exchange/HeldMaking.h"
#include "exchange/PointsExchanger.h"
#include "exchange/SyncExchangerManager.h"
#include "framework/object/DeferredCommands.h"
#include "framework/object/RootObjects.h"

namespace {

// The peer's request is held inside the manager, on the queue's thread.
ExchangeTest::HeldMaking* gHeld = nullptr;
Vexa::SyncExchanger* makeHeld(const List<String>& id) {
  gHeld->enter();
  return ExchangeTest::PointsExchanger::makeBoard(id);
}

TEST(SyncExchangerManagerClose, ARequestServedOnTheRootsQueueEndsBeforeTheManagerIsDeleted) {
  RootObjects root{"/resources/root"};
  root.initialize();
  DeferredDelegates queue;
  ASSERT_EQ(queue.startAutoProcessing(), STATUS_SUCCESS);
  SyncExchangerManager::registerExchangerType("closeHeld", makeHeld);
  auto* manager = root.createChildObject<SyncExchangerManager>(Name(SyncExchangerManager::BASE_NAME));
  manager->initialize(SyncExchangerManager::DataPointQuery(), SyncExchangerManager::ConnectionRegistration(),
                      ThreadMode(), "");
  const Name path = manager->getName();
  ASSERT_EQ(root.getObject(path), manager);

  ExchangeTest::HeldMaking held;
  gHeld = &held;
  String output;
  Status ran = STATUS_FAILURE;
  std::thread peer([&] {
    List<String> words;
    for (const String& word : {String("run"), path.toString(), String("requestSyncExchanger"), String("[closeHeld h H]")})
      words.pushBackItem(word);
    ran = DeferredCommands::run(&queue, words, output);
  });
  held.waitEntered();
  std::atomic<bool> closed{false};
  std::thread close([&] {
    (void)SyncExchangerManager::deleteWhenUnreached(manager, &queue);
    closed = true;
  });
  // Either the close came back (the manager is gone under the call), or it waits behind the
  // call on the queue.
  while (!closed.load() && queue.getItemCount() == 0) std::this_thread::yield();
  EXPECT_FALSE(closed.load()) << "the manager was deleted while the request still ran on it";
  EXPECT_EQ(root.getObject(path), nullptr) << "a new request could still find the closing manager";
  held.release();
  peer.join();
  close.join();
  EXPECT_EQ(ran, STATUS_SUCCESS);
  EXPECT_EQ(output, String("0\n"));
  EXPECT_TRUE(closed.load());
  gHeld = nullptr;
  queue.stopAutoProcessing();
  root.deleteAllObjects();
}

}  // namespace
