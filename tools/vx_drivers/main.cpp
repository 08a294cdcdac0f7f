// vx_drivers: lists the driver plug-ins beside the program, prints a driver's property tree as
// JSON or its CRC-32, runs a driver's companion executable and retrieves a phasor-measurement
// configuration. The log goes to standard output, one line per message, level word first.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "exchange/SyncExchangerConfig.h"
#include "exchange/driver/AsyncProcess.h"
#include "exchange/driver/DriverIdentification.h"
#include "framework/object/Objects.h"
#include "framework/reflection/Descriptor.h"
#include "system/core/CommandLine.h"
#include "system/core/Log.h"

namespace {

const char* const kUsage =
    "usage: vx_drivers list\n"
    "       vx_drivers tree NAME [--set FIELD=VALUE]...\n"
    "       vx_drivers crc NAME [--no-load] [--reverse] [--set FIELD=VALUE]...\n"
    "       vx_drivers companion NAME\n"
    "       vx_drivers pmu HOSTPATH\n"
    "Drivers are the libraries Drivers/lib<NAME>.so beside this program. tree prints the property\n"
    "tree of a configuration of the driver (its defaults, changed by --set) as JSON, loading the\n"
    "driver when needed; crc loads the driver, then prints the CRC-32 of that configuration as\n"
    "\"crc N\" (--reverse: the test driver puts its keys in the opposite order). The checksum query\n"
    "itself loads no driver: with --no-load crc only asks it, and fails for a driver that is not\n"
    "registered. companion starts <name in lower case>_companion and copies its output into the\n"
    "log; pmu retrieves a phasor-measurement configuration through the C37118Master driver.\n";

// The log goes to standard error, so that standard output holds only the results (the tree's
// JSON, the checksum, the driver names) and can be piped.
struct StderrLog : Log::DelegateRecord {
  Status write(int level, unsigned, const char* text) override {
    const char* word = level == Log::ERROR ? "error" : level == Log::WARNING ? "warning" : level == Log::INFO ? "info" : "debug";
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == '\n') --n;
    std::fprintf(stderr, "%s: %.*s\n", word, int(n), text);
    return STATUS_SUCCESS;
  }
};

struct Options {
  std::string command, name;
  bool reverse = false;
  bool load = true;
  std::vector<std::pair<std::string, std::string>> fields;
};

bool isRegistered(const std::string& name) {
  Driver::DriverMap* list = Driver::DriverIdentification::driverList();
  return list->findItem(String(name.c_str())) != list->getEnd();
}

// A configuration of the registered driver with the fields set; null (after a message) when it
// cannot be made.
Vexa::SyncExchangerConfig* makeConfig(const Options& options) {
  Driver::DriverMap* list = Driver::DriverIdentification::driverList();
  auto found = list->findItem(String(options.name.c_str()));
  const Descriptor* type = found != list->getEnd() && found->value && found->value->configDescriptorGetter.isValid()
                               ? found->value->configDescriptorGetter()
                               : nullptr;
  void* made = type ? type->createInstance() : nullptr;
  auto* config = made ? static_cast<Object*>(made)->editAsObject(Vexa::SyncExchangerConfig::getClassDescriptor()) : nullptr;
  if (!config) {
    if (made) type->deleteInstance(made);
    Log::error("The driver %0 has no configuration class", String(options.name.c_str()));
    return nullptr;
  }
  auto fields = options.fields;
  if (options.reverse) fields.emplace_back("reverse", "true");
  for (auto& [field, value] : fields) {
    if (config->setProperty(field.c_str(), value.c_str()) == STATUS_FAILURE) {
      Log::error("Cannot set %0 to %1", String(field.c_str()), String(value.c_str()));
      type->deleteInstance(made);
      return nullptr;
    }
  }
  return static_cast<Vexa::SyncExchangerConfig*>(config);
}

// Takes the registry object out of the tree on every way out of run.
struct Registered {
  Driver::DriverIdentification& drivers;
  Registered(Driver::DriverIdentification& drivers, Objects& root) : drivers(drivers) {
    drivers.addToRoot(&root, Name("drivers"));
  }
  ~Registered() { drivers.unregisterFromRoot(); }
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;
};

// The checksum of the plain configuration through the query, which loads nothing: it fails for
// a driver that is not registered.
int unregisteredCrc(Driver::DriverIdentification& drivers, const Options& options) {
  Vexa::SyncExchangerConfig config;
  unsigned int crc = 0;
  if (drivers.getLocalDriverPropertiesCRC32(options.name.c_str(), String(), config, &crc) == STATUS_SUCCESS) {
    std::printf("crc %u\n", crc);
    return 0;
  }
  Log::error("crc: no driver %0 is registered, and with --no-load nothing loads it",
             String(options.name.c_str()));
  return Vexa::kExitFailure;
}

int run(const Options& options) {
  Objects root("vx_drivers");
  Driver::DriverIdentification drivers;
  const Registered registered(drivers, root);
  int code = 0;
  if (options.command == "list") {
    drivers.loadAllDrivers();
    List<String> names;
    drivers.getLoadedDrivers(names);
    for (const String& name : names) std::printf("driver %s\n", name.get());
  } else if (options.command == "tree" || options.command == "crc") {
    if (options.command == "tree" || options.load) {
      ObjectPtr handle;
      if (drivers.getDriverConfigClassDescriptor(options.name.c_str(), &handle) == STATUS_FAILURE) {
        Log::error("No driver %0", String(options.name.c_str()));
        return Vexa::kExitFailure;
      }
    } else if (!isRegistered(options.name)) {
      return unregisteredCrc(drivers, options);
    }
    Vexa::SyncExchangerConfig* config = makeConfig(options);
    if (!config) return Vexa::kExitFailure;
    const String name(options.name.c_str());
    if (options.command == "tree") {
      String json;
      code = drivers.getLocalDriverProperties(name, String(), *config, &json) == STATUS_SUCCESS ? 0 : 1;
      if (!code) std::printf("%s\n", json.get());
    } else {
      unsigned int crc = 0;
      code = drivers.getLocalDriverPropertiesCRC32(name, String(), *config, &crc) == STATUS_SUCCESS ? 0 : 1;
      if (!code) std::printf("crc %u\n", crc);
    }
    config->getDescriptor()->deleteInstance(config);
  } else if (options.command == "companion") {
    if (drivers.checkDriverLoad(options.name.c_str()) == STATUS_FAILURE) return Vexa::kExitFailure;
    // The companions live beside the program unless a root folder is set.
    if (Path::getRootPath().isEmpty()) Path::setRootPath(Path::getModulePath());
    Driver::AsyncProcess process;
    process.init(options.name.c_str());
    std::string executable = options.name + "_companion";
    for (char& c : executable) c = char(std::tolower(static_cast<unsigned char>(c)));
    List<String> arguments;
    arguments.pushBackItem(options.name.c_str());
    if (process.startProcess(arguments, executable.c_str()) == STATUS_FAILURE) return Vexa::kExitFailure;
    process.printProcessStdOut();
    code = process.waitForExit() == 0 ? 0 : 1;
  } else {
    String copyPath, errorText;
    code = drivers.C37118Master_retrievePMUConfiguration(options.name.c_str(), "", "", "", &copyPath, &errorText) ==
                   STATUS_SUCCESS
               ? 0
               : 1;
    if (!copyPath.isEmpty()) std::printf("configCopyPath %s\n", copyPath.get());
    if (!errorText.isEmpty()) std::printf("errorText %s\n", errorText.get());
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  if (argc < 2) return Vexa::commandLineError(kUsage, "vx_drivers: a command is needed");
  Options options;
  options.command = argv[1];
  const bool named = options.command == "tree" || options.command == "crc" || options.command == "companion" ||
                     options.command == "pmu";
  if (!named && options.command != "list") return Vexa::commandLineError(kUsage, "vx_drivers: unknown command %s", argv[1]);
  int at = 2;
  if (named) {
    if (argc < 3) return Vexa::commandLineError(kUsage, "vx_drivers: %s needs a name", argv[1]);
    options.name = argv[at++];
  }
  const bool configured = options.command == "tree" || options.command == "crc";
  for (; at < argc; ++at) {
    const std::string arg = argv[at];
    if (configured && arg == "--set" && at + 1 < argc && std::strchr(argv[at + 1], '=')) {
      const std::string pair = argv[++at];
      const size_t eq = pair.find('=');
      options.fields.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    } else if (options.command == "crc" && arg == "--reverse") {
      options.reverse = true;
    } else if (options.command == "crc" && arg == "--no-load") {
      options.load = false;
    } else {
      return Vexa::commandLineError(kUsage, "vx_drivers: unexpected argument %s", argv[at]);
    }
  }
  StderrLog out;
  Log::delegateRegister("vx_drivers", &out);
  Log::enable("vx_drivers", "*", Log::DEBUG | Log::INFO | Log::WARNING | Log::ERROR);
  Log::setDefaultStderrLevels(0);
  const int code = run(options);
  Log::flush();
  Log::delegateUnregister("vx_drivers");
  return code;
}
