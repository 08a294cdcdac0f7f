#pragma once
// One stamp slot of the monitoring record. The step thread and, in a multitasking run, the
// communication thread stamp slots of their own while the base-rate thread closes the step:
// each slot is read and written whole (relaxed; on x86 a plain 8-byte move).
#include <atomic>

namespace vexa_mon {
static_assert(std::atomic_ref<double>::is_always_lock_free, "a stamp is one store");
inline void stamp(double* slot, double value) { std::atomic_ref<double>(*slot).store(value, std::memory_order_relaxed); }
inline double read(double* slot) { return std::atomic_ref<double>(*slot).load(std::memory_order_relaxed); }
}  // namespace vexa_mon
