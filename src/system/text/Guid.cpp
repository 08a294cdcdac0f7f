#include "system/text/Guid.h"

#include <sys/random.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>

namespace {
void randomBytes(unsigned char* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(out + got, n - got, 0);
    if (r <= 0) break;
    got += size_t(r);
  }
  if (got == n) return;
  // No kernel entropy call: still distinct per call within the process.
  static std::atomic<unsigned long long> counter{0};
  std::mt19937_64 gen(std::chrono::steady_clock::now().time_since_epoch().count() ^ (counter++ << 32));
  for (size_t i = got; i < n; ++i) out[i] = (unsigned char)gen();
}
}  // namespace

Guid::Guid() : uuid("00000000-0000-0000-0000-000000000000"), notNull(false) {}

Guid::Guid(const String& text) : uuid(text.toUpper()), notNull(true) {}

Guid Guid::getNew() {
  unsigned char b[16];
  randomBytes(b, sizeof b);
  b[6] = (unsigned char)((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = (unsigned char)((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return Guid(String(text));
}

int valueToString(const Guid& v, String& text) {
  text.append(v.toString());
  return v.toString().getCount();
}

bool stringToValue(const String& text, Guid& v) {
  v = Guid(text);
  return true;
}
