// The test model's exchange run as a user tries it: the model executable under the host
// program's demo, with a loopback connection file of a thousand doubles in its working folder.
// The model checks every element of every step itself; the step thread's allocations are
// counted from outside by a malloc interposer loaded with LD_PRELOAD.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "RunTeardown.h"
#include "ShmGuard.h"
#include "TwoNodeRun.h"

using namespace e2e;

namespace {

std::string binDir() {
  const char* bin = std::getenv("VX_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/bin";
}

const char* const kRecordText =
    "VEXA-1.0 Object\n"
    "List<SyncExchangerConnections> {\n"
    "  item {\n"
    "    configFile=\n"
    "    id {\n"
    "      self\n"
    "      loop1\n"
    "      Loopback 1\n"
    "    }\n"
    "    inputs {\n"
    "      item {\n"
    "        dataInExchanger=tmodel/out\n"
    "        dataInProcess=tmodel/in\n"
    "        modifier=Vexa::Modifiers::Scale {\n"
    "          factor=2\n"
    "        }\n"
    "      }\n"
    "    }\n"
    "    outputs {\n"
    "    }\n"
    "  }\n"
    "}\n";

const char* const kRecordJson =
    "[\n"
    "  {\"version\":2},\n"
    "  {\n"
    "    \"List<SyncExchangerConnections>\":\n"
    "    [\n"
    "      {\"item\":{\"configFile\":\"\",\"id\":[\"self\",\"loop1\",\"Loopback 1\"],\n"
    "        \"inputs\":[{\"item\":{\"dataInExchanger\":\"tmodel/out\",\"dataInProcess\":\"tmodel/in\",\n"
    "          \"modifier\":{\"Vexa::Modifiers::Scale\":{\"factor\":2}}}}],\n"
    "        \"outputs\":[]}}\n"
    "    ]\n"
    "  }\n"
    "]\n";

// The judge of allocations: every allocation call made on the process's main thread (the step
// thread of the single-rate test model) is counted; the count is written at exit to the file
// VX_ALLOC_COUNT_FILE names. The next allocator (the sanitizer's when there is one) does the
// work once the library's constructor has looked it up.
const char* const kInterposer = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static long counted;
static int ready;
/* What is asked for before this library's constructor has looked the next allocator up (the
   loader, the sanitizer's start, static objects of the libraries): zeroed static memory, never
   given back. A sanitizer's allocator must not be called before it has started itself. Each
   block's size lies in the word before it, so that a realloc moving it copies no more than it
   holds (the next block may follow at once). */
static char early[16 << 20] __attribute__((aligned(64)));
static size_t earlyUsed;
static void* earlyBlock(size_t n, size_t align) {
  if (align < 16) align = 16;
  if (align > sizeof early) return NULL;
  size_t at = (earlyUsed + sizeof(size_t) + align - 1) & ~(align - 1);
  if (at > sizeof early || n > sizeof early - at) return NULL;
  earlyUsed = at + n;
  ((size_t*)(early + at))[-1] = n;
  return early + at;
}
static int isEarly(const void* p) { return (const char*)p >= early && (const char*)p < early + sizeof early; }
static size_t earlySize(const void* p) { return ((const size_t*)p)[-1]; }

#define NEXT(name, type) static __typeof__(type) name
NEXT(nextMalloc, void* (*)(size_t));
NEXT(nextCalloc, void* (*)(size_t, size_t));
NEXT(nextRealloc, void* (*)(void*, size_t));
NEXT(nextFree, void (*)(void*));
NEXT(nextPosixMemalign, int (*)(void**, size_t, size_t));
NEXT(nextAlignedAlloc, void* (*)(size_t, size_t));
NEXT(nextMemalign, void* (*)(size_t, size_t));
NEXT(nextValloc, void* (*)(size_t));
NEXT(nextPvalloc, void* (*)(size_t));
NEXT(nextNew, void* (*)(size_t));
NEXT(nextNewArray, void* (*)(size_t));
NEXT(nextNewNothrow, void* (*)(size_t, const void*));
NEXT(nextNewArrayNothrow, void* (*)(size_t, const void*));
NEXT(nextNewAligned, void* (*)(size_t, size_t));
NEXT(nextNewArrayAligned, void* (*)(size_t, size_t));
NEXT(nextDelete, void (*)(void*));
NEXT(nextDeleteArray, void (*)(void*));
NEXT(nextDeleteSized, void (*)(void*, size_t));
NEXT(nextDeleteArraySized, void (*)(void*, size_t));
NEXT(nextDeleteAligned, void (*)(void*, size_t));
NEXT(nextDeleteArrayAligned, void (*)(void*, size_t));
NEXT(nextDeleteSizedAligned, void (*)(void*, size_t, size_t));
NEXT(nextDeleteArraySizedAligned, void (*)(void*, size_t, size_t));
NEXT(nextDeleteNothrow, void (*)(void*, const void*));
NEXT(nextDeleteArrayNothrow, void (*)(void*, const void*));

#define LOOK(var, name) *(void**)&var = dlsym(RTLD_NEXT, name)
__attribute__((constructor)) static void lookUp(void) {
  LOOK(nextMalloc, "malloc"); LOOK(nextCalloc, "calloc"); LOOK(nextRealloc, "realloc"); LOOK(nextFree, "free");
  LOOK(nextPosixMemalign, "posix_memalign"); LOOK(nextAlignedAlloc, "aligned_alloc");
  LOOK(nextMemalign, "memalign"); LOOK(nextValloc, "valloc"); LOOK(nextPvalloc, "pvalloc");
  LOOK(nextNew, "_Znwm"); LOOK(nextNewArray, "_Znam");
  LOOK(nextNewNothrow, "_ZnwmRKSt9nothrow_t"); LOOK(nextNewArrayNothrow, "_ZnamRKSt9nothrow_t");
  LOOK(nextNewAligned, "_ZnwmSt11align_val_t"); LOOK(nextNewArrayAligned, "_ZnamSt11align_val_t");
  LOOK(nextDelete, "_ZdlPv"); LOOK(nextDeleteArray, "_ZdaPv");
  LOOK(nextDeleteSized, "_ZdlPvm"); LOOK(nextDeleteArraySized, "_ZdaPvm");
  LOOK(nextDeleteAligned, "_ZdlPvSt11align_val_t"); LOOK(nextDeleteArrayAligned, "_ZdaPvSt11align_val_t");
  LOOK(nextDeleteSizedAligned, "_ZdlPvmSt11align_val_t"); LOOK(nextDeleteArraySizedAligned, "_ZdaPvmSt11align_val_t");
  LOOK(nextDeleteNothrow, "_ZdlPvRKSt9nothrow_t"); LOOK(nextDeleteArrayNothrow, "_ZdaPvRKSt9nothrow_t");
  ready = 1;
}

static void note(void) {
  if (syscall(SYS_gettid) == getpid()) __atomic_add_fetch(&counted, 1, __ATOMIC_RELAXED);
}

/* Allocations: from the early block until the constructor ran, then counted and passed on. */
#define ALLOC(type, name, next, params, args, size, align) \
  type name params { if (!ready || !next) return earlyBlock(size, align); note(); return next args; }
ALLOC(void*, malloc, nextMalloc, (size_t n), (n), n, 16)
ALLOC(void*, calloc, nextCalloc, (size_t k, size_t n), (k, n), n && k > (size_t)-1 / n ? (size_t)-1 : k * n, 16)
ALLOC(void*, aligned_alloc, nextAlignedAlloc, (size_t a, size_t n), (a, n), n, a)
ALLOC(void*, memalign, nextMemalign, (size_t a, size_t n), (a, n), n, a)
ALLOC(void*, valloc, nextValloc, (size_t n), (n), n, 4096)
ALLOC(void*, pvalloc, nextPvalloc, (size_t n), (n), (n + 4095) & ~(size_t)4095, 4096)
/* operator new and new[], plain, nothrow and aligned: a sanitizer serves them without malloc. */
ALLOC(void*, _Znwm, nextNew, (size_t n), (n), n, 16)
ALLOC(void*, _Znam, nextNewArray, (size_t n), (n), n, 16)
ALLOC(void*, _ZnwmRKSt9nothrow_t, nextNewNothrow, (size_t n, const void* t), (n, t), n, 16)
ALLOC(void*, _ZnamRKSt9nothrow_t, nextNewArrayNothrow, (size_t n, const void* t), (n, t), n, 16)
ALLOC(void*, _ZnwmSt11align_val_t, nextNewAligned, (size_t n, size_t a), (n, a), n, a)
ALLOC(void*, _ZnamSt11align_val_t, nextNewArrayAligned, (size_t n, size_t a), (n, a), n, a)
int posix_memalign(void** p, size_t a, size_t n) {
  if (!ready || !nextPosixMemalign) { *p = earlyBlock(n, a); return *p ? 0 : 12; }
  note(); return nextPosixMemalign(p, a, n);
}
void* realloc(void* p, size_t n) {
  if (p && isEarly(p)) {  /* an early block moves out */
    void* moved = malloc(n);
    const size_t held = earlySize(p);
    if (moved) memcpy(moved, p, n < held ? n : held);
    return moved;
  }
  if (!ready || !nextRealloc) return earlyBlock(n, 16);
  note(); return nextRealloc(p, n);
}

/* Releases: an early block stays where it is. */
#define RELEASE(name, next, params, args) \
  void name params { if (!p || isEarly(p)) return; if (next) next args; }
RELEASE(free, nextFree, (void* p), (p))
RELEASE(_ZdlPv, nextDelete, (void* p), (p))
RELEASE(_ZdaPv, nextDeleteArray, (void* p), (p))
RELEASE(_ZdlPvm, nextDeleteSized, (void* p, size_t n), (p, n))
RELEASE(_ZdaPvm, nextDeleteArraySized, (void* p, size_t n), (p, n))
RELEASE(_ZdlPvSt11align_val_t, nextDeleteAligned, (void* p, size_t a), (p, a))
RELEASE(_ZdaPvSt11align_val_t, nextDeleteArrayAligned, (void* p, size_t a), (p, a))
RELEASE(_ZdlPvmSt11align_val_t, nextDeleteSizedAligned, (void* p, size_t n, size_t a), (p, n, a))
RELEASE(_ZdaPvmSt11align_val_t, nextDeleteArraySizedAligned, (void* p, size_t n, size_t a), (p, n, a))
RELEASE(_ZdlPvRKSt9nothrow_t, nextDeleteNothrow, (void* p, const void* t), (p, t))
RELEASE(_ZdaPvRKSt9nothrow_t, nextDeleteArrayNothrow, (void* p, const void* t), (p, t))

__attribute__((destructor)) static void report(void) {
  const char* path = getenv("VX_ALLOC_COUNT_FILE");
  if (!path) return;
  FILE* f = fopen(path, "w");
  if (!f) return;
  fprintf(f, "%ld\n", __atomic_load_n(&counted, __ATOMIC_RELAXED));
  fclose(f);
}
)";

struct ExchangeRun {
  std::string dir, node, load, noded = binDir() + "/vx_noded";
  ExchangeRun() {
    char tmpl[] = "/tmp/vx_e2e_exchange_XXXXXX";
    dir = mkdtemp(tmpl);
    static int runs = 0;
    node = "RODIZO_e2e_exchange_" + std::to_string(getpid()) + "_" + std::to_string(++runs);
    load = vxtest::ownLoadId();
    EXPECT_EQ(std::system((noded + " create --name " + node + " >/dev/null").c_str()), 0);
  }
  ~ExchangeRun() {
    std::system((noded + " remove --name " + node + " >/dev/null 2>&1").c_str());
    vxtest::dropRunFolder(dir);
  }
  ExchangeRun(const ExchangeRun&) = delete;
  ExchangeRun& operator=(const ExchangeRun&) = delete;

  void write(const std::string& name, const std::string& text) const { std::ofstream(dir + "/" + name) << text; }

  // The demo over `steps` steps of the model's 1 ms; the host program's exit status. Its
  // output is in host.txt.
  int run(long steps, const std::vector<std::string>& env = {}) {
    std::vector<std::string> args = {"/usr/bin/env", "VX_RODIZO_NAME=" + node, binDir() + "/vx_hostpeer", "--run-demo",
                                     binDir() + "/tmodel_1_sm_master", "--cwd", dir, "--demo-time",
                                     std::to_string(steps / 1000.0), "--args", "0.0001 1 1 " + load + " 1 2",
                                     "--acq-out", dir};
    for (const std::string& kv : env) args.insert(args.end(), {"--env", kv});
    const pid_t host = spawnHostProgram(std::move(args), dir + "/host.txt");
    if (host <= 0) return -1;
    int status = 0;
    ::waitpid(host, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // What the model printed at its end: its log file (the host link is closed by then).
  std::string modelLog() const {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.path().extension() == ".log") text += readFile(entry.path().string());
    return text;
  }
  // {steps, checked, mismatches} of the model's exchange line; all -1 without one.
  std::vector<long> exchangeLine() const {
    std::smatch m;
    const std::string log = modelLog();
    static const std::regex line("exchange: steps (\\d+) checked (\\d+) mismatches (\\d+)");
    if (!std::regex_search(log, m, line)) return {-1, -1, -1};
    return {std::stol(m[1]), std::stol(m[2]), std::stol(m[3])};
  }
};

const std::vector<std::string> kExchangeEnv = {"VX_TMODEL_EXCHANGE=1000", "VX_TMODEL_EXCHANGE_SCALE=2"};

TEST(ModelExchange, LoopbackOfAThousandDoublesFromEachConnectionFile) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;
    bool connected;
  } cases[] = {
      {"connections.vexa", {{"connections.vexa", kRecordText}}, true},
      {"connections.json", {{"connections.json", kRecordJson}}, true},
      {"connections_dib_ios1.vexa beside an empty connections.vexa",
       {{"connections_dib_ios1.vexa", kRecordText}, {"connections.vexa", ""}},
       true},
      {"no connection file", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExchangeRun run;
    for (const auto& [name, text] : c.files) run.write(name, text);
    EXPECT_EQ(run.run(20000, kExchangeEnv), 0) << readFile(run.dir + "/host.txt");
    const std::vector<long> seen = run.exchangeLine();
    ASSERT_EQ(seen[0], 20000) << run.modelLog();
    if (c.connected) {
      EXPECT_GE(seen[1], 19998000);
      EXPECT_EQ(seen[2], 0) << run.modelLog();
    } else {
      EXPECT_GT(seen[2], 0);  // the check is real
    }
    EXPECT_NE(readFile(run.dir + "/host.txt").find("model exit status:    0"), std::string::npos);
  }
}

// The step thread does not allocate per step: what it allocates over 18,000 more steps with a
// thousand connections is what it allocates without any.
TEST(ModelExchange, StepThreadAllocatesNoMorePerStepWithConnections) {
  ExchangeRun build;
  const std::string library = build.dir + "/count_allocations.so";
  build.write("count_allocations.c", kInterposer);
  ASSERT_EQ(std::system(("cc -shared -fPIC -O1 -o " + library + " " + build.dir + "/count_allocations.c -ldl").c_str()),
            0);
  auto count = [&](long steps, bool connected) -> long {
    ExchangeRun run;
    if (connected) run.write("connections.vexa", kRecordText);
    std::vector<std::string> env = kExchangeEnv;
    // The interposer comes before the sanitizer's runtime, which then serves it.
    env.insert(env.end(), {"LD_PRELOAD=" + library, "VX_ALLOC_COUNT_FILE=" + run.dir + "/allocations.txt",
                           "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"});
    EXPECT_EQ(run.run(steps, env), 0) << readFile(run.dir + "/host.txt");
    EXPECT_EQ(run.exchangeLine()[2], connected ? 0 : run.exchangeLine()[2]) << run.modelLog();
    const std::string text = readFile(run.dir + "/allocations.txt");
    EXPECT_FALSE(text.empty()) << "the interposer wrote no count";
    return text.empty() ? -1 : std::stol(text);
  };
  const long withShort = count(2000, true), withLong = count(20000, true);
  const long withoutShort = count(2000, false), withoutLong = count(20000, false);
  ASSERT_GT(withShort, 0);
  ASSERT_GT(withoutShort, 0);
  const long growthWith = withLong - withShort, growthWithout = withoutLong - withoutShort;
  EXPECT_LE(std::labs(growthWith - growthWithout), 10)
      << "with connections " << withShort << " -> " << withLong << ", without " << withoutShort << " -> "
      << withoutLong;
}

}  // namespace
