// The communication lock: nesting for its owner and its bound, the refusal of real-time
// threads, and a processing thread of the object tree that finds it taken: it answers its
// HTTP caller 202, hands its queue off while it waits, and serves it again after its last release.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "ClientPeers.h"
#include "ResourceServer.h"
#include "network/CommLock.h"

namespace {

using clienttest::LogCapture;

const std::string kRealTime = "Real-time threads cannot use locks of type 'CommLock'.";

TEST(CommLock, TheOwnerNestsAndTheLockIsFreeOnlyAfterAsManyReleases) {
  CommLock lock;
  std::atomic<int> released{0};
  ASSERT_TRUE(lock.acquire());
  ASSERT_TRUE(lock.acquire());
  int seen = -1;
  std::thread other([&] {
    if (!lock.acquire()) return;
    seen = released.load();
    lock.release();
  });
  lock.release();
  released = 1;
  lock.release();
  released = 2;
  other.join();
  EXPECT_EQ(seen, 2) << "the other thread got the lock only after the second release";
}

TEST(CommLock, TheNestingBeyondItsCountIsRefusedAndTheLockStaysSound) {
  CommLock lock;
  for (int i = 0; i < CommLock::MAX_NESTING; ++i) ASSERT_TRUE(lock.acquire()) << i;
  {
    LogCapture log;
    EXPECT_FALSE(lock.acquire());
    EXPECT_EQ(log.count("CommLock: refused a nesting deeper than 255"), 1) << log.all();
  }
  for (int i = 0; i < CommLock::MAX_NESTING; ++i) lock.release();
  bool taken = false;
  std::thread other([&] {
    taken = lock.acquire();
    if (taken) lock.release();
  });
  other.join();
  EXPECT_TRUE(taken) << "free again after as many releases as acquisitions";
}

TEST(CommLock, RealTimeThreadsAreRefused) {
  CommLock lock;
  LogCapture log;
  bool acquired = true;
  std::thread realTime([&] {
    Thread::setCurrentThreadRealTime(true);
    EXPECT_FALSE(lock.isAllowed());
    acquired = lock.acquire();
    lock.release();
  });
  realTime.join();
  EXPECT_FALSE(acquired);
  EXPECT_EQ(log.count(kRealTime), 2) << "both the acquire and the release refuse: " << log.all();
  EXPECT_TRUE(lock.isAllowed());
  ASSERT_TRUE(lock.acquire()) << "nothing was held";
  lock.release();
}

// ---------------------------------------------------------------- the processing thread

CommLock gSharedLock;

// Methods that run on the tree's processing thread: one takes the shared lock (nested) and
// reports the hand-off between its releases, the other tells which thread runs it.
class Locker : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  HandedOffPool* pool = nullptr;

  Status hold(int* activeWhileHeld, int* activeAfter) {
    if (!gSharedLock.acquire()) return STATUS_FAILURE;
    if (!gSharedLock.acquire()) return STATUS_FAILURE;
    gSharedLock.release();
    *activeWhileHeld = int(pool->getActiveCount());
    gSharedLock.release();
    *activeAfter = int(pool->getActiveCount());
    return STATUS_SUCCESS;
  }
  Status where(long long* thread) {
    *thread = Thread::getCurrentThread()->getId();
    return STATUS_SUCCESS;
  }

  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Locker, Object>::build("CommLockTest::Locker", [](auto& b) {
      MethodBuilder hold;
      hold.create(&Locker::hold);
      b.descriptor().addMethod("hold", hold);
      MethodBuilder where;
      where.create(&Locker::where);
      b.descriptor().addMethod("where", where);
    });
  }
};

class CommLockOnTheTree : public ResourceTest::ResourceServer {
 protected:
  // The id of the thread that serves the tree's queue now, asked over a connection of its own.
  long long servingThread() {
    ResourceTest::Client client(port());
    std::string reply =
        client.request("PATCH", "/resources/root/locker!where", "", "json:{\"List<String>\":[\"__output__\"]}");
    size_t at = reply.find("0\n0>");
    return at == std::string::npos ? -1 : std::stoll(reply.substr(at + 4));
  }
};

TEST_F(CommLockOnTheTree, AWaitingProcessorAnswers202AndItsQueueIsServedUntilItsLastRelease) {
  Locker* locker = root->createChildObject<Locker>(Name("locker"));
  locker->pool = delegates.getProcessor().getHandedOffPool();
  ASSERT_NE(locker->pool, nullptr);
  const long long processor = delegates.getProcessor().getId();
  ASSERT_EQ(servingThread(), processor);

  ASSERT_TRUE(gSharedLock.acquire());
  ResourceTest::Client caller(port());
  const std::string arguments = "json:{\"List<String>\":[\"__output__\",\"__output__\"]}";
  caller.send("PATCH /resources/root/locker!hold HTTP/1.1\r\nRodiZO-EnableAcceptedReply: true\r\nContent-Length: " +
              std::to_string(arguments.size()) + "\r\n\r\n" + arguments);
  std::string body;
  EXPECT_EQ(caller.readReply(&body), std::string(DeferredDelegate::ACCEPTED_REPLY)) << "before the processor blocks";
  // The processor waits for the lock; a stand-by thread serves the queue meanwhile.
  const long long standBy = servingThread();
  EXPECT_NE(standBy, processor);
  EXPECT_NE(standBy, -1);
  gSharedLock.release();

  std::string head = caller.readReply(&body);
  EXPECT_EQ(head.substr(0, 15), "HTTP/1.1 200 OK") << head;
  EXPECT_EQ(body, "0\n0>1\n1>0\n") << "handed off while held, given back after the last release";
  EXPECT_EQ(servingThread(), processor);
  EXPECT_EQ(locker->pool->getActiveCount(), 0);
}

}  // namespace
