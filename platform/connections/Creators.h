#pragma once
// The connections of the creator library, generated from a few templates. A shape says how
// one pair of points is moved (a scalar, an array of n elements, the bits of a word) for a
// source type, a destination type and a modifier class: what it reads from the two points
// once (Params) and what it does each step (move). Every shape then gets the same four forms:
// a single connection, a consolidated one carrying several pairs, and, for a type onto
// itself with Copy, an exchanger-to-exchanger connection and its consolidated form.
#include <cstring>
#include <tuple>

#include "Arithmetic.h"
#include "exchange/BitArray.h"
#include "exchange/Connection.h"
#include "exchange/ConnectionFactory.h"
#include "exchange/ConnectionPoint.h"
#include "framework/reflection/Descriptor.h"
#include "system/core/Log.h"

namespace Connections {

using Vexa::Connection;
using Vexa::ConnectionGroup;
using Vexa::ConnectionPoint;
using Vexa::ExchangerToExchangerConnection;
using Vexa::SharedPtr;
using Mod::Modifier;

// The twelve element types, the words of bit arrays and what bits move to and from.
using Elements = std::tuple<double, float, long long, unsigned long long, int, unsigned int, short, unsigned short,
                            signed char, unsigned char, char, bool>;
using BitWords = std::tuple<unsigned char, unsigned short, unsigned int, unsigned long long>;
using BitPartners = std::tuple<unsigned char, unsigned short, unsigned int, unsigned long long, bool>;
using ModifierClasses = std::tuple<Mod::None, Mod::Copy, Mod::Scale, Mod::Threshold, Mod::Saturation>;

// Calls f.template operator()<T>() for every type of a tuple.
template <class Tuple, class F>
void forEach(F&& f) {
  [&]<class... T>(std::tuple<T...>*) { (f.template operator()<T>(), ...); }(static_cast<Tuple*>(nullptr));
}

template <class T>
const Descriptor* typeOf() {
  return DescriptorHelper<T>::getDescriptor();
}
// "Vector<T,n>" and "Vexa::LargeArray<T>" of an element type, registered at start-up.
const Descriptor* vectorType(const Descriptor* element, int n);
const Descriptor* largeArrayType(const Descriptor* element);

inline const Byte* addressOf(const ConnectionPoint& point) { return static_cast<const Byte*>(point.value.instance); }
inline Byte* writableAddressOf(const ConnectionPoint& point) { return static_cast<Byte*>(point.value.instance); }

// What a creator needs to know of its key to check the points it is given.
struct Key {
  const Descriptor* source;
  const Descriptor* destination;
  Integer fixedCount;  // elements of a vector type; 0: the points' counts (large arrays)
};

// The selected bits of a bit-array point: where they sit and how many there are.
struct BitField {
  U64 mask = 0;  // nbBits ones, not shifted
  U32 offset = 0;
};

// What a connection reads from its two points once; each shape uses its part of it. One
// type for all shapes keeps the generated code to the transfers themselves.
struct Params {
  const Byte* from = nullptr;
  Byte* to = nullptr;
  Integer count = 1;
  BitField source;
  BitField destination;
  ModifierParameters mod;
};

// Reads the parameters of the shape from the two points; false (with an error line when the
// points cannot be joined) for no connection.
using MakeFunction = bool (*)(const ConnectionPoint& source, const ConnectionPoint& destination, const Key& key,
                              Params& params);

bool makePlain(const ConnectionPoint& source, const ConnectionPoint& destination, const Key& key, Params& params);
bool makeArray(const ConnectionPoint& source, const ConnectionPoint& destination, const Key& key, Params& params);

template <class W>
bool bitFieldOf(const ConnectionPoint& point, BitField& field) {
  const Vexa::DataPoint::ExtraData* extra = point.extraData.get();
  if (!extra) return false;
  const Descriptor* kind = extra->getDescriptor();
  if (kind != TypedBitArray<BitArray::Full, W>::ExtraData::getClassDescriptor() &&
      kind != TypedBitArray<BitArray::Partial, W>::ExtraData::getClassDescriptor())
    return false;
  int first = 0, last = 0, width = 0;
  static_cast<const BaseBitArrayExtraData*>(extra)->getRange(first, last, width);
  if (width != int(sizeof(W) * 8) || first < 0 || first > last || last >= width) return false;
  const int bits = last - first + 1;
  field.mask = bits >= 64 ? ~U64(0) : (U64(1) << bits) - 1;
  field.offset = U32(first);
  return true;
}

bool noBitField(const ConnectionPoint& point, const Descriptor* type);

// Bits read from the source (which), written to the destination, or both.
template <class W, bool FromBits, bool ToBits>
bool makeBits(const ConnectionPoint& source, const ConnectionPoint& destination, const Key& key, Params& params) {
  if (!makePlain(source, destination, key, params)) return false;
  if (FromBits && !bitFieldOf<W>(source, params.source)) return noBitField(source, key.source);
  if (ToBits && !bitFieldOf<W>(destination, params.destination)) return noBitField(destination, key.destination);
  return true;
}

// ---- shapes: one step of a connection

template <class S, class D, class M>
struct Scalar {
  static constexpr bool exchangeable = std::is_same_v<S, D> && std::is_same_v<M, Mod::Copy>;
  static void move(const Params& p) { store<D>(p.to, apply<M, D>(load<S>(p.from), p.mod)); }
};

template <class S, class D, class M>
struct Array {
  static constexpr bool exchangeable = std::is_same_v<S, D> && std::is_same_v<M, Mod::Copy>;
  static void move(const Params& p) {
    if constexpr (std::is_same_v<S, D> && (std::is_same_v<M, Mod::Copy> || std::is_same_v<M, Mod::None>)) {
      std::memcpy(p.to, p.from, size_t(p.count) * sizeof(S));
    } else {
      // Locals: the stores could otherwise alias the parameters and keep the loop scalar.
      // A connection's two ends never overlap.
      const Byte* __restrict const from = p.from;
      Byte* __restrict const to = p.to;
      const Integer count = p.count;
      const ModifierParameters mod = p.mod;
      for (Integer i = 0; i < count; ++i)
        store<D>(to + size_t(i) * sizeof(D), apply<M, D>(load<S>(from + size_t(i) * sizeof(S)), mod));
    }
  }
};

template <class W>
inline U64 readBits(const Byte* at, const BitField& field) {
  return (U64(load<W>(at)) >> field.offset) & field.mask;
}

// Writes value into the field, leaving the word's other bits; a value beyond the field
// saturates to its largest value, as any other conversion does.
template <class W>
inline void writeBits(Byte* at, const BitField& field, U64 value) {
  if (value > field.mask) value = field.mask;
  const W keep = W(~(field.mask << field.offset));
  store<W>(at, W((load<W>(at) & keep) | W(value << field.offset)));
}

template <class W, class D, class M>
struct BitRead {
  static constexpr bool exchangeable = false;
  static void move(const Params& p) { store<D>(p.to, apply<M, D>(readBits<W>(p.from, p.source), p.mod)); }
};

template <class S, class W, class M>
struct BitWrite {
  static constexpr bool exchangeable = false;
  static void move(const Params& p) { writeBits<W>(p.to, p.destination, apply<M, U64>(load<S>(p.from), p.mod)); }
};

// Bits of one bit-array type onto the same type (possibly another run of bits).
template <class W, class M>
struct BitCopy {
  static constexpr bool exchangeable = std::is_same_v<M, Mod::Copy>;
  static void move(const Params& p) { writeBits<W>(p.to, p.destination, readBits<W>(p.from, p.source)); }
};

// ---- the four forms: what they keep is the same for every shape; only the step differs.

class BasicConnection : public Connection {
 public:
  BasicConnection(ConnectionGroup& group, const List<ConnectionPoint>& sources,
                  const List<ConnectionPoint>& destinations, const List<Params>& params,
                  const Descriptor* modifierClass);
  ~BasicConnection() override;
  // A consolidated connection's first pair stands for the whole set.
  ConnectionPoint getSource() const override;
  ConnectionPoint getDestination() const override;
  SharedPtr<Modifier> getModifier() const override;

 protected:
  List<Params> params;

 private:
  List<ConnectionPoint> sources;
  List<ConnectionPoint> destinations;
  const Descriptor* modifierClass;
};

template <class Shape>
class Single : public BasicConnection {
 public:
  Single(ConnectionGroup& group, const List<ConnectionPoint>& sources, const List<ConnectionPoint>& destinations,
         const List<Params>& params, const Descriptor* modifierClass)
      : BasicConnection(group, sources, destinations, params, modifierClass), step(params[0]) {}
  void transfer() override { Shape::move(step); }

 private:
  // In the object itself: one transfer touches nothing but the connection and the values.
  Params step;
};

// Element runs: scalars and arrays of S onto D, moved as one array whatever their count.
template <class Shape>
struct RunOf {
  static constexpr bool joinable = false;
};
template <class S, class D, class M>
struct RunOf<Scalar<S, D, M>> {
  static constexpr bool joinable = true;
  using Run = Array<S, D, M>;
  static constexpr size_t from = sizeof(S), to = sizeof(D);
};
template <class S, class D, class M>
struct RunOf<Array<S, D, M>> : RunOf<Scalar<S, D, M>> {};

// Pairs whose two ends continue those of the pair before, with the same modifier parameters,
// become one run, so that many scalar connections of one kind over consecutive values cost
// about one array copy. A run whose two ends would overlap is not made: its elements would
// read values written by the run itself. fromSize and toSize: the bytes of a source and of a
// destination element.
List<Params> joinRuns(const List<Params>& pairs, size_t fromSize, size_t toSize);

template <class Shape>
class Consolidated : public BasicConnection {
 public:
  Consolidated(ConnectionGroup& group, const List<ConnectionPoint>& sources, const List<ConnectionPoint>& destinations,
               const List<Params>& params, const Descriptor* modifierClass)
      : BasicConnection(group, sources, destinations, params, modifierClass) {
    if constexpr (RunOf<Shape>::joinable) runs = joinRuns(params, RunOf<Shape>::from, RunOf<Shape>::to);
  }
  void transfer() override {
    if constexpr (RunOf<Shape>::joinable) {
      for (const Params& p : runs) RunOf<Shape>::Run::move(p);
    } else {
      for (const Params& p : params) Shape::move(p);
    }
  }

 private:
  List<Params> runs;
};

// The exchanger-to-exchanger connections this library made, so that consolidating a list
// takes only connections whose insides it knows (there is no RTTI to ask).
class LibraryExchangerConnection : public ExchangerToExchangerConnection {
 public:
  LibraryExchangerConnection(ConnectionGroup& destination, ConnectionGroup& source, const void* kind,
                             const Descriptor* type, const List<Params>& params);
  ~LibraryExchangerConnection() override;
  const Descriptor* getValueDescriptor() const override { return type; }
  // The library's single connection of that kind, or null.
  static const LibraryExchangerConnection* find(const ExchangerToExchangerConnection* connection, const void* kind);

  List<Params> params;

 private:
  const void* kind;
  const Descriptor* type;
};

template <class Shape>
class Exchanging : public LibraryExchangerConnection {
 public:
  using LibraryExchangerConnection::LibraryExchangerConnection;
  static const void* kind() {
    static const char tag = 0;
    return &tag;
  }
  void transfer() override { Shape::move(params[0]); }
};

template <class Shape>
class ConsolidatedExchanging : public LibraryExchangerConnection {
 public:
  using LibraryExchangerConnection::LibraryExchangerConnection;
  static const void* kind() {
    static const char tag = 0;
    return &tag;
  }
  void transfer() override {
    for (const Params& p : params) Shape::move(p);
  }
};

// How one shape's connections are made; null members for forms the shape has not.
struct Forms {
  Connection* (*single)(ConnectionGroup&, const List<ConnectionPoint>&, const List<ConnectionPoint>&,
                        const List<Params>&, const Descriptor*);
  Connection* (*consolidated)(ConnectionGroup&, const List<ConnectionPoint>&, const List<ConnectionPoint>&,
                              const List<Params>&, const Descriptor*);
  ExchangerToExchangerConnection* (*exchanging)(ConnectionGroup&, ConnectionGroup&, const Descriptor*,
                                                const List<Params>&);
  ExchangerToExchangerConnection* (*consolidatedExchanging)(ConnectionGroup&, ConnectionGroup&, const Descriptor*,
                                                            const List<Params>&);
  const void* kind;
};

template <class Form>
Connection* newConnection(ConnectionGroup& group, const List<ConnectionPoint>& sources,
                          const List<ConnectionPoint>& destinations, const List<Params>& params,
                          const Descriptor* modifierClass) {
  return new Form(group, sources, destinations, params, modifierClass);
}

template <class Form>
ExchangerToExchangerConnection* newExchanging(ConnectionGroup& destination, ConnectionGroup& source,
                                              const Descriptor* type, const List<Params>& params) {
  return new Form(destination, source, Form::kind(), type, params);
}

template <class Shape>
const Forms& formsOf() {
  static const Forms forms = [] {
    Forms f{&newConnection<Single<Shape>>, &newConnection<Consolidated<Shape>>, nullptr, nullptr, nullptr};
    if constexpr (Shape::exchangeable) {
      f.exchanging = &newExchanging<Exchanging<Shape>>;
      f.consolidatedExchanging = &newExchanging<ConsolidatedExchanging<Shape>>;
      f.kind = Exchanging<Shape>::kind();
    }
    return f;
  }();
  return forms;
}

// One creator per key and modifier class; the shape's forms make the connections.
class Creator : public Vexa::ConnectionFactory::CreatorBase {
 public:
  Creator(const Key& key, const Descriptor* modifierClass, MakeFunction make, const Forms& forms)
      : key(key), modifierClass(modifierClass), makeParams(make), forms(forms) {}

  Connection* createConnection(const ConnectionPoint& source, const ConnectionPoint& destination,
                               const Modifier& modifier, ConnectionGroup& group) override;
  Connection* createConsolidatedConnections(const List<ConnectionPoint>& sources,
                                            const List<ConnectionPoint>& destinations, const Modifier& modifier,
                                            ConnectionGroup& group) override;
  ExchangerToExchangerConnection* createExchangerToExchangerConnection(Connection& first, Connection& second) override;
  ExchangerToExchangerConnection* createConsolidatedExchangerToExchangerConnections(
      const List<ExchangerToExchangerConnection*>& connections) override;

 private:
  bool prepare(const ConnectionPoint& source, const ConnectionPoint& destination, const ModifierParameters& mod,
               Params& params) const;

  Key key;
  const Descriptor* modifierClass;
  MakeFunction makeParams;
  const Forms& forms;
};

// Registers the creator of one shape under its key and modifier class.
void registerCreator(Vexa::ConnectionFactory& factory, const Key& key, const Descriptor* modifierClass,
                     MakeFunction make, const Forms& forms);

template <class Shape, class M>
void registerShape(Vexa::ConnectionFactory& factory, const Key& key, MakeFunction make) {
  registerCreator(factory, key, M::getClassDescriptor(), make, formsOf<Shape>());
}

// The registrations of each family, one source file each.
void registerScalarCreators(Vexa::ConnectionFactory& factory);
void registerArrayCreators(Vexa::ConnectionFactory& factory);
void registerBitCreators(Vexa::ConnectionFactory& factory);

}  // namespace Connections
