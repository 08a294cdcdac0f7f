// Path splitting, the carriage-return conversion and the free-space query of the utilities.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "rtbase/VexaUtils.h"

namespace {

void copyBounded(char* out, size_t size, const std::string& text) {
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Writes all of data, retrying after interruptions.
bool writeAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Copies source into the temporary file without CR and EOF marks.
bool copyConverted(int in, int out) {
  char block[8192], kept[8192];
  while (true) {
    ssize_t r = read(in, block, sizeof block);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) return true;
    size_t n = 0;
    for (ssize_t i = 0; i < r; ++i)
      if (block[i] != 13 && block[i] != 26) kept[n++] = block[i];
    if (!writeAll(out, kept, n)) return false;
  }
}

}  // namespace

extern "C" {

void zq_splitpath(const char* path, char* folder, char* name, char* extension) {
  if (name) name[0] = '\0';
  if (extension) extension[0] = '\0';
  if (!path) {
    if (folder) copyBounded(folder, kZqFolderBytes, "./");
    return;
  }
  const char* slash = std::strrchr(path, '/');
  std::string base = slash ? slash + 1 : path;
  if (folder) copyBounded(folder, kZqFolderBytes, slash ? std::string(path, slash + 1) : std::string("./"));
  if (base.size() > 254) base.resize(254);
  size_t start = base.find_first_not_of('.');
  if (start == std::string::npos) return;
  size_t dot = base.find('.', start);
  if (name) copyBounded(name, kZqNameBytes, base.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
  if (extension && dot != std::string::npos) copyBounded(extension, kZqNameBytes, base.substr(dot));
}

int VexaDos2Unix(const char* path) {
  if (!path) return 1;
  char folder[kZqFolderBytes];
  zq_splitpath(path, folder, nullptr, nullptr);
  std::string temporary = std::string(folder) + "/XXXXXX";
  int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return 1;
  struct stat source;
  if (fstat(in, &source) != 0 || !S_ISREG(source.st_mode)) {
    close(in);
    return 1;
  }
  int out = mkostemp(temporary.data(), O_CLOEXEC);
  if (out < 0) {
    close(in);
    return 1;
  }
  bool ok = copyConverted(in, out);
  close(in);
  // The converted file keeps the source's times and its access mode (mkstemp gives 0600).
  const timespec times[2] = {source.st_atim, source.st_mtim};
  ok = ok && futimens(out, times) == 0;
  ok = ok && fchmod(out, source.st_mode & 07777) == 0;
  ok = close(out) == 0 && ok;
  if (!ok) {
    unlink(temporary.c_str());
    return 1;
  }
  // One rename replaces the source, so the name never goes missing; when it fails the source
  // is unchanged and the converted copy stays for the user.
  if (rename(temporary.c_str(), path) != 0) {
    const char* reason = std::strerror(errno);
    std::fprintf(stderr, "Dos2Unix: Problems renaming '%s' to '%s'.\n", temporary.c_str(), path);
    std::fprintf(stderr, "          However, file '%s' remains.\n", temporary.c_str());
    std::fprintf(stderr, "          '%s'\n", reason);
    return 1;
  }
  return 0;
}

int64_t VexaUtils_Int_GetCurrentFreeDiskSpace(const char* path) {
  if (!path) return -EINVAL;
  struct statvfs s;
  if (statvfs(path, &s) != 0) return -errno;
  // f_bavail counts fragments of f_frsize bytes.
  return static_cast<int64_t>(static_cast<unsigned long long>(s.f_frsize) * s.f_bavail / 1048576ULL);
}

}  // extern "C"
