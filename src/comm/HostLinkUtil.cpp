#include "comm/HostLinkUtil.h"

#include <sched.h>

#include <cerrno>
#include <climits>

#include "rtbase/VexaPrint.h"
#include "system/threads/Thread.h"

namespace vexa_link {

bool (*startupAbandonedHook)() = nullptr;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kThreadStack = 1 << 20;  // instrumented frames are much larger
#else
constexpr size_t kThreadStack = 32768;
#endif

int startThread(pthread_t* thread, int priority, void* (*body)(void*), void* argument, const char* name) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
  pthread_attr_setstacksize(&attr, kThreadStack < minimum ? minimum : kThreadStack);
  pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
  pthread_attr_setschedpolicy(&attr, SCHED_RR);
  sched_param sp{};
  sp.sched_priority = priority;
  pthread_attr_setschedparam(&attr, &sp);
  Thread::applyHousekeepingCpus(attr);
  int rc = pthread_create(thread, &attr, body, argument);
  if (rc == EPERM) {
    VEXA_INFO_INIT("%s: no real-time priority (errno %d); normal scheduling", name, rc);
    pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
    rc = pthread_create(thread, &attr, body, argument);
  }
  pthread_attr_destroy(&attr);
  return rc;
}

}  // namespace vexa_link
