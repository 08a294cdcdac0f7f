#pragma once
// Byte streams in pages: a provider hands out pages to fill or to read, and takes them back.
// Writers request a write page, fill it and publish it (whole, or the filled part on a
// flush); readers request a read page when theirs is consumed and treat result 1 as the end.
#include "system/containers/List.h"
#include "system/core/Types.h"
#include "system/text/Path.h"
#include "system/text/String.h"

class StreamProvider {
 public:
  virtual ~StreamProvider() = default;
  virtual void close() {}
  virtual void forceClose() { close(); }
  virtual bool canSeek() const { return false; }
  virtual I64 getSize() const { return -1; }
  // 0: a page is handed out with its bytes in [begin, end); 1: none (end or failure).
  virtual int requestPage(U64 position, Byte*& page, Byte*& begin, Byte*& end, bool forReading) = 0;
  // written: publish the whole write page; else the read page is consumed.
  virtual void returnPage(Byte* page, bool written) = 0;
  // written: publish [page, end); else as returnPage(page, false).
  virtual void returnPartialPage(Byte* page, Byte* end, bool written) = 0;

  // All bytes of from into to.
  static Status copy(StreamProvider* from, StreamProvider* to);
};

namespace Vexa {
// What readers and writers share: the provider they work on and whether reading met its end.
class Stream {
 public:
  StreamProvider* getStreamSource() const { return source; }
  void setStreamSource(StreamProvider* s) {
    source = s;
    atEnd = false;
  }
  bool isAtEndOfStream() const { return atEnd || !source; }

 protected:
  StreamProvider* source = nullptr;
  bool atEnd = false;
};
}  // namespace Vexa

// Bytes held in memory: writes append, reads start at the beginning.
class MemoryStream : public StreamProvider {
 public:
  I64 getSize() const override { return data.getCount(); }
  int requestPage(U64, Byte*& page, Byte*& begin, Byte*& end, bool forReading) override;
  void returnPage(Byte* page, bool written) override;
  void returnPartialPage(Byte* page, Byte* end, bool written) override;
  const List<char>& getData() const { return data; }
  String toString() const { return String(data.getBegin(), int(data.getCount())); }

 protected:
  // Appends written bytes; StringStream writes into the caller's string instead.
  virtual void append(const Byte* bytes, Integer n) { data.pushBackRange(reinterpret_cast<const char*>(bytes), n); }
  virtual const char* readBase() const { return data.getBegin(); }
  virtual Integer readCount() const { return data.getCount(); }
  virtual void trimRead() {}

  List<char> data;
  Integer readPosition = 0;
  Byte writePage[4096];
  Integer pageSize = 4096;
};

// A provider over the caller's string: reads its characters in pages of pageSize; the first
// write of a stream replaces the string's content, later writes append.
class StringStream : public MemoryStream {
 public:
  StringStream(String* text, Integer pageSize);
  I64 getSize() const override { return text ? text->getCount() : 0; }

 protected:
  void append(const Byte* bytes, Integer n) override;
  const char* readBase() const override { return text ? text->get() : nullptr; }
  Integer readCount() const override { return text ? text->getCount() : 0; }

 private:
  String* text;
  bool written = false;
};

class File {
 public:
  struct Mode {
    enum Type { READ = 0, OVERWRITE = 1, APPEND = 2 };
  };
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  virtual ~File() { close(); }
  Status open(const Path& path, Mode::Type mode);
  void close();
  bool isOpen() const { return fd >= 0; }
  // Each line followed by "\n".
  Status writeLines(const List<String>& lines);

 protected:
  int fd = -1;
};

// A file read or written in pages of pageSize bytes.
class FileStream : public File, public StreamProvider {
 public:
  FileStream() = default;
  FileStream(const Path& path, File::Mode::Type mode, Integer pageSize);
  ~FileStream() override;
  Status open(const Path& path, File::Mode::Type mode, Integer pageSize);
  void close() override;
  I64 getSize() const override;
  int requestPage(U64 position, Byte*& page, Byte*& begin, Byte*& end, bool forReading) override;
  void returnPage(Byte* page, bool written) override;
  void returnPartialPage(Byte* page, Byte* end, bool written) override;
  // -1 once a write failed.
  Status getStatus() const { return status; }

 private:
  List<char> buffer;
  Integer pageSize = 0;
  Status status = STATUS_SUCCESS;
};

class FileSystem {
 public:
  static bool fileExists(const Path& path);
  static Status deleteFile(const Path& path);
};
