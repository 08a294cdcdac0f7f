// The bytes of a shared-memory connection through the server: requests written raw into the
// request ring, replies compared byte for byte in the reply ring, push frames applied to the
// demo tree's push connections.
#include <atomic>
#include <thread>

#include "SharedMemoryServerFixture.h"
#include "framework/object/DeferredDelegates.h"
#include "system/core/Commands.h"

namespace ShmTest {
namespace {

// "reply <status> <text>": answers text with status 0 or -1. "words": the length of each
// word and its first and last bytes, and whether the words were resolved as a peer's.
Status replyCommand(const List<String>& words, String& out) {
  if (words.getCount() < 3) return STATUS_FAILURE;
  out.append(words[2]);
  return words[1] == "0" ? STATUS_SUCCESS : STATUS_FAILURE;
}
std::atomic<int> wordsRuns{0};
Status wordsCommand(const List<String>& words, String& out) {
  ++wordsRuns;
  for (Integer i = 1; i < words.getCount(); ++i) {
    const String& w = words[i];
    out.append(String::format("%0:%1%2 ", w.getCount(), w.isEmpty() ? '-' : w.get()[0],
                              w.isEmpty() ? '-' : w.get()[w.getCount() - 1]));
  }
  out.append(ObjectPtrsManager::isResolvingPeerNames() ? "peer" : "local");
  return STATUS_SUCCESS;
}

class ShmProtocol : public ShmServer {
 protected:
  void SetUp() override {
    ShmServer::SetUp();
    replyCmd.set("shm_reply", &replyCommand);
    wordsCmd.set("shm_words", &wordsCommand);
  }
  Command replyCmd, wordsCmd;
};

TEST_F(ShmProtocol, RepliesAreTheirGoldenBytes) {
  RawClient* c = client();
  ASSERT_TRUE(c);
  struct Case {
    std::vector<std::string> words;
    Bytes reply;
  } cases[] = {
      {{"shm_reply", "0", "ok"}, {0x00, 0x02, 0x00, 0x00, 0x00, 'o', 'k'}},
      {{"shm_reply", "1", "err"}, {0xFF, 0x03, 0x00, 0x00, 0x00, 'e', 'r', 'r'}},
      {{"shm_reply", "0", ""}, {0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& k : cases) {
    c->send(request(PacketFlags::CALL_COMMAND, k.words));
    EXPECT_EQ(c->read(k.reply.size()), k.reply) << k.words[2];
    EXPECT_TRUE(c->quiet(20)) << "nothing follows the reply of " << k.words[2];
  }
}

TEST_F(ShmProtocol, FlagBitsChooseWhetherAReplyIsWritten) {
  RawClient* c = client();
  ASSERT_TRUE(c);
  // No reply bytes at all for NO_RESULT, yet the command ran; the next request is served.
  const int before = wordsRuns.load();
  c->send(request(PacketFlags::NO_RESULT, {"shm_words", "a"}));
  c->send(request(PacketFlags::CALL_COMMAND, {"shm_reply", "0", "next"}));
  EXPECT_EQ(c->read(9), (Bytes{0, 4, 0, 0, 0, 'n', 'e', 'x', 't'}));
  EXPECT_EQ(wordsRuns.load(), before + 1);
  // Bits without meaning are ignored: flags 2 (and 2|32) are calls that want a reply.
  for (Byte flags : {Byte(2), Byte(34)}) {
    c->send(request(flags, {"shm_reply", "0", "x"}));
    EXPECT_EQ(c->read(6), (Bytes{0, 1, 0, 0, 0, 'x'})) << int(flags);
  }
  // An empty word list still runs (and fails) as the runner answers it.
  String expected;
  const Status status = Commands::run(List<String>(), expected);
  Byte got = 0;
  std::string text;
  c->send(request(PacketFlags::CALL_COMMAND, {}));
  ASSERT_TRUE(c->reply(got, text));
  EXPECT_EQ(got, Byte(status));
  EXPECT_EQ(text, std::string(expected.get()));
}

TEST_F(ShmProtocol, WordsArriveWholeAcrossPacketsAndRunAsAPeers) {
  RawClient* c = client();
  ASSERT_TRUE(c);
  std::string longest(65535, 'm');
  longest.front() = 'A';
  longest.back() = 'Z';
  Byte status = 1;
  EXPECT_EQ(c->call({"shm_words", "", longest, "q"}, &status), "0:-- 65535:AZ 1:qq peer");
  EXPECT_EQ(status, 0);
  // Many requests in one flush share packets; each is answered in order.
  Bytes burst;
  for (int i = 0; i < 40; ++i) {
    Bytes one = request(PacketFlags::CALL_COMMAND, {"shm_reply", "0", std::to_string(i)});
    burst.insert(burst.end(), one.begin(), one.end());
  }
  c->send(burst);
  for (int i = 0; i < 40; ++i) {
    std::string text;
    ASSERT_TRUE(c->reply(status, text));
    EXPECT_EQ(text, std::to_string(i));
  }
}

TEST_F(ShmProtocol, RepliesCarryNoEarlyHttpReply) {
  RawClient* c = client();
  ASSERT_TRUE(c);
  // Once a delegate of the process has sent an early 202, runners given a writer write one
  // before the command: a ring reply must not contain it.
  DeferredDelegates::hasSentAcceptedReply = true;
  c->send(request(PacketFlags::CALL_COMMAND, {"shm_reply", "0", "ok"}));
  Bytes got = c->read(7);
  DeferredDelegates::hasSentAcceptedReply = false;
  EXPECT_EQ(got, (Bytes{0x00, 0x02, 0x00, 0x00, 0x00, 'o', 'k'}));
}

TEST_F(ShmProtocol, ARequestCutShortByTheRingsCloseIsNotRun) {
  RawClient* c = client();
  ASSERT_TRUE(c);
  const int before = wordsRuns.load();
  // The last word announces 10 bytes and brings 3.
  Bytes cut = request(PacketFlags::CALL_COMMAND, {"shm_words", "0123456789"});
  cut.resize(cut.size() - 7);
  c->send(cut);
  c->tx.close();
  // The connection ends: its thread closes the reply ring too.
  EXPECT_FALSE(c->rx.waitData(-1));
  for (int i = 0; i < 500 && shm->getConnectionCount() > 0; ++i) Thread::sleep(10);
  EXPECT_EQ(shm->getConnectionCount(), 0);
  EXPECT_EQ(wordsRuns.load(), before);
}

TEST_F(ShmProtocol, ADisconnectRequestIsConsumedWithoutReply) {
  RawClient* c = client();
  ASSERT_TRUE(c);
  c->send({PacketFlags::DISCONNECT_REQUEST, 0});
  EXPECT_TRUE(c->quiet());
  // The connection waits for its client to close; until then it still serves.
  EXPECT_EQ(c->call({"shm_reply", "0", "still"}), "still");
}

}  // namespace
}  // namespace ShmTest
