#include "network/NetworkStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "network/NetworkFixtures.h"
#include "system/io/TextReader.h"
#include "system/io/Writer.h"

namespace {

// A stream whose socket is the accepted side of a loop-back pair.
struct StreamPair {
  nettest::SocketPair pair;
  NetworkStream stream;
  explicit StreamPair(int size = 64, int silenceMs = 200) : stream(size, size, silenceMs) {
    stream.getSocket().adopt(pair.accepted.release());
  }
  std::string clientRead(size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      bool ready = false;
      if (pair.client.waitForData(ready, 60000) != STATUS_SUCCESS) break;
      int k = 0;
      if (pair.client.read(&out[got], int(n - got), k, true) != STATUS_SUCCESS) break;
      got += size_t(k);
    }
    out.resize(got);
    return out;
  }
  bool clientHasData(int ms) {
    bool ready = false;
    return pair.client.waitForData(ready, ms) == STATUS_SUCCESS;
  }
};

TEST(NetworkStream, ReadPageCountsUnconsumedBytesUntilReturned) {
  StreamPair s;
  EXPECT_EQ(s.stream.getSize(), 0);
  ASSERT_EQ(s.pair.client.write("0123456789", 10), STATUS_SUCCESS);
  Byte *page, *begin, *end;
  ASSERT_EQ(s.stream.requestPage(0, page, begin, end, true), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(begin), size_t(end - begin)), "0123456789");
  EXPECT_EQ(s.stream.getSize(), 10);
  bool hasData = false;
  // Unconsumed bytes answer at once, whatever the socket holds.
  s.stream.waitData(0, hasData);
  EXPECT_TRUE(hasData);
  s.stream.returnPage(page, false);
  EXPECT_EQ(s.stream.getSize(), 0);
  s.stream.waitData(0, hasData);
  EXPECT_FALSE(hasData);
}

TEST(NetworkStream, WritePagesSendWhatTheFlagAndEndSay) {
  StreamPair s(32);
  Byte *page, *begin, *end;
  ASSERT_EQ(s.stream.requestPage(0, page, begin, end, false), 0);
  EXPECT_EQ(end - begin, 32);
  std::memcpy(begin, "abcdefgh", 8);
  // Not written: nothing goes out.
  s.stream.returnPage(page, false);
  EXPECT_FALSE(s.clientHasData(50));
  // A partial page sends exactly its bytes, from the start of the send buffer.
  ASSERT_EQ(s.stream.requestPage(0, page, begin, end, false), 0);
  EXPECT_EQ(end - begin, 32);
  s.stream.returnPartialPage(page, page + 5, true);
  EXPECT_EQ(s.clientRead(5), "abcde");
  EXPECT_FALSE(s.clientHasData(50));
  // A whole page sends the whole buffer.
  ASSERT_EQ(s.stream.requestPage(0, page, begin, end, false), 0);
  std::memset(begin, 'x', 32);
  s.stream.returnPage(page, true);
  EXPECT_EQ(s.clientRead(32), std::string(32, 'x'));
}

TEST(NetworkStream, ReadFailsWithNullPageOnSilenceAndOnClosedSocket) {
  StreamPair s(64, 100);
  Byte *page = reinterpret_cast<Byte*>(1), *begin = page, *end = page;
  // Silence inside a request: the read gives up after the silence time.
  EXPECT_EQ(s.stream.requestPage(0, page, begin, end, true), 1);
  EXPECT_EQ(page, nullptr);
  EXPECT_EQ(begin, nullptr);
  EXPECT_EQ(end, nullptr);
  s.stream.forceClose();
  EXPECT_FALSE(s.stream.getSocket().isOpen());
  EXPECT_EQ(s.stream.requestPage(0, page, begin, end, true), 1);
  bool hasData = true;
  s.stream.waitData(0, hasData);
  EXPECT_FALSE(hasData);
}

TEST(NetworkStream, ReaderAndWriterRoundTripOverPagesSmallerThanTheText) {
  StreamPair s(8);
  TextReader reader(&s.stream);
  Writer writer(&s.stream);
  const std::string text = "a line longer than one page\r\nsecond\n";
  ASSERT_EQ(s.pair.client.write(text.data(), int(text.size())), STATUS_SUCCESS);
  String line;
  ASSERT_EQ(reader.readLine(line), STATUS_SUCCESS);
  EXPECT_STREQ(line.get(), "a line longer than one page");
  ASSERT_EQ(reader.readLine(line), STATUS_SUCCESS);
  EXPECT_STREQ(line.get(), "second");
  writer.writeItem("reply bytes over three pages");
  writer.flushBuffer();
  EXPECT_EQ(s.clientRead(28), "reply bytes over three pages");
}

}  // namespace
