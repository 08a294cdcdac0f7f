// Stand-in for the PCI Express shared-memory library on a machine without adapters. A
// segment is a POSIX shared memory "/fakesci_<node>_<segment>"; making it available creates a
// marker "/fakesci_<node>_<segment>_avail" that connecting peers wait for. A remote map is a
// plain view of the peer's segment, and a copy lands in ascending address order, so whatever
// word a reader polls (a slot's synchro word) arrives after every byte before it, as writes
// through an adapter do. Identity and faults come from the environment, read at
// SCIInitialize:
//   FAKESCI_NODE      local node id           FAKESCI_PEERS     reachable node ids, "8,12"
//   FAKESCI_ADAPTERS  adapters present ("0")  FAKESCI_CARDTYPE  card type (0x810)
//   FAKESCI_API       version text
//   FAKESCI_VERSION_MISMATCH=1  SCIInitialize fails with the version-mismatch code
//   FAKESCI_RETRY_EVERY=n       every n-th copy asks to be retried and copies nothing (n >= 2)
//   FAKESCI_STOP_AFTER=n        copies after the n-th are dropped without an error
//   FAKESCI_FABRIC=tag          names become "/fakesci_<tag>_<node>_<segment>", so that
//                               fabrics of programs running side by side never meet
// Every function is exported under the library's public name through an assembler label.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "comm/vx_sisci.h"

struct sci_desc {
  int open;
};
struct sci_local_segment {
  unsigned id;
  size_t size;
  int fd;
  char name[64];
  char marker[72];
};
struct sci_remote_segment {
  int fd;
  size_t size;
};
struct sci_map {
  unsigned char* base;  // what mmap returned
  size_t length;        // bytes mapped from base
  unsigned char* at;    // the mapped range the caller asked for
  size_t size;
};
struct sci_sequence {
  sci_map_t map;
};

namespace {

struct Config {
  bool hasNode = false;
  unsigned node = 0;
  std::vector<unsigned> peers;
  std::vector<unsigned> adapters{0};
  unsigned cardType = 0x810;
  std::string api = "fakesci 1.0 (stand-in)";
  bool versionMismatch = false;
  unsigned long retryEvery = 0;
  unsigned long stopAfter = 0;  // 0: never
  std::string fabric;           // empty: the machine-wide names
};

Config cfg;
bool loaded = false;
std::atomic<unsigned long> copyCalls{0}, copiesDone{0};

bool number(const char* text, unsigned long& out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 0);
  if (errno || *end || text[0] == '-' || v > UINT_MAX) return false;
  out = v;
  return true;
}

// A comma list of ids; a bad entry makes the whole list count as absent.
bool idList(const char* text, std::vector<unsigned>& out) {
  std::vector<unsigned> ids;
  std::string all = text;
  size_t from = 0;
  while (from <= all.size()) {
    size_t comma = all.find(',', from);
    std::string item = all.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    unsigned long v;
    if (!number(item.c_str(), v)) return false;
    ids.push_back(static_cast<unsigned>(v));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  out = ids;
  return true;
}

void warn(const char* name, const char* value) {
  std::fprintf(stderr, "fakesci: %s=\"%s\" is not valid; ignored\n", name, value);
}

void load() {
  cfg = Config{};
  unsigned long v;
  if (const char* e = std::getenv("FAKESCI_NODE")) {
    if (number(e, v)) cfg.hasNode = true, cfg.node = static_cast<unsigned>(v);
    else warn("FAKESCI_NODE", e);
  }
  if (const char* e = std::getenv("FAKESCI_PEERS"); e && *e && !idList(e, cfg.peers)) warn("FAKESCI_PEERS", e);
  if (const char* e = std::getenv("FAKESCI_ADAPTERS"); e && !idList(e, cfg.adapters)) warn("FAKESCI_ADAPTERS", e);
  if (const char* e = std::getenv("FAKESCI_CARDTYPE")) {
    if (number(e, v)) cfg.cardType = static_cast<unsigned>(v);
    else warn("FAKESCI_CARDTYPE", e);
  }
  if (const char* e = std::getenv("FAKESCI_API")) cfg.api = e;
  if (const char* e = std::getenv("FAKESCI_FABRIC")) {
    // The tag becomes part of a shared-memory name: letters, digits, '-' and '.' only.
    bool ok = *e && std::strlen(e) <= 32;
    for (const char* c = e; ok && *c; ++c) ok = std::isalnum(static_cast<unsigned char>(*c)) || *c == '-' || *c == '.';
    if (ok) cfg.fabric = e;
    else warn("FAKESCI_FABRIC", e);
  }
  if (const char* e = std::getenv("FAKESCI_VERSION_MISMATCH")) cfg.versionMismatch = std::strcmp(e, "1") == 0;
  if (const char* e = std::getenv("FAKESCI_RETRY_EVERY")) {
    // Every copy retried would never end: one in two is the most the knob gives.
    if (number(e, v) && v >= 2) cfg.retryEvery = v;
    else warn("FAKESCI_RETRY_EVERY", e);
  }
  if (const char* e = std::getenv("FAKESCI_STOP_AFTER")) {
    if (number(e, v) && v >= 1) cfg.stopAfter = v;
    else warn("FAKESCI_STOP_AFTER", e);
  }
  copyCalls = 0;
  copiesDone = 0;
  loaded = true;
}

const Config& config() {
  if (!loaded) load();
  return cfg;
}

bool contains(const std::vector<unsigned>& ids, unsigned id) {
  for (unsigned x : ids)
    if (x == id) return true;
  return false;
}

void set(sci_error_t* error, sci_error_t value) {
  if (error) *error = value;
}

void segmentName(char* out, size_t size, unsigned node, unsigned id, const char* tail) {
  const std::string& f = config().fabric;
  if (f.empty()) std::snprintf(out, size, "/fakesci_%u_%u%s", node, id, tail);
  else std::snprintf(out, size, "/fakesci_%s_%u_%u%s", f.c_str(), node, id, tail);
}

bool exists(const char* name) {
  int fd = shm_open(name, O_RDONLY, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Maps [0, offset + size) of a shared memory of `objectSize` bytes; the map shows [offset, +size).
sci_map_t mapObject(int fd, size_t objectSize, size_t offset, size_t size, sci_error_t* error) {
  if (size == 0 || offset > objectSize || size > objectSize - offset) {
    set(error, kSciErrGeneric);
    return nullptr;
  }
  void* m = mmap(nullptr, offset + size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (m == MAP_FAILED) {
    set(error, kSciErrGeneric);
    return nullptr;
  }
  auto* map = new sci_map{static_cast<unsigned char*>(m), offset + size, static_cast<unsigned char*>(m) + offset, size};
  set(error, kSciErrOk);
  return map;
}

// Ascending order, each store released: a reader that acquires any word sees all before it.
void orderedCopy(unsigned char* to, const unsigned char* from, size_t n) {
  size_t i = 0;
  for (; i < n && reinterpret_cast<uintptr_t>(to + i) % 8 != 0; ++i) __atomic_store_n(to + i, from[i], __ATOMIC_RELEASE);
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, from + i, 8);
    __atomic_store_n(reinterpret_cast<uint64_t*>(to + i), w, __ATOMIC_RELEASE);
  }
  for (; i < n; ++i) __atomic_store_n(to + i, from[i], __ATOMIC_RELEASE);
}

void napMs(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

}  // namespace

// The public names. Functions and constants are declared with labels, then defined.
#define VX_SCI_FN(name) __asm__(VX_SISCI_FUNC_PREFIX #name) __attribute__((visibility("default")))
#define VX_SCI_CONST(name) __asm__(VX_SISCI_CONST_PREFIX #name) __attribute__((visibility("default")))

extern "C" {

extern const unsigned fake_q_api VX_SCI_CONST(SCI_Q_API);
extern const unsigned fake_q_adapter VX_SCI_CONST(SCI_Q_ADAPTER);
extern const unsigned fake_q_adapter_card_type VX_SCI_CONST(SCI_Q_ADAPTER_CARD_TYPE);
extern const unsigned fake_infinite_timeout VX_SCI_CONST(SCI_INFINITE_TIMEOUT);
extern const unsigned fake_flag_error_check VX_SCI_CONST(SCI_FLAG_ERROR_CHECK);
extern const unsigned fake_flag_use_callback VX_SCI_CONST(SCI_FLAG_USE_CALLBACK);
const unsigned fake_q_api = 1;
const unsigned fake_q_adapter = 2;
const unsigned fake_q_adapter_card_type = 3;
const unsigned fake_infinite_timeout = 0xFFFFFFFFu;
const unsigned fake_flag_error_check = 1;
const unsigned fake_flag_use_callback = 2;

void fake_query(unsigned, void*, unsigned, sci_error_t*) VX_SCI_FN(SCIQuery);
void fake_initialize(unsigned, sci_error_t*) VX_SCI_FN(SCIInitialize);
void fake_terminate(void) VX_SCI_FN(SCITerminate);
void fake_open(sci_desc_t*, unsigned, sci_error_t*) VX_SCI_FN(SCIOpen);
void fake_close(sci_desc_t, unsigned, sci_error_t*) VX_SCI_FN(SCIClose);
void fake_connect_segment(sci_desc_t, sci_remote_segment_t*, unsigned, unsigned, unsigned, sci_cb_remote_segment_t,
                          void*, unsigned, unsigned, sci_error_t*) VX_SCI_FN(SCIConnectSegment);
void fake_disconnect_segment(sci_remote_segment_t, unsigned, sci_error_t*) VX_SCI_FN(SCIDisconnectSegment);
volatile void* fake_map_remote_segment(sci_remote_segment_t, sci_map_t*, size_t, size_t, void*, unsigned,
                                       sci_error_t*) VX_SCI_FN(SCIMapRemoteSegment);
volatile void* fake_map_local_segment(sci_local_segment_t, sci_map_t*, size_t, size_t, void*, unsigned,
                                      sci_error_t*) VX_SCI_FN(SCIMapLocalSegment);
void fake_unmap_segment(sci_map_t, unsigned, sci_error_t*) VX_SCI_FN(SCIUnmapSegment);
void fake_create_segment(sci_desc_t, sci_local_segment_t*, unsigned, size_t, sci_cb_local_segment_t, void*, unsigned,
                         sci_error_t*) VX_SCI_FN(SCICreateSegment);
void fake_prepare_segment(sci_local_segment_t, unsigned, unsigned, sci_error_t*) VX_SCI_FN(SCIPrepareSegment);
void fake_remove_segment(sci_local_segment_t, unsigned, sci_error_t*) VX_SCI_FN(SCIRemoveSegment);
void fake_set_segment_available(sci_local_segment_t, unsigned, unsigned, sci_error_t*) VX_SCI_FN(SCISetSegmentAvailable);
void fake_set_segment_unavailable(sci_local_segment_t, unsigned, unsigned, sci_error_t*)
    VX_SCI_FN(SCISetSegmentUnavailable);
void fake_create_map_sequence(sci_map_t, sci_sequence_t*, unsigned, sci_error_t*) VX_SCI_FN(SCICreateMapSequence);
void fake_remove_sequence(sci_sequence_t, unsigned, sci_error_t*) VX_SCI_FN(SCIRemoveSequence);
int fake_start_sequence(sci_sequence_t, unsigned, sci_error_t*) VX_SCI_FN(SCIStartSequence);
int fake_check_sequence(sci_sequence_t, unsigned, sci_error_t*) VX_SCI_FN(SCICheckSequence);
int fake_probe_node(sci_desc_t, unsigned, unsigned, unsigned, sci_error_t*) VX_SCI_FN(SCIProbeNode);
void fake_get_local_node_id(unsigned, unsigned*, unsigned, sci_error_t*) VX_SCI_FN(SCIGetLocalNodeId);
void fake_mem_cpy(sci_sequence_t, void*, sci_map_t, size_t, size_t, unsigned, sci_error_t*) VX_SCI_FN(SCIMemCpy);

void fake_query(unsigned command, void* data, unsigned, sci_error_t* error) {
  const Config& c = config();
  if (!data) return set(error, kSciErrIllegalParameter);
  if (command == fake_q_api) {
    auto* q = static_cast<sci_query_string*>(data);
    if (!q->data || q->length == 0) return set(error, kSciErrIllegalParameter);
    std::snprintf(static_cast<char*>(q->data), q->length, "%s", c.api.c_str());
    return set(error, kSciErrOk);
  }
  if (command == fake_q_adapter) {
    auto* q = static_cast<sci_query_adapter*>(data);
    if (q->subcommand != fake_q_adapter_card_type || !q->data || !contains(c.adapters, q->adapter))
      return set(error, kSciErrGeneric);
    uint32_t type = c.cardType;
    std::memcpy(q->data, &type, sizeof type);
    return set(error, kSciErrOk);
  }
  set(error, kSciErrGeneric);
}

void fake_initialize(unsigned, sci_error_t* error) {
  load();
  set(error, cfg.versionMismatch ? kSciErrVersionMismatch : kSciErrOk);
}

void fake_terminate(void) {}

void fake_open(sci_desc_t* sd, unsigned, sci_error_t* error) {
  if (!sd) return set(error, kSciErrIllegalParameter);
  *sd = new sci_desc{1};
  set(error, kSciErrOk);
}

void fake_close(sci_desc_t sd, unsigned, sci_error_t* error) {
  if (!sd) return set(error, kSciErrIllegalParameter);
  delete sd;
  set(error, kSciErrOk);
}

void fake_get_local_node_id(unsigned adapter, unsigned* nodeId, unsigned, sci_error_t* error) {
  const Config& c = config();
  if (!nodeId) return set(error, kSciErrIllegalParameter);
  if (!c.hasNode || !contains(c.adapters, adapter)) return set(error, kSciErrGeneric);
  *nodeId = c.node;
  set(error, kSciErrOk);
}

int fake_probe_node(sci_desc_t sd, unsigned adapter, unsigned nodeId, unsigned, sci_error_t* error) {
  const Config& c = config();
  if (!sd) return set(error, kSciErrIllegalParameter), 0;
  if (!contains(c.adapters, adapter) || !contains(c.peers, nodeId)) return set(error, kSciErrGeneric), 0;
  set(error, kSciErrOk);
  return 1;
}

void fake_create_segment(sci_desc_t sd, sci_local_segment_t* segment, unsigned segmentId, size_t size,
                         sci_cb_local_segment_t, void*, unsigned, sci_error_t* error) {
  const Config& c = config();
  if (!sd || !segment || size == 0) return set(error, kSciErrIllegalParameter);
  if (!c.hasNode) return set(error, kSciErrGeneric);
  auto* s = new sci_local_segment{segmentId, size, -1, "", ""};
  segmentName(s->name, sizeof s->name, c.node, segmentId, "");
  segmentName(s->marker, sizeof s->marker, c.node, segmentId, "_avail");
  // A segment left by a run that ended without removing it is replaced.
  shm_unlink(s->marker);
  shm_unlink(s->name);
  s->fd = shm_open(s->name, O_RDWR | O_CREAT | O_EXCL, 0600);
  if (s->fd < 0 || ftruncate(s->fd, static_cast<off_t>(size)) != 0) {
    if (s->fd >= 0) close(s->fd), shm_unlink(s->name);
    delete s;
    return set(error, kSciErrGeneric);
  }
  *segment = s;
  set(error, kSciErrOk);
}

void fake_prepare_segment(sci_local_segment_t segment, unsigned adapter, unsigned, sci_error_t* error) {
  if (!segment) return set(error, kSciErrIllegalParameter);
  set(error, contains(config().adapters, adapter) ? kSciErrOk : kSciErrGeneric);
}

volatile void* fake_map_local_segment(sci_local_segment_t segment, sci_map_t* map, size_t offset, size_t size, void*,
                                      unsigned, sci_error_t* error) {
  if (!segment || !map) return set(error, kSciErrIllegalParameter), nullptr;
  *map = mapObject(segment->fd, segment->size, offset, size, error);
  return *map ? (*map)->at : nullptr;
}

void fake_set_segment_available(sci_local_segment_t segment, unsigned adapter, unsigned, sci_error_t* error) {
  if (!segment) return set(error, kSciErrIllegalParameter);
  if (!contains(config().adapters, adapter)) return set(error, kSciErrGeneric);
  int fd = shm_open(segment->marker, O_RDWR | O_CREAT, 0600);
  if (fd < 0) return set(error, kSciErrGeneric);
  close(fd);
  set(error, kSciErrOk);
}

void fake_set_segment_unavailable(sci_local_segment_t segment, unsigned, unsigned, sci_error_t* error) {
  if (!segment) return set(error, kSciErrIllegalParameter);
  shm_unlink(segment->marker);
  set(error, kSciErrOk);
}

void fake_remove_segment(sci_local_segment_t segment, unsigned, sci_error_t* error) {
  if (!segment) return set(error, kSciErrIllegalParameter);
  shm_unlink(segment->marker);
  shm_unlink(segment->name);
  if (segment->fd >= 0) close(segment->fd);
  delete segment;
  set(error, kSciErrOk);
}

void fake_connect_segment(sci_desc_t sd, sci_remote_segment_t* segment, unsigned nodeId, unsigned segmentId, unsigned,
                          sci_cb_remote_segment_t, void*, unsigned timeout, unsigned, sci_error_t* error) {
  const Config& c = config();
  if (!sd || !segment || nodeId == 0) return set(error, kSciErrIllegalParameter);
  if (!contains(c.peers, nodeId) && !(c.hasNode && nodeId == c.node)) return set(error, kSciErrGeneric);
  char name[64], marker[72];
  segmentName(name, sizeof name, nodeId, segmentId, "");
  segmentName(marker, sizeof marker, nodeId, segmentId, "_avail");
  for (unsigned long waited = 0; !exists(marker); ++waited) {
    if (timeout != fake_infinite_timeout && waited >= timeout) return set(error, kSciErrGeneric);
    napMs(1);
  }
  int fd = shm_open(name, O_RDWR, 0);
  struct stat st{};
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    return set(error, kSciErrGeneric);
  }
  *segment = new sci_remote_segment{fd, static_cast<size_t>(st.st_size)};
  set(error, kSciErrOk);
}

void fake_disconnect_segment(sci_remote_segment_t segment, unsigned, sci_error_t* error) {
  if (!segment) return set(error, kSciErrIllegalParameter);
  close(segment->fd);
  delete segment;
  set(error, kSciErrOk);
}

volatile void* fake_map_remote_segment(sci_remote_segment_t segment, sci_map_t* map, size_t offset, size_t size, void*,
                                       unsigned, sci_error_t* error) {
  if (!segment || !map) return set(error, kSciErrIllegalParameter), nullptr;
  *map = mapObject(segment->fd, segment->size, offset, size, error);
  return *map ? (*map)->at : nullptr;
}

void fake_unmap_segment(sci_map_t map, unsigned, sci_error_t* error) {
  if (!map) return set(error, kSciErrIllegalParameter);
  munmap(map->base, map->length);
  delete map;
  set(error, kSciErrOk);
}

void fake_create_map_sequence(sci_map_t map, sci_sequence_t* sequence, unsigned, sci_error_t* error) {
  if (!map || !sequence) return set(error, kSciErrIllegalParameter);
  *sequence = new sci_sequence{map};
  set(error, kSciErrOk);
}

void fake_remove_sequence(sci_sequence_t sequence, unsigned, sci_error_t* error) {
  if (!sequence) return set(error, kSciErrIllegalParameter);
  delete sequence;
  set(error, kSciErrOk);
}

int fake_start_sequence(sci_sequence_t sequence, unsigned, sci_error_t* error) {
  set(error, sequence ? kSciErrOk : kSciErrIllegalParameter);
  return kSciSeqOk;
}

int fake_check_sequence(sci_sequence_t sequence, unsigned, sci_error_t* error) {
  set(error, sequence ? kSciErrOk : kSciErrIllegalParameter);
  return kSciSeqOk;
}

void fake_mem_cpy(sci_sequence_t, void* source, sci_map_t map, size_t offset, size_t size, unsigned,
                  sci_error_t* error) {
  const Config& c = config();
  if (!source || !map || offset > map->size || size > map->size - offset) return set(error, kSciErrIllegalParameter);
  const unsigned long call = ++copyCalls;
  if (c.retryEvery && call % c.retryEvery == 0) return set(error, kSciErrRetry);
  const unsigned long done = ++copiesDone;
  if (!c.stopAfter || done <= c.stopAfter) orderedCopy(map->at + offset, static_cast<const unsigned char*>(source), size);
  set(error, kSciErrOk);
}

}  // extern "C"
