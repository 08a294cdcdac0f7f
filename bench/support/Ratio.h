#pragma once
// The ratio of two benchmarks' times, ours over theirs: the ratio of the two medians, and its
// spread over the repetitions, so that a reader sees whether one figure stands for them all.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace vxbench {

// The middle value; of an even count, the mean of the two middle ones (as the library's own
// "_median" rows have it). 0 for none.
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t half = v.size() / 2;
  return v.size() % 2 == 1 ? v[half] : (v[half - 1] + v[half]) / 2;
}

struct Ratio {
  double median = 0;        // median of ours / median of theirs
  double low = 0, high = 0;  // the lowest and highest ratio of one repetition to its match
  bool valid = false;        // both sides have times, and theirs are above 0
  bool spread = false;       // more than one repetition gave a ratio
};

// Repetition k of ours is matched with repetition k of theirs when both ran as often; a side
// that ran once is matched with every repetition of the other; otherwise every repetition of
// ours with every one of theirs, which bounds the spread from outside.
inline Ratio ratioOf(const std::vector<double>& ours, const std::vector<double>& theirs) {
  Ratio r;
  if (ours.empty() || theirs.empty()) return r;
  const double bottom = median(theirs);
  if (!(bottom > 0)) return r;
  r.median = median(ours) / bottom;
  r.valid = true;
  bool first = true;
  int count = 0;
  auto take = [&](double x, double y) {
    if (!(y > 0)) return;
    const double q = x / y;
    r.low = first ? q : std::min(r.low, q);
    r.high = first ? q : std::max(r.high, q);
    first = false;
    ++count;
  };
  if (ours.size() == theirs.size())
    for (size_t k = 0; k < ours.size(); ++k) take(ours[k], theirs[k]);
  else
    for (double x : ours)
      for (double y : theirs) take(x, y);
  r.spread = count > 1;
  return r;
}

// "1.21-1.35x" for a ratio with a spread; empty for one repetition.
inline std::string spreadText(const Ratio& r) {
  if (!r.valid || !r.spread) return {};
  char text[48];
  std::snprintf(text, sizeof text, "%.2f-%.2fx", r.low, r.high);
  return text;
}

}  // namespace vxbench
