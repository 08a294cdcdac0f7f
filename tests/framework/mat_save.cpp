// mat_save FILE [TEXT...]: saves the pump fixture "r/pump" in the MAT format and prints its
// JSON, the form a file read back must give again. Texts given replace the pump's tags, and
// the first one its label.
#include <cstdio>

#include "MatPump.h"
#include "framework/serialization/Serializer.h"
#include "system/io/Stream.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mat_save FILE [TEXT...]\n");
    return 2;
  }
  Object valve("r/valve");
  MatPump pump("r/pump");
  pump.fill(&valve);
  if (argc > 2) {
    pump.label = argv[2];
    pump.tags.setEmpty();
    for (int i = 2; i < argc; ++i) pump.tags.pushBackItem(argv[i]);
  }
  Serializer serializer;
  serializer.setFormat(Serializer::Format::MATLAB);
  Instance instance(&pump, pump.getDescriptor());
  if (serializer.save(instance, Path(argv[1]), nullptr) == STATUS_FAILURE) {
    std::fprintf(stderr, "mat_save: saving %s failed\n", argv[1]);
    return 1;
  }
  String json;
  if (instanceToString(instance, json) == STATUS_FAILURE) return 1;
  std::fwrite(json.get(), 1, size_t(json.getCount()), stdout);
  std::fputc('\n', stdout);
  return 0;
}
