#pragma once
// Binary items written as their little-endian memory image, sizeof(T) bytes, no tag; bool
// and char take one byte. Without a stream the writer collects the bytes in memory; over a
// stream it fills the provider's write pages and publishes them when full or on a flush.
#include <bit>
#include <cstring>
#include <type_traits>

#include "system/containers/List.h"
#include "system/core/Types.h"
#include "system/io/Stream.h"
#include "system/text/String.h"

class Writer : public Vexa::Stream {
 public:
  Writer() = default;
  explicit Writer(StreamProvider* stream) { source = stream; }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { flushBuffer(); }

  template <class T>
    requires std::is_arithmetic_v<T>
  Status writeItem(T value) {
    return writeItems(reinterpret_cast<const char*>(&value), Integer(sizeof(T)));
  }
  // The characters only: no length, no terminator.
  Status writeItem(const String& text) { return writeItems(text.get(), text.getCount()); }
  Status writeItem(const char* text) { return writeItems(text, text ? Integer(std::strlen(text)) : 0); }
  Status writeItems(const char* bytes, Integer n) {
    if (n < 0 || (n > 0 && !bytes)) return status = STATUS_FAILURE;
    if (n == 0) return STATUS_SUCCESS;
    if (!source) {
      buffer.pushBackRange(bytes, n);
      return STATUS_SUCCESS;
    }
    while (n > 0) {
      if (!page && source->requestPage(0, page, cur, end, false) != 0) {
        page = nullptr;
        return status = STATUS_FAILURE;
      }
      Integer room = Integer(end - cur);
      Integer k = n < room ? n : room;
      std::memcpy(cur, bytes, size_t(k));
      cur += k;
      bytes += k;
      n -= k;
      if (cur == end) {
        source->returnPage(page, true);
        page = nullptr;
      }
    }
    return STATUS_SUCCESS;
  }
  // One character: stored in place while the page has room (text writers emit many).
  Status writeChar(char c) {
    if (page && cur < end) {
      *cur++ = Byte(c);
      if (cur == end) {
        source->returnPage(page, true);
        page = nullptr;
      }
      return STATUS_SUCCESS;
    }
    return writeItems(&c, 1);
  }
  // Room for n bytes in place in the current page (a page is requested when there is none),
  // or null when the page has less room: the caller then writes through writeItems. What
  // was put there is kept by commit(end of it).
  char* reserve(Integer n) {
    if (!source) return nullptr;
    if (!page && source->requestPage(0, page, cur, end, false) != 0) {
      page = nullptr;
      return nullptr;
    }
    return end - cur >= n ? reinterpret_cast<char*>(cur) : nullptr;
  }
  void commit(char* at) {
    cur = reinterpret_cast<Byte*>(at);
    if (cur == end) {
      source->returnPage(page, true);
      page = nullptr;
    }
  }
  // Publishes the filled part of the current page.
  Status flushBuffer() {
    if (source && page) source->returnPartialPage(page, cur, true);
    page = nullptr;
    return status;
  }
  // Flushes what the old stream was given before binding another one (null unbinds).
  void setStreamSource(StreamProvider* s) {
    flushBuffer();
    Vexa::Stream::setStreamSource(s);
  }
  // Without a stream: drops the collected bytes but keeps their room, and forgets a failed
  // write, so that one writer serves payload after payload and allocates only when one
  // outgrows the room the largest before it left.
  void rewind() {
    buffer.setEmpty();
    status = STATUS_SUCCESS;
  }
  const List<char>& getData() const { return buffer; }
  Integer getCount() const { return buffer.getCount(); }
  // -1 after any failed write.
  Status getStatus() const { return status; }

 private:
  List<char> buffer;
  Status status = STATUS_SUCCESS;
  Byte* page = nullptr;
  Byte* cur = nullptr;
  Byte* end = nullptr;
};
static_assert(std::endian::native == std::endian::little, "binary items are little-endian images");
