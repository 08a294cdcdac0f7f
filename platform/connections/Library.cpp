// The creator library: loaded by the connection factory from the executable's folder. Its
// start-up registers the vector and large-array types of the twelve element types, which the
// connection points look up by name, and a factory under "GlobalConnectionFactory" whose
// registerAllDataTypes fills the creator table.
#include "Creators.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/ListBasedDescriptor.h"
#include "framework/reflection/UniquePtrDescriptor.h"
#include "system/containers/ListSet.h"
#include "system/core/Globals.h"
#include "system/threads/Lock.h"

namespace Connections {

namespace {

// "Vector<T,n>": n elements of T as one value.
template <class T>
class VectorDescriptor : public BaseVectorDescriptor {
 public:
  VectorDescriptor(const String& name, int n) : BaseVectorDescriptor(name), n(n) {
    superclass = BaseVectorDescriptor::getBase();
  }
  int getVectorSize() const override { return n; }
  const Descriptor* getVectorItemDescriptor() const override { return typeOf<T>(); }
  MemSize getTypeSize() const override { return MemSize(sizeof(T)) * MemSize(n); }

 private:
  int n;
};

// "Vexa::LargeArray<T>": a run of T whose length the point's count gives.
template <class T>
class LargeArrayDescriptor : public Vexa::BaseLargeArrayDescriptor {
 public:
  explicit LargeArrayDescriptor(const String& name) : BaseLargeArrayDescriptor(name) {
    superclass = BaseLargeArrayDescriptor::getBase();
  }
  const Descriptor* getArrayItemDescriptor() const override { return typeOf<T>(); }
  MemSize getTypeSize() const override { return MemSize(sizeof(T)); }
};

String vectorName(const Descriptor* element, int n) {
  return String::format("Vector<%0,%1>", element->getClassName(), n);
}
String largeArrayName(const Descriptor* element) {
  return String::format("Vexa::LargeArray<%0>", element->getClassName());
}

// A type registered under the name is kept (a driver may have registered it first).
template <class Made, class... A>
void registerType(const String& name, A... arguments) {
  if (Descriptors::get(name)) return;
  new Made(name, arguments...);
}

void registerArrayTypes() {
  forEach<Elements>([]<class T>() {
    for (int n = 2; n <= 4; ++n) registerType<VectorDescriptor<T>>(vectorName(typeOf<T>(), n), n);
    registerType<LargeArrayDescriptor<T>>(largeArrayName(typeOf<T>()));
  });
}

Mutex& liveLock() {
  static Mutex lock;
  return lock;
}
ListSet<const ExchangerToExchangerConnection*>& live() {
  static ListSet<const ExchangerToExchangerConnection*> connections;
  return connections;
}

class LibraryFactory : public Vexa::ConnectionFactory {
 public:
  void registerAllDataTypes() override {
    // Every manager initialisation asks again; the table is filled once.
    if (filled) return;
    filled = true;
    registerScalarCreators(*this);
    registerArrayCreators(*this);
    registerBitCreators(*this);
  }

 private:
  bool filled = false;
};

bool startUp() {
  registerArrayTypes();
  Globals* globals = Globals::getInstance();
  if (!globals) return false;
  auto* factory = new LibraryFactory();
  // A factory registered before the library came keeps the key; ours is then not used.
  if (globals->set(Vexa::CONNECTION_FACTORY_KEY, factory) != factory) delete factory;
  return true;
}

[[maybe_unused]] const bool started = startUp();

}  // namespace

const Descriptor* vectorType(const Descriptor* element, int n) {
  return element ? Descriptors::get(vectorName(element, n)) : nullptr;
}

const Descriptor* largeArrayType(const Descriptor* element) {
  return element ? Descriptors::get(largeArrayName(element)) : nullptr;
}

LibraryExchangerConnection::LibraryExchangerConnection(ConnectionGroup& destination, ConnectionGroup& source,
                                                       const void* kind, const Descriptor* type,
                                                       const List<Params>& params)
    : ExchangerToExchangerConnection(destination, source), params(params), kind(kind), type(type) {
  TScopedLock<Mutex> hold(liveLock());
  live().insertItem(this);
}

LibraryExchangerConnection::~LibraryExchangerConnection() {
  TScopedLock<Mutex> hold(liveLock());
  live().removeItemKey(this);
}

const LibraryExchangerConnection* LibraryExchangerConnection::find(const ExchangerToExchangerConnection* connection,
                                                                   const void* kind) {
  if (!kind) return nullptr;
  TScopedLock<Mutex> hold(liveLock());
  if (!live().hasItem(connection)) return nullptr;
  auto* known = static_cast<const LibraryExchangerConnection*>(connection);
  return known->kind == kind ? known : nullptr;
}

}  // namespace Connections
