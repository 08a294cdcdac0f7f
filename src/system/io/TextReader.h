#pragma once
// Characters read one at a time from a stream's read pages, with a pushed-back character
// served first.
#include "system/io/Stream.h"
#include "system/text/String.h"

class TextReader : public Vexa::Stream {
 public:
  explicit TextReader(StreamProvider* stream) { source = stream; }
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;
  ~TextReader() { releasePage(); }

  // One character; 0 and the end flag when there is none.
  Status readItem(char& c) {
    if (hasPushed) {
      hasPushed = false;
      c = pushed;
      return STATUS_SUCCESS;
    }
    if (!fill()) {
      c = 0;
      return STATUS_FAILURE;
    }
    c = char(*cur++);
    return STATUS_SUCCESS;
  }
  // The characters of the current page not read yet, for readers that scan runs in place
  // (a used-up page is replaced by the stream's next one). False at the end of the stream
  // and while a pushed-back character waits: readItem serves that one.
  bool getSpan(const char*& begin, const char*& stop) {
    if (hasPushed || !fill()) return false;
    begin = reinterpret_cast<const char*>(cur);
    stop = reinterpret_cast<const char*>(end);
    return true;
  }
  // Marks the span's characters before at as read.
  void skipTo(const char* at) { cur = reinterpret_cast<Byte*>(const_cast<char*>(at)); }
  // Gives one character back; the next read returns it.
  void push(char c) {
    pushed = c;
    hasPushed = true;
    atEnd = false;
  }
  // Strips "\n" or "\r\n"; "" and failure at the end.
  Status readLine(String& line) {
    line.clear();
    char c;
    bool any = false;
    while (readItem(c) == STATUS_SUCCESS) {
      any = true;
      if (c == '\n') break;
      line.pushBackItem(c);
    }
    if (line.getCount() > 0 && line.get()[line.getCount() - 1] == '\r') line.set(line.get(), int(line.getCount() - 1));
    return any ? STATUS_SUCCESS : STATUS_FAILURE;
  }
  // Binding another stream (null unbinds) drops what was left of the old one's page.
  void setStreamSource(StreamProvider* s) {
    releasePage();
    hasPushed = false;
    Vexa::Stream::setStreamSource(s);
  }
  // Whether a character can be read without asking the stream.
  bool hasBufferedItems() const { return hasPushed || (cur && cur < end); }
  // True when no character is left (checked by asking the stream for more).
  bool isAtEndOfStream() {
    if (hasPushed) return false;
    return !fill();
  }

 private:
  bool fill() {
    if (cur && cur < end) return true;
    releasePage();
    if (!source || atEnd) {
      atEnd = true;
      return false;
    }
    if (source->requestPage(0, page, cur, end, true) != 0 || cur == end) {
      if (page) source->returnPage(page, false);
      page = cur = end = nullptr;
      atEnd = true;
      return false;
    }
    return true;
  }
  void releasePage() {
    if (page && source) source->returnPage(page, false);
    page = cur = end = nullptr;
  }
  Byte* page = nullptr;
  Byte* cur = nullptr;
  Byte* end = nullptr;
  char pushed = 0;
  bool hasPushed = false;
};
