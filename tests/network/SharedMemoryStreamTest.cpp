// The ring stream in one process: a creating and an opening stream on the same ring.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "network/shm/SharedMemoryStream.h"
#include "system/io/BinaryReader.h"
#include "system/io/Writer.h"

namespace {

// A Guid's text that the test programs' /dev/shm guard counts as this process's.
Guid newRingId() {
  static unsigned n = 0;
  char text[40];
  std::snprintf(text, sizeof text, "%08X-0000-4000-8000-A5%010X", unsigned(getpid()), ++n);
  return Guid(String(text));
}

// Names under /dev/shm that contain the ring's id (segment and events).
int namesOf(const Guid& id) {
  int found = 0;
  DIR* d = opendir("/dev/shm");
  if (!d) return 0;
  while (dirent* e = readdir(d))
    if (std::strstr(e->d_name, id.toString().get())) ++found;
  closedir(d);
  return found;
}

// A ring created by one stream and opened by another, as the two processes would.
struct StreamPair {
  Guid id = newRingId();
  SharedMemoryStream writer, reader;
  bool up() { return writer.create(id) == STATUS_SUCCESS && reader.open(id) == STATUS_SUCCESS; }
};

TEST(SharedMemoryStream, BytesWrittenThroughWriterArriveThroughReaderAndNothingIsLeft) {
  Guid id;
  {
    StreamPair p;
    id = p.id;
    ASSERT_TRUE(p.up());
    EXPECT_TRUE(p.writer.isOpen());
    EXPECT_TRUE(p.reader.isOpen());
    EXPECT_FALSE(p.reader.hasData());
    EXPECT_FALSE(p.reader.canSeek());
    EXPECT_EQ(p.reader.getSize(), -1);

    std::vector<char> sent(5000);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = char(i * 7 + 3);
    {
      Writer w(&p.writer);
      ASSERT_EQ(w.writeItems(sent.data(), Integer(sent.size())), STATUS_SUCCESS);
      ASSERT_EQ(w.flushBuffer(), STATUS_SUCCESS);
    }
    EXPECT_TRUE(p.reader.waitData(0));
    std::vector<char> got(sent.size());
    BinaryReader r(&p.reader);
    ASSERT_EQ(r.readItems(got.data(), Integer(got.size())), STATUS_SUCCESS);
    EXPECT_EQ(got, sent);
    // The last packet is consumed but still held until given back.
    EXPECT_TRUE(p.reader.waitData(0));
    r.releaseConsumedPage();
    EXPECT_FALSE(p.reader.waitData(0));
  }
  EXPECT_EQ(namesOf(id), 0);
}

}  // namespace
