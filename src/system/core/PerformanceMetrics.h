#pragma once
// The process's performance metrics: one registry that every `PerformanceMetrics` views.
// Metrics are added by whoever measures (the process adds none by itself); the executive's
// metric print and reset walk them through the model-side adapter.
#include "system/text/String.h"

class BasePerformanceMetric {
 public:
  explicit BasePerformanceMetric(const String& name) : mName(name) {}
  virtual ~BasePerformanceMetric() = default;
  const String& getName() const { return mName; }
  // The value as text and its state: 0 normal, 1 warning, anything else an error. contextFlags
  // 1: asked from a context that must not block (interrupts disabled).
  virtual void getFormattedValue(String& text, int& state, int contextFlags) const = 0;
  virtual void reset() {}

 private:
  String mName;
};

class PerformanceMetrics {
 public:
  using MetricFn = void (*)(BasePerformanceMetric* metric);
  // The registry does not own the metric; remove it before it goes.
  static void add(BasePerformanceMetric* metric);
  static void remove(BasePerformanceMetric* metric);
  // fn once per metric, in the order added, under the registry's lock (fn must not add or remove).
  void queryMetrics(int contextFlags, MetricFn fn);
  void reset();
  // The flags of the query running now (what fn's metric was asked with).
  static int currentContextFlags();
};
