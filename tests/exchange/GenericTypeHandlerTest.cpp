// The per-type transfer handler through a small sink: core assignment, the block layout with
// and without per-core transfer, the exported records and the transfers themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <memory>
#include <vector>

#include "exchange/GenericTypeHandlerBase.h"
#include "framework/LogCapture.h"

namespace {

class SinkConnection : public Vexa::Connection {
 public:
  explicit SinkConnection(Vexa::ConnectionGroup& group) : Connection(group) {}
  void transfer() override {}
};

// Sources live in one byte buffer, packed without alignment as exchanged-data pages hold them.
class Sink : public GenericTypeHandlerBase {
 public:
  Sink() : group(nullptr) { std::memset(values, 0, sizeof values); }

  // A new connection delivering one value of T (or several records of several types).
  SinkConnection* connection() {
    connections.push_back(std::make_unique<SinkConnection>(group));
    return connections.back().get();
  }
  template <class T>
  const T* deliver(SinkConnection* to, T value, I32 duplicateIndex = -1) {
    auto* at = reinterpret_cast<const T*>(values + used);
    std::memcpy(values + used, &value, sizeof(T));
    used += sizeof(T);
    addConnectionInfo(to, at, String::format("src%0", Integer(mConnectionInfoCount)), "dst", String(), duplicateIndex);
    return at;
  }
  template <class T>
  SinkConnection* one(T value) {
    SinkConnection* c = connection();
    deliver(c, value);
    return c;
  }

  Vexa::ConnectionGroup group;
  std::vector<std::unique_ptr<SinkConnection>> connections;
  Byte values[256];
  size_t used = 1;  // the first value at an odd address
};

std::vector<int> activeCores(const GenericTypeHandlerBase& h) {
  std::vector<int> cores;
  for (const auto& a : h.mActiveCores) cores.push_back(a.mCore);
  return cores;
}

TEST(GenericTypeHandler, CoresAreKeptAscendingAndCoreListsGrowToTheHighest) {
  Sink sink;
  sink.mPerCoreTransfer = true;
  for (int core : {3, 1, 3}) EXPECT_TRUE(sink.AssignConnectionToCore(sink.one(1.5), core));
  EXPECT_EQ(activeCores(sink), (std::vector<int>{1, 3}));
  const auto& cores = sink.typed<double>().mCores;
  ASSERT_EQ(cores.getCount(), 4);
  EXPECT_TRUE(cores[0].mSources.isEmpty());
  EXPECT_TRUE(cores[2].mSources.isEmpty());
  EXPECT_EQ(cores[3].mSources.getCount(), 2);
  EXPECT_EQ(sink.connections[0]->mAssignedCore, 3);
  EXPECT_EQ(sink.group.mAssignedCore, 3);

  // Without records nothing changes.
  Vexa::ConnectionGroup other(nullptr);
  SinkConnection stranger(other);
  EXPECT_FALSE(sink.AssignConnectionToCore(&stranger, 7));
  EXPECT_EQ(activeCores(sink), (std::vector<int>{1, 3}));
  EXPECT_EQ(stranger.mAssignedCore, -1);
}

TEST(GenericTypeHandler, WithoutPerCoreTransferEveryCoreIsCoreZero) {
  Sink sink;
  EXPECT_TRUE(sink.AssignConnectionToCore(sink.one(short(2)), 5));
  EXPECT_EQ(activeCores(sink), (std::vector<int>{0}));
  EXPECT_EQ(sink.typed<short>().mInfos[0].mAssignedCore, 0);
  EXPECT_EQ(sink.GetOutputConnectionList(5), sink.GetOutputConnectionList(0));
  EXPECT_EQ(sink.mOutputConnections.getCount(), 1);
}

TEST(GenericTypeHandler, OnlyTheFirstTypeWithRecordsIsAssigned) {
  Sink sink;
  SinkConnection* both = sink.connection();
  sink.deliver(both, 7);       // int
  sink.deliver(both, 2.5f);    // float comes first in the handler's order
  EXPECT_TRUE(sink.AssignConnectionToCore(both, 0));
  EXPECT_EQ(sink.typed<float>().mInfos[0].mAssignedCore, 0);
  EXPECT_EQ(sink.typed<int>().mInfos[0].mAssignedCore, -1);
}

TEST(GenericTypeHandler, OutputListsOfACore) {
  Sink sink;
  sink.mPerCoreTransfer = true;
  EXPECT_EQ(sink.GetExposedOutputConnection(4), nullptr);
  EXPECT_EQ(sink.mOutputConnections.getCount(), 5);
  List<Vexa::Connection*>* list = sink.GetOutputConnectionList(4);
  SinkConnection* first = sink.connection();
  list->pushBackItem(first);
  EXPECT_EQ(sink.GetExposedOutputConnection(4), first);
  EXPECT_EQ(sink.GetCandidateExposedOutputConnection(4), nullptr);
  // Lists of later cores do not move the earlier ones: the manager keeps their addresses.
  sink.GetOutputConnectionList(64);
  EXPECT_EQ(sink.GetOutputConnectionList(4), list);
  SinkConnection* second = sink.connection();
  list->pushBackItem(second);
  EXPECT_EQ(sink.GetCandidateExposedOutputConnection(4), second);
}

// Core 1: two doubles and a short; core 3: an int. Each entry reads back at its exported
// offset after the per-core transfers.
TEST(GenericTypeHandler, PerCoreLayoutAndTransfer) {
  Sink sink;
  sink.mPerCoreTransfer = true;
  sink.AssignConnectionToCore(sink.one(1.0), 1);
  sink.AssignConnectionToCore(sink.one(2.0), 1);
  sink.AssignConnectionToCore(sink.one(short(3)), 1);
  sink.AssignConnectionToCore(sink.one(4), 3);

  List<GenericTypeHandlerBase::ConnectionInfo> infos;
  sink.GetConsolidatedConnectionsInfos(infos);
  ASSERT_EQ(infos.getCount(), 4);
  // Exported in the handler's type order: the doubles, the int, the short.
  EXPECT_EQ(infos[0].mOffsetInBytes, 0u);
  EXPECT_EQ(infos[1].mOffsetInBytes, 8u);
  EXPECT_EQ(infos[2].mOffsetInBytes, 18u);
  EXPECT_EQ(infos[3].mOffsetInBytes, 16u);
  EXPECT_EQ(GenericTypeHandlerBase::GetSizeInBytesFromConnectionInfoList(infos), 22u);

  // The block as the last bytes of its allocation: a write past it shows.
  auto block = std::make_unique<Byte[]>(22);
  sink.mDestination = block.get();
  sink.PerCoreTransfer(3);
  sink.PerCoreTransfer(1);
  EXPECT_EQ(sink.mDestination, block.get());
  double d;
  short s;
  int i;
  std::memcpy(&d, block.get() + 8, 8);
  std::memcpy(&s, block.get() + 16, 2);
  std::memcpy(&i, block.get() + 18, 4);
  EXPECT_EQ(d, 2.0);
  EXPECT_EQ(s, 3);
  EXPECT_EQ(i, 4);

  List<GenericTypeHandlerBase::ConnectionInfo> core3;
  GenericTypeHandlerBase::GetConnectionsInfoForCore(3, infos, core3);
  ASSERT_EQ(core3.getCount(), 1);
  EXPECT_EQ(core3[0].mSrcType, SourceType::_I32);
}

// Per-core transfer off: one block, written type after type by TransferData, and the
// exported offsets must be where those writes land (they all said 0 before).
TEST(GenericTypeHandler, WithoutPerCoreTransferTheExportedLayoutIsTheWrittenOne) {
  Sink sink;
  sink.AssignConnectionToCore(sink.one(1.0), 1);
  sink.AssignConnectionToCore(sink.one(2.0), 1);
  sink.AssignConnectionToCore(sink.one(short(3)), 1);
  sink.AssignConnectionToCore(sink.one(4), 3);
  List<GenericTypeHandlerBase::ConnectionInfo> infos;
  sink.GetConsolidatedConnectionsInfos(infos);
  auto block = std::make_unique<Byte[]>(22);
  sink.mDestination = block.get();
  sink.PerCoreTransfer(0);
  EXPECT_EQ(sink.mDestination, block.get() + 22);
  const double expected[] = {1.0, 2.0, 4.0, 3.0};
  const U32 offsets[] = {0, 8, 16, 20};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(infos[k].mOffsetInBytes, offsets[k]);
    double value = 0;
    if (infos[k].mSrcSizeInBytes == 8) {
      std::memcpy(&value, block.get() + offsets[k], 8);
    } else if (infos[k].mSrcSizeInBytes == 4) {
      int v;
      std::memcpy(&v, block.get() + offsets[k], 4);
      value = v;
    } else {
      short v;
      std::memcpy(&v, block.get() + offsets[k], 2);
      value = v;
    }
    EXPECT_EQ(value, expected[k]);
  }
}

// Per-core transfer off, in every order of assignment and with a record left unassigned: each
// exported offset holds the value of its record once TransferData has written the block.
TEST(GenericTypeHandler, WithoutPerCoreTransferEveryAssignmentOrderExportsTheWrittenLayout) {
  // Two doubles, a short, an int: assigned in the order of the permutation, the one at
  // position `left` (4: none) left out.
  int order[] = {0, 1, 2, 3};
  do {
    for (int left = 0; left <= 4; ++left) {
      SCOPED_TRACE("order " + std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]) +
                   std::to_string(order[3]) + ", unassigned position " + std::to_string(left));
      Sink sink;
      SinkConnection* c[] = {sink.one(1.0), sink.one(2.0), sink.one(short(3)), sink.one(4)};
      for (int k = 0; k < 4; ++k) {
        if (k != left) {
          EXPECT_TRUE(sink.AssignConnectionToCore(c[order[k]], 0));
        }
      }
      List<GenericTypeHandlerBase::ConnectionInfo> infos;
      sink.GetConsolidatedConnectionsInfos(infos);
      ASSERT_EQ(infos.getCount(), 4);
      Byte block[22] = {};
      sink.mDestination = block;
      sink.TransferData();
      // Exported in type order: the doubles, the int, the short.
      const double expected[] = {1.0, 2.0, 4.0, 3.0};
      std::vector<U32> seen;
      for (int k = 0; k < 4; ++k) {
        const U32 at = infos[k].mOffsetInBytes;
        ASSERT_LE(at + infos[k].mSrcSizeInBytes, sizeof block) << k;
        seen.push_back(at);
        double value = 0;
        if (infos[k].mSrcSizeInBytes == 8) {
          std::memcpy(&value, block + at, 8);
        } else if (infos[k].mSrcSizeInBytes == 4) {
          int v;
          std::memcpy(&v, block + at, 4);
          value = v;
        } else {
          short v;
          std::memcpy(&v, block + at, 2);
          value = v;
        }
        EXPECT_EQ(value, expected[k]) << k;
      }
      EXPECT_EQ(seen, (std::vector<U32>{0, 8, 16, 20}));
    }
  } while (std::next_permutation(std::begin(order), std::end(order)));
}

TEST(GenericTypeHandler, DuplicatesShareTheOffsetOfTheirEntry) {
  Sink sink;
  sink.mPerCoreTransfer = true;
  SinkConnection* c = sink.connection();
  sink.deliver(c, 1.0);
  sink.deliver(c, 2.0);
  sink.deliver(c, 3.0);
  sink.deliver(c, 9.0, 2);   // the value of entry 2
  sink.deliver(c, 9.0, 40);  // no such entry
  EXPECT_TRUE(sink.AssignConnectionToCore(c, 2));
  EXPECT_EQ(sink.typed<double>().mCores[2].mSources.getCount(), 3);

  LogCapture log(Log::INFO);
  List<GenericTypeHandlerBase::ConnectionInfo> infos;
  sink.GetConsolidatedConnectionsInfos(infos);
  ASSERT_EQ(infos.getCount(), 5);
  EXPECT_EQ(infos[3].mOffsetInBytes, infos[2].mOffsetInBytes);
  EXPECT_EQ(infos[3].mAssignedCore, 2);
  EXPECT_EQ(infos[4].mOffsetInBytes, 0u);
  EXPECT_EQ(log.count("GenericTypeHandlerBase:  Invalid duplicate index encountered.  Connection info will be ignored."),
            1);
  EXPECT_EQ(GenericTypeHandlerBase::GetSizeInBytesFromConnectionInfoList(infos), 24u);
}

TEST(GenericTypeHandler, ExportWithoutRecordsLeavesTheListAsItWas) {
  Sink sink;
  List<GenericTypeHandlerBase::ConnectionInfo> infos;
  infos.pushBackItem().mSrcID = "kept";
  sink.GetConsolidatedConnectionsInfos(infos);
  ASSERT_EQ(infos.getCount(), 1);
  EXPECT_EQ(infos[0].mSrcID, "kept");
  EXPECT_FALSE(sink.mConnectionsDone);
}

// Unassigned records are exported at the running offset and keep core -1.
TEST(GenericTypeHandler, UnassignedRecordsTakeTheRunningOffset) {
  Sink sink;
  sink.one(true);
  sink.one(5ULL);
  List<GenericTypeHandlerBase::ConnectionInfo> infos;
  sink.GetConsolidatedConnectionsInfos(infos);
  ASSERT_EQ(infos.getCount(), 2);
  EXPECT_EQ(infos[0].mSrcType, SourceType::_U64);
  EXPECT_EQ(infos[0].mOffsetInBytes, 0u);
  EXPECT_EQ(infos[1].mOffsetInBytes, 8u);
  List<GenericTypeHandlerBase::ConnectionInfo> none;
  GenericTypeHandlerBase::GetConnectionsInfoForCore(-1, infos, none);
  EXPECT_EQ(none.getCount(), 2);
}

TEST(GenericTypeHandler, NoDestinationNoTransfer) {
  Sink sink;
  sink.AssignConnectionToCore(sink.one(1.0), 0);
  sink.OnConnectionsDone();
  sink.TransferData();
  sink.PerCoreTransfer(0);
  EXPECT_EQ(sink.mDestination, nullptr);
}

// The blocks are laid out once: a later assignment would put more values on a core than its
// block holds, so it is refused.
TEST(GenericTypeHandler, AssignmentsAfterTheLayoutAreRefused) {
  Sink sink;
  sink.mPerCoreTransfer = true;
  sink.AssignConnectionToCore(sink.one(1.0), 1);
  sink.OnConnectionsDone();
  SinkConnection* late = sink.one(2.0);
  LogCapture log(Log::WARNING);
  EXPECT_FALSE(sink.AssignConnectionToCore(late, 1));
  EXPECT_EQ(sink.typed<double>().mCores[1].mSources.getCount(), 1);
  EXPECT_EQ(log.lines.size(), 1u);
}

TEST(GenericTypeHandler, DumpNamesEveryRecordWithItsCore) {
  Sink sink;
  sink.mPerCoreTransfer = true;
  sink.AssignConnectionToCore(sink.one(char('a')), 2);
  sink.one(U8(1));
  LogCapture log(Log::INFO);
  sink.DumpActiveConnectionsInfos();
  ASSERT_EQ(log.lines.size(), 6u);
  EXPECT_EQ(log.lines[0].find("GenericTypeHandlerBase:  Dumping active connections informations:"), 0u);
  EXPECT_EQ(log.lines[1].find(std::string(65, '=')), 0u);
  EXPECT_EQ(log.lines[2].find("Connection 0   DataType: U8    Src: 'src1'   Dest: 'dst'"), 0u);
  EXPECT_EQ(log.lines[3].find("     Assigned To Core: -1"), 0u);
  EXPECT_EQ(log.lines[4].find("Connection 1   DataType: Char    Src: 'src0'   Dest: 'dst'"), 0u);
  EXPECT_EQ(log.lines[5].find("     Assigned To Core: 2"), 0u);
}

}  // namespace
