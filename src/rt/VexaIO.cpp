#include "rt/VexaIO.h"

#include <cmath>
#include <initializer_list>
#include <new>

#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"

namespace {

struct OrderedEntry {
  void* user;
  VexaCallback fn;
  uint8_t prio;
  double sampleTime;
  OrderedEntry* nextGroup;  // set on group heads only
  OrderedEntry* next;       // next in the group (or in a priority list)
};

struct SimpleEntry {
  void* user;
  union {
    VexaCallback fn;
    VexaIntCallback intFn;
  };
  SimpleEntry* next;
};

struct Fifo {
  SimpleEntry* head = nullptr;
  SimpleEntry* tail = nullptr;
};

bool sameTime(double a, double b) { return std::fabs(a - b) < kVexaSampleTimeTolerance; }

OrderedEntry* newOrdered(void* user, VexaCallback fn, uint8_t prio, double t, const char* error) {
  auto* e = new (std::nothrow) OrderedEntry{user, fn, prio, t, nullptr, nullptr};
  if (!e && error) VEXA_ERROR("%s", error);
  return e;
}

// Grouped registry: one group per sample time, ascending priority within a group.
void insertGrouped(OrderedEntry*& groups, OrderedEntry* e) {
  if (!groups) {
    groups = e;
    return;
  }
  for (OrderedEntry** g = &groups; *g; g = &(*g)->nextGroup) {
    OrderedEntry* head = *g;
    if (!sameTime(head->sampleTime, e->sampleTime)) continue;
    if (e->prio < head->prio) {  // new head takes over the group link
      e->nextGroup = head->nextGroup;
      head->nextGroup = nullptr;
      e->next = head;
      *g = e;
      return;
    }
    OrderedEntry* p = head;
    while (p->next && p->next->prio <= e->prio) p = p->next;
    e->next = p->next;
    p->next = e;
    return;
  }
  // A new sample time: before the first later group of larger time, never before the first.
  OrderedEntry* p = groups;
  while (p->nextGroup && p->nextGroup->sampleTime <= e->sampleTime) p = p->nextGroup;
  e->nextGroup = p->nextGroup;
  p->nextGroup = e;
}

void dispatchGrouped(const OrderedEntry* groups, double t) {
  for (const OrderedEntry* g = groups; g; g = g->nextGroup) {
    if (!sameTime(g->sampleTime, t)) continue;
    for (const OrderedEntry* e = g; e; e = e->next) e->fn(e->user);
    return;
  }
}

// Priority list: ascending priority, equal ones in registration order.
void insertPriority(OrderedEntry*& list, OrderedEntry* e) {
  if (!list || e->prio < list->prio) {
    e->next = list;
    list = e;
    return;
  }
  OrderedEntry* p = list;
  while (p->next && p->next->prio <= e->prio) p = p->next;
  e->next = p->next;
  p->next = e;
}

void dispatchPriority(const OrderedEntry* list, double t, const char* what) {
  VEXA_TRACE("Searching call back %s for sample time %f ...", what, t);
  for (const OrderedEntry* e = list; e; e = e->next) {
    if (!sameTime(e->sampleTime, t)) continue;
    VEXA_TRACE("   Calling prio %d", e->prio);
    e->fn(e->user);
  }
}

int pushFifo(Fifo& f, void* user, VexaCallback fn, const char* error) {
  auto* e = new (std::nothrow) SimpleEntry{user, {fn}, nullptr};
  if (!e) {
    VEXA_ERROR("%s", error);
    return 1;
  }
  if (f.tail) f.tail->next = e;
  else f.head = e;
  f.tail = e;
  return 0;
}

void dispatchFifo(const Fifo& f) {
  for (const SimpleEntry* e = f.head; e; e = e->next) e->fn(e->user);
}

OrderedEntry *initList, *closeList;
OrderedEntry *preExecuteGroups, *postExecuteGroups, *preMultiRecvGroups, *executeIoGroups, *firstIoGroups;
Fifo pauseFifo, fromPauseFifo, duringPauseFifo, singleStepFifo, preResetFifo, waitToGoFifo, endOfTrimFifo;
SimpleEntry* waitForTimer;
bool executeIoWarned;

void CB_PreExecute_ResetFirstIO(void*) { FirstIOCompleted = 0; }

int registerGrouped(OrderedEntry*& groups, int32_t& flag, void* user, VexaCallback fn, uint8_t prio, double t,
                    const char* error) {
  OrderedEntry* e = newOrdered(user, fn, prio, t, error);
  if (!e) return 1;
  insertGrouped(groups, e);
  flag = 1;
  return 0;
}

void freeOrdered(OrderedEntry*& first, bool grouped) {
  for (OrderedEntry* g = first; g;) {
    OrderedEntry* nextGroup = grouped ? g->nextGroup : nullptr;
    for (OrderedEntry* e = g; e;) {
      OrderedEntry* n = e->next;
      delete e;
      e = n;
    }
    g = nextGroup;
  }
  first = nullptr;
}

// Takes the entries that gone picks out of a registry; a group whose head goes is led by its
// next entry, and a group left empty goes.
template <class Gone>
void removeOrdered(OrderedEntry*& first, Gone gone) {
  for (OrderedEntry** g = &first; *g;) {
    OrderedEntry* nextGroup = (*g)->nextGroup;
    OrderedEntry* kept = nullptr;
    OrderedEntry** tail = &kept;
    for (OrderedEntry* e = *g; e;) {
      OrderedEntry* n = e->next;
      if (gone(e)) {
        delete e;
      } else {
        e->nextGroup = nullptr;
        *tail = e;
        tail = &e->next;
      }
      e = n;
    }
    *tail = nullptr;
    if (kept) {
      kept->nextGroup = nextGroup;
      *g = kept;
      g = &kept->nextGroup;
    } else {
      *g = nextGroup;
    }
  }
}

void removeFifo(Fifo& f, void* user) {
  SimpleEntry* kept = nullptr;
  SimpleEntry* last = nullptr;
  for (SimpleEntry* e = f.head; e;) {
    SimpleEntry* n = e->next;
    if (e->user == user) {
      delete e;
    } else {
      e->next = nullptr;
      (last ? last->next : kept) = e;
      last = e;
    }
    e = n;
  }
  f.head = kept;
  f.tail = last;
}

void freeFifo(Fifo& f) {
  for (SimpleEntry* e = f.head; e;) {
    SimpleEntry* n = e->next;
    delete e;
    e = n;
  }
  f = Fifo{};
}

}  // namespace

extern "C" {

int32_t FirstIO, PreExecute, PreMultiRecv, PostExecute, ExecuteIO, WaitToGo;
int32_t IOSync, IORealTime;
int32_t FirstIOCompleted;

int Register_CB_Init(void* user, VexaCallback fn, uint8_t prio, double t) {
  OrderedEntry* e = newOrdered(user, fn, prio, t, "Register_CB_Init: ELEMENT INVALID IN THE FILE");
  if (!e) return 1;
  insertPriority(initList, e);
  return 0;
}

int Register_CB_Close(void* user, VexaCallback fn, uint8_t prio, double t) {
  OrderedEntry* e = newOrdered(user, fn, prio, t, "Register_CB_Close: ELEMENT INVALID IN THE FILE");
  if (!e) return 1;
  insertPriority(closeList, e);
  return 0;
}

int Register_CB_PreExecute(void* user, VexaCallback fn, uint8_t prio, double t) {
  return registerGrouped(preExecuteGroups, PreExecute, user, fn, prio, t, "Register_CB_PreExecute: memory allocation error");
}

int Register_CB_PostExecute(void* user, VexaCallback fn, uint8_t prio, double t) {
  return registerGrouped(postExecuteGroups, PostExecute, user, fn, prio, t,
                         "Register_CB_PostExecute: memory allocation error");
}

int Register_CB_PreMultiRecv(void* user, VexaCallback fn, uint8_t prio, double t) {
  return registerGrouped(preMultiRecvGroups, PreMultiRecv, user, fn, prio, t,
                         "Register_CB_PreMultiRecv: ELEMENT INVALID IN THE FILE");
}

int Register_CB_ExecuteIO2(void* user, VexaCallback fn, uint8_t prio, double t) {
  if (!executeIoWarned && VexaSyncOS != 1 && VexaSimulationMode == 1) {
    executeIoWarned = true;
    VEXA_WARNING("Some(s) Synchronised I/O Icon(s) have been detected.\n%sThey will be disabled since non synchronise mode was selected.",
                 "          ");
  }
  return registerGrouped(executeIoGroups, ExecuteIO, user, fn, prio, t,
                         "Register_CB_ExecuteIO2: ELEMENT INVALID IN THE FILE");
}

int Register_CB_ExecuteIO(void* user, VexaCallback fn) { return Register_CB_ExecuteIO2(user, fn, 50, 0.0); }

int Register_CB_FirstIO(void* user, VexaCallback fn, uint8_t prio, double t) {
  if (!FirstIO && Register_CB_PreExecute(nullptr, CB_PreExecute_ResetFirstIO, 50, 0.0) != 0) return 1;
  return registerGrouped(firstIoGroups, FirstIO, user, fn, prio, t, "Register_CB_FirstIO: ELEMENT INVALID IN THE FILE");
}

int Register_CB_Pause(void* user, VexaCallback fn) {
  return pushFifo(pauseFifo, user, fn, "Register_CB_Pause: ELEMENT INVALID IN THE FILE");
}
int Register_CB_FromPause(void* user, VexaCallback fn) {
  return pushFifo(fromPauseFifo, user, fn, "Register_CB_FromPause: ELEMENT INVALID IN THE FILE");
}
int Register_CB_DuringPause(void* user, VexaCallback fn) {
  return pushFifo(duringPauseFifo, user, fn, "Register_CB_DuringPause: INSUFFICIENT MEMORY");
}
int Register_CB_SingleStep(void* user, VexaCallback fn) {
  return pushFifo(singleStepFifo, user, fn, "Register_CB_SingleStep: ELEMENT INVALID IN THE FILE");
}
int Register_CB_PreReset(void* user, VexaCallback fn) {
  return pushFifo(preResetFifo, user, fn, "Register_CB_PreReset: ELEMENT INVALID IN THE FILE");
}
int Register_CB_EndOfTrim(void* user, VexaCallback fn) {
  return pushFifo(endOfTrimFifo, user, fn, "Register_CB_EndOfTrim: ELEMENT INVALID IN THE FILE");
}
int Register_CB_WaitToGo(void* user, VexaIntCallback fn) {
  auto* e = new (std::nothrow) SimpleEntry{user, {nullptr}, nullptr};
  if (!e) {
    VEXA_ERROR("Register_CB_WaitToGo: Could not allocate memory");
    return 1;
  }
  e->intFn = fn;
  if (waitToGoFifo.tail) waitToGoFifo.tail->next = e;
  else waitToGoFifo.head = e;
  waitToGoFifo.tail = e;
  WaitToGo = 1;
  return 0;
}

int Register_CB_WaitForTimer(void* user, VexaCallback fn) {
  auto* e = new (std::nothrow) SimpleEntry{user, {fn}, nullptr};
  if (!e) {
    VEXA_ERROR("Register_CB_WaitForTimer: ELEMENT INVALID IN THE FILE");
    return 1;
  }
  if (!waitForTimer) {
    waitForTimer = e;
    IOSync = 1;
    IORealTime = 1;
    return 0;
  }
  delete e;
  VEXA_ERROR("Register_CB_WaitForTimer error: The model contains more than one synchronization source.");
  VEXA_ERROR("Possible causes are :");
  VEXA_ERROR("The real-time synchronization mode must be set to 'Hardware Synchronized', because the model contains an Hardware Synchronization I/O block (Zqsync, ZqCtrl),");
  VEXA_ERROR("or The model contains two or more Hardware Synchronization I/O blocks set in 'Master' mode,");
  VEXA_ERROR("or The Hardware Synchronization I/O blocks in the model rely on an ZqConfigSync block for selecting the synchronization 'Master', and the ZqConfigSync block is missing in the model.");
  return 2;
}

void CB_VexaAfterInit(double t) { dispatchPriority(initList, t, "INIT"); }
void CB_VexaClose(double t) { dispatchPriority(closeList, t, "CLOSE"); }
void CB_VexaPreExecute(double t) { dispatchGrouped(preExecuteGroups, t); }
void CB_VexaPostExecute(double t) { dispatchGrouped(postExecuteGroups, t); }
void CB_VexaPreMultiRecv(double t) { dispatchGrouped(preMultiRecvGroups, t); }
void CB_VexaExecuteIO(double t) { dispatchGrouped(executeIoGroups, t); }
void CB_VexaFirstIO(double t) { dispatchGrouped(firstIoGroups, t); }

void CB_VexaExecuteFirstIO(void) {
  if (FirstIOCompleted) return;
  FirstIOCompleted = 1;
  if (!FirstIO) return;
  CB_VexaFirstIO(0.0);
  CB_VexaFirstIO(BaseSampleTime);
  double step = VexaStepCount();
  for (int i = 0; i < nbSampleTime; ++i) {
    double ratio = sampleTimeInterval[i] / BaseSampleTime + 0.5;
    long long period = static_cast<long long>(ratio);
    if (period > 0 && static_cast<long long>(step + 0.5) % period == 1) CB_VexaFirstIO(sampleTimeInterval[i]);
  }
}

void CB_VexaPause(void) { dispatchFifo(pauseFifo); }
void CB_VexaFromPause(void) { dispatchFifo(fromPauseFifo); }
void CB_VexaDuringPause(void) { dispatchFifo(duringPauseFifo); }
void CB_VexaSingleStep(void) { dispatchFifo(singleStepFifo); }
void CB_VexaPreReset(void) { dispatchFifo(preResetFifo); }
void CB_VexaEndOfTrim(void) { dispatchFifo(endOfTrimFifo); }

int CB_VexaWaitToGo(void) {
  int sum = 0;
  for (const SimpleEntry* e = waitToGoFifo.head; e; e = e->next) sum += e->intFn(e->user);
  return sum > 0 ? 1 : 0;
}

void CB_VexaWaitForTimer(void) {
  if (waitForTimer) waitForTimer->fn(waitForTimer->user);
}

}  // extern "C"

void VexaIoUnregister(void* user) {
  if (!user) return;
  const auto ofUser = [user](const OrderedEntry* e) { return e->user == user; };
  removeOrdered(initList, ofUser);
  removeOrdered(closeList, ofUser);
  for (OrderedEntry** g : {&preExecuteGroups, &postExecuteGroups, &preMultiRecvGroups, &executeIoGroups, &firstIoGroups})
    removeOrdered(*g, ofUser);
  for (Fifo* f : {&pauseFifo, &fromPauseFifo, &duringPauseFifo, &singleStepFifo, &preResetFifo, &waitToGoFifo, &endOfTrimFifo})
    removeFifo(*f, user);
  if (waitForTimer && waitForTimer->user == user) {
    delete waitForTimer;
    waitForTimer = nullptr;
    IOSync = IORealTime = 0;
  }
  if (!firstIoGroups && FirstIO) {
    // The reset of the first-I/O flag came in with the first of them and goes with the last.
    removeOrdered(preExecuteGroups, [](const OrderedEntry* e) { return e->fn == CB_PreExecute_ResetFirstIO; });
    FirstIO = 0;
  }
  if (!preExecuteGroups) PreExecute = 0;
  if (!postExecuteGroups) PostExecute = 0;
  if (!preMultiRecvGroups) PreMultiRecv = 0;
  if (!executeIoGroups) ExecuteIO = 0;
  if (!waitToGoFifo.head) WaitToGo = 0;
}

void VexaIoRegistriesClear() {
  freeOrdered(initList, false);
  freeOrdered(closeList, false);
  for (OrderedEntry** g : {&preExecuteGroups, &postExecuteGroups, &preMultiRecvGroups, &executeIoGroups, &firstIoGroups})
    freeOrdered(*g, true);
  for (Fifo* f : {&pauseFifo, &fromPauseFifo, &duringPauseFifo, &singleStepFifo, &preResetFifo, &waitToGoFifo, &endOfTrimFifo})
    freeFifo(*f);
  delete waitForTimer;
  waitForTimer = nullptr;
  executeIoWarned = false;
  FirstIO = PreExecute = PreMultiRecv = PostExecute = ExecuteIO = WaitToGo = 0;
  IOSync = IORealTime = FirstIOCompleted = 0;
}
