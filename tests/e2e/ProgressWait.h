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
// made). what: the event, for the failure message. hopeless(), when given: a reason the event
// can no longer come (the processes ended, the work went past it), which ends the wait at once.
template <class Progress>
::testing::AssertionResult waitWhileAdvancing(const std::function<bool(int)>& arrived,
                                              const std::function<Progress()>& progress, int stillMs,
                                              const std::string& what,
                                              const std::function<std::string()>& hopeless = {}) {
  using Clock = std::chrono::steady_clock;
  // How often the measure is looked at: the event itself ends each wait as soon as it comes.
  constexpr int kLookMs = 1000;
  Progress last = progress();
  auto moved = Clock::now();
  for (;;) {
    if (arrived(kLookMs)) return ::testing::AssertionSuccess();
    const Progress now = progress();
    const bool moving = now != last;
    if (moving) {
      last = now;
      moved = Clock::now();
    }
    const std::string why = hopeless ? hopeless() : std::string();
    if (why.empty() && (moving || Clock::now() - moved <= std::chrono::milliseconds(stillMs))) continue;
    if (arrived(0)) return ::testing::AssertionSuccess();
    std::ostringstream at;
    at << last;
    return ::testing::AssertionFailure() << "no " << what << ": "
                                         << (why.empty() ? "nothing advanced for " + std::to_string(stillMs / 1000) + " s" : why)
                                         << ", progress stood at " << at.str();
  }
}

}  // namespace e2e
