// Groups turn the transfers of their connections into one wait and one ready call per step.
#include <gtest/gtest.h>

#include <memory>

#include "exchange/RecordingExchanger.h"
#include "system/core/Memory.h"

using namespace ExchangeTest;

namespace {

struct GroupCase {
  const char* name;
  bool push;  // model to exchanger (output group), else exchanger to model (input group)
  int connections;
  Trace oneStep;
};

class GroupProtocol : public testing::TestWithParam<GroupCase> {};

TEST_P(GroupProtocol, OneWaitBeforeTheFirstTransferAndOneReadyAfterTheLast) {
  const GroupCase& c = GetParam();
  Trace trace;
  RecordingExchanger exchanger(trace);
  Vexa::ConnectionGroup& group = c.push ? exchanger.mOutputGroup : exchanger.mInputGroup;
  std::vector<std::unique_ptr<RecordingConnection>> connections;
  for (int k = 0; k < c.connections; ++k) {
    connections.emplace_back(new RecordingConnection(group, trace, std::to_string(k)));
    // A new connection is not counted until it joins a transferred list.
    EXPECT_EQ(group.mSize, unsigned(k));
    connections.back()->increment();
  }
  for (int step = 0; step < 3; ++step) {
    trace.clear();
    for (auto& connection : connections) {
      if (c.push) connection->pushToSyncExchanger();
      else connection->pullFromSyncExchanger();
    }
    EXPECT_EQ(trace, c.oneStep) << "step " << step;
    EXPECT_EQ(group.mCount, 0u);
    EXPECT_EQ(group.mSize, unsigned(c.connections));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Groups, GroupProtocol,
    testing::Values(
        GroupCase{"PushOne", true, 1, {"x waitUntilSendDone out count=0", "transfer 0", "x readyToSend out count=1"}},
        GroupCase{"PushThree",
                  true,
                  3,
                  {"x waitUntilSendDone out count=0", "transfer 0", "transfer 1", "transfer 2",
                   "x readyToSend out count=3"}},
        GroupCase{"PullOne",
                  false,
                  1,
                  {"x waitUntilReceiveDone in count=0", "transfer 0", "x readyToReceive in count=1"}},
        GroupCase{"PullThree",
                  false,
                  3,
                  {"x waitUntilReceiveDone in count=0", "transfer 0", "transfer 1", "transfer 2",
                   "x readyToReceive in count=3"}}),
    [](const testing::TestParamInfo<GroupCase>& info) { return std::string(info.param.name); });

TEST(GroupProtocol, TheBareFormsTransferWithoutTheProtocol) {
  Trace trace;
  RecordingExchanger exchanger(trace);
  RecordingConnection connection(exchanger.mOutputGroup, trace, "0");
  connection.increment();
  connection.doPush();
  connection.pushToSyncExchangerNoLock();
  connection.pullFromSyncExchangerNoLock();
  EXPECT_EQ(trace, (Trace{"transfer 0", "transfer 0", "transfer 0"}));
  EXPECT_EQ(exchanger.mOutputGroup.mCount, 0u);
}

TEST(GroupProtocol, ANewExchangersGroupsAreEmptyAndOwnedByIt) {
  Trace trace;
  RecordingExchanger exchanger(trace);
  for (Vexa::ConnectionGroup* g : {&exchanger.mInputGroup, &exchanger.mOutputGroup}) {
    EXPECT_EQ(g->mSize, 0u);
    EXPECT_EQ(g->mCount, 0u);
    EXPECT_EQ(g->mExchanger, &exchanger);
    EXPECT_EQ(g->mAssignedCore, -1);
    EXPECT_TRUE(g->mLastSendOfStep);
    EXPECT_TRUE(g->mLastReceiveOfStep);
  }
}

// The source exchanger's output reaches the destination exchanger's input group: the
// destination is waited on first and readied first.
TEST(ExchangerToExchanger, WaitsOnBothGroupsTransfersOnceAndReadiesBoth) {
  Trace trace;
  RecordingExchanger source(trace, "src");
  RecordingExchanger destination(trace, "dst");
  auto* connection = new RecordingExchangerToExchanger(destination.mOutputGroup, source.mInputGroup, trace);
  for (int step = 0; step < 2; ++step) {
    trace.clear();
    connection->executeTransfer();
    EXPECT_EQ(trace, (Trace{"dst waitUntilSendDone out count=0", "src waitUntilReceiveDone in count=0", "transfer e2e",
                            "dst readyToSend out count=1", "src readyToReceive in count=1"}));
    EXPECT_EQ(destination.mOutputGroup.mCount, 0u);
    EXPECT_EQ(source.mInputGroup.mCount, 0u);
  }
  delete connection;
}

TEST(ExchangerToExchanger, CountsItselfIntoBothGroupsForItsWholeLife) {
  Trace trace;
  RecordingExchanger source(trace, "src");
  RecordingExchanger destination(trace, "dst");
  // Groups that already hold other connections.
  destination.mOutputGroup.mSize = 2;
  source.mInputGroup.mSize = 5;
  auto* first = new RecordingExchangerToExchanger(destination.mOutputGroup, source.mInputGroup, trace);
  auto* second = new RecordingExchangerToExchanger(destination.mOutputGroup, source.mInputGroup, trace);
  EXPECT_EQ(destination.mOutputGroup.mSize, 4u);
  EXPECT_EQ(source.mInputGroup.mSize, 7u);
  delete first;
  EXPECT_EQ(destination.mOutputGroup.mSize, 3u);
  EXPECT_EQ(source.mInputGroup.mSize, 6u);
  delete second;
  EXPECT_EQ(destination.mOutputGroup.mSize, 2u);
  EXPECT_EQ(source.mInputGroup.mSize, 5u);
  EXPECT_EQ(destination.mInputGroup.mSize, 0u);
  EXPECT_EQ(source.mOutputGroup.mSize, 0u);
}

// Connections come from the tracked allocator; when it fails, no connection is built and no
// group is touched.
TEST(ExchangerToExchanger, AFailedAllocationBuildsNothing) {
  Trace trace;
  RecordingExchanger source(trace, "src");
  RecordingExchanger destination(trace, "dst");
  setCreateNewFailures(1);
  auto* connection = new RecordingExchangerToExchanger(destination.mOutputGroup, source.mInputGroup, trace);
  setCreateNewFailures(0);
  EXPECT_EQ(connection, nullptr);
  EXPECT_EQ(destination.mOutputGroup.mSize, 0u);
  EXPECT_EQ(source.mInputGroup.mSize, 0u);
  setCreateNewFailures(1);
  auto* single = new RecordingConnection(source.mInputGroup, trace, "0");
  setCreateNewFailures(0);
  EXPECT_EQ(single, nullptr);
}

}  // namespace
