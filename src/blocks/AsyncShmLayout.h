#pragma once
// The asynchronous controller's shared memory: the whole interface between the model and the
// asynchronous process, byte-exact (32-bit little-endian integers, unaligned IEEE doubles,
// 16-byte semaphore and 24-byte mutex slots at the offsets below). Fields are read and written
// with memcpy, never through an overlaid struct. Shared by the blocks and the stand-in process.
#include <cstdint>
#include <cstring>
#include <vector>

namespace asyncshm {

// Header.
inline constexpr uint32_t kSendCount = 0;
inline constexpr uint32_t kRecvCount = 4;
inline constexpr uint32_t kPostedSem = 8;
inline constexpr uint32_t kCtrlLockSem = 24;
inline constexpr uint32_t kSpareSem = 40;
inline constexpr uint32_t kCtrlAreaOffset = 56;
inline constexpr uint32_t kExecState = 60;
inline constexpr uint32_t kUserValue = 64;
inline constexpr uint32_t kOffsetTable = 68;
inline constexpr int32_t kExecStateClosed = 6;

// Controller area.
inline constexpr uint32_t kCtrlAreaBytes = 12129;
inline constexpr uint32_t kCtrlId = 0;
inline constexpr uint32_t kCtrlReals = 1;  // twelve doubles
inline constexpr uint32_t kCtrlTexts = 97;  // twelve 1000-byte slots
inline constexpr uint32_t kLeavePauseTsc = 12097;
inline constexpr uint32_t kEnterPauseTsc = 12105;
inline constexpr uint32_t kStepTsc = 12113;
inline constexpr uint32_t kStepTime = 12121;
inline constexpr int kCtrlRealCount = 12;
inline constexpr int kCtrlTextCount = 12;
inline constexpr uint32_t kTextSlot = 1000;

// Send area.
inline constexpr uint32_t kSendFixedBytes = 5148;
inline constexpr uint32_t kSendPostedSem = 0;
inline constexpr uint32_t kSendReadySem = 16;
inline constexpr uint32_t kSendLockSem = 32;
inline constexpr uint32_t kSendBlockId = 48;
inline constexpr uint32_t kSendWaitMode = 52;
inline constexpr uint32_t kSendDataSize = 56;
inline constexpr uint32_t kSendReply = 60;
inline constexpr uint32_t kSendReals = 68;
inline constexpr uint32_t kSendTexts = 108;
inline constexpr uint32_t kSendWriteCounter = 5108;
inline constexpr uint32_t kSendMutex = 5112;
inline constexpr uint32_t kSendOptimized = 5136;
inline constexpr uint32_t kSendDecimation = 5140;
inline constexpr uint32_t kSendDecimationCounter = 5144;
inline constexpr uint32_t kSendData = 5148;

// Receive area.
inline constexpr uint32_t kRecvFixedBytes = 5116;
inline constexpr uint32_t kRecvLockSem = 0;
inline constexpr uint32_t kRecvBlockId = 16;
inline constexpr uint32_t kRecvDataSize = 20;
inline constexpr uint32_t kRecvNewData = 24;
inline constexpr uint32_t kRecvStatus1 = 28;
inline constexpr uint32_t kRecvStatus2 = 36;
inline constexpr uint32_t kRecvInput = 44;
inline constexpr uint32_t kRecvReals = 52;
inline constexpr uint32_t kRecvTexts = 116;
inline constexpr uint32_t kRecvData = 5116;
inline constexpr int kBlockRealCount = 5;
inline constexpr int kBlockTextCount = 5;

template <class T>
inline T get(const unsigned char* base, uint32_t offset) {
  T v;
  std::memcpy(&v, base + offset, sizeof v);
  return v;
}
template <class T>
inline void put(unsigned char* base, uint32_t offset, T v) {
  std::memcpy(base + offset, &v, sizeof v);
}

// Where everything lies, computed from the blocks' widths and extra counts in registration
// order (never read back from the memory, which the other process may have written).
struct Layout {
  uint32_t size = 0;
  uint32_t ctrlArea = 0;
  std::vector<uint32_t> send, recv;  // area offsets
  std::vector<uint32_t> sendExtra, recvExtra;  // offsets of each block's extra list
  uint32_t extraRegion = 0;                    // the controller's list
  bool valid = false;                          // false when a width or count is negative or the size overflows
};

inline Layout computeLayout(const std::vector<int32_t>& sendWidths, const std::vector<int32_t>& sendExtras,
                            const std::vector<int32_t>& recvWidths, const std::vector<int32_t>& recvExtras,
                            int32_t ctrlExtras) {
  Layout l;
  const uint64_t n = sendWidths.size() + recvWidths.size();
  uint64_t pos = kOffsetTable + 4 * n;
  l.ctrlArea = static_cast<uint32_t>(pos);
  pos += kCtrlAreaBytes;
  bool ok = ctrlExtras >= 0 && sendWidths.size() == sendExtras.size() && recvWidths.size() == recvExtras.size();
  for (int32_t w : sendWidths) {
    ok = ok && w >= 0;
    l.send.push_back(static_cast<uint32_t>(pos));
    pos += kSendFixedBytes + 8ull * static_cast<uint32_t>(w < 0 ? 0 : w);
  }
  for (int32_t w : recvWidths) {
    ok = ok && w >= 0;
    l.recv.push_back(static_cast<uint32_t>(pos));
    pos += kRecvFixedBytes + 8ull * static_cast<uint32_t>(w < 0 ? 0 : w);
  }
  l.extraRegion = static_cast<uint32_t>(pos);
  pos += 4 + 8ull * static_cast<uint32_t>(ctrlExtras < 0 ? 0 : ctrlExtras);
  for (int32_t c : sendExtras) {
    ok = ok && c >= 0;
    l.sendExtra.push_back(static_cast<uint32_t>(pos));
    pos += 4 + 8ull * static_cast<uint32_t>(c < 0 ? 0 : c);
  }
  for (int32_t c : recvExtras) {
    ok = ok && c >= 0;
    l.recvExtra.push_back(static_cast<uint32_t>(pos));
    pos += 4 + 8ull * static_cast<uint32_t>(c < 0 ? 0 : c);
  }
  pos += 4 * n;  // the formula's unused tail
  l.valid = ok && pos <= 0x7FFFFFFF;
  l.size = static_cast<uint32_t>(pos);
  return l;
}

}  // namespace asyncshm
