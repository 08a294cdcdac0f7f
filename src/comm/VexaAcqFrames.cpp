// Frames and files of the acquisition: the host frame a group writes into its client buffer
// and the send path cuts into transmissions; the write-to-file groups 25 to 29, whose
// blocks of samples the file writer stores into a Level 4 MAT file (one double matrix, one
// column per sample, the time in its first row) opened, filled and closed through the
// group's client buffer.
#include "comm/VexaAcqFrames.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/HostSend.h"
#include "comm/TargetRequest.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"
#include <unistd.h>

namespace {

AcqLocalData& L = AcqLocal;

constexpr int kPathMax = 260;
constexpr int kVariableMax = 31;
constexpr uint32_t kMatHeader = 20;  // five int32 before the variable name
constexpr int kFileClient = 0;      // write-to-file groups have one buffer
// How long a step-loop open or close waits for the file writer (step thread blocked).
constexpr int kOpenCloseWaitMs = 30000;

// What the send path keeps for each group and buffer. The step thread publishes a frame
// (serial, ready bytes) or a block (blocks queued); the handler of the target requests keeps
// its own progress; the outputs' thread reports failures.
struct SendState {
  std::atomic<uint32_t> serial{0};  // a new host frame in this buffer
  std::atomic<uint32_t> ready{0};   // bytes of the frame's data (prefix onwards) that may go
  // Where the frame's send requests end: each later one carries `piece` bytes after the
  // first (which also carries the prefix, header and tags); the one from `lastFrom` on is
  // the frame's last and carries the rest. Published before `ready`.
  std::atomic<uint32_t> piece{0};
  std::atomic<uint32_t> lastFrom{UINT32_MAX};
  uint32_t handledSerial = 0, done = 0, chunkIndex = 0;
  int stage = 0;  // open: 0 open, 1 header; close: 0 seek, 1 header, 2 close; blocks: 0 write, 1 flush
  std::atomic<uint32_t> blocksQueued{0};
  uint32_t blocksIssued = 0;
  std::atomic<uint32_t> blockLength{0}, blocksPerBuffer{0}, rowsPerBlock{0};
  std::atomic<bool> failed{false};
};
SendState sendState[kAcqGroups][2];

template <class T>
void put(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}
template <class T>
T get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

int nbSigOf(const AcqControl& c) {
  return c.header.fixedSignals + c.header.dynSignals + (c.header.writeToFile ? 1 : 0);
}

uint8_t* frameAt(const AcqBufferEntry& e) { return e.base + (L.frameOffset ? L.frameOffset : kAcqFrameOffset); }
uint8_t* prefixAt(const AcqBufferEntry& e) { return e.base + (e.reservedHeader ? e.reservedHeader : kAcqReservedHeader); }
AcqBufferEntry& current(AcqClientDesc& d, const AcqControl& c) { return d.entry[c.currentBuffer < 2 ? c.currentBuffer : 0]; }

uint32_t headerBytes(const AcqClientDesc& d) {
  return static_cast<uint32_t>(strnlen(d.variableName, kVariableMax)) + kMatHeader + 1;
}

// The block area of a file group: as many whole blocks as leave an int32 behind each.
uint32_t blocksFitting(const AcqClientDesc& d, const AcqBufferEntry& e, uint32_t blockLength) {
  if (blockLength == 0) return 0;
  const long raw = static_cast<long>(d.totalSize) - (L.frameOffset ? L.frameOffset : kAcqFrameOffset);
  const long byCapacity = e.capacity > 0 ? e.capacity / static_cast<long>(blockLength) : 0;
  const long byRaw = raw > 0 ? raw / (static_cast<long>(blockLength) + 4) : 0;
  return static_cast<uint32_t>(byCapacity < byRaw ? byCapacity : byRaw);
}

void sleep1ms() {
  timespec ts{0, 1000000};
  ::nanosleep(&ts, nullptr);
}

// The model's working directory as the RT memory records it (the process's own before that
// memory exists). Start-up and host-request threads only.
const char* workingDirectory() {
  constexpr int kRtMemCwd = 31914;
  static char cwd[4096];
  if (memRT && memRT[kRtMemCwd]) std::snprintf(cwd, sizeof cwd, "%s", reinterpret_cast<const char*>(memRT + kRtMemCwd));
  else if (!::getcwd(cwd, sizeof cwd)) cwd[0] = 0;
  return cwd;
}

// The path of a file as the write-to-file block and the probe's file command build it: a
// bare name goes into the model's working directory. Empty: -1; too long: -2 (reported).
// The path must leave room for its terminating zero in the 260-byte field the file writer
// reads it from.
int buildPath(const char* name, char* out) {
  std::string bounded(name ? name : "", name ? strnlen(name, kPathMax) : 0);
  if (bounded.empty()) return -1;
  std::string full = bounded.find('/') == std::string::npos ? std::string(workingDirectory()) + "/" + bounded : bounded;
  if (full[0] != '/') full = "/" + full;
  if (full.size() >= static_cast<size_t>(kPathMax)) {
    VEXA_ERROR("ZqWriteFile: the following file pathname is too long. Maxlength = %d.", kPathMax);
    VEXA_ERROR("%s", full.c_str());
    return -2;
  }
  std::memcpy(out, full.c_str(), full.size() + 1);
  return 0;
}

bool fileGroup(int g) { return g >= kAcqFirstFileGroup && g < kAcqGroups; }

void rangeError(int g) {
  VEXA_ERROR("ZqWriteFile: bad acquisition group number %d (must be between %d et %d incl.).", g + 1,
             kAcqFirstFileGroup + 1, kAcqGroups);
}

// Queue entries and requests carry the command they belong to besides the buffer (buffer +
// 2 x type), so that an entry left from an earlier command is dropped and a release is
// counted as what it was: the buffer's type word changes from one command to the next.
uint16_t releaseTag(int buffer, int type) { return static_cast<uint16_t>(buffer + 2 * type); }

// A file request of a group's buffer; null (and the entry queued again) when the output is busy.
TargetReq* fileRequest(int client, int buffer, int type) {
  TargetReq* r = vexa_tr::freeRequest(vexa_tr::fileLocation(), 0);
  if (!r) {
    vexa_tr::queueEntry(client, releaseTag(buffer, type));
    return nullptr;
  }
  r->destination = 1;
  r->client = static_cast<uint16_t>(client);
  r->buffer = releaseTag(buffer, type);
  r->printLevel = 4;
  return r;
}

// The end of the send request that stream position `at` belongs to (see SendState).
uint32_t requestEnd(uint32_t at, uint32_t fixed, uint32_t piece, uint32_t lastFrom, uint32_t total) {
  if (at >= lastFrom || piece == 0) return total;
  const uint64_t k = at < fixed ? 0 : (at - fixed) / piece;
  uint64_t end = fixed + (k + 1) * piece;
  if (end > lastFrom) end = lastFrom;
  return end < total ? static_cast<uint32_t>(end) : total;
}

// The start of send request k of a frame; the first one starts with the prefix.
uint32_t requestStart(uint32_t k, uint32_t fixed, uint32_t piece) {
  return k == 0 ? 0 : static_cast<uint32_t>(fixed + static_cast<uint64_t>(k) * piece);
}

// The next transmission of a host frame: the data from the 7-byte prefix on, values in ring
// order from the send offset. Each send request of the frame is a message of its own on the
// wire: its transmissions are numbered from 0, and only a full chunk with more of the
// request behind it leaves the last-chunk flag clear; the host joins the requests by the
// frame length in the prefix.
int sendFramePiece(int client, int b, AcqClientDesc& d, AcqBufferEntry& e, SendState& s) {
  const uint32_t serial = s.serial.load(std::memory_order_acquire);
  if (serial != s.handledSerial) {
    s.handledSerial = serial;
    s.done = 0;
    s.chunkIndex = 0;
  }
  const uint32_t length = static_cast<uint32_t>(e.length);
  const uint32_t total = length + kAcqAcqPrefix;
  uint32_t ready = s.ready.load(std::memory_order_acquire);
  if (ready > total) ready = total;
  if (s.done >= ready) return 0;  // an earlier request of the frame sent it
  uint8_t* prefix = prefixAt(e);
  uint8_t* frame = frameAt(e);
  const uint16_t tags = get<uint16_t>(frame + 8);
  const uint32_t fixedBytes = kAcqAcqPrefix + kAcqFrameHeader + 8u * tags;
  if (fixedBytes > total) return 0;
  TargetReq* req = vexa_tr::freeRequest(vexa_tr::hostLocation(), 0);
  if (!req) {
    vexa_tr::queueEntry(client, releaseTag(b, ACQ_BUF_FRAME));
    return 16;
  }
  if (s.done == 0) {
    std::memset(prefix, 0, kAcqSendPrefix);
    put<uint16_t>(prefix, static_cast<uint16_t>(kVexaClientHeader));
    put<uint16_t>(prefix + 2, static_cast<uint16_t>(client));
    put<uint32_t>(prefix + 9, 62);
    put<uint32_t>(prefix + 31, static_cast<uint32_t>(VexaStepCount()));
    put<uint16_t>(prefix + 39, static_cast<uint16_t>(b));
    put<uint32_t>(prefix + 41, length);
    prefix[45] = static_cast<uint8_t>(d.continuous != 0);
  }
  uint32_t end = requestEnd(s.done, fixedBytes, s.piece.load(std::memory_order_acquire),
                            s.lastFrom.load(std::memory_order_acquire), total);
  if (end > ready) end = ready;
  const uint32_t chunk = end - s.done < kVexaChunk ? end - s.done : kVexaChunk;
  // Stream positions [done, done + chunk): the fixed part, then the ring from the send offset.
  const uint32_t ringBytes = total - fixedBytes;
  const uint32_t sendOffset = std::atomic_ref<uint32_t>(e.sendOffset).load(std::memory_order_acquire) %
                              (ringBytes ? ringBytes : 1);
  req->segments = 0;
  uint32_t at = s.done, left = chunk;
  if (at < fixedBytes) {
    const uint32_t n = fixedBytes - at < left ? fixedBytes - at : left;
    req->segment[req->segments++] = {prefix + kVexaClientHeader + at, n};
    at += n;
    left -= n;
  }
  uint8_t* values = frame + kAcqFrameHeader + 8u * tags;
  while (left > 0 && req->segments < 3) {
    const uint32_t pos = (sendOffset + (at - fixedBytes)) % ringBytes;
    const uint32_t n = ringBytes - pos < left ? ringBytes - pos : left;
    req->segment[req->segments++] = {values + pos, n};
    at += n;
    left -= n;
  }
  const uint32_t sent = chunk - left;
  s.done += sent;
  const bool more = s.done < end;  // only after a full chunk: a shorter one reaches the end
  req->destination = 0;
  req->client = static_cast<uint16_t>(client);
  req->buffer = releaseTag(b, ACQ_BUF_FRAME);
  req->hasFrame = 1;
  req->frame = prefix;
  req->headerLength = kVexaClientHeader;
  req->chunkIndex = s.chunkIndex;
  req->last = more ? 0 : 1;
  req->length = kVexaClientHeader + sent;
  req->release = s.done >= total ? 1 : 0;
  s.chunkIndex = more ? s.chunkIndex + 1 : 0;
  const int r = vexa_tr::submit(vexa_tr::hostLocation(), 0, req);
  if (more) vexa_tr::queueEntry(client, releaseTag(b, ACQ_BUF_FRAME));
  return r;
}

// Command 1: open the file ("wb") named in the control area and write the header.
int openFile(int client, int b, AcqClientDesc& d, AcqBufferEntry& e, SendState& s, CS_Connection& conn) {
  TargetReq* req = fileRequest(client, b, ACQ_BUF_OPEN);
  if (!req) return 16;
  uint8_t* area = CS_ClientControlArea(&conn);
  if (s.stage == 0 && area) {
    req->fileOperation = 0;
    req->openMode = 0;
    req->segments = 2;
    req->segment[0] = {area + kVexaClientPath, kVexaClientPathBytes};
    req->segment[1] = {area + kVexaClientFileValue, 4};
    s.stage = 1;
    const int r = vexa_tr::submit(vexa_tr::fileLocation(), 0, req);
    vexa_tr::queueEntry(client, releaseTag(b, ACQ_BUF_OPEN));
    return r;
  }
  req->fileOperation = 1;
  req->segments = 1;
  req->segment[0] = {e.base, headerBytes(d)};
  req->release = 1;
  s.stage = 0;
  return vexa_tr::submit(vexa_tr::fileLocation(), 0, req);
}

// Command 3: the header again at the start (its column count kept up to date by the
// releases of the blocks), then the close.
int closeFile(int client, int b, AcqClientDesc& d, AcqBufferEntry& e, SendState& s) {
  TargetReq* req = fileRequest(client, b, ACQ_BUF_CLOSE);
  if (!req) return 16;
  if (s.stage == 0) {
    req->fileOperation = 2;
    req->seekOffset = 0;
    req->seekOrigin = SEEK_SET;
  } else if (s.stage == 1) {
    req->fileOperation = 1;
    req->segments = 1;
    req->segment[0] = {e.base, headerBytes(d)};
  } else {
    req->fileOperation = 4;
    req->release = 1;
  }
  s.stage = s.stage == 2 ? 0 : s.stage + 1;
  const int r = vexa_tr::submit(vexa_tr::fileLocation(), 0, req);
  if (s.stage != 0) vexa_tr::queueEntry(client, releaseTag(b, ACQ_BUF_CLOSE));
  return r;
}

// Command 2: the next pending block, from its ring start, then a flush so that a full disk
// is known before the block is counted as stored.
int writeBlocks(int client, int b, AcqBufferEntry& e, SendState& s) {
  if (s.stage == 0 && s.blocksIssued == s.blocksQueued.load(std::memory_order_acquire)) return 0;
  TargetReq* req = fileRequest(client, b, ACQ_BUF_DATA);
  if (!req) return 16;
  if (s.stage == 1) {
    req->fileOperation = 3;
    req->release = 1;
    s.stage = 0;
    const int r = vexa_tr::submit(vexa_tr::fileLocation(), 0, req);
    if (s.blocksIssued != s.blocksQueued.load(std::memory_order_acquire))
      vexa_tr::queueEntry(client, releaseTag(b, ACQ_BUF_DATA));
    return r;
  }
  const uint32_t length = s.blockLength.load(std::memory_order_acquire);
  const uint32_t blocks = s.blocksPerBuffer.load(std::memory_order_acquire);
  const uint32_t k = blocks ? s.blocksIssued % blocks : 0;
  uint8_t* block = frameAt(e) + static_cast<size_t>(k) * length;
  uint32_t start = get<uint32_t>(frameAt(e) + static_cast<size_t>(blocks) * length + 4u * k);
  if (start >= length) start = 0;
  req->fileOperation = 1;
  req->segments = start ? 2 : 1;
  req->segment[0] = {block + start, length - start};
  req->segment[1] = {block, start};
  ++s.blocksIssued;
  s.stage = 1;
  const int r = vexa_tr::submit(vexa_tr::fileLocation(), 0, req);
  vexa_tr::queueEntry(client, releaseTag(b, ACQ_BUF_DATA));
  return r;
}

// Writes the MAT header (double matrix of `rows` x 0 named after the variable) into the
// buffer's reserved header space.
void writeMatHeader(AcqClientDesc& d, AcqBufferEntry& e, int rows) {
  const uint32_t name = static_cast<uint32_t>(strnlen(d.variableName, kVariableMax));
  put<int32_t>(e.base, 0);
  put<int32_t>(e.base + 4, rows);
  put<int32_t>(e.base + 8, 0);
  put<int32_t>(e.base + 12, 0);
  put<int32_t>(e.base + 16, static_cast<int32_t>(name + 1));
  std::memcpy(e.base + kMatHeader, d.variableName, name);
  e.base[kMatHeader + name] = 0;
}

// Lets the file writer store the blocks still pending (bounded: the step thread waits).
void storePendingBlocks(AcqClientDesc& d) {
  for (int ms = 0; VexaAcqPendingBlocks(d).load(std::memory_order_acquire) > 0 && ms < kOpenCloseWaitMs; ++ms) {
    VexaTargetRequest_Handle(-1, nullptr);
    sleep1ms();
  }
}

// Every queue entry of an acquisition client is made here: the send path learns first who
// handles them.
bool queue(int g, int b, int type) {
  static const bool installed = [] {
    vexa_tr::setAcquisitionHandlers(vexa_tr::processAcq, vexa_tr::releaseAcq, vexa_tr::finishAcqFiles);
    return true;
  }();
  (void)installed;
  return vexa_tr::queueEntry(g + kAcqFirstClient, releaseTag(b, type));
}

void giveBack(AcqBufferEntry& e) {
  if (VexaAcqBufReleased(e).load(std::memory_order_acquire) == VexaAcqBufTaken(e).load(std::memory_order_acquire))
    VexaAcqBufReleased(e).fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace

void VexaAcqFrame_Start(AcqControl& c, int g) {
  AcqClientDesc* d = VexaAcqDescriptor(g);
  if (!d) return;
  AcqBufferEntry& e = current(*d, c);
  AcqHeader& h = c.header;
  const int nbSig = nbSigOf(c);
  if (!h.writeToFile) {
    e.type = ACQ_BUF_FRAME;
    d->continuous = h.continuous;
    e.length = h.samples * 8 * nbSig + 8 * h.tags + kAcqFrameHeader;
    h.lowWater = c.lowWaterCopy > 0 ? c.lowWaterCopy : h.lowWater;
    SendState& s = sendState[g][c.currentBuffer < 2 ? c.currentBuffer : 0];
    s.lastFrom.store(UINT32_MAX, std::memory_order_relaxed);
    s.ready.store(0, std::memory_order_release);
    s.serial.fetch_add(1, std::memory_order_acq_rel);
  } else if (c.fileState == ACQ_FILE_OPEN) {
    e.type = ACQ_BUF_DATA;
    d->continuous = 0;
    e.length = h.samples * 8 * nbSig;
    c.blocksPerBuffer = static_cast<int32_t>(blocksFitting(*d, e, static_cast<uint32_t>(e.length)));
    SendState& s = sendState[g][kFileClient];
    s.blockLength.store(static_cast<uint32_t>(e.length), std::memory_order_release);
    s.blocksPerBuffer.store(static_cast<uint32_t>(c.blocksPerBuffer), std::memory_order_release);
    s.rowsPerBlock.store(static_cast<uint32_t>(h.samples), std::memory_order_release);
  }
  c.writeIndex = c.valuesWritten = c.startIndex = 0;
  c.chunksToQueue = c.chunksQueued = c.frameComplete = c.frameSent = c.preTrigAligned = 0;
  c.chunkBytes = h.lowWater * nbSig * 8;
}

bool VexaAcqFrame_WriteRow(AcqControl& c, int g, AcqLocalData* ld, const double* source, int n) {
  AcqClientDesc* d = VexaAcqDescriptor(g);
  if (!d) return false;
  AcqBufferEntry& e = current(*d, c);
  AcqHeader& h = c.header;
  const int file = h.writeToFile ? 1 : 0;
  const int nbSig = n + file;
  const int ring = h.samples * nbSig;
  if (ring <= 0) return false;
  uint8_t* values;
  uint8_t* frame = frameAt(e);
  if (!file) {
    if (e.length <= 8 * (c.writeIndex + h.tags) + 18 || e.length > e.capacity) return false;
    if (c.valuesWritten == 0) {
      put<int32_t>(frame, h.decimation);
      put<uint16_t>(frame + 4, static_cast<uint16_t>(h.fixedSignals));
      put<uint16_t>(frame + 6, static_cast<uint16_t>(h.tags ? h.dynSignals : 0));
      put<uint16_t>(frame + 8, static_cast<uint16_t>(h.tags));
      put<double>(frame + 10, h.baseRepeat * ld->pass);
      if (h.tags > 0 && c.tagList) std::memcpy(frame + kAcqFrameHeader, c.tagList, 8u * static_cast<uint32_t>(h.tags));
      c.syncStepCounter = 0;
    }
    values = frame + kAcqFrameHeader + 8 * h.tags;
  } else {
    const uint32_t blocks = static_cast<uint32_t>(c.blocksPerBuffer > 0 ? c.blocksPerBuffer : 0);
    if (e.length <= 0 || d->dataOffset < 0 || static_cast<uint32_t>(d->dataOffset) / static_cast<uint32_t>(e.length) >= blocks)
      return false;
    values = frame + d->dataOffset;
  }
  const int repeat = h.repeat > 0 ? h.repeat : 1;
  // A full ring drops its oldest row for this one: the frame's start pass follows, so that
  // every row the host gets keeps its place in time.
  if (!file && c.valuesWritten >= ring)
    put<double>(frame + 10, get<double>(frame + 10) + static_cast<double>(h.decimation) * h.baseRepeat);
  // Rows start at multiples of nbSig in a ring of whole rows: a row never wraps.
  double* saved = c.rowBuffer[1];
  double* const* signals = c.signals;
  int w = c.writeIndex, written = c.valuesWritten, start = c.startIndex;
  if (w < 0 || w > ring - nbSig || w % nbSig) return false;
  for (int r = 0; r < repeat; ++r) {
    uint8_t* row = values + 8 * static_cast<size_t>(w);
    for (int i = 0; i < nbSig; ++i) {
      double v;
      if (source) v = source[i];
      else if (file && i == 0) v = ld->stepEndTime;
      else {
        const double* s = signals ? signals[i - file] : nullptr;
        v = s ? *s : VexaAcqDummmy;
      }
      if (saved) saved[i] = get<double>(row + 8 * i);
      put<double>(row + 8 * i, v);
    }
    w += nbSig;
    if (w >= ring) w = 0;
    if (written < ring) {
      written += nbSig;
    } else {
      start += nbSig;
      if (start >= ring) start = 0;
    }
  }
  c.writeIndex = w;
  c.valuesWritten = written;
  c.startIndex = start;
  c.frameComplete = c.valuesWritten >= ring;
  const int lw = h.lowWater * nbSig;
  if (lw > 0) {
    c.chunksToQueue = c.valuesWritten / lw - c.chunksQueued + (c.frameComplete && c.valuesWritten % lw ? 1 : 0);
    if (c.chunksToQueue < 0) c.chunksToQueue = 0;
  }
  return true;
}

void VexaAcqFrame_AdvanceStartPass(AcqControl& c, int g, double by) {
  AcqClientDesc* d = VexaAcqDescriptor(g);
  if (!d) return;
  uint8_t* frame = frameAt(current(*d, c));
  put<double>(frame + 10, get<double>(frame + 10) + by);
}

void VexaAcqFrame_QueueChunks(AcqControl& c, int g) {
  AcqClientDesc* d = VexaAcqDescriptor(g);
  if (!d || c.chunksToQueue <= 0) return;
  const int b = c.currentBuffer < 2 ? c.currentBuffer : 0;
  AcqBufferEntry& e = d->entry[b];
  std::atomic_ref<uint32_t>(e.sendOffset).store(8u * static_cast<uint32_t>(c.startIndex), std::memory_order_release);
  d->bufferToSend = b;
  const uint32_t total = static_cast<uint32_t>(e.length) + kAcqAcqPrefix;
  const uint32_t fixed = kAcqAcqPrefix + kAcqFrameHeader + 8u * static_cast<uint32_t>(c.header.tags);
  const int n = c.chunksToQueue;
  c.chunksQueued += n;
  const uint32_t piece = c.chunkBytes > 0 ? static_cast<uint32_t>(c.chunkBytes) : 0;
  uint64_t ready = fixed + static_cast<uint64_t>(c.chunksQueued) * piece;
  if (c.frameComplete || ready > total) ready = total;
  SendState& s = sendState[g][b];
  s.piece.store(piece, std::memory_order_relaxed);
  // A complete frame's last request carries what remains, however much that is.
  s.lastFrom.store(c.frameComplete ? requestStart(static_cast<uint32_t>(c.chunksQueued - 1), fixed, piece) : UINT32_MAX,
                   std::memory_order_relaxed);
  s.ready.store(static_cast<uint32_t>(ready), std::memory_order_release);
  for (int k = 0; k < n; ++k) queue(g, b, ACQ_BUF_FRAME);
  c.chunksToQueue = 0;
}

void VexaAcqFrame_ResetCounters(AcqBufferEntry& e) {
  VexaAcqBufReleased(e).store(0, std::memory_order_release);
  VexaAcqBufTaken(e).store(0, std::memory_order_release);
}

void VexaAcqFrame_FileCommand(AcqControl& c, AcqParam& p, int) {
  if (p.fileCommand == 1) {
    if (c.fileState == ACQ_FILE_CLOSED) {
      if (!p.writeToFile) {
        p.writeToFile = 1;
        p.updateState = 1;
      }
      p.fileCommand = 0;
    } else if (p.writeToFile) {
      // The current file closes first; the new one opens on a later pass.
      p.writeToFile = 0;
      p.updateState = 1;
    }
  } else if (p.fileCommand == 2) {
    if (p.writeToFile) {
      p.writeToFile = 0;
      p.updateState = 1;
    }
    p.fileCommand = 0;
  }
}

void VexaAcqFrame_FileBlock(AcqControl& c, int g) {
  AcqClientDesc* d = VexaAcqDescriptor(g);
  if (!d || !c.frameComplete) return;
  SendState& s = sendState[g][kFileClient];
  if (s.failed.load(std::memory_order_acquire)) {
    c.fileState = ACQ_FILE_ERROR;
    VEXA_ERROR("WriteFile Group %d: file write error, logging stopped", g + 1);
    return;
  }
  AcqBufferEntry& e = d->entry[kFileClient];
  const int blockLength = e.length;
  if (c.fileSizeLimit > 0 && static_cast<long>(c.fileBytesWritten) + blockLength > c.fileSizeLimit) {
    VEXA_INFO_INIT("Write to file, group %d: specified limit (%d) reached. Closing file.", g + 1, c.fileSizeLimit);
    L.param[g].fileCommand = 2;
    c.state = ACQ_WAIT;
    giveBack(e);
    return;
  }
  const uint32_t blocks = static_cast<uint32_t>(c.blocksPerBuffer);
  put<uint32_t>(frameAt(e) + static_cast<size_t>(blocks) * static_cast<uint32_t>(blockLength) + 4u * static_cast<uint32_t>(c.fileBlockIndex),
                8u * static_cast<uint32_t>(c.startIndex));
  c.fileBytesWritten += blockLength;
  VexaAcqPendingBlocks(*d).fetch_add(1, std::memory_order_acq_rel);
  s.blocksQueued.fetch_add(1, std::memory_order_acq_rel);
  queue(g, kFileClient, ACQ_BUF_DATA);
  c.frameSent = c.frameComplete;
  d->dataOffset += blockLength;
  ++c.fileBlockIndex;
  if (c.fileBlockIndex >= c.blocksPerBuffer) {
    d->dataOffset = 0;
    c.fileBlockIndex = 0;
    c.bufferWrapped = 1;
  }
  // A block slot is written again only once the file writer stored what it held.
  if (VexaAcqPendingBlocks(*d).load(std::memory_order_acquire) < blocks) {
    c.state = ACQ_READY;
    c.syncStepCounter = 0;
    c.frameStarted = 0;
  } else {
    c.fileState = ACQ_FILE_FULL;
    c.state = ACQ_WAIT;
    giveBack(e);
  }
}

bool VexaAcqFrame_FileFailed(int g) {
  return g >= 0 && g < kAcqGroups && sendState[g][kFileClient].failed.load(std::memory_order_acquire);
}

namespace vexa_tr {

int processAcq(int client, int tag) {
  const int g = client - kAcqFirstClient;
  const int b = tag % 2, type = tag / 2;
  AcqClientDesc* d = VexaAcqDescriptor(g);
  if (!d || tag < 0) return 0;
  AcqBufferEntry& e = d->entry[b];
  SendState& s = sendState[g][b];
  // An entry queued for an earlier command of the buffer (a block, once the file is being
  // closed) has nothing left to do: it must not drive the new command's steps.
  if (type != e.type) return 0;
  switch (e.type) {
    case ACQ_BUF_FRAME: return sendFramePiece(client, b, *d, e, s);
    case ACQ_BUF_OPEN: return openFile(client, b, *d, e, s, L.control[g].connection);
    case ACQ_BUF_DATA: return writeBlocks(client, b, e, s);
    case ACQ_BUF_CLOSE: return closeFile(client, b, *d, e, s);
    default:
      std::printf("Internal error: invalid target command %d.\n", e.type);
      return 0;
  }
}

void releaseAcq(int client, int tag, bool failed) {
  const int g = client - kAcqFirstClient;
  const int b = tag % 2, type = tag / 2;
  AcqClientDesc* d = VexaAcqDescriptor(g);
  if (!d || tag < 0) return;
  AcqBufferEntry& e = d->entry[b];
  SendState& s = sendState[g][b];
  switch (type) {
    case ACQ_BUF_OPEN:
      if (failed || !clientFileOpen(client)) s.failed.store(true, std::memory_order_release);
      // The handle is set before the buffer goes back: the step thread reads it after.
      VexaAcqBufFile(e).store(clientFileOpen(client) ? static_cast<void*>(&e) : nullptr, std::memory_order_release);
      VexaAcqBufReleased(e).fetch_add(1, std::memory_order_acq_rel);
      break;
    case ACQ_BUF_DATA:
      if (failed) {
        s.failed.store(true, std::memory_order_release);
      } else {
        // Stored: one more column in the file, and in the header the close writes again.
        d->rowsWritten += static_cast<int32_t>(s.rowsPerBlock.load(std::memory_order_acquire));
        put<int32_t>(e.base + 8, d->rowsWritten);
      }
      VexaAcqPendingBlocks(*d).fetch_sub(1, std::memory_order_acq_rel);
      break;
    case ACQ_BUF_CLOSE:
      if (failed) s.failed.store(true, std::memory_order_release);
      VexaAcqBufFile(e).store(nullptr, std::memory_order_release);
      VexaAcqBufReleased(e).fetch_add(1, std::memory_order_acq_rel);
      break;
    default:
      VexaAcqBufReleased(e).fetch_add(1, std::memory_order_acq_rel);
      break;
  }
}

void finishAcqFiles() {
  for (int g = 0; g < kAcqGroups; ++g) {
    AcqControl& c = L.control[g];
    AcqClientDesc* d = VexaAcqDescriptor(g);
    if (!d || (c.fileState != ACQ_FILE_OPEN && c.fileState != ACQ_FILE_FULL)) continue;
    const int b = c.currentBuffer < 2 ? c.currentBuffer : 0;
    // The blocks already queued are stored before the buffer turns into the close.
    storePendingBlocks(*d);
    d->entry[b].type = ACQ_BUF_CLOSE;
    c.fileState = ACQ_FILE_CLOSING;
    sendState[g][b].stage = 0;
    queueEntry(g + kAcqFirstClient, releaseTag(b, ACQ_BUF_CLOSE));
  }
}

}  // namespace vexa_tr

extern "C" {

int* VexaAcq_WriteFileRegister(int nbSignals, double** signals, double sampleTime, int, const char* fileName,
                               const char* variableName, int g, int decimation, int samples, int bufferBytes,
                               int fileLimit) {
  const char* shown = fileName ? fileName : "";
  if (!fileGroup(g)) {
    std::snprintf(L.message, sizeof L.message,
                  "ZqWriteFile (filename=%s): bad acquisition group number %d (must be between %d et %d incl.)", shown,
                  g + 1, kAcqFirstFileGroup + 1, kAcqGroups);
    VEXA_ERROR("%s", L.message);
    return nullptr;
  }
  AcqControl& c = L.control[g];
  AcqParam& p = L.param[g];
  if (c.registered) {
    std::snprintf(L.message, sizeof L.message,
                  "ZqWriteFile (filename=%s) error. Possible cause: more than one ZqWriteFile icon found for group %d.",
                  shown, g + 1);
    VEXA_ERROR("%s", L.message);
    return nullptr;
  }
  if (nbSignals < 1 || nbSignals > 0xFFFF || samples < 1 || !signals) {
    std::snprintf(L.message, sizeof L.message, "ZqWriteFile group %d: invalid signals (%d) or samples (%d)", g + 1,
                  nbSignals, samples);
    VEXA_ERROR("%s", L.message);
    return nullptr;
  }
  char path[kAcqPathChars];
  const int built = buildPath(fileName, path);
  if (built == -1) {
    std::snprintf(L.message, sizeof L.message, "ZqWriteFile: invalid filename in ZqWriteFile icon for group %d ,Filename = %s",
                  g + 1, shown);
    VEXA_ERROR("%s", L.message);
    return nullptr;
  }
  if (built != 0) return nullptr;
  // Sizes in 64 bits: a block of samples x (signals + time) doubles must fit the 32-bit sizes.
  const int64_t rowBytes = 8 * (static_cast<int64_t>(nbSignals) + 1);
  int64_t need = bufferBytes > kAcqFrameHeader ? bufferBytes : kAcqFrameHeader;
  if ((need - kAcqFrameHeader) / rowBytes < samples) {
    need = rowBytes * samples + kAcqFrameHeader;
    if (need > INT32_MAX - kAcqFrameOffset - 11) {
      VEXA_ERROR("ZqWriteFile group %d: %d sample(s) of %d signal(s) do not fit a buffer", g + 1, samples, nbSignals);
      return nullptr;
    }
    VEXA_WARNING("ZqWriteFile group %d: the specified buffer size (%d bytes) is not large enough", g + 1, bufferBytes);
    VEXA_WARNING("for %d sample(s) of %d signal(s). The buffer size has been set to %d.", samples, nbSignals,
                 static_cast<int>(need));
  }
  c.signals = signals;
  c.header.fixedSignals = nbSignals;
  c.header.sampleTime = sampleTime;
  c.header.decimation = p.decimation = decimation > 0 ? decimation : 1;
  c.armed = 1;
  c.header.continuous = p.continuous = 1;
  c.header.writeToFile = p.writeToFile = 1;
  p.armRequest = 2;
  std::snprintf(c.filePath, sizeof c.filePath, "%s", path);
  std::snprintf(p.filePath, sizeof p.filePath, "%s", path);
  std::snprintf(c.variableName, sizeof c.variableName, "%.*s", kVariableMax, variableName ? variableName : "");
  std::snprintf(p.variableName, sizeof p.variableName, "%.*s", kVariableMax, variableName ? variableName : "");
  c.header.samples = p.samples = samples;
  c.header.lowWater = p.lowWater = samples;
  c.lowWaterCopy = samples;
  c.header.repeat = p.repeat = 1;
  c.header.baseRepeat = 1;
  c.header.syncDecimation = p.syncDecimation = 1;
  c.header.holdOff = p.holdOff = 0;
  c.header.valid = 1;
  std::memset(&c.connection, 0, sizeof c.connection);
  L.frameOffset = kAcqFrameOffset;
  c.connection.client = g + kAcqFirstClient;
  c.connection.bufferSize = static_cast<int32_t>(kAcqFrameOffset + 11 + need);
  c.connection.buffersCount = 1;
  c.currentBuffer = 0;
  const int r = CS_Register(0, 0, &c.connection, 1);
  if (r != 0) {
    VEXA_ERROR("ZqWriteFile: error %d registering.", r);
    return nullptr;
  }
  AcqClientDesc& d = L.descriptor[g];
  std::memset(&d, 0, sizeof d);
  d.clientId = g + kAcqFirstClient;
  d.continuous = 0;
  d.buffersCount = 1;
  d.totalSize = c.connection.bufferSize;
  d.entry[0].base = c.connection.buffers[0];
  d.entry[0].index = 0;
  d.entry[0].capacity = d.totalSize - kAcqFrameOffset;
  d.entry[0].reservedHeader = kAcqReservedHeader;
  L.descriptorReady[g] = 1;
  c.fileSizeLimit = p.fileSizeLimit = fileLimit > 0 ? fileLimit : 0;
  c.fileState = ACQ_FILE_CLOSED;
  c.state = ACQ_WAIT;
  c.registered = 1;
  sendState[g][kFileClient].failed.store(false, std::memory_order_release);
  if (L.registeredCount < kAcqGroups) L.registeredGroups[L.registeredCount++] = g;
  const int w = VexaAcqStatusWord(g);
  ACTIVE_ACQGR_MASK[w] |= VexaAcqStatusBits(g, 0xF);
  VexaAcqSetBits(&StatusLocal, g, ACQ_BIT_ACTIVE);
  VexaAcqSetBits(&StatusRequest, g, ACQ_BIT_ACTIVE);
  VexaAcqSetBits(&StatusAcqSync, g, ACQ_BIT_ACTIVE);
  for (double*& row : c.rowBuffer) {
    row = static_cast<double*>(std::calloc(static_cast<size_t>(nbSignals) + 1, sizeof(double)));
    if (!row) {
      VEXA_ERROR("ACQ ZqWriteFile: Not enough memory");
      return nullptr;
    }
  }
  return &c.fileState;
}

int VexaAcq_WriteFileChangeName(int g, const char* fileName, const char* variableName) {
  if (!fileGroup(g)) {
    rangeError(g);
    return -1;
  }
  AcqParam& p = L.param[g];
  if (!fileName) {
    p.fileCommand = 2;
    return 0;
  }
  char path[kAcqPathChars];
  const int built = buildPath(fileName, path);
  if (built == -1) {
    VEXA_ERROR("ZqWriteFile: invalid filename in ZqWriteFile icon for group %d, Filename = %s", g + 1, fileName);
    return -1;
  }
  if (built != 0) return -1;
  std::snprintf(p.filePath, sizeof p.filePath, "%s", path);
  std::snprintf(p.variableName, sizeof p.variableName, "%.*s", kVariableMax, variableName ? variableName : "");
  p.fileCommand = 1;
  return 0;
}

int* VexaAcq_WriteFileStatus(int g) {
  if (!fileGroup(g)) {
    rangeError(g);
    return nullptr;
  }
  return &L.control[g].fileState;
}

int VexaAcq_OpenCloseFile(int group, char wait) {
  const int first = group < 0 ? 0 : group, last = group < 0 ? kAcqGroups - 1 : group;
  if (group >= kAcqGroups) return 0;
  for (int g = first; g <= last; ++g) {
    AcqControl& c = L.control[g];
    if (!c.registered) continue;
    if (wait && (c.state == ACQ_WAIT || c.state == ACQ_READY) && update_param(g, 1) != 0) continue;
    AcqClientDesc* d = VexaAcqDescriptor(g);
    if (!d) continue;
    const int b = c.currentBuffer < 2 ? c.currentBuffer : 0;
    AcqBufferEntry& e = d->entry[b];
    const bool writing = c.header.writeToFile != 0;
    if (writing && c.fileState == ACQ_FILE_CLOSED) {
      e.type = ACQ_BUF_OPEN;
      c.fileState = ACQ_FILE_OPENING;
      std::snprintf(d->variableName, sizeof d->variableName, "%.*s", kVariableMax, c.variableName);
      c.fileBytesWritten = static_cast<int32_t>(headerBytes(*d));
      if (uint8_t* area = CS_ClientControlArea(&c.connection)) {
        const size_t n = strnlen(c.filePath, kVexaClientPathBytes - 1);
        std::memcpy(area + kVexaClientPath, c.filePath, n);
        area[kVexaClientPath + n] = 0;
      }
      d->columns = c.header.fixedSignals + c.header.dynSignals + 1;
      d->rowsWritten = 0;
      d->dataOffset = 0;
      c.fileBlockIndex = 0;
      writeMatHeader(*d, e, d->columns);
      sendState[g][b].failed.store(false, std::memory_order_release);
      std::snprintf(L.message, sizeof L.message, "WriteFile Group %d: OPENING FILE", g + 1);
      VEXA_INFO_RUN("%s", L.message);
    } else if (!writing && (c.fileState == ACQ_FILE_OPEN || c.fileState == ACQ_FILE_FULL)) {
      // Blocks still on their way are stored before the buffer turns into a close.
      storePendingBlocks(*d);
      e.type = ACQ_BUF_CLOSE;
      c.fileState = ACQ_FILE_CLOSING;
      std::snprintf(L.message, sizeof L.message, "WriteFile Group %d: CLOSING FILE", g + 1);
      VEXA_INFO_RUN("%s", L.message);
    } else {
      if (group >= 0) c.fileOpenClosePending = 0;
      continue;
    }
    // Taken by us until the file writer gives it back once the open or close is done.
    VexaAcqFrame_ResetCounters(e);
    d->bufferToSend = b;
    sendState[g][b].stage = 0;
    queue(g, b, e.type);
    if (!wait) {
      c.state = ACQ_WAIT;
    } else {
      int ms = 0;
      for (; VexaAcqBufReleased(e).load(std::memory_order_acquire) == VexaAcqBufTaken(e).load(std::memory_order_acquire) &&
             ms < kOpenCloseWaitMs;
           ++ms) {
        VexaTargetRequest_Handle(-1, nullptr);
        sleep1ms();
      }
      if (ms < kOpenCloseWaitMs) VexaAcqBufTaken(e).fetch_add(1, std::memory_order_acq_rel);
      const bool open = VexaAcqBufFile(e).load(std::memory_order_acquire) != nullptr;
      const bool failed = sendState[g][b].failed.load(std::memory_order_acquire) || ms >= kOpenCloseWaitMs;
      if (c.fileState == ACQ_FILE_OPENING && (!open || failed)) {
        VEXA_ERROR("FILE_ERROR detected fp=%p, fileState=%d \n", static_cast<void*>(nullptr), ACQ_FILE_OPENING);
        c.fileState = ACQ_FILE_ERROR;
      } else if (c.fileState == ACQ_FILE_OPENING) {
        c.fileState = ACQ_FILE_OPEN;
      } else if (c.fileState == ACQ_FILE_CLOSING) {
        c.fileState = failed ? ACQ_FILE_ERROR : ACQ_FILE_CLOSED;
      } else {
        c.fileState = ACQ_FILE_ERROR;
      }
      c.syncStepCounter = 0;
      c.state = c.connection.buffersCount == d->buffersCount ? ACQ_READY : ACQ_SYNC;
    }
    c.fileOpenClosePending = 0;
    if (group >= 0) return 0;
  }
  return 0;
}

}  // extern "C"
