#pragma once
// Transmissions as a model executable writes them on the data connection, for the tests.
#include <string>

#include "hostpeer/HostWire.h"

namespace hostpeer::test {

// A chunk of clients 1 to 35: 39-byte header then data.
inline Bytes transmission(std::uint16_t client, std::uint32_t chunk, bool last, const Bytes& data,
                          std::uint32_t step = 0) {
  Bytes t(kTransmissionHeader, 0);
  putU16(t, 0, 39);
  putU16(t, 2, client);
  putU32(t, 4, chunk);
  t[8] = last ? 1 : 0;
  putU32(t, 31, step);
  putU32(t, 35, static_cast<std::uint32_t>(kTransmissionHeader + data.size()));
  t.insert(t.end(), data.begin(), data.end());
  return t;
}

// A whole system frame; `textLength` overrides the declared text length (the real one is
// the text plus its terminating zero).
inline Bytes systemFrame(std::uint16_t code, std::int16_t kind, std::uint16_t count, const std::string& text,
                         std::uint32_t step = 0, long textLength = -1) {
  Bytes f(kSystemFrameHeader, 0);
  putU16(f, 0, 39);
  f[8] = 1;
  putU16(f, 9, code);
  putU16(f, 11, static_cast<std::uint16_t>(kind));
  putU16(f, 25, count);
  putU32(f, 27, textLength >= 0 ? static_cast<std::uint32_t>(textLength)
                                : text.empty() ? 0 : static_cast<std::uint32_t>(text.size() + 1));
  putU32(f, 31, step);
  putU16(f, 46, 7);
  putU16(f, 48, 0xFFFF);
  f.insert(f.end(), text.begin(), text.end());
  if (!text.empty()) f.push_back(0);
  putU32(f, 35, static_cast<std::uint32_t>(f.size()));
  return f;
}

}  // namespace hostpeer::test
