#include "hostpeer/ParameterNames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace hostpeer {

namespace {

// A whole unsigned decimal number of 32 bits, nothing else on the line.
bool toU32(const std::string& text, std::uint32_t& v) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long n = std::strtoull(text.c_str(), nullptr, 10);
  if (n > 0xFFFFFFFFull) return false;
  v = static_cast<std::uint32_t>(n);
  return true;
}

}  // namespace

bool readParameterNames(const std::string& path, ParameterNames& names, std::string& error) {
  names.clear();
  // Opened without blocking and read only when regular: a FIFO or a device under the file's
  // name would otherwise hold the stand-in before the model has even started.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "cannot read " + path + ": not a regular file";
    return false;
  }
  std::string text;
  char chunk[65536];
  ssize_t n = 0;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(chunk, std::size_t(n));
  const bool failed = n < 0;
  ::close(fd);
  if (failed) {
    error = "cannot read " + path;
    return false;
  }
  std::istringstream in(text);
  ParameterNames read;
  std::string lines[6];
  for (std::size_t record = 1;; ++record) {
    int got = 0;
    // The build may have written the file with CR LF line ends.
    for (; got < 6 && std::getline(in, lines[got]); ++got)
      if (!lines[got].empty() && lines[got].back() == '\r') lines[got].pop_back();
    if (got == 0) break;
    std::uint32_t entry = 0, count = 0;
    const char* wrong = got < 6                     ? "is cut short"
                        : lines[0].empty()          ? "has no name"
                        : !toU32(lines[3], entry)   ? "has no entry number on its fourth line"
                        : !toU32(lines[5], count)   ? "has no element count on its sixth line"
                                                    : nullptr;
    if (wrong) {
      error = path + ": record " + std::to_string(record) + " " + wrong;
      return false;
    }
    // The third line, the block line, carries the entry's description where the build gives one.
    read.emplace(entry, lines[2].empty() || lines[2] == "-" ? lines[0] : lines[0] + " (" + lines[2] + ")");
  }
  names = std::move(read);
  return true;
}

std::string parameterLine(std::uint32_t id, std::uint32_t element, double value, const ParameterNames* names) {
  char text[96];
  std::snprintf(text, sizeof text, "param %u %u %.17g", id, element, value);
  std::string line = text;
  if (names) {
    if (auto it = names->find(id); it != names->end()) line += " " + it->second;
  }
  return line;
}

}  // namespace hostpeer
