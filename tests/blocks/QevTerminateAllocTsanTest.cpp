// The real-time-event blocks give back at terminate everything they took at initialisation:
// every allocation made between their start and their terminate is counted, by address, through
// the sanitizer's allocation hooks, and none may still be held at the end. The records stay
// reachable from the output ports, so a leak detector does not see them.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "blocks/BlockTestSupport.h"
#include "blocks/QEV_Signal.h"
#include "blocks/qev_conversion.h"
#include "blocks/qev_svpwm.h"
#include "rtbase/RunState.h"

using namespace blocktest;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
#define VX_ALLOCATION_HOOKS 1
#endif

namespace {

constexpr double kTs = 5e-05;

// Blocks held between start and terminate, on the test's thread only. The hooks must not
// allocate: fixed tables.
constexpr int kMaxHeld = 4096;
thread_local bool watching = false;
const volatile void* held[kMaxHeld];
std::size_t heldSize[kMaxHeld];
int heldCount = 0;
bool tooMany = false;

[[maybe_unused]] void onAllocate(const volatile void* p, std::size_t n) {
  if (!watching || !p) return;
  if (heldCount == kMaxHeld) {
    tooMany = true;
    return;
  }
  held[heldCount] = p;
  heldSize[heldCount++] = n;
}

[[maybe_unused]] void onFree(const volatile void* p) {
  if (!watching || !p) return;
  for (int i = 0; i < heldCount; ++i)
    if (held[i] == p) {
      --heldCount;
      held[i] = held[heldCount];
      heldSize[i] = heldSize[heldCount];
      return;
    }
}

bool hooksInstalled() {
#ifdef VX_ALLOCATION_HOOKS
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(onAllocate, onFree) != 0;
  return installed;
#else
  return false;
#endif
}

std::vector<Param> svpwm(int n, int comp, int injection) {
  return {num(4), num(kTs), num(1e6), num(0), num(0), num(n), num(comp), num(1e-6), num(0), num(injection)};
}
std::vector<Param> conversion(int in, int out, int comp) { return {num(4), num(in), num(out), num(comp), num(kTs)}; }

TEST(QevAllocations, InitialiseThenTerminateGivesBackEverything) {
  if (!hooksInstalled()) GTEST_SKIP() << "allocations can be followed only under a sanitizer";
  struct Case {
    const char* name;
    void (*registration)(SimStruct*);
    std::vector<Param> params;
    int width;
  } cases[] = {
      {"SVPWM, one output", qev_svpwm, svpwm(2, 0, 0), 1},
      {"SVPWM, complementary output and injection", qev_svpwm, svpwm(3, 1, 1), 1},
      {"conversion, doubles to events", qev_conversion, conversion(1, 2, 1), 3},
      {"conversion, events to event doubles", qev_conversion, conversion(2, 3, 0), 3},
      {"conversion, event doubles to events", qev_conversion, conversion(3, 2, 0), 2},
      {"conversion, event doubles to doubles", qev_conversion, conversion(3, 1, 0), 2},
  };
  // The snapshot service keeps its own records of what blocks register: not the blocks' to free.
  const int32_t snapshots = snapshotEnabled;
  snapshotEnabled = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vexa::SfunctionHost host(kTs);
    Vexa::SfunctionHost::ChildSpec child;
    child.name = "rig";
    child.path = "rig/QEV block";
    child.registration = c.registration;
    child.params = c.params;
    child.dynamicWidth = c.width;
    host.addChild(child);
    heldCount = 0;
    tooMany = false;
    watching = true;
    const int failed = host.start();
    const int taken = heldCount;
    host.terminate();
    watching = false;
    EXPECT_EQ(failed, -1) << (host.errorStatus() ? host.errorStatus() : "");
    EXPECT_GT(taken, 0);  // the block did allocate its records
    EXPECT_FALSE(tooMany);
    std::string sizes;
    for (int i = 0; i < heldCount; ++i) sizes += " " + std::to_string(heldSize[i]);
    EXPECT_EQ(heldCount, 0) << "still held after terminate, bytes:" << sizes;
  }
  snapshotEnabled = snapshots;
}

}  // namespace
