// Push streams of several pushers applied while connections open and close and the values
// are read: the streams, the manager and the target share only what they may.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "network/PushConnectionRemote.h"
#include "network/ResourceServer.h"

namespace ResourceTest {
namespace {

class PushStreamRaces : public ResourceServer {};

TEST_F(PushStreamRaces, PushersOpeningsAndReadersAtOnce) {
  constexpr int PUSHERS = 3, BATCH = 16, VALUES = 200 * BATCH;
  const Descriptor* f64 = DescriptorHelper<F64>::getDescriptor();
  std::vector<unsigned int> ids;
  for (int p = 0; p < PUSHERS; ++p) {
    ObjectPtr connection;
    unsigned int id = 0;
    ASSERT_EQ(tree->pushConnections->openConnection(Name(objectName("recorder").c_str()), "value",
                                                    Link<Descriptor>(f64), &connection, &id),
              STATUS_SUCCESS);
    ids.push_back(id);
  }
  std::atomic<bool> stop{false};
  // Openings and closings sweep the manager's map while streams look ids up in it.
  std::thread opener([&] {
    while (!stop) {
      ObjectPtr connection;
      unsigned int id = 0;
      tree->pushConnections->openConnection(Name(objectName("pump").c_str()), "gain", Link<Descriptor>(f64),
                                            &connection, &id);
      if (auto* made = tree->pushConnections->findConnection(id)) made->close();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread reader([&] {
    while (!stop) {
      Client client(port());
      client.request("GET", "/resources/root/recorder?format=json");
    }
  });
  std::vector<std::thread> pushers;
  std::atomic<int> failed{0};
  for (int p = 0; p < PUSHERS; ++p)
    pushers.emplace_back([&, id = ids[size_t(p)]] {
      Vexa::SharedPtr<RemoteCommunication> comm(new RemoteCommunication());
      if (comm->connect("127.0.0.1", port()) != STATUS_SUCCESS || comm->connectPushCommunication() != STATUS_SUCCESS) {
        ++failed;
        return;
      }
      PushConnectionRemote pusher(ObjectPtr(), id, comm, f64);
      double values[BATCH];
      for (int v = 0; v < VALUES; v += BATCH) {
        for (int k = 0; k < BATCH; ++k) values[k] = v + k + 1;
        if (pusher.pushData(InstanceList(values, Integer(sizeof(double)), BATCH, f64)) != STATUS_SUCCESS) ++failed;
      }
    });
  for (auto& t : pushers) t.join();
  U64 count = 0;
  for (int i = 0; i < 3000 && count < U64(PUSHERS * VALUES); ++i) {
    tree->recorder->getCount(count);
    if (count < U64(PUSHERS * VALUES)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop = true;
  opener.join();
  reader.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(count, U64(PUSHERS * VALUES));
  // Each message runs up from the one before: only the first value of a message may be out
  // of order, never one inside it.
  U64 outOfOrder = 0;
  tree->recorder->getOutOfOrder(outOfOrder);
  EXPECT_LE(outOfOrder, U64(PUSHERS * VALUES / BATCH));
}

}  // namespace
}  // namespace ResourceTest
