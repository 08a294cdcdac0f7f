#include "hostpeer/ScriptAcq.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

#include "hostpeer/HostPeer.h"
#include "hostpeer/HostProbe.h"

namespace hostpeer {

namespace {

constexpr std::uint32_t kHostReadyCode = 0x2d;
constexpr std::size_t kProbeHeader = 20;
constexpr std::size_t kCommandTrailer = 16;

double getF64(const std::uint8_t* p) {
  double v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

bool decodeAcqFrame(const ClientMessage& m, AcqFrame& f, std::string& error) {
  const Bytes& d = m.data;
  const std::string who = "group " + std::to_string(m.client - kFirstAcqClient + 1) + ": ";
  if (m.client < kFirstAcqClient || m.client >= kFirstAcqClient + kAcqGroups) {
    error = "client " + std::to_string(m.client) + " is not an acquisition group";
    return false;
  }
  if (d.size() < kAcqPrefix + kAcqHeader) {
    error = who + "frame of " + std::to_string(d.size()) + " bytes is shorter than its prefix and header";
    return false;
  }
  f = AcqFrame{};
  f.group = static_cast<std::uint16_t>(m.client - kFirstAcqClient);
  f.buffer = getU16(&d[0]);
  f.frameLength = getU32(&d[2]);
  f.continuous = d[6];
  if (d.size() != static_cast<std::size_t>(f.frameLength) + kAcqPrefix) {
    error = who + std::to_string(d.size()) + " bytes received where the prefix announces " +
            std::to_string(f.frameLength) + " + 7";
    return false;
  }
  const std::uint8_t* h = &d[kAcqPrefix];
  f.decimation = static_cast<std::int32_t>(getU32(h));
  f.fixedSignals = getU16(h + 4);
  f.dynamicSignals = getU16(h + 6);
  const std::size_t tags = getU16(h + 8);
  f.startPass = getF64(h + 10);
  if (kAcqHeader + 8 * tags > f.frameLength) {
    error = who + std::to_string(tags) + " tags do not fit a frame of " + std::to_string(f.frameLength) + " bytes";
    return false;
  }
  for (std::size_t i = 0; i < tags; ++i) {
    std::uint64_t t;
    std::memcpy(&t, h + kAcqHeader + 8 * i, 8);
    f.tags.push_back(t);
  }
  const std::size_t valueBytes = f.frameLength - kAcqHeader - 8 * tags;
  f.signalsPerRow = f.fixedSignals + f.dynamicSignals;
  if (f.signalsPerRow == 0) f.signalsPerRow = 1;
  if (valueBytes % (8 * f.signalsPerRow) != 0) {
    error = who + std::to_string(valueBytes) + " value bytes do not form rows of " + std::to_string(f.signalsPerRow) +
            " signals";
    return false;
  }
  f.values.resize(valueBytes / 8);
  std::memcpy(f.values.data(), h + kAcqHeader + 8 * tags, valueBytes);
  return true;
}

std::string acqCsvHeader(const AcqFrame& f) {
  std::string h = "time,start pass,frame,row";
  for (unsigned i = 1; i <= f.fixedSignals; ++i) h += ",signal " + std::to_string(i);
  for (unsigned i = 1; i <= f.dynamicSignals; ++i) h += ",dynamic " + std::to_string(i);
  // A group with no signal yet still sends its one placeholder slot.
  if (f.fixedSignals + f.dynamicSignals == 0) h += ",unused";
  return h;
}

double acqRowTime(const AcqFrame& f, std::size_t row, double step) {
  return (f.startPass + static_cast<double>(row) * f.decimation + 1) * step;
}

std::string acqCsvRows(const AcqFrame& f, std::size_t frame, double step) {
  std::string out;
  const std::size_t n = f.signalsPerRow;
  out.reserve(f.rows() * (n + 4) * 24);
  // The characters of printf's %.17g, several times faster: a frame's rows are thousands of cells.
  auto put = [&out](double v) {
    char cell[32];
    const auto r = std::to_chars(cell, cell + sizeof cell, v, std::chars_format::general, 17);
    out.append(cell, r.ptr);
  };
  for (std::size_t r = 0; r < f.rows(); ++r) {
    if (step > 0) put(acqRowTime(f, r, step));
    out += ',';
    put(f.startPass);
    out += ',' + std::to_string(frame) + ',' + std::to_string(r);
    for (std::size_t i = 0; i < n; ++i) {
      out += ',';
      put(f.values[r * n + i]);
    }
    out += '\n';
  }
  return out;
}

std::vector<ClientMessage> AcqFrameJoiner::feed(const ClientMessage& m) {
  std::vector<ClientMessage> out;
  if (m.client < kFirstAcqClient || m.client >= kFirstAcqClient + kAcqGroups) {
    out.push_back(m);
    return out;
  }
  auto announced = [](const ClientMessage& first) {
    return static_cast<std::size_t>(getU32(&first.data[2])) + kAcqPrefix;
  };
  if (auto it = partial.find(m.client); it != partial.end()) {
    ClientMessage& p = it->second;
    const std::size_t need = announced(p);
    if (p.data.size() + m.data.size() <= need) {
      p.data.insert(p.data.end(), m.data.begin(), m.data.end());
      p.chunks += m.chunks;
      if (p.data.size() == need) {
        out.push_back(std::move(p));
        partial.erase(it);
      }
      return out;
    }
    out.push_back(std::move(p));
    partial.erase(it);
  }
  // The first message of a frame; whole, or not a frame start the joiner can wait on, it
  // goes on at once.
  if (m.data.size() < kAcqPrefix || m.data.size() >= announced(m) || announced(m) > maxFrame) {
    out.push_back(m);
    return out;
  }
  partial[m.client] = m;
  return out;
}

AcqCollector::AcqCollector(HostPeer& p, std::string outDir, bool hostReady)
    : peer(p), dir(std::move(outDir)), sendHostReady(hostReady) {
  writer = std::thread([this] { writeLoop(); });
  if (sendHostReady) sender = std::thread([this] { sendLoop(); });
}

AcqCollector::~AcqCollector() {
  {
    std::lock_guard<std::mutex> lock(readyMutex);
    stopping = true;
  }
  readyChanged.notify_all();
  if (sender.joinable()) sender.join();
  // What was taken is written before the files close.
  {
    std::lock_guard<std::mutex> lock(mutex);
    writerStopping = true;
  }
  queued.notify_all();
  if (writer.joinable()) writer.join();
  for (auto& [g, file] : files)
    if (file.csv) std::fclose(file.csv);
}

void AcqCollector::setStepSize(double seconds) {
  std::lock_guard<std::mutex> lock(mutex);
  step = seconds;
}

void AcqCollector::writeRows(GroupFile& g, const AcqFrame& f, std::size_t frame, double seconds) {
  if (dir.empty()) return;
  // One header per file: other signal counts go to a file of their own.
  if (g.csv && (g.fixed != f.fixedSignals || g.dynamic != f.dynamicSignals)) {
    std::fclose(g.csv);
    g.csv = nullptr;
  }
  if (!g.csv) {
    g.fixed = f.fixedSignals;
    g.dynamic = f.dynamicSignals;
    const std::string number = std::to_string(acqGroupNumber(f.group));
    g.path = dir + "/group" + number;
    if (g.files) g.path += '-' + std::to_string(g.files + 1);
    g.path += ".csv";
    g.csv = std::fopen(g.path.c_str(), "w");
    if (!g.csv) {
      std::fprintf(peer.config().out, "[host] cannot write %s: %s\n", g.path.c_str(), std::strerror(errno));
      return;
    }
    ++g.files;
    std::fprintf(g.csv, "%s\n", acqCsvHeader(f).c_str());
  }
  std::fputs(acqCsvRows(f, frame, seconds).c_str(), g.csv);
  // A script may read the file while the run goes on.
  std::fflush(g.csv);
}

void AcqCollector::writeLoop() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    queued.wait(lock, [this] { return writerStopping || !toWrite.empty(); });
    if (toWrite.empty()) return;
    AcqFrame f = std::move(toWrite.front());
    toWrite.pop_front();
    writing = true;
    // Frames are written one at a time: those counted so far are all written.
    const std::size_t frame = groups[f.group].frames;
    const double seconds = step;
    lock.unlock();
    GroupFile& file = files[f.group];
    writeRows(file, f, frame, seconds);
    lock.lock();
    writing = false;
    Group& g = groups[f.group];
    ++g.frames;
    g.rows += f.rows();
    g.signals = f.signalsPerRow;
    g.path = file.path;
    changed.notify_all();
  }
}

void AcqCollector::waitWritten(std::unique_lock<std::mutex>& lock) const {
  changed.wait(lock, [this] { return toWrite.empty() && !writing; });
}

void AcqCollector::take(std::uint16_t node, const ClientMessage& m) {
  if (m.client < kFirstAcqClient || m.client >= kFirstAcqClient + kAcqGroups) return;
  bool toWriter = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (const ClientMessage& whole : joiners[node].feed(m)) {
      AcqFrame f;
      std::string error;
      const auto group = static_cast<std::uint16_t>(whole.client - kFirstAcqClient);
      const bool decoded = decodeAcqFrame(whole, f, error);
      // Taken, good or not: the group may send its next frame.
      if (sendHostReady) {
        {
          std::lock_guard<std::mutex> ready(readyMutex);
          readyQueue.push_back(group);
        }
        readyChanged.notify_all();
      }
      if (decoded) {
        toWrite.push_back(std::move(f));
        toWriter = true;
      } else {
        ++bad;
        std::fprintf(peer.config().out, "[host] node %u: acquisition frame dropped: %s\n", node, error.c_str());
      }
    }
  }
  if (toWriter) queued.notify_one();
  changed.notify_all();
}

void AcqCollector::sendLoop() {
  std::unique_lock<std::mutex> lock(readyMutex);
  for (;;) {
    readyChanged.wait(lock, [this] { return stopping || !readyQueue.empty(); });
    if (stopping) return;
    const std::uint16_t group = readyQueue.front();
    readyQueue.pop_front();
    lock.unlock();
    std::string error;
    const int master = peer.masterIndex();
    const bool sent = master >= 0 && peer.sendRequest(3, buildHostReadyRequest(group), error, master);
    if (!sent) std::fprintf(peer.config().out, "[host] host-ready for group %u not sent: %s\n", acqGroupNumber(group), error.c_str());
    lock.lock();
    ++(sent ? readySent : readyFailed);
  }
}

bool AcqCollector::waitFrames(std::uint16_t group, std::size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    auto it = groups.find(group);
    return it != groups.end() && it->second.frames >= count;
  });
}

std::size_t AcqCollector::frames(std::uint16_t group) const {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = groups.find(group);
  return it == groups.end() ? 0 : it->second.frames;
}

std::size_t AcqCollector::badFrames() const {
  std::lock_guard<std::mutex> lock(mutex);
  return bad;
}

std::size_t AcqCollector::hostReadySent() const {
  std::lock_guard<std::mutex> lock(readyMutex);
  return readySent;
}

AcqCollector::GroupRows AcqCollector::rows(std::uint16_t group) const {
  std::unique_lock<std::mutex> lock(mutex);
  waitWritten(lock);
  auto it = groups.find(group);
  if (it == groups.end()) return {};
  return {it->second.frames, it->second.rows, it->second.signals, it->second.path};
}

std::string AcqCollector::summary(int except) const {
  std::unique_lock<std::mutex> lock(mutex);
  waitWritten(lock);
  std::string s;
  for (const auto& [g, group] : groups) {
    if (g == except) continue;
    s += "[host] acquisition group " + std::to_string(acqGroupNumber(g)) + ": " + std::to_string(group.frames) + " frames, " +
         std::to_string(group.rows) + " rows";
    if (!group.path.empty()) s += ", written to " + group.path;
    s += "\n";
  }
  if (bad) s += "[host] acquisition frames dropped: " + std::to_string(bad) + "\n";
  return s;
}

}  // namespace hostpeer
