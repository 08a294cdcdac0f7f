#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/PushFixtures.h"

namespace {

using namespace PushFixture;

// A stream thread delivers frames to its connection while another thread opens connections
// and closes them, so that each opening sweeps the closed ones away: the map, the opened
// flags and the deletions are shared between them. No race, every frame delivered.
TEST(PushConnectionsRace, FramesBesideOpeningsClosingsAndSweeps) {
  Tree tree;
  const Descriptor* type = DescriptorHelper<Sample>::getDescriptor();
  unsigned streamId = 0;
  ASSERT_EQ(tree.manager->openConnection(Name("r/sink"), "sample", Link<Descriptor>(type), nullptr, &streamId),
            STATUS_SUCCESS);
  std::atomic<bool> opening{true};
  std::atomic<int> failures{0};
  std::thread opener([&] {
    for (int i = 0; i < 200; ++i) {
      unsigned id = 0;
      ObjectPtr handle;
      if (tree.manager->openConnection(Name("r/sink"), "level", Link<Descriptor>(type), &handle, &id) != STATUS_SUCCESS)
        failures.fetch_add(1);
      else if (PushConnectionsManager::Connection* made = tree.manager->findConnection(id))
        made->close();
    }
    opening.store(false);
  });
  U64 sent = 0;
  // At least one frame even when the opener is done first.
  do {
    ++sent;
    std::vector<char> bytes = frame(PushHeader::Message::RAW_DATA, streamId, samples({{sent, 0.5}}));
    Reader reader(bytes.data(), Integer(bytes.size()));
    PushHeader header;
    header.read(reader);
    Reader payload(bytes.data() + PushHeader::SIZE, Integer(header.size));
    if (tree.manager->receiveFrame(header, &payload) != STATUS_SUCCESS) failures.fetch_add(1);
  } while (opening.load());
  opener.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(tree.sink->sample.index, sent);
  // The last closed connection waits for the next opening; all others are gone.
  EXPECT_EQ(tree.manager->getConnectionCount(), 2);
  EXPECT_EQ(tree.manager->getNextId(), 201u);
}

}  // namespace
