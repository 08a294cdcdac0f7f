// The "Parameters" plug-in across its threads: parameters created while its notifier runs and
// the step already updates, set from a tool's thread as each appears, applied by the step
// thread and reported to the model's callback. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/AcqFixture.h"
#include "adapter/ParametersClient.h"
#include "framework/reflection/Descriptors.h"

namespace {

std::mutex reportsLock;
std::map<std::string, std::vector<double>> reports;
void onReport(const char* path, double value) {
  std::lock_guard<std::mutex> guard(reportsLock);
  reports[path].push_back(value);
}

constexpr int kEach = 24;  // parameters of each type
constexpr int kRounds = 16;

double valueOf(int parameter, int round) { return parameter * 100.0 + round; }

}  // namespace

TEST(ParametersTsan, CreatedWhileRunningSetElsewhereAppliedByTheStepAndReported) {
  // The model's memory, before the root: the plug-in holds its addresses until the root goes.
  double reals[kEach] = {};
  int32_t integers[kEach] = {};
  acqtest::AcqRoot root;
  ASSERT_NE(getParameterService(), nullptr);  // its notifier runs from here on
  ASSERT_EQ(setRTParametersUpdateCallback(reinterpret_cast<void*>(&onReport)), 0);
  void* callback = getParameterUpdateCallback();
  ASSERT_NE(callback, nullptr);

  std::atomic<bool> stopStep{false};
  std::thread step([&] {
    unsigned long long time = 0;
    while (!stopStep.load(std::memory_order_acquire)) {
      time += 1000;
      (void)updateRealTimeParameters(callback, &time);
      std::this_thread::yield();
    }
  });

  // The tool's thread sets every round of each parameter as soon as it is handed over.
  struct HandOver {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::pair<int, Object*>> objects;
    bool done = false;
  } hand;
  std::thread tool([&] {
    for (;;) {
      std::pair<int, Object*> next;
      {
        std::unique_lock<std::mutex> guard(hand.lock);
        hand.ready.wait(guard, [&] { return hand.done || !hand.objects.empty(); });
        if (hand.objects.empty()) return;
        next = hand.objects.front();
        hand.objects.pop_front();
      }
      for (int round = 1; round <= kRounds; ++round) {
        double value = valueOf(next.first, round);
        (void)next.second->setFieldInstance("value", Instance(&value, DescriptorHelper<double>::getDescriptor()));
        std::this_thread::yield();
      }
    }
  });

  std::vector<std::string> paths;
  for (int i = 0; i < 2 * kEach; ++i) {
    const bool real = i < kEach;
    const std::string path = "tsan/" + std::to_string(i);
    paths.push_back(path);
    DataPointInstance point;
    point.name = path.c_str();
    point.instance = real ? Instance(&reals[i], Descriptors::get("F64"))
                          : Instance(&integers[i - kEach], Descriptors::get("I32"));
    EXPECT_EQ(createRealTimeParameter(point), STATUS_SUCCESS);
    Object* object = root.root().editChildObject(Name(("parameters/" + path).c_str()));
    ASSERT_NE(object, nullptr);
    {
      std::lock_guard<std::mutex> guard(hand.lock);
      hand.objects.emplace_back(i, object);
    }
    hand.ready.notify_one();
  }
  {
    std::lock_guard<std::mutex> guard(hand.lock);
    hand.done = true;
  }
  hand.ready.notify_one();
  tool.join();

  // Each parameter's last report is its last set, and its reports never go back.
  const bool allReported = acqtest::waitFor([&] {
    std::lock_guard<std::mutex> guard(reportsLock);
    for (int i = 0; i < 2 * kEach; ++i) {
      auto found = reports.find(paths[i]);
      if (found == reports.end() || found->second.back() != valueOf(i, kRounds)) return false;
    }
    return true;
  });
  stopStep.store(true, std::memory_order_release);
  step.join();
  EXPECT_TRUE(allReported);
  {
    std::lock_guard<std::mutex> guard(reportsLock);
    for (const std::string& path : paths) {
      const std::vector<double>& seen = reports[path];
      for (size_t k = 1; k < seen.size(); ++k) EXPECT_LE(seen[k - 1], seen[k]) << path;
    }
  }
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(reals[i], valueOf(i, kRounds));
    EXPECT_EQ(integers[i], int32_t(valueOf(kEach + i, kRounds)));
  }
}
