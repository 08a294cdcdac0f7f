#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "framework/ProcessingFixtures.h"
#include "framework/ShellFixtures.h"
#include "framework/object/DeferredCommands.h"

using namespace Processing;
using Clock = std::chrono::steady_clock;

namespace {

const std::string ACCEPTED = "HTTP/1.1 202 Accepted\r\nServer: VexaHttpServer/1.0\r\nContent-Length: 0\r\n\r\n";

std::string bytes(const Writer& w) { return std::string(w.getData().get(), size_t(w.getData().getCount())); }

// The command that blocks hands the queue off: 1,000 other commands complete while it
// blocks (their completion times lie inside the block), one hand-off thread is active
// meanwhile, and afterwards the active count is back while the stand-by processor stays
// counted.
struct Blocker {
  explicit Blocker(BaseCircularProcessor* p) : processor(p) {}
  BaseCircularProcessor* processor;
  std::atomic<int> done{0};
  int needed = 1000;
  int activeDuring = -1, maxDuring = -1;
  bool onProcessingThread = false;
  Clock::time_point begin, end;
  Status block(const List<String>&, String& result) {
    onProcessingThread = Thread::getCurrentThread() == processor;
    Vexa::SharedPtr<HofProcessorManager> manager = processor->getChildManager();
    // Taken before the hand-off: the others may complete as soon as it returns.
    begin = Clock::now();
    if (!manager->handOff()) return STATUS_FAILURE;
    activeDuring = activeCount();
    maxDuring = maxCount();
    // Blocks for 500 ms at least, and until the others are through.
    bool through = waitUntil([&] { return done.load() >= needed && Clock::now() - begin >= std::chrono::milliseconds(500); }, 120000);
    end = Clock::now();
    result.append(through ? "released" : "timed out");
    return STATUS_SUCCESS;
  }
};

TEST(DeferredCommands, HandOffLetsOtherCommandsCompleteWhileOneBlocks) {
  Shell::Tree tree;
  DeferredDelegates queue;
  ASSERT_EQ(queue.startAutoProcessing(), STATUS_SUCCESS);
  Blocker blocker(&queue.getProcessor());
  Command block;
  ASSERT_EQ(block.set("block", &blocker, &Blocker::block), STATUS_SUCCESS);
  int baseActive = activeCount(), baseMax = maxCount();

  String blockReply;
  Status blockStatus = STATUS_FAILURE;
  Clock::time_point blockReturned;
  std::thread blocked([&] {
    blockStatus = DeferredCommands::run(&queue, String("block"), blockReply);
    blockReturned = Clock::now();
  });
  ASSERT_TRUE(waitUntil([&] { return activeCount() == baseActive + 1; }));
  std::vector<Clock::time_point> completed(1000);
  std::vector<std::thread> clients;
  std::atomic<int> wrong{0};
  for (int c = 0; c < 4; ++c)
    clients.emplace_back([&, c] {
      for (int i = c; i < 1000; i += 4) {
        String out;
        if (DeferredCommands::run(&queue, String("get r/calc label text"), out) != STATUS_SUCCESS ||
            std::string(out.get()).find("String=calc") == std::string::npos)
          wrong.fetch_add(1);
        completed[size_t(i)] = Clock::now();
        blocker.done.fetch_add(1);
      }
    });
  for (std::thread& t : clients) t.join();
  blocked.join();

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(blockStatus, STATUS_SUCCESS);
  EXPECT_STREQ(blockReply.get(), "released");
  EXPECT_TRUE(blocker.onProcessingThread);
  EXPECT_EQ(blocker.activeDuring, baseActive + 1);
  EXPECT_EQ(blocker.maxDuring, baseMax + 1);
  EXPECT_GE(blocker.end - blocker.begin, std::chrono::milliseconds(500));
  auto [first, last] = std::minmax_element(completed.begin(), completed.end());
  EXPECT_GT(*first, blocker.begin);
  EXPECT_LT(*last, blockReturned);
  std::printf("blocked %.0f ms; the 1000 others completed between +%.1f ms and +%.1f ms\n",
              std::chrono::duration<double, std::milli>(blocker.end - blocker.begin).count(),
              std::chrono::duration<double, std::milli>(*first - blocker.begin).count(),
              std::chrono::duration<double, std::milli>(*last - blocker.begin).count());
  ASSERT_TRUE(waitUntil([&] { return activeCount() == baseActive; }));
  EXPECT_EQ(maxCount(), baseMax + 1);
}

// The early 202 reply. The writer forms write it before queueing when a delegate of the
// process has sent one; a command sends it through its thread's processor; a hand-off and the
// end of the hand-off manager clear the flag; without a writer nothing is sent and the flag
// stays.
struct Replier {
  explicit Replier(BaseCircularProcessor* p) : processor(p) {}
  BaseCircularProcessor* processor;
  Status sent = 0;
  Status accept(const List<String>& args, String&) {
    BaseCircularProcessor* self = Thread::getCurrentThread()->getAsCircularProcessor();
    if (args.getCount() > 1 && args[1] == "handoff") {
      Vexa::SharedPtr<HofProcessorManager> manager = self->getChildManager();
      sent = self->sendAcceptedReply();
      manager->handOff();
      return STATUS_SUCCESS;
    }
    sent = self ? self->sendAcceptedReply() : STATUS_FAILURE;
    return STATUS_SUCCESS;
  }
};

TEST(DeferredCommands, AcceptedReplyFollowsTheProcessWideFlag) {
  Shell::Tree tree;
  DeferredDelegates queue;
  ASSERT_EQ(queue.startAutoProcessing(), STATUS_SUCCESS);
  Replier replier(&queue.getProcessor());
  Command accept;
  ASSERT_EQ(accept.set("accept", &replier, &Replier::accept), STATUS_SUCCESS);

  struct Case {
    const char* name;
    bool flagBefore;
    const char* line;
    bool withWriter;
    Status sent;        // what the command's own send answered
    std::string bytes;  // what the connection's writer received
    bool flagAfter;
  };
  const Case cases[] = {
      {"flag clear: nothing", false, "get r/calc level", true, 0, "", false},
      {"flag set: before queueing", true, "get r/calc level", true, 0, ACCEPTED, true},
      {"flag set: also for a command that fails", true, "get r/nothing", true, 0, ACCEPTED, true},
      {"command sends it", false, "accept", true, STATUS_SUCCESS, ACCEPTED, true},
      {"flag set, command sends again", true, "accept", true, STATUS_SUCCESS, ACCEPTED + ACCEPTED, true},
      {"no writer: nothing, flag unchanged", false, "accept", false, STATUS_FAILURE, "", false},
      {"no writer keeps a set flag", true, "accept", false, STATUS_FAILURE, "", true},
      {"sent, then the hand-off clears it", false, "accept handoff", true, STATUS_SUCCESS, ACCEPTED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeferredDelegates::hasSentAcceptedReply = c.flagBefore;
    replier.sent = 0;
    Writer writer;
    String out;
    if (c.withWriter)
      DeferredCommands::run(&queue, String(c.line), out, &writer);
    else
      DeferredCommands::run(&queue, String(c.line), out);
    EXPECT_EQ(bytes(writer), c.bytes);
    EXPECT_EQ(replier.sent, c.sent);
    EXPECT_EQ(DeferredDelegates::hasSentAcceptedReply.load(), c.flagAfter);
  }
  DeferredDelegates::hasSentAcceptedReply = false;
}

// A delegate sends its reply only through its own writer.
TEST(DeferredCommands, DelegateWithoutWriterSendsNothing) {
  DeferredDelegates::hasSentAcceptedReply = false;
  DeferredDelegates::DeferredDelegate0<Status> call(Delegate<Status()>([] { return STATUS_SUCCESS; }));
  EXPECT_EQ(call.sendAcceptedReply(), STATUS_FAILURE);
  EXPECT_FALSE(DeferredDelegates::hasSentAcceptedReply.load());
  Writer writer;
  call.setResponseWriter(&writer);
  EXPECT_EQ(call.sendAcceptedReply(), STATUS_SUCCESS);
  EXPECT_EQ(bytes(writer), ACCEPTED);
  EXPECT_TRUE(DeferredDelegates::hasSentAcceptedReply.load());
  DeferredDelegates::hasSentAcceptedReply = false;
  call.exec();
  EXPECT_TRUE(call.getIsCompleted());
}

// Unknown words give the registry's answer through the queue; a fire-and-forget call is
// deleted by the processing thread right after it ran.
std::atomic<int> fireCalls{0}, fireDeleted{0};
Status fire() {
  fireCalls.fetch_add(1);
  return STATUS_SUCCESS;
}
class CountedCall : public DeferredDelegates::DeferredDelegate0<Status> {
 public:
  CountedCall() : DeferredDelegate0<Status>(Delegate<Status()>(&fire)) {}
  ~CountedCall() override { fireDeleted.fetch_add(1); }
};

TEST(DeferredCommands, UnknownCommandsAndFireAndForgetCalls) {
  DeferredDelegates queue;
  ASSERT_EQ(queue.startAutoProcessing(), STATUS_SUCCESS);
  String out;
  EXPECT_EQ(DeferredCommands::run(&queue, String("nosuchcommand a b"), out), STATUS_FAILURE);
  EXPECT_STREQ(out.get(), "command not found: nosuchcommand\n");
  out = String();
  EXPECT_EQ(DeferredCommands::run(&queue, List<String>(), out), STATUS_FAILURE);
  EXPECT_EQ(DeferredCommands::run(nullptr, String("get r"), out), STATUS_FAILURE);

  fireCalls = 0;
  fireDeleted = 0;
  for (int i = 0; i < 3; ++i) queue.addItem(new CountedCall());
  ASSERT_TRUE(waitUntil([&] { return fireDeleted.load() == 3; }));
  EXPECT_EQ(fireCalls.load(), 3);
}

// Stopping the queue while callers wait: the command being executed finishes, and every
// delegate left in the ring completes with -1, so no caller waits for ever; left
// fire-and-forget calls are deleted without running.
struct Holder {
  Gate gate;
  std::atomic<bool> in{false};
  Status hold(const List<String>&, String& result) {
    in = true;
    gate.pass();
    result.append("held");
    return STATUS_SUCCESS;
  }
};

TEST(DeferredCommands, StoppingCompletesTheLeftDelegatesWithFailure) {
  Shell::Tree tree;
  Holder holder;
  Command hold;
  ASSERT_EQ(hold.set("hold", &holder, &Holder::hold), STATUS_SUCCESS);
  auto queue = std::make_unique<DeferredDelegates>();
  ASSERT_EQ(queue->startAutoProcessing(), STATUS_SUCCESS);

  String heldReply;
  Status heldStatus = STATUS_FAILURE;
  std::thread first([&] { heldStatus = DeferredCommands::run(queue.get(), String("hold"), heldReply); });
  ASSERT_TRUE(waitUntil([&] { return holder.in.load(); }));
  constexpr int waiting = 5;
  std::vector<Status> results(waiting, STATUS_SUCCESS);
  std::vector<String> replies(waiting);
  std::vector<std::thread> callers;
  for (int i = 0; i < waiting; ++i)
    callers.emplace_back([&, i] { results[size_t(i)] = DeferredCommands::run(queue.get(), String("get r/calc level"), replies[size_t(i)]); });
  fireCalls = 0;
  fireDeleted = 0;
  ASSERT_TRUE(waitUntil([&] { return queue->getItemCount() == waiting; }));
  queue->addItem(new CountedCall());

  queue->getProcessor().stop();
  holder.gate.open();
  queue->stopAutoProcessing();
  first.join();
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(heldStatus, STATUS_SUCCESS);
  EXPECT_STREQ(heldReply.get(), "held");
  for (int i = 0; i < waiting; ++i) {
    EXPECT_EQ(results[size_t(i)], STATUS_FAILURE);
    EXPECT_TRUE(replies[size_t(i)].isEmpty());
  }
  EXPECT_EQ(fireCalls.load(), 0);
  EXPECT_EQ(fireDeleted.load(), 1);
  // A command sent to the stopped queue fails at once instead of waiting for nobody.
  String late;
  EXPECT_EQ(DeferredCommands::run(queue.get(), String("get r/calc level"), late), STATUS_FAILURE);
  EXPECT_TRUE(late.isEmpty());
  queue.reset();
}

TEST(DeferredCommands, CallersRacingTheStopAllReturn) {
  Shell::Tree tree;
  auto queue = std::make_unique<DeferredDelegates>(8);
  ASSERT_EQ(queue->startAutoProcessing(), STATUS_SUCCESS);
  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 6; ++i)
    callers.emplace_back([&] {
      // Each caller keeps sending until the stopped queue refuses it.
      for (;;) {
        String reply;
        if (DeferredCommands::run(queue.get(), String("get r/calc level"), reply) != STATUS_SUCCESS) break;
        answered.fetch_add(1);
      }
    });
  ASSERT_TRUE(waitUntil([&] { return answered.load() >= 50; }));
  queue->stopAutoProcessing();
  for (std::thread& t : callers) t.join();
  queue.reset();
}

}  // namespace
