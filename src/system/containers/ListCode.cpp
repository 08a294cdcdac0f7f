#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "system/containers/Buffer.h"

ListCode::Trace* ListCode::trace = nullptr;

void* ListCode::move(void* first, void* last, void* dest) {
  if (trace && !internal) ++trace->nativeMove;
  size_t bytes = static_cast<Byte*>(last) - static_cast<Byte*>(first);
  if (bytes) std::memmove(dest, first, bytes);
  return static_cast<Byte*>(dest) + bytes;
}

void* ListCode::moveBackward(void* first, void* last, void* destEnd) {
  size_t bytes = static_cast<Byte*>(last) - static_cast<Byte*>(first);
  Byte* dest = static_cast<Byte*>(destEnd) - bytes;
  if (bytes) std::memmove(dest, first, bytes);
  return dest;
}

void* ListCode::moreItems(Natural n) {
  if (trace) ++trace->moreItemsInit;
  if (n != 0) fail("moreItems(n) with n != 0");
  // A zeroed list is already a valid empty list: no buffer until the first item.
  return list.data;
}

void ListCode::fail(const char* what) const {
  std::fprintf(stderr, "ListCode: %s (count %u, total %u, item size %u)\n", what, unsigned(list.count),
               unsigned(list.total), unsigned(size));
  std::abort();
}

// Moves the items into a new buffer of newTotal slots, leaving `gap` raw slots at gapAt.
void ListCode::relocate(Natural newTotal, Natural gapAt, Natural gap) {
  Byte* oldData = list.data;
  Natural count = list.count;
  Byte* newData = static_cast<Byte*>(std::malloc(size_t(newTotal) * size));
  if (!newData) fail("out of memory");
  if (oldData) {
    internal = true;
    move(oldData, oldData + size_t(gapAt) * size, newData);
    move(oldData + size_t(gapAt) * size, oldData + size_t(count) * size, newData + size_t(gapAt + gap) * size);
    internal = false;
    // A shared list does not own its buffer: leave it to its owner.
    if (!list.share) std::free(oldData);
  }
  list.data = newData;
  list.setTotalKeepingFlags(newTotal);
}

void* ListCode::moreItems(void* at, Natural n) {
  if (trace) ++trace->moreItems;
  Natural count = list.count;
  Natural index = list.data ? Natural((static_cast<Byte*>(at) - list.data) / size) : 0;
  if (index > count) fail("insertion point outside the list");
  U64 needed = U64(count) + n;
  if (needed > ListBase<Byte>::maxCount) fail("more than 2^30-1 items");
  if (needed > list.total) {
    U64 grown = U64(list.total) + list.total / 2 + 8;
    if (grown < needed) grown = needed;
    if (grown > ListBase<Byte>::maxCount) grown = ListBase<Byte>::maxCount;
    relocate(Natural(grown), index, n);
  } else if (n && index < count) {
    Byte* from = list.data + size_t(index) * size;
    Byte* end = list.data + size_t(count) * size;
    moveBackward(from, end, end + size_t(n) * size);
  }
  list.setCountKeepingFlags(count + n);
  return list.data ? list.data + size_t(index) * size : nullptr;
}

void ListCode::resizeBuffer(Natural n) {
  if (trace) ++trace->resizeBuffer;
  if (n > ListBase<Byte>::maxCount) fail("more than 2^30-1 items");
  if (list.total >= n) return;
  relocate(n, list.count, 0);
}

void ListCode::deleteBuffer() {
  if (trace) ++trace->deleteBuffer;
  std::free(list.data);
  list.data = nullptr;
  list.setTotalKeepingFlags(0);
}
