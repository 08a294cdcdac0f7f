#pragma once
// A wait for an event that ends a stretch of work a loaded machine may take minutes for: it
// goes on for as long as the work advances and fails only once the work stood still for a
// guard's length, so that a hang still ends, with what was waited for and where it stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>

namespace e2e {

// arrived(ms): waits up to ms for the event, true once it came. progress(): a measure of the
// work done so far that changes while it advances (frames received, replies counted, steps
// made). what: the event, for the failure message.
template <class Progress>
::testing::AssertionResult waitWhileAdvancing(const std::function<bool(int)>& arrived,
                                              const std::function<Progress()>& progress, int stillMs,
                                              const std::string& what) {
  using Clock = std::chrono::steady_clock;
  // How often the measure is looked at: the event itself ends each wait as soon as it comes.
  constexpr int kLookMs = 1000;
  Progress last = progress();
  auto moved = Clock::now();
  for (;;) {
    if (arrived(kLookMs)) return ::testing::AssertionSuccess();
    const Progress now = progress();
    if (now != last) {
      last = now;
      moved = Clock::now();
    } else if (Clock::now() - moved > std::chrono::milliseconds(stillMs)) {
      if (arrived(0)) return ::testing::AssertionSuccess();
      std::ostringstream at;
      at << last;
      return ::testing::AssertionFailure() << "no " << what << ": nothing advanced for " << stillMs / 1000
                                           << " s, progress stood at " << at.str();
    }
  }
}

}  // namespace e2e
