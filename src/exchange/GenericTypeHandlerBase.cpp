#include "exchange/GenericTypeHandlerBase.h"

#include <type_traits>

#include "framework/reflection/GenericDescriptor.h"
#include "system/core/Log.h"

namespace {

// Runs f.template operator()<T>() for the twelve element types in the handler's order.
template <class F>
void forEachType(F&& f) {
  [&]<class... T>(std::tuple<T...>*) { (f.template operator()<T>(), ...); }(
      static_cast<GenericTypeHandlerBase::Types*>(nullptr));
}

// The same, stopping at the first that answers true.
template <class F>
bool anyType(F&& f) {
  return [&]<class... T>(std::tuple<T...>*) { return (f.template operator()<T>() || ...); }(
      static_cast<GenericTypeHandlerBase::Types*>(nullptr));
}

const char* const DUMP_LINES[GenericTypeHandlerBase::TYPE_COUNT] = {
    "Connection %0   DataType: F64   Src: '%1'   Dest: '%2'",
    "Connection %0   DataType: U64   Src: '%1'   Dest: '%2'",
    "Connection %0   DataType: I64   Src: '%1'   Dest: '%2'",
    "Connection %0   DataType: F32   Src: '%1'   Dest: '%2'",
    "Connection %0   DataType: U32   Src: '%1'   Dest: '%2'",
    "Connection %0   DataType: I32   Src: '%1'   Dest: '%2'",
    "Connection %0   DataType: U16   Src: '%1'   Dest: '%2'",
    "Connection %0   DataType: I16   Src: '%1'   Dest: '%2'",
    "Connection %0   DataType: U8    Src: '%1'   Dest: '%2'",
    "Connection %0   DataType: I8    Src: '%1'   Dest: '%2'",
    "Connection %0   DataType: Char    Src: '%1'   Dest: '%2'",
    "Connection %0   DataType: Boolean    Src: '%1'   Dest: '%2'"};

// Consecutive values of T from their sources, byte-wise: neither side need be aligned.
template <class T>
inline Byte* copyValues(const List<const T*>& sources, Byte* to) {
  for (const T* source : sources) {
    std::memcpy(to, source, sizeof(T));
    to += sizeof(T);
  }
  return to;
}

template <class T>
bool hasSourcesOnCore(const GenericTypeHandlerBase::TypedActiveConnection<T>& typed, int core) {
  return core >= 0 && typed.mCores.isValid(core) && !typed.mCores[core].mSources.isEmpty();
}

}  // namespace

String GenericTypeHandlerBase::mSupportedTypesDesc[TYPE_COUNT] = {"F64", "U64", "I64", "F32", "U32", "I32",
                                                                  "U16", "I16", "U8",  "I8",  "Char", "Boolean"};

const Descriptor* GenericTypeHandlerBase::ConnectionInfo::getClassDescriptor() {
  return ClassDescriptorBuilder<ConnectionInfo>::build("GenericTypeHandlerBase::ConnectionInfo", [](auto& b) {
    b.field("mSrcID", &ConnectionInfo::mSrcID)->transient = true;
    b.field("mDestID", &ConnectionInfo::mDestID)->transient = true;
    b.field("mContext", &ConnectionInfo::mContext)->transient = true;
    b.field("mSrcType", &ConnectionInfo::mSrcType)->transient = true;
    b.field("mOffsetInBytes", &ConnectionInfo::mOffsetInBytes)->transient = true;
    b.field("mSrcSizeInBytes", &ConnectionInfo::mSrcSizeInBytes)->transient = true;
    b.field("mAssignedCore", &ConnectionInfo::mAssignedCore)->transient = true;
  });
}

namespace {
const bool registrator = GenericTypeHandlerBase::ConnectionInfo::getClassDescriptor() != nullptr;
}

GenericTypeHandlerBase::GenericTypeHandlerBase() = default;

GenericTypeHandlerBase::~GenericTypeHandlerBase() {
  for (List<Vexa::Connection*>* list : mOutputConnections) delete list;
}

template <class T>
bool GenericTypeHandlerBase::AssignConnectionToCoreInternal(int core, Vexa::Connection* connection) {
  TypedActiveConnection<T>& member = typed<T>();
  bool found = false;
  for (ConnectionInfoInternal& record : member.mInfos) {
    if (record.mConnection != connection) continue;
    if (!found && member.mCores.getCount() < core + 1) member.mCores.setCount(core + 1);
    found = true;
    record.mAssignedCore = core;
    if (record.mDuplicateIndex == -1) member.mCores[core].mSources.pushBackItem(static_cast<const T*>(record.mSource));
  }
  if (!found) return false;
  if (connection) {
    connection->mAssignedCore = core;
    if (connection->mGroup) connection->mGroup->mAssignedCore = core;
  }
  return true;
}

bool GenericTypeHandlerBase::AssignConnectionToCore(Vexa::Connection* connection, int core) {
  core = effectiveCore(core);
  if (core < 0) return false;
  if (mConnectionsDone) {
    Log::warning("GenericTypeHandlerBase:  Connection assigned after the layout was made; refused.");
    return false;
  }
  bool assigned =
      anyType([&]<class T>() { return AssignConnectionToCoreInternal<T>(core, connection); });
  if (assigned) AddActiveCore(core);
  return assigned;
}

void GenericTypeHandlerBase::AddActiveCore(int core) {
  for (const ActiveCoreInfo& active : mActiveCores)
    if (active.mCore == core) return;
  Integer at = 0;
  while (at < mActiveCores.getCount() && mActiveCores[at].mCore < core) ++at;
  ActiveCoreInfo info;
  info.mCore = core;
  mActiveCores.insertItemAt(at, info);
}

List<Vexa::Connection*>* GenericTypeHandlerBase::GetOutputConnectionList(int core) {
  core = effectiveCore(core);
  if (core < 0) return nullptr;
  while (mOutputConnections.getCount() < core + 1) mOutputConnections.pushBackItem(new List<Vexa::Connection*>());
  return mOutputConnections[core];
}

Vexa::Connection* GenericTypeHandlerBase::GetExposedOutputConnection(int core) {
  List<Vexa::Connection*>* list = GetOutputConnectionList(core);
  return list && list->getCount() > 0 ? (*list)[0] : nullptr;
}

Vexa::Connection* GenericTypeHandlerBase::GetCandidateExposedOutputConnection(int core) {
  List<Vexa::Connection*>* list = GetOutputConnectionList(core);
  return list && list->getCount() > 1 ? (*list)[1] : nullptr;
}

void GenericTypeHandlerBase::OnConnectionsDone() {
  if (mConnectionsDone) return;
  // With per-core transfer off every assigned record sits on core 0, laid out like a core of
  // its own; the export places such records where TransferData writes them instead.
  U32 offset = 0;
  for (const ActiveCoreInfo& active : mActiveCores) {
    forEachType([&]<class T>() {
      TypedActiveConnection<T>& member = typed<T>();
      if (!hasSourcesOnCore(member, active.mCore)) return;
      CoreTransferInfo<T>& block = member.mCores[active.mCore];
      block.mBlockOffset = offset;
      offset += U32(block.mSources.getCount()) * U32(sizeof(T));
    });
  }
  mConnectionsDone = true;
}

void GenericTypeHandlerBase::TransferData() {
  if (!mDestination) return;
  forEachType([&]<class T>() { mDestination = copyValues(typed<T>().mSources, mDestination); });
}

void GenericTypeHandlerBase::PerCoreTransfer(int core) {
  if (!mDestination) return;
  if (!mPerCoreTransfer) return TransferData();
  forEachType([&]<class T>() {
    const TypedActiveConnection<T>& member = typed<T>();
    if (!hasSourcesOnCore(member, core)) return;
    const CoreTransferInfo<T>& block = member.mCores[core];
    copyValues(block.mSources, mDestination + block.mBlockOffset);
  });
}

template <class T>
U32 GenericTypeHandlerBase::transferOffsetOf() const {
  U32 offset = 0;
  bool reached = false;
  forEachType([&]<class U>() {
    reached = reached || std::is_same_v<U, T>;
    if (!reached) offset += U32(typed<U>().mSources.getCount()) * U32(sizeof(U));
  });
  return offset;
}

template <class T>
void GenericTypeHandlerBase::InsertConnectionInfos(const TypedActiveConnection<T>& member, U32& offset, U32& index,
                                                   List<ConnectionInfo>& infos) const {
  for (const ConnectionInfoInternal& record : member.mInfos) {
    if (!infos.isValid(Integer(index))) break;
    ConnectionInfo& entry = infos[Integer(index)];
    entry.mDestID = record.mDestID;
    entry.mSrcID = record.mSrcID;
    entry.mSrcSizeInBytes = record.mSrcSizeInBytes;
    entry.mContext = record.mContext;
    entry.mSrcType = record.mSrcType;
    entry.mAssignedCore = record.mAssignedCore;
    entry.mDuplicateIndex = record.mDuplicateIndex;
    if (record.mDuplicateIndex < 0) {
      entry.mOffsetInBytes = offset;
      if (!mPerCoreTransfer) {
        // TransferData writes the sink's own source lists, type after type, whatever was
        // assigned and in whatever order: the value is where its source stands there.
        const Integer p = member.mSources.findIndexOfFirstItem(static_cast<const T*>(record.mSource));
        if (p >= 0) entry.mOffsetInBytes = transferOffsetOf<T>() + U32(p) * U32(sizeof(T));
      } else if (record.mAssignedCore != -1 && hasSourcesOnCore(member, record.mAssignedCore)) {
        const CoreTransferInfo<T>& block = member.mCores[record.mAssignedCore];
        Integer p = block.mSources.findIndexOfFirstItem(static_cast<const T*>(record.mSource));
        if (p >= 0) entry.mOffsetInBytes = block.mBlockOffset + U32(p) * U32(sizeof(T));
      }
      offset += record.mSrcSizeInBytes;
    } else if (record.mDuplicateIndex < infos.getCount()) {
      entry.mOffsetInBytes = infos[record.mDuplicateIndex].mOffsetInBytes;
    } else {
      Log::info("GenericTypeHandlerBase:  Invalid duplicate index encountered.  Connection info will be ignored.");
    }
    ++index;
  }
}

void GenericTypeHandlerBase::GetConsolidatedConnectionsInfos(List<ConnectionInfo>& infos) {
  if (mConnectionInfoCount == 0) return;
  if (!mConnectionsDone) OnConnectionsDone();
  infos.setCount(Integer(mConnectionInfoCount));
  U32 offset = 0;
  U32 index = 0;
  forEachType([&]<class T>() { InsertConnectionInfos(typed<T>(), offset, index, infos); });
}

U32 GenericTypeHandlerBase::GetSizeInBytesFromConnectionInfoList(const List<ConnectionInfo>& infos) {
  U32 size = 0;
  for (const ConnectionInfo& info : infos)
    if (info.mDuplicateIndex == -1) size += info.mSrcSizeInBytes;
  return size;
}

void GenericTypeHandlerBase::GetConnectionsInfoForCore(int core, const List<ConnectionInfo>& infos,
                                                       List<ConnectionInfo>& out) {
  for (const ConnectionInfo& info : infos)
    if (info.mAssignedCore == core) out.pushBackItem(info);
}

void GenericTypeHandlerBase::DumpActiveConnectionsInfos() const {
  Log::logFormat(Log::INFO, "GenericTypeHandlerBase:  Dumping active connections informations:\n");
  Log::logFormat(Log::INFO, "=================================================================\n");
  Integer counter = 0;
  forEachType([&]<class T>() {
    const char* line = DUMP_LINES[sourceTypeIndex<T>()];
    for (const ConnectionInfoInternal& record : typed<T>().mInfos) {
      Log::logFormat(Log::INFO, line, counter, record.mSrcID, record.mDestID);
      Log::logFormat(Log::INFO, "     Assigned To Core: %0\n", Integer(record.mAssignedCore));
      ++counter;
    }
  });
}
