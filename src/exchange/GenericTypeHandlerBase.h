#pragma once
// Gathers the values that many output connections deliver into one sink and lays them out in
// one flat destination block, grouped by element type and, with per-core transfer on, by
// core. The sink that derives from it fills the records, the source lists, the destination
// and the per-core switch, and decides when to lay out, transfer, export and dump.
//
// Transfers copy bytes: sources may sit anywhere in exchanged-data pages, which pack values
// without alignment, and so may the destination block.
#include <cstring>
#include <tuple>

#include "exchange/Connection.h"
#include "framework/reflection/SystemEnums.h"
#include "system/containers/List.h"
#include "system/core/Types.h"
#include "system/text/String.h"

class GenericTypeHandlerBase {
 public:
  using SourceType = ::SourceType;

  // The exported description of one record.
  struct ConnectionInfo {
    String mSrcID = "Invalid";
    String mDestID = "Invalid";
    String mContext;
    SourceType mSrcType;
    U32 mOffsetInBytes = 0;
    U32 mSrcSizeInBytes = 0;
    // Index, in the same exported list, of the entry whose value this one shares; -1: its own.
    I32 mDuplicateIndex = -1;
    I32 mAssignedCore = -1;

    // "GenericTypeHandlerBase::ConnectionInfo"; every field transient, mDuplicateIndex not one.
    static const Descriptor* getClassDescriptor();
    const Descriptor* getDescriptor() const { return getClassDescriptor(); }
  };

  // The record of one value a connection delivers.
  struct ConnectionInfoInternal {
    String mSrcID;
    String mDestID;
    String mContext;
    SourceType mSrcType;
    U32 mSrcSizeInBytes = 0;
    I32 mDuplicateIndex = -1;
    I32 mAssignedCore = -1;
    const void* mSource = nullptr;  // an element of the record's type, possibly unaligned
    Vexa::Connection* mConnection = nullptr;
  };

  struct ActiveCoreInfo {
    Integer mCore = 0;
    bool operator<(const ActiveCoreInfo& other) const { return mCore < other.mCore; }
  };

  template <class T>
  struct CoreTransferInfo {
    List<const T*> mSources;  // in assignment order
    U32 mBlockOffset = 0;     // of this core's block of T; 0 until the layout is made
  };

  template <class T>
  struct TypedActiveConnection {
    List<const T*> mSources;  // copied in this order when per-core transfer is off
    List<ConnectionInfoInternal> mInfos;
    List<CoreTransferInfo<T>> mCores;  // by core number
  };

  // The twelve element types, in the handler's order (the order of SourceType).
  using Types = std::tuple<double, unsigned long long, long long, float, unsigned int, int, unsigned short, short,
                           unsigned char, signed char, char, bool>;
  static constexpr int TYPE_COUNT = 12;
  static String mSupportedTypesDesc[TYPE_COUNT];

  GenericTypeHandlerBase();
  GenericTypeHandlerBase(const GenericTypeHandlerBase&) = delete;
  GenericTypeHandlerBase& operator=(const GenericTypeHandlerBase&) = delete;
  ~GenericTypeHandlerBase();

  // Assigns every record of the connection to the core: those of the first type, in the
  // handler's order, that has any. False, with nothing changed, when none has, and when the
  // layout is already made (its blocks have no room for more values).
  bool AssignConnectionToCore(Vexa::Connection* connection, int core);
  void AddActiveCore(int core);

  // Per core (core 0 with per-core transfer off); the lists up to the core are made on demand
  // and never move, so the manager may keep the pointer.
  List<Vexa::Connection*>* GetOutputConnectionList(int core);
  Vexa::Connection* GetExposedOutputConnection(int core);
  Vexa::Connection* GetCandidateExposedOutputConnection(int core);

  // Lays the block out once: core after core, type after type within a core. With per-core
  // transfer off every record is on core 0, laid out in the order TransferData writes.
  void OnConnectionsDone();
  // Every type's sources in one pass, mDestination moving past them; nothing without a
  // destination. Real-time safe.
  void TransferData();
  // One core's values into its blocks; mDestination does not move. Real-time safe.
  void PerCoreTransfer(int core);

  void GetConsolidatedConnectionsInfos(List<ConnectionInfo>& infos);
  static U32 GetSizeInBytesFromConnectionInfoList(const List<ConnectionInfo>& infos);
  static void GetConnectionsInfoForCore(int core, const List<ConnectionInfo>& infos, List<ConnectionInfo>& out);
  void DumpActiveConnectionsInfos() const;

  template <class T>
  TypedActiveConnection<T>& typed() {
    return std::get<TypedActiveConnection<T>>(mTyped);
  }
  template <class T>
  const TypedActiveConnection<T>& typed() const {
    return std::get<TypedActiveConnection<T>>(mTyped);
  }

  // ---- state, filled by the sink
  List<List<Vexa::Connection*>*> mOutputConnections;
  std::tuple<TypedActiveConnection<double>, TypedActiveConnection<unsigned long long>,
             TypedActiveConnection<long long>, TypedActiveConnection<float>, TypedActiveConnection<unsigned int>,
             TypedActiveConnection<int>, TypedActiveConnection<unsigned short>, TypedActiveConnection<short>,
             TypedActiveConnection<unsigned char>, TypedActiveConnection<signed char>, TypedActiveConnection<char>,
             TypedActiveConnection<bool>>
      mTyped;
  Byte* mDestination = nullptr;
  U32 mConnectionInfoCount = 0;
  List<ActiveCoreInfo> mActiveCores;  // ascending, each once
  bool mPerCoreTransfer = false;
  bool mConnectionsDone = false;

 protected:
  // For sinks: one record of a value of type T that the connection delivers, kept with the
  // invariants (the count, and the source list in record order for a value of its own).
  template <class T>
  void addConnectionInfo(Vexa::Connection* connection, const T* source, const String& srcId, const String& destId,
                         const String& context, I32 duplicateIndex = -1);

 private:
  template <class T>
  bool AssignConnectionToCoreInternal(int core, Vexa::Connection* connection);
  template <class T>
  void InsertConnectionInfos(const TypedActiveConnection<T>& typedMember, U32& offset, U32& index,
                             List<ConnectionInfo>& infos) const;
  int effectiveCore(int core) const { return mPerCoreTransfer ? core : 0; }
  // Where TransferData writes the first value of T: past the values of the types before it.
  template <class T>
  U32 transferOffsetOf() const;
};

template <class T>
constexpr int sourceTypeIndex() {
  return []<class... A>(std::tuple<A...>*) {
    int index = 0, found = -1;
    ((std::is_same_v<T, A> ? found = index : 0, ++index), ...);
    return found;
  }(static_cast<GenericTypeHandlerBase::Types*>(nullptr));
}

template <class T>
void GenericTypeHandlerBase::addConnectionInfo(Vexa::Connection* connection, const T* source, const String& srcId,
                                               const String& destId, const String& context, I32 duplicateIndex) {
  static_assert(sourceTypeIndex<T>() >= 0, "one of the twelve element types");
  ConnectionInfoInternal record;
  record.mSrcID = srcId;
  record.mDestID = destId;
  record.mContext = context;
  record.mSrcType = SourceType::Value(sourceTypeIndex<T>());
  record.mSrcSizeInBytes = sizeof(T);
  record.mDuplicateIndex = duplicateIndex;
  record.mSource = source;
  record.mConnection = connection;
  typed<T>().mInfos.pushBackItem(record);
  if (duplicateIndex < 0) typed<T>().mSources.pushBackItem(source);
  ++mConnectionInfoCount;
}
