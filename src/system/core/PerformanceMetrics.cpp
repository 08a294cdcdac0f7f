#include "system/core/PerformanceMetrics.h"

#include <mutex>
#include <vector>

namespace {
struct Registry {
  std::mutex lock;
  std::vector<BasePerformanceMetric*> metrics;
  int contextFlags = 0;
};
// Never destroyed: metrics of static objects may leave after other statics are gone.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}
}  // namespace

void PerformanceMetrics::add(BasePerformanceMetric* metric) {
  if (!metric) return;
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  r.metrics.push_back(metric);
}

void PerformanceMetrics::remove(BasePerformanceMetric* metric) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  for (auto it = r.metrics.begin(); it != r.metrics.end(); ++it)
    if (*it == metric) {
      r.metrics.erase(it);
      return;
    }
}

void PerformanceMetrics::queryMetrics(int contextFlags, MetricFn fn) {
  if (!fn) return;
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  r.contextFlags = contextFlags;
  for (BasePerformanceMetric* metric : r.metrics) fn(metric);
  r.contextFlags = 0;
}

void PerformanceMetrics::reset() {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  for (BasePerformanceMetric* metric : r.metrics) metric->reset();
}

int PerformanceMetrics::currentContextFlags() { return registry().contextFlags; }
