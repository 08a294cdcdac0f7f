#include "adapter/RodiZoModel.h"

#include "acquisition/AcquisitionSourceCreator.h"
#include "adapter/ParametersClient.h"
#include "adapter/ZqInOut.h"
#include "exchange/SyncExchangerManager.h"
#include "framework/object/System.h"
#include "framework/reflection/Descriptors.h"
#include "infrastructure/GlobalRoot.h"
#include "system/core/Log.h"
#include "system/core/Memory.h"
#include "system/core/Posix.h"
#include "system/io/Stream.h"
#include "system/io/TextReader.h"

// The model's tables, when the runtime that registers them is linked in.
extern "C" const VexaAddressTableRefs* VexaAdapter_GetAddressTables(void) __attribute__((weak));

namespace {

RodiZoModel* globalModel = nullptr;

AddressTableView registeredTables(bool parameters) {
  return AddressTableView::of(VexaAdapter_GetAddressTables ? VexaAdapter_GetAddressTables() : nullptr, parameters);
}

// The manager the adapter created under the global root, or null; silent without a root.
bool managerExists() {
  if (!BaseGlobalRoot::getGlobalRoot()) return false;
  Root* root = GlobalRoot::get();
  return root && root->getChildObject(Name(SyncExchangerManager::BASE_NAME)) != nullptr;
}

bool isOn(const String& value) { return value.toUpper() == String("ON"); }

// A creator file read line by line, with the number of the line read last. Lines end with
// "\n" or "\r\n"; a line longer than the limit is a fault, not a record.
class CreatorFileLines {
 public:
  enum Result { LINE, END, TOO_LONG };
  explicit CreatorFileLines(FileStream& stream) : reader(&stream) {}

  Result next(String& line) {
    line.clear();
    char c;
    bool any = false;
    while (reader.readItem(c) == STATUS_SUCCESS) {
      any = true;
      if (c == '\n') break;
      if (line.getCount() >= RodiZoModel::kMaxLineLength) {
        ++number;
        return TOO_LONG;
      }
      line.pushBackItem(c);
    }
    if (!any) return END;
    ++number;
    if (line.getCount() > 0 && line.get()[line.getCount() - 1] == '\r') line.set(line.get(), int(line.getCount() - 1));
    return LINE;
  }
  int number = 0;

 private:
  TextReader reader;
};

// Decimal digits only, at most 32 bits.
bool toUnsigned(const String& text, unsigned int& value) {
  if (text.getCount() == 0 || text.getCount() > 10) return false;
  unsigned long long v = 0;
  for (Integer i = 0; i < text.getCount(); ++i) {
    const char c = text.get()[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + unsigned(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  value = static_cast<unsigned int>(v);
  return true;
}

void reportAt(const String& file, int line, const char* what) {
  Log::logFormat(Log::ERROR, "Error: %0 line %1: %2", file, line, String(what));
}

}  // namespace

RodiZoModel::RodiZoModel() { (void)System::initialize(); }

void RodiZoModel::setBasePath(const Path& path) {
  if (&path != &mBasePath) mBasePath = path;
}

int RodiZoModel::registerDataPoint(const char* name, void* address, const char* typeName,
                                   Vexa::InOrOut::Type direction, int count) {
  const String pointName(name ? name : "");
  const Descriptor* type = typeName ? Descriptors::get(String(typeName)) : nullptr;
  if (!type) {
    Log::logFormat(Log::ERROR, "Error: Invalid data type %0 for element %1", String(typeName ? typeName : ""),
                   pointName);
    return 0;
  }
  DataPointMap* map = direction == Vexa::InOrOut::INPUT ? &mInDataPoints
                      : direction == Vexa::InOrOut::OUTPUT ? &mOutDataPoints
                                                        : nullptr;
  if (!map) return 0;
  if (map->hasItem(pointName)) {
    Log::logFormat(Log::ERROR,
                   direction == Vexa::InOrOut::INPUT ? "Error: Cannot register model InDataPoint, it is already present : %0"
                                                  : "Error: Cannot register model OutDataPoint, it is already present : %0",
                   pointName);
    return 0;
  }
  DataPoints entry;
  entry.name = pointName;
  entry.instance = Instance(address, type);
  entry.count = count;
  map->insertItem(pointName, entry);
  return 1;
}

Vexa::DataPoint::QueryResult RodiZoModel::getDataPoint(const String& name, const DataPointMap& map) const {
  Vexa::DataPoint::QueryResult result;
  auto found = map.findItem(name);
  if (found != map.getEnd()) {
    result.value = found->value.instance;
    result.count = found->value.count;
  }
  return result;
}

Vexa::DataPoint::QueryResult RodiZoModel::getDataPointFromRegisteredList(const String& name,
                                                                         Vexa::InOrOut::Type direction) const {
  if (direction == Vexa::InOrOut::INPUT) return getDataPoint(name, mInDataPoints);
  if (direction == Vexa::InOrOut::OUTPUT) return getDataPoint(name, mOutDataPoints);
  return Vexa::DataPoint::QueryResult();
}

Status RodiZoModel::loadAcquisitionSources() {
  for (auto& pair : mAcquisitionSources) (void)createAcquisitionMemorySource(pair.value.name, pair.value.instance);
  return STATUS_SUCCESS;
}

Status RodiZoModel::loadParameters() {
  for (auto& pair : mParameters) {
    if (pair.value.parameterCreated) continue;
    (void)createRealTimeParameter(pair.value);
    pair.value.parameterCreated = true;
  }
  return STATUS_SUCCESS;
}

Status RodiZoModel::initializeAcquisitionSources(void*) { return initializeAcquisitionSources(registeredTables(false)); }

Status RodiZoModel::initializeAcquisitionSources(const AddressTableView& signals) {
  return loadDataFile("VexaAcquisitionSourcesCreator.data", mAcquisitionSources, nullptr, true, signals, nullptr);
}

Status RodiZoModel::initializeParameters(void*) { return initializeParameters(registeredTables(true)); }

Status RodiZoModel::initializeParameters(const AddressTableView& parameters) {
  if (loadDataFile("VexaRealTimeParametersCreator.data", mParameters, nullptr, true, parameters,
                   &vexaParametersPathIdMapping()) != STATUS_SUCCESS)
    return STATUS_FAILURE;
  // A model without the parameters service runs with its parameters unpublished; the client
  // says so once.
  if (!getParameterService()) return STATUS_SUCCESS;
  return setPathIdParameterMapping(&vexaParametersPathIdMapping());
}

Status RodiZoModel::initializeAssociatedParameters(void* base, std::size_t bytes) {
  return loadDataFile("VexaControlSignalsCreator.data", mParameters, base, false, AddressTableView(), nullptr, bytes);
}

Status RodiZoModel::loadDataFile(const String& fileName, DataPointMap& map, void* base, bool tableMode,
                                 const AddressTableView& tables, PathIdMap* pathIds, std::size_t baseBytes) const {
  Path path(fileName);
  if (!mBasePath.isEmpty()) {
    path = mBasePath;
    path.append(fileName);
  }
  Log::logFormat(Log::DEBUG, "Loading data file: %0", path);
  if (!FileSystem::fileExists(path)) {
    Log::logFormat(Log::DEBUG, "Warning: file '%0' does not exist.", path.getSubString(path.findIndexOfLast('/') + 1));
    return STATUS_SUCCESS;
  }
  FileStream stream;
  if (stream.open(path, File::Mode::READ, 0x10000) != STATUS_SUCCESS) return STATUS_FAILURE;
  CreatorFileLines lines(stream);
  bool criticalWarning = false;
  Status result = STATUS_SUCCESS;
  // Reads one of a record's lines; false (with the message) when the file ends or the line is
  // too long.
  auto read = [&](String& line, const String& element) {
    const CreatorFileLines::Result r = lines.next(line);
    if (r == CreatorFileLines::LINE) return true;
    if (r == CreatorFileLines::TOO_LONG) {
      reportAt(path, lines.number, "line too long");
    } else {
      Log::logFormat(Log::ERROR, "Error: %0 line %1: the record of element %2 ends before its six lines", path,
                     lines.number, element);
    }
    return false;
  };
  auto readNumber = [&](unsigned int& value, const String& element) {
    String text;
    if (!read(text, element)) return false;
    if (toUnsigned(text, value)) return true;
    Log::logFormat(Log::ERROR, "Error: %0 line %1: '%2' is not an unsigned number (element %3)", path, lines.number,
                   text, element);
    return false;
  };
  for (;;) {
    DataPoints entry;
    const CreatorFileLines::Result first = lines.next(entry.name);
    if (first == CreatorFileLines::END) break;
    if (first == CreatorFileLines::TOO_LONG) {
      reportAt(path, lines.number, "line too long");
      result = STATUS_FAILURE;
      break;
    }
    const int recordLine = lines.number;
    String blockId, typeName;
    unsigned int index = 0, count = 0;
    if (!read(entry.kind, entry.name) || !read(blockId, entry.name) || !readNumber(index, entry.name)) {
      result = STATUS_FAILURE;
      break;
    }
    if (pathIds && !pathIds->hasItem(entry.name)) pathIds->insertItem(entry.name, index);
    if (!read(typeName, entry.name)) {
      result = STATUS_FAILURE;
      break;
    }
    const Descriptor* type = Descriptors::get(typeName);
    if (!type || type->getTypeSize() == 0) {
      Log::logFormat(Log::ERROR, "Error: Invalid data type %0 for element %1", typeName, entry.name);
      reportAt(path, lines.number, "unknown type");
      result = STATUS_FAILURE;
      break;
    }
    const std::size_t typeSize = type->getTypeSize();
    void* address = nullptr;
    if (tableMode) {
      if (index >= tables.count || tables.isEmpty()) {
        Log::logFormat(Log::ERROR, "Error: Invalid indice %0 for element %1", index, entry.name);
        reportAt(path, lines.number, "index beyond the model's tables");
        result = STATUS_FAILURE;
        break;
      }
      if (typeSize != tables.width(index)) {
        Log::logFormat(Log::WARNING,
                       "CRITICAL WARNING: Element %0 has a mismatch in its size. Metadata: %1 bits. MATLAB: %2 bits.",
                       entry.name, static_cast<unsigned int>(typeSize * 8), tables.width(index) * 8);
        criticalWarning = true;
      }
      address = tables.address(index, 0);
    }
    if (!readNumber(count, entry.name)) {
      result = STATUS_FAILURE;
      break;
    }
    if (tableMode) {
      const unsigned int tableCount = tables.elements(index);
      if (count != tableCount) {
        Log::logFormat(Log::WARNING,
                       "CRITICAL WARNING: Element %0 has a mismatch in its number of elements. Metadata: %1 "
                       "element(s). MATLAB: %2 element(s).",
                       entry.name, count, tableCount);
        criticalWarning = true;
      }
      // Whatever the file says, the point never reaches past the table's entry.
      const std::size_t fit = static_cast<std::size_t>(tables.width(index)) * tableCount / typeSize;
      if (count > fit) count = static_cast<unsigned int>(fit);
      if (!address || count == 0) {
        reportAt(path, recordLine, "the table's entry holds no element of this type");
        result = STATUS_FAILURE;
        break;
      }
    } else {
      if (!base || count == 0 || baseBytes < typeSize * std::size_t(count) ||
          index > baseBytes - typeSize * std::size_t(count)) {
        reportAt(path, recordLine, "offset and count beyond the vector");
        result = STATUS_FAILURE;
        break;
      }
      address = static_cast<unsigned char*>(base) + index;
    }
    entry.instance = Instance(address, type);
    entry.count = static_cast<int32_t>(count > 0x7FFFFFFFu ? 0x7FFFFFFFu : count);
    if ((entry.kind == String("ZqInput") || entry.kind == String("ZqOutput")) && managerExists()) {
      ZqInOut point(String(), entry.instance);
      if (auto* registrator = gZqInOutRegistrator().get()) registrator->add(blockId, entry.count, entry.kind, &point);
    }
    map.insertItem(entry.name, entry);
  }
  stream.close();
  if (result != STATUS_SUCCESS) return result;
  if (criticalWarning && !isOn(Posix::getEnv("IGNORE_CRITICAL_WARNINGS"))) {
    Log::logFormat(Log::ERROR,
                   "Error: Encountered at least one critical warning when trying to load %0. Please contact support "
                   "team. You can ignore this error by setting %1=%2 in the Variables tab of the model.",
                   fileName, String("IGNORE_CRITICAL_WARNINGS"), String("ON"));
    return STATUS_FAILURE;
  }
  return STATUS_SUCCESS;
}

RodiZoModel* getRtModelInstance() {
  if (!globalModel) globalModel = createNew<RodiZoModel>("Vexa Rt Model", __FILE__, __LINE__);
  return globalModel;
}

RodiZoModel::PathIdMap& vexaParametersPathIdMapping() {
  static RodiZoModel::PathIdMap* map = new RodiZoModel::PathIdMap();  // lives to the process's end
  return *map;
}

Vexa::DataPoint::QueryResult RodiZoModel_GetDataPoint(const String& name, Vexa::InOrOut::Type direction) {
  RodiZoModel* model = getRtModelInstance();
  if (!model) return Vexa::DataPoint::QueryResult();
  return model->getDataPoint(name, direction == Vexa::InOrOut::INPUT ? model->mParameters : model->mAcquisitionSources);
}

namespace {
template <class F>
int onModel(F f) {
  RodiZoModel* model = getRtModelInstance();
  return model && f(*model) == STATUS_SUCCESS ? 0 : 1;
}
}  // namespace

extern "C" {

void RodiZoModel_setBasePath(char* path) {
  if (RodiZoModel* model = getRtModelInstance()) model->setBasePath(Path(path ? path : ""));
}

int RodiZoModel_InitializeAcquisitionSources(void* blockOutputs) {
  return onModel([&](RodiZoModel& m) { return m.initializeAcquisitionSources(blockOutputs); });
}

int RodiZoModel_LoadAcquisitionSources(void) {
  return onModel([](RodiZoModel& m) { return m.loadAcquisitionSources(); });
}

int RodiZoModel_InitializeParameters(void* parameters) {
  return onModel([&](RodiZoModel& m) { return m.initializeParameters(parameters); });
}

int RodiZoModel_InitializeAssociatedParameters(void* base) {
  return onModel([&](RodiZoModel& m) { return m.initializeAssociatedParameters(base); });
}

int RodiZoModel_InitializeAssociatedParametersInVector(void* base, unsigned bytes) {
  return onModel([&](RodiZoModel& m) { return m.initializeAssociatedParameters(base, bytes); });
}

}  // extern "C"
