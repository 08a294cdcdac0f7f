#include "system/io/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

Status StreamProvider::copy(StreamProvider* from, StreamProvider* to) {
  if (!from || !to) return STATUS_FAILURE;
  Byte *rp, *rb, *re;
  while (from->requestPage(0, rp, rb, re, true) == 0) {
    const Byte* at = rb;
    while (at < re) {
      Byte *wp, *wb, *we;
      if (to->requestPage(0, wp, wb, we, false) != 0) {
        from->returnPage(rp, false);
        return STATUS_FAILURE;
      }
      Integer n = std::min<Integer>(Integer(re - at), Integer(we - wb));
      std::memcpy(wb, at, size_t(n));
      at += n;
      to->returnPartialPage(wp, wb + n, true);
    }
    from->returnPage(rp, false);
  }
  return STATUS_SUCCESS;
}

int MemoryStream::requestPage(U64, Byte*& page, Byte*& begin, Byte*& end, bool forReading) {
  page = begin = end = nullptr;
  if (forReading) {
    Integer count = readCount();
    if (readPosition >= count) return 1;
    Integer n = std::min<Integer>(pageSize, count - readPosition);
    // Pages point into the held bytes; they stay valid until the next write.
    page = begin = reinterpret_cast<Byte*>(const_cast<char*>(readBase())) + readPosition;
    end = begin + n;
    return 0;
  }
  page = begin = writePage;
  end = writePage + sizeof(writePage);
  return 0;
}

void MemoryStream::returnPage(Byte* page, bool written) {
  if (written) {
    if (page == writePage) append(writePage, Integer(sizeof(writePage)));
    return;
  }
  returnPartialPage(page, nullptr, false);
}

void MemoryStream::returnPartialPage(Byte* page, Byte* end, bool written) {
  if (written) {
    if (page == writePage && end >= page && end <= writePage + sizeof(writePage)) append(page, Integer(end - page));
    return;
  }
  Integer count = readCount();
  readPosition = std::min<Integer>(count, readPosition + std::min<Integer>(pageSize, count - readPosition));
}

StringStream::StringStream(String* text, Integer pageSize) : text(text) {
  this->pageSize = pageSize > 0 ? pageSize : 1024;
}

void StringStream::append(const Byte* bytes, Integer n) {
  if (!text) return;
  if (!written) text->clear();
  written = true;
  text->append(reinterpret_cast<const char*>(bytes), int(n));
}

Status File::open(const Path& path, Mode::Type mode) {
  close();
  int flags = O_RDONLY;
  if (mode == Mode::OVERWRITE) flags = O_WRONLY | O_CREAT | O_TRUNC;
  if (mode == Mode::APPEND) flags = O_WRONLY | O_CREAT | O_APPEND;
  fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  return fd >= 0 ? STATUS_SUCCESS : STATUS_FAILURE;
}

void File::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

static bool writeAll(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, bytes, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    bytes += w;
    n -= size_t(w);
  }
  return true;
}

Status File::writeLines(const List<String>& lines) {
  if (fd < 0) return STATUS_FAILURE;
  for (const String& line : lines)
    if (!writeAll(fd, line.get(), size_t(line.getCount())) || !writeAll(fd, "\n", 1)) return STATUS_FAILURE;
  return STATUS_SUCCESS;
}

FileStream::FileStream(const Path& path, File::Mode::Type mode, Integer pageSize) { open(path, mode, pageSize); }

FileStream::~FileStream() { FileStream::close(); }

Status FileStream::open(const Path& path, File::Mode::Type mode, Integer size) {
  pageSize = size > 0 ? size : 4096;
  status = STATUS_SUCCESS;
  return File::open(path, mode);
}

void FileStream::close() { File::close(); }

I64 FileStream::getSize() const {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

int FileStream::requestPage(U64, Byte*& page, Byte*& begin, Byte*& end, bool forReading) {
  page = begin = end = nullptr;
  if (fd < 0) return 1;
  if (buffer.getCount() != pageSize) buffer.setCount(pageSize);
  Byte* base = reinterpret_cast<Byte*>(&buffer[0]);
  if (!forReading) {
    page = begin = base;
    end = base + pageSize;
    return 0;
  }
  ssize_t n;
  do n = ::read(fd, base, size_t(pageSize));
  while (n < 0 && errno == EINTR);
  if (n <= 0) return 1;
  page = begin = base;
  end = base + n;
  return 0;
}

void FileStream::returnPage(Byte* page, bool written) {
  if (written) returnPartialPage(page, page + pageSize, true);
}

void FileStream::returnPartialPage(Byte* page, Byte* end, bool written) {
  if (!written || fd < 0 || !page || end < page) return;
  if (!writeAll(fd, reinterpret_cast<const char*>(page), size_t(end - page))) status = STATUS_FAILURE;
}

bool FileSystem::fileExists(const Path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Status FileSystem::deleteFile(const Path& path) { return ::unlink(path.c_str()) == 0 ? STATUS_SUCCESS : STATUS_FAILURE; }
