// vx_creatorfiles_<model>: writes the model's three creator data files from its address tables,
// in place of the model build that would write them: one record per parameter entry
// (VexaRealTimeParametersCreator.data), per signal entry (VexaAcquisitionSourcesCreator.data)
// and, when the model has a receive-parameters block, per element of its output vector
// (VexaControlSignalsCreator.data, byte offsets into that vector). Names are
// "<model>/parameters/<i>", "<model>/signals/<i>" and "<model>/controls/<k>", with the model's
// description of the entry (where it gives one) on the block line; types follow the
// tables' element widths. With --check the files are then loaded as the model's start-up loads
// them, and "parameters <n> signals <m> controls <k>" is printed; a warning or error fails.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "adapter/RodiZoModel.h"
#include "framework/object/System.h"
#include "rt/AdressTables.h"
#include "system/core/CommandLine.h"

#ifndef VX_MODEL_NAME
#error "VX_MODEL_NAME names the model"
#endif
#ifndef VX_RECEIVE_SIGNAL
#define VX_RECEIVE_SIGNAL -1  // the model has no receive-parameters block
#endif

// The model's descriptions of its entries; a model without them describes none.
#ifdef VX_MODEL_DESCRIPTIONS
#include VX_MODEL_DESCRIPTIONS
#else
#include "vx_creatorfiles/Descriptions.h"
namespace creatorfiles {
inline constexpr Description kSignalDescriptions[] = {{~0u, ""}};
inline constexpr Description kParameterDescriptions[] = {{~0u, ""}};
}  // namespace creatorfiles
#endif

namespace {

const char* const kUsage =
    "usage: vx_creatorfiles_" VX_MODEL_NAME " FOLDER [--check]\n"
    "  writes VexaAcquisitionSourcesCreator.data, VexaRealTimeParametersCreator.data and\n"
    "  VexaControlSignalsCreator.data for the model " VX_MODEL_NAME " into FOLDER (which must exist)\n"
    "  --check  then loads them against the model's tables and prints the counts\n";

const char* typeOfWidth(int32_t width) {
  switch (width) {
    case 8: return "F64";
    case 4: return "I32";
    case 2: return "I16";
    case 1: return "U8";
    default: return nullptr;
  }
}

// The third line: the entry's description where the model gives one, else "-". It is the
// block line, which only block connection points use.
template <std::size_t N>
const char* describe(const creatorfiles::Description (&table)[N], unsigned index) {
  for (const auto& d : table)
    if (d.entry == index) return d.text;
  return "-";
}

void record(std::ofstream& out, const std::string& name, const char* kind, const char* block, unsigned index,
            const char* type, int32_t count) {
  out << name << '\n' << kind << '\n' << block << '\n' << index << '\n' << type << '\n' << count << '\n';
}

// One file per table; false when an entry has a width no type has.
template <std::size_t N>
bool writeTable(const std::string& path, const char* group, const char* kind, uint32_t rows, const int32_t* widths,
                const int32_t* counts, const creatorfiles::Description (&descriptions)[N]) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (uint32_t i = 0; i < rows; ++i) {
    const char* type = typeOfWidth(widths[i]);
    if (!type) {
      std::fprintf(stderr, "vx_creatorfiles_" VX_MODEL_NAME ": %s %u has elements of %d bytes\n", group, i, int(widths[i]));
      return false;
    }
    record(out, std::string(VX_MODEL_NAME "/") + group + "/" + std::to_string(i), kind, describe(descriptions, i), i,
           type, counts[i]);
  }
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  // A word that starts with '-' is an option, never the folder ("./-x" names such a folder).
  std::string folder;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0) check = true;
    else if (argv[i][0] == '-')
      return Vexa::commandLineError(kUsage, "vx_creatorfiles_" VX_MODEL_NAME ": unknown option %s", argv[i]);
    else if (!folder.empty())
      return Vexa::commandLineError(kUsage, "vx_creatorfiles_" VX_MODEL_NAME ": one folder only, not also %s", argv[i]);
    else folder = argv[i];
  }
  if (folder.empty()) return Vexa::commandLineError(kUsage, "vx_creatorfiles_" VX_MODEL_NAME ": a folder is needed");
  struct stat st{};
  const bool found = ::stat(folder.c_str(), &st) == 0;
  if (!found || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "vx_creatorfiles_" VX_MODEL_NAME ": cannot write into %s: %s\n", folder.c_str(),
                 found ? "not a folder" : std::strerror(errno));
    return 1;
  }
  VexaInitAdress();
  if (vexaNumParameters == 0 && vexaNumSignals == 0) {
    std::fprintf(stderr, "vx_creatorfiles_" VX_MODEL_NAME ": the model has no address tables\n");
    return 1;
  }
  bool ok = writeTable(folder + "/VexaRealTimeParametersCreator.data", "parameters", "Parameter", vexaNumParameters,
                       vexaParametersSizeMapping, vexaParametersNumElementsMapping,
                       creatorfiles::kParameterDescriptions) &&
            writeTable(folder + "/VexaAcquisitionSourcesCreator.data", "signals", "Signal", vexaNumSignals,
                       vexaSignalsSizeMapping, vexaSignalsNumElementsMapping, creatorfiles::kSignalDescriptions);
  int controls = 0;
  {
    std::ofstream out(folder + "/VexaControlSignalsCreator.data", std::ios::binary | std::ios::trunc);
    const int receive = VX_RECEIVE_SIGNAL;
    if (receive >= 0 && uint32_t(receive) < vexaNumSignals && vexaSignalsSizeMapping[receive] == 8) {
      controls = vexaSignalsNumElementsMapping[receive];
      for (int k = 0; k < controls; ++k)
        record(out, VX_MODEL_NAME "/controls/" + std::to_string(k), "ControlSignal", "-", unsigned(8 * k), "F64", 1);
    }
    ok = ok && bool(out);
  }
  if (!ok) {
    std::fprintf(stderr, "vx_creatorfiles_" VX_MODEL_NAME ": cannot write the files into %s\n", folder.c_str());
    return 1;
  }
  if (check) {
    (void)System::initialize();
    RodiZoModel* model = getRtModelInstance();
    if (!model) return 1;
    model->setBasePath(Path(folder.c_str()));
    void* receiveVector = controls > 0 ? vexaSignalsAdressMapping[VX_RECEIVE_SIGNAL] : nullptr;
    if (RodiZoModel_InitializeAcquisitionSources(nullptr) != 0 || RodiZoModel_InitializeParameters(nullptr) != 0 ||
        (receiveVector && RodiZoModel_InitializeAssociatedParametersInVector(receiveVector, unsigned(8 * controls)) != 0)) {
      std::fprintf(stderr, "vx_creatorfiles_" VX_MODEL_NAME ": the files do not load against the model's tables\n");
      return 1;
    }
    std::printf("parameters %d signals %d controls %d\n", int(model->mParameters.getCount()) - controls,
                int(model->mAcquisitionSources.getCount()), controls);
  }
  VexaUnInitAdress();
  return 0;
}
