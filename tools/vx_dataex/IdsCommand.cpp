// vx_dataex ids ID...: each identifier as parsed, one line of tab-separated fields.
#include <cstdio>

#include "exchange/DataPointInfo.h"
#include "system/core/CommandLine.h"
#include "vx_dataex/DataexCommands.h"

namespace {

String describe(const DataPointInfo& info) {
  String line = String::format("id=%0\tname=%1\trange=%2\tfirst=%3\tlast=%4\tranges=", info.id, info.name,
                               info.hasRange ? 1 : 0, info.first, info.last);
  for (Integer i = 0; i < info.ranges.getCount(); ++i) {
    if (i) line.append(',');
    line.append(String::format("%0:%1", info.ranges[i].begin, info.ranges[i].end));
  }
  line.append("\tsubs=");
  List<DataPointInfo> subs;
  info.getSubPoints(subs);
  for (Integer i = 0; i < subs.getCount(); ++i) {
    if (i) line.append('|');
    line.append(subs[i].id);
  }
  return line;
}

int run(int argc, char** argv) {
  if (argc < 1) return Vexa::commandLineError(vx_dataex::programUsage(), "vx_dataex ids: no identifier given");
  for (int i = 0; i < argc; ++i) {
    const String line = describe(DataPointInfo(String(argv[i]), String()));
    std::fwrite(line.get(), 1, size_t(line.getCount()), stdout);
    std::fputc('\n', stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

const vx_dataex::DataexCommand command("ids", "  vx_dataex ids ID...   parse data-point identifiers, one line each", run);

}  // namespace
