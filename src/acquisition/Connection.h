#pragma once
// The path from a typed source to one display: the connection (its sink in the tree, the
// samples not yet consumed, the decimation state), and the transmitter that pushes the
// connection's (time, value) pairs onto a field of type Pair<U64,T> of the display object, in
// this process or in another one. The connections' owner (the service's implementation)
// creates, connects, updates and destroys them, one call at a time per connection, never on
// the real-time step thread.
#include <cmath>
#include <type_traits>

#include "acquisition/Acquisition.h"
#include "acquisition/TypedSource.h"
#include "framework/object/Context.h"
#include "framework/object/PushConnection.h"
#include "framework/reflection/PairDescriptor.h"
#include "infrastructure/GlobalRoot.h"
#include "system/core/Log.h"

namespace Vexa {
namespace DataAcquisition {

class Connection {
 public:
  virtual ~Connection() = default;
  virtual const Descriptor* getDataType() const { return nullptr; }
  virtual Status connect(ObjectPtr, Natural) { return STATUS_FAILURE; }
  virtual AcquisitionSource* getSource() { return nullptr; }
  virtual AcquisitionSink* getSink() { return nullptr; }
  virtual bool contains(const AcquisitionSource&) const { return false; }
  virtual bool contains(const AcquisitionSink&) const { return false; }
  virtual bool contains(const Name&) const { return false; }
  virtual Status update() { return STATUS_FAILURE; }
  // update in two halves for an owner that holds a lock over its sources: prepare reads the
  // source and its sink (under that lock), send pushes what prepare made ready and touches the
  // connection's own state only, so that it may run outside the lock while the source goes.
  // A failed send is reported with reportFailedSend, under the lock again, while the sink is
  // known to live.
  virtual void prepare() {}
  virtual Status send() { return STATUS_FAILURE; }
  virtual Status reportFailedSend() { return STATUS_FAILURE; }
};

// The descriptor of the pairs a connection of T pushes, "Pair<U64,F64>" for double: made once.
template <class T>
const Descriptor* getPairDescriptor() {
  return DescriptorHelper<Pair<U64, T>>::getDescriptor();
}

template <class T>
class Transmitter {
 public:
  using Sample = Pair<U64, T>;

  Transmitter(const Name& remoteObject, const String& member) : remoteObject(remoteObject), member(member) {}
  Transmitter(const Transmitter&) = delete;
  Transmitter& operator=(const Transmitter&) = delete;
  // Sends nothing: the push connection only goes when its last reference does.
  ~Transmitter() = default;

  // Opens the push connection to the display: into its field `member` when it lives in this
  // process, else onto its process's push stream, to the receiving connection
  // (remoteConnection, pushId) that the display opened for its field.
  Status connect(ObjectPtr remoteConnection, Natural pushId) {
    ObjectPtr found = ObjectPtrsManager::getPointer(remoteObject, ObjectPtrsManager::Protocol::ALL);
    if (!found.getInterface() || !found) return STATUS_FAILURE;
    ObjectRef reference(found);
    Vexa::SharedPtr<ObjectPtr::Interface> target = *reference;
    if (!target) return STATUS_FAILURE;
    if (target->getLocalReference())
      nativeConnection = target->openPushConnection(member, getPairDescriptor<T>());
    else
      nativeConnection = target->openPushConnection(remoteConnection, unsigned(pushId), getPairDescriptor<T>());
    const String fullName = target->getName().getFullName();
    if (nativeConnection) {
      Log::logFormat(Log::DEBUG, "%0 : %1 -> %2", fullName, member, Integer(1));
      return STATUS_SUCCESS;
    }
    Log::logFormat(Log::ERROR, "Unable to open connection to %0 : %1", fullName, member);
    return STATUS_FAILURE;
  }

  // The whole list as one push, viewed in place (no copy); 0 and nothing sent when empty.
  Status transmit(const List<Sample>& samples) {
    if (!nativeConnection) return STATUS_FAILURE;
    const Integer n = samples.getCount();
    void* first = n > 0 ? const_cast<Sample*>(samples.getBegin()) : nullptr;
    return nativeConnection->pushData(InstanceList(first, Integer(sizeof(Sample)), n, getPairDescriptor<T>()));
  }
  Status transmit(PushHeader::Message::Type type) {
    if (!nativeConnection) return STATUS_FAILURE;
    return nativeConnection->pushMessage(type);
  }

  bool isConnected() const { return bool(nativeConnection); }

  Vexa::SharedPtr<PushConnection> nativeConnection;
  Name remoteObject;
  String member;
};

namespace Decimation {
// The distance of two values as a non-negative magnitude: in the type's own precision for the
// floating types, exact (without overflow) for the integer ones.
template <class T>
auto distance(T a, T b) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::fabs(a - b);
  } else {
    using U = std::make_unsigned_t<std::conditional_t<std::is_same_v<T, char>, signed char, T>>;
    using Wide = std::conditional_t<(sizeof(U) < sizeof(unsigned long long)), unsigned long long, U>;
    return a >= b ? Wide(U(U(a) - U(b))) : Wide(U(U(b) - U(a)));
  }
}
// char compares as signed 8-bit whatever the platform's char is.
template <class T>
auto comparable(T v) {
  if constexpr (std::is_same_v<T, char>)
    return static_cast<signed char>(v);
  else
    return v;
}
}  // namespace Decimation

template <class T>
class TypedConnection : public Connection {
 public:
  using UserSample = typename TypedSource<T>::UserSample;

  // Fewest pending samples before anything is handed back.
  static constexpr Integer MinimumNumberOfDataToSend = 3;
  // Samples per pixel from which each pixel's samples are reduced to their extremes.
  static constexpr double MinimumNumberOfDataByPixelToAgregate = 10.0;
  // Most samples one pixel may hold: a display configured wider in time than this would have
  // the connection keep every sample, unsent, until memory runs out.
  static constexpr double MaximumNumberOfDataByPixel = double(1 << 20);

  // The sink (a new child of source, "sink_<GUID>") and the unconnected transmitter.
  TypedConnection(TypedSource<T>& source, const Name& remoteHandle, const String& member)
      : source(&source), remote_handle(remoteHandle) {
    const Name sinkName(String("sink_") + AutoName::getPermanentName(String()));
    sink = source.template createChildObject<AcquisitionSink>(sinkName);
    transmitter = new Transmitter<T>(remoteHandle, member);
  }
  TypedConnection(const TypedConnection&) = delete;
  TypedConnection& operator=(const TypedConnection&) = delete;
  // The transmitter goes; the sink stays in the tree (it is not the connection's).
  ~TypedConnection() override {
    delete transmitter;
    transmitter = nullptr;
  }

  const Descriptor* getDataType() const override { return getPairDescriptor<T>(); }
  Status connect(ObjectPtr remoteConnection, Natural pushId) override {
    return transmitter->connect(remoteConnection, pushId);
  }
  AcquisitionSource* getSource() override { return source; }
  AcquisitionSink* getSink() override { return sink; }
  bool contains(const AcquisitionSource& other) const override { return &other == source; }
  bool contains(const AcquisitionSink& other) const override { return &other == sink; }
  bool contains(const Name& remoteSink) const override {
    if (remoteSink.isEmpty() || remote_handle.isEmpty()) return false;
    return remoteSink == remote_handle;
  }

  // One batch: the newest sample (a sink of length 1), every sample (length 0), or what the
  // decimation makes of them; a failed send asks the service to disconnect the sink.
  Status update() override {
    prepare();
    const Status sent = send();
    return sent != STATUS_FAILURE ? sent : reportFailedSend();
  }

  void prepare() override {
    outgoing.setEmpty();
    if (sink->length == 1) {
      UserSample last;
      if (source->getLastData(last) == STATUS_SUCCESS) outgoing.pushBackItem(last);
    } else if (sink->length == 0) {
      source->getData(outgoing);
    } else {
      // Straight from the source's samples into the pending ones: one copy a batch.
      const List<UserSample>& taken = source->sharedBuffer;
      decimate(taken.getBegin(), taken.getCount(), outgoing);
    }
  }

  Status send() override {
    sendDeltaT();
    const Status sent = transmitter->transmit(outgoing);
    outgoing.setEmpty();
    return sent;
  }

  Status reportFailedSend() override {
    Root* root = GlobalRoot::get();
    if (!root) return STATUS_FAILURE;
    Service* found = root->getServiceInstance("DataAcquisition/DataAcquisition");
    Object* service = found ? found->editAsObject(Acquisition::getClassDescriptor()) : nullptr;
    if (!service) return STATUS_FAILURE;
    Log::warning("Unable to send data to acquisition sink. Disconnecting the source.");
    static_cast<Acquisition*>(service)->requestDisconnection(*sink);
    return STATUS_FAILURE;
  }

  // Fits a batch to the display's pixels: the samples wait in pendingData until a pixel's
  // worth is there, and each full pixel gives its minimum and maximum stamped with the pixel's
  // time; below ten samples per pixel the samples pass unchanged. The sample interval is
  // measured once, and deltaT published whenever it or the display's geometry is new.
  void applyDecimation(List<UserSample>& data) {
    List<UserSample> batch;
    batch.swap(data);
    decimate(batch.getBegin(), batch.getCount(), data);
    sendDeltaT();
  }

  // applyDecimation of the count samples at first, the result in the empty list data.
  void decimate(const UserSample* first, Integer count, List<UserSample>& data) {
    bool publish = sink->isDeltaTNeedToBeUpdated();
    if (publish) {
      pendingData.setEmpty();
      sink->resetDeltaTNeedToBeUpdated();
    }
    if (count > 0) pendingData.pushBackRange(first, count);
    while (timestep == 0) {
      if (pendingData.getCount() < 2) return;
      timestep = pendingData[1].index - pendingData[0].index;
      if (timestep != 0) {
        publish = true;
        break;
      }
      pendingData.removeFirst(1);
    }
    const F64 timePerPixel = sink->getTimePerPixel();
    F64 exact = timePerPixel / double(timestep);
    const bool clamped = !(exact <= MaximumNumberOfDataByPixel);  // NaN included
    if (clamped) exact = MaximumNumberOfDataByPixel;
    if (publish) {
      const F64 spacing = exact < MinimumNumberOfDataByPixelToAgregate ? double(timestep)
                          : clamped                                      ? exact * double(timestep)
                                                                         : timePerPixel;
      if (clamped)
        Log::warning("The display's %0 us per pixel is over %1 samples per pixel; its points are %2 us apart.",
                     timePerPixel, Integer(MaximumNumberOfDataByPixel), spacing);
      sink->setDeltaT(spacing);
      deltaTToSend = true;
      lastAggregateSample.value = T();
    }
    if (pendingData.getCount() < MinimumNumberOfDataToSend) return;
    if (exact < MinimumNumberOfDataByPixelToAgregate) {
      data.swap(pendingData);
      return;
    }
    reduce(data, exact);
  }

  TypedSource<T>* source;
  // Not held: it lives while the owner lists the connection, since the owner takes it out of
  // the tree only once unlisted, and ends its use of connections before the tree's end.
  AcquisitionSink* sink = nullptr;
  Name remote_handle;
  Transmitter<T>* transmitter = nullptr;
  List<UserSample> pendingData;
  U64 timestep = 0;
  F64 remainderSamplesPerPixel = 0.0;
  UserSample lastAggregateSample{};
  // What prepare made ready for send: the pairs, and a new deltaT to announce before them.
  List<UserSample> outgoing;
  bool deltaTToSend = false;

 private:
  void sendDeltaT() {
    if (!deltaTToSend) return;
    deltaTToSend = false;
    if (transmitter->transmit(PushHeader::Message::DELTAT_UPDATE) == STATUS_FAILURE)
      Log::warning("Unable to send DeltaT notification to acquisition sink.");
  }

  // Two samples per full pixel; the samples consumed leave pendingData in one move.
  void reduce(List<UserSample>& data, F64 exact) {
    using Decimation::comparable;
    F64 withRemainder = exact + remainderSamplesPerPixel;
    Integer perPixel = Integer(withRemainder);
    const Integer count = pendingData.getCount();
    Integer first = 0;
    while (count - first >= perPixel) {
      const UserSample* group = pendingData.getBegin() + first;
      const U64 time = group[0].index + U64(remainderSamplesPerPixel * double(timestep));
      UserSample sampleMin = group[0];
      UserSample sampleMax = group[0];
      sampleMin.index = time;
      sampleMax.index = time;
      for (Integer i = 1; i < perPixel; ++i) {
        if (comparable(group[i].value) < comparable(sampleMin.value))
          sampleMin.value = group[i].value;
        else if (comparable(group[i].value) > comparable(sampleMax.value))
          sampleMax.value = group[i].value;
      }
      bool minFirst = false;
      if constexpr (!std::is_same_v<T, bool>)
        minFirst = Decimation::distance(sampleMax.value, lastAggregateSample.value) >
                   Decimation::distance(sampleMin.value, lastAggregateSample.value);
      if (minFirst) {
        data.pushBackItem(sampleMin);
        data.pushBackItem(sampleMax);
        lastAggregateSample = sampleMax;
      } else {
        data.pushBackItem(sampleMax);
        data.pushBackItem(sampleMin);
        lastAggregateSample = sampleMin;
      }
      first += perPixel;
      remainderSamplesPerPixel = withRemainder - double(perPixel);
      withRemainder = exact + remainderSamplesPerPixel;
      perPixel = Integer(withRemainder);
    }
    pendingData.removeFirst(first);
  }
};

#define VX_ACQUISITION_EXTERN_CONNECTION(T) \
  extern template class Transmitter<T>;     \
  extern template class TypedConnection<T>;
VX_ACQUISITION_ELEMENT_TYPES(VX_ACQUISITION_EXTERN_CONNECTION)
#undef VX_ACQUISITION_EXTERN_CONNECTION

}  // namespace DataAcquisition
}  // namespace Vexa
