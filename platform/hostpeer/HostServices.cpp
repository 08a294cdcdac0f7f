#include "hostpeer/HostServices.h"

#include <algorithm>
#include <cstring>

namespace hostpeer {

namespace {

constexpr std::size_t kParamSetHeader = 30;
constexpr std::size_t kParamPageRecords = 47;

// A byte of the frame by its frame offset: header below 39, data above.
struct FrameView {
  const ClientMessage& m;
  std::size_t length() const { return kTransmissionHeader + m.data.size(); }
  const std::uint8_t* at(std::size_t offset) const {
    return offset < kTransmissionHeader ? &m.header[offset] : &m.data[offset - kTransmissionHeader];
  }
  std::uint16_t u16(std::size_t offset) const { return getU16(at(offset)); }
  std::uint32_t u32(std::size_t offset) const { return getU32(at(offset)); }
};

void putI32(Bytes& b, std::size_t at, std::int32_t v) { putU32(b, at, static_cast<std::uint32_t>(v)); }

}  // namespace

Bytes buildParameterRead(std::int32_t subsystems, std::int32_t page) {
  Bytes p(kParamSetHeader, 0);
  putU16(p, 0, 50);
  putI32(p, 2, subsystems);
  putI32(p, 14, page);
  return p;
}

Bytes buildParameterSet(std::int32_t subsystems, const std::vector<ParameterValue>& values) {
  const std::size_t n = values.size();
  Bytes p(kParamSetHeader + 16 * n, 0);
  putU16(p, 0, 49);
  putI32(p, 2, subsystems);
  putI32(p, 6, static_cast<std::int32_t>(n));
  putI32(p, 10, static_cast<std::int32_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    putU32(p, kParamSetHeader + 4 * i, values[i].id);
    putU32(p, kParamSetHeader + 4 * n + 4 * i, values[i].element);
    putF64(p, kParamSetHeader + 8 * n + 8 * i, values[i].value);
  }
  return p;
}

Bytes buildSnapshotRequest(std::uint16_t code, const std::string& path, const std::string& comment, bool numbered,
                           std::uint16_t number) {
  Bytes p(2316, 0);
  putU16(p, 0, numbered ? 1 : 0);
  putU16(p, 2, code);
  putU16(p, 6, number);
  std::memcpy(&p[8], path.data(), std::min<std::size_t>(path.size(), 259));
  std::memcpy(&p[268], comment.data(), std::min<std::size_t>(comment.size(), 2047));
  return p;
}

Bytes buildSignalSet(const std::vector<SignalSet>& values, std::optional<std::uint16_t> byteCount) {
  const std::size_t n = values.size();
  Bytes p(8 + 16 * n, 0);
  putU16(p, 0, 53);
  putU16(p, 4, static_cast<std::uint16_t>(n));
  putU16(p, 6, byteCount ? *byteCount : static_cast<std::uint16_t>(16 * n + 4));
  for (std::size_t i = 0; i < n; ++i) {
    putI32(p, 8 + 16 * i + 4, values[i].position);
    putF64(p, 8 + 16 * i + 8, values[i].value);
  }
  return p;
}

Bytes buildSignalRead(std::uint16_t code) {
  Bytes p(8, 0);
  putU16(p, 0, code);
  return p;
}

Bytes buildSignalPairs(std::uint16_t code, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
  Bytes p(8 + 8 * pairs.size(), 0);
  putU16(p, 0, code);
  putU16(p, 4, static_cast<std::uint16_t>(pairs.size()));
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    putU32(p, 8 + 8 * i, pairs[i].first);
    putU32(p, 8 + 8 * i + 4, pairs[i].second);
  }
  return p;
}

bool decodeSignalValues(const ClientMessage& message, SignalValues& out, std::string& error) {
  if (message.header.size() < kTransmissionHeader || message.data.size() < 10) {
    error = "signal reply shorter than its header";
    return false;
  }
  FrameView f{message};
  out.code = f.u16(9);
  out.node = f.u16(23);
  out.count = f.u16(39);
  out.frameLength = static_cast<std::uint32_t>(f.length());
  const std::size_t places = (f.length() - 41) / 8;
  out.values.resize(places);
  for (std::size_t i = 0; i < places; ++i) std::memcpy(&out.values[i], f.at(41 + 8 * i), 8);
  if (out.code != 55 && out.count > places) {
    error = "signal reply states " + std::to_string(out.count) + " values in " + std::to_string(places) + " places";
    return false;
  }
  return true;
}

std::uint16_t messageCode(const ClientMessage& message) {
  return message.header.size() >= kTransmissionHeader ? getU16(&message.header[9]) : 0;
}

bool decodeParameterPage(const ClientMessage& message, ParameterPage& out, std::string& error) {
  if (message.header.size() < kTransmissionHeader || message.data.size() < kParamPageRecords - kTransmissionHeader) {
    error = "parameter page shorter than its header";
    return false;
  }
  FrameView f{message};
  if (f.u16(9) != 50) {
    error = "not a parameter page (code " + std::to_string(f.u16(9)) + ")";
    return false;
  }
  const std::size_t n = f.u16(39);
  if (f.length() < kParamPageRecords + 16 * n) {
    error = "parameter page announces " + std::to_string(n) + " records in " + std::to_string(f.length()) + " bytes";
    return false;
  }
  out.node = f.u16(23);
  out.echo = f.u16(25);
  out.pages = f.u16(41);
  out.total = f.u32(43);
  out.records.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* r = f.at(kParamPageRecords + 16 * i);
    out.records[i].id = getU32(r);
    out.records[i].element = getU32(r + 4);
    std::memcpy(&out.records[i].bits, r + 8, 8);
  }
  return true;
}

bool decodeServiceFeedback(const ClientMessage& message, std::size_t textAt, ServiceFeedback& out, std::string& error) {
  if (message.header.size() < kTransmissionHeader || message.data.size() < textAt - kTransmissionHeader) {
    error = "feedback shorter than its header";
    return false;
  }
  FrameView f{message};
  out.code = f.u16(9);
  out.status = f.u16(13);
  const std::uint32_t textLength = f.u32(27);
  out.text.clear();
  if (textLength > 0) {
    if (f.length() < textAt + textLength) {
      error = "feedback text runs past the frame";
      return false;
    }
    const char* t = reinterpret_cast<const char*>(f.at(textAt));
    out.text.assign(t, strnlen(t, textLength));
  }
  return true;
}

// ---- blobs ----

Bytes buildBlobRequest(std::uint16_t code, std::int32_t subsystems, const std::string& id, const Bytes& data,
                       bool masterSyncOnly) {
  constexpr std::size_t kIdAt = 7, kIdField = 256, kData = 267;
  Bytes p(kData + data.size(), 0);
  putU16(p, 0, code);
  putI32(p, 2, subsystems);
  p[6] = masterSyncOnly ? 1 : 0;
  std::memcpy(&p[kIdAt], id.data(), std::min(id.size(), kIdField - 1));
  putI32(p, 263, static_cast<std::int32_t>(data.size()));
  if (!data.empty()) std::memcpy(&p[kData], data.data(), data.size());
  return p;
}

bool decodeBlobReply(const ClientMessage& message, BlobReply& out, std::string& error) {
  constexpr std::size_t kText = 40, kValues = 43, kIdField = 256;
  if (message.header.size() < kTransmissionHeader || message.data.size() < kText - kTransmissionHeader) {
    error = "blob reply shorter than its header";
    return false;
  }
  FrameView f{message};
  out = BlobReply{};
  out.code = f.u16(9);
  out.status = f.u16(13);
  out.echo = f.u16(25);
  out.node = f.u16(23);
  out.frameLength = static_cast<std::uint32_t>(f.length());
  out.feedback = out.code == 58 || (out.code == 59 && out.status != 0);
  if (out.feedback) {
    ServiceFeedback fb;
    if (!decodeServiceFeedback(message, kText, fb, error)) return false;
    out.text = fb.text;
    return true;
  }
  if (f.length() < kValues) {
    error = "blob reply " + std::to_string(out.code) + " shorter than its count";
    return false;
  }
  const std::uint32_t n = f.u32(39);
  if (out.code == 59) {
    if (f.length() < kValues + std::size_t{n}) {
      error = "blob of " + std::to_string(n) + " bytes in a frame of " + std::to_string(f.length());
      return false;
    }
    out.blob.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) out.blob[i] = *f.at(kValues + i);
  } else if (out.code == 60) {
    out.count = n;
  } else if (out.code == 61) {
    out.count = n;
    if (f.length() < kValues + kIdField * std::size_t{n}) {
      error = std::to_string(n) + " ids in a frame of " + std::to_string(f.length());
      return false;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      const char* id = reinterpret_cast<const char*>(f.at(kValues + kIdField * i));
      out.ids.emplace_back(id, strnlen(id, kIdField));
    }
  } else {
    error = "not a blob reply (code " + std::to_string(out.code) + ")";
    return false;
  }
  return true;
}

}  // namespace hostpeer
