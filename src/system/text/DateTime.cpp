#include "system/text/DateTime.h"

#include <cstdio>
#include <ctime>
#include <limits>

#include <sys/stat.h>

DateTime DateTime::getCurrent() { return DateTime(Integer(std::time(nullptr))); }

DateTime DateTime::getFileModificationTime(const String& path) {
  struct stat info {};
  if (::stat(path.get(), &info) != 0) return DateTime();
  return DateTime(Integer(info.st_mtime));
}

void DateTime::toString(String& text) const {
  std::time_t t = time;
  std::tm parts{};
  gmtime_r(&t, &parts);
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                        parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  text.append(buf, n);
}

bool DateTime::set(const String& text) {
  int y, mo, d, h, mi, s, used = 0;
  if (std::sscanf(text.get(), "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6) return false;
  if (used != text.getCount()) return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || h < 0 || mi < 0 || s < 0) return false;
  std::tm parts{};
  parts.tm_year = y - 1900;
  parts.tm_mon = mo - 1;
  parts.tm_mday = d;
  parts.tm_hour = h;
  parts.tm_min = mi;
  parts.tm_sec = s;
  long long seconds = timegm(&parts);
  if (seconds < std::numeric_limits<Integer>::min() || seconds > std::numeric_limits<Integer>::max()) return false;
  time = Integer(seconds);
  return true;
}
