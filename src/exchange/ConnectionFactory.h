#pragma once
// The one place where connections are made. Creators are keyed by three descriptors: the
// type of the source point's value, the type of the destination point's value and the class
// of the modifier between them. The system registers none: they come from an optional library
// beside the executable, which the factory loads on its first use and which registers, under
// "GlobalConnectionFactory", a factory of its own that fills the table. Without it every
// request fails with a logged error.
#include "system/containers/List.h"
#include "system/containers/ListMap.h"
#include "system/core/Global.h"
#include "system/core/Types.h"

class Descriptor;

namespace Vexa {

class Connection;
class ConnectionGroup;
class ConnectionPoint;
class ExchangerToExchangerConnection;
namespace Modifiers {
class Modifier;
}

class ConnectionFactory {
 public:
  // What a creator answers; implemented only by the creator library. A null result means
  // that no connection was made.
  class CreatorBase {
   public:
    virtual ~CreatorBase() = default;
    virtual Connection* createConnection(const ConnectionPoint& source, const ConnectionPoint& destination,
                                         const Modifiers::Modifier& modifier, ConnectionGroup& group) = 0;
    virtual Connection* createConsolidatedConnections(const List<ConnectionPoint>& sources,
                                                      const List<ConnectionPoint>& destinations,
                                                      const Modifiers::Modifier& modifier, ConnectionGroup& group) = 0;
    virtual ExchangerToExchangerConnection* createExchangerToExchangerConnection(Connection& first,
                                                                                 Connection& second) = 0;
    virtual ExchangerToExchangerConnection* createConsolidatedExchangerToExchangerConnections(
        const List<ExchangerToExchangerConnection*>& connections) = 0;
  };

  // The three levels of the table: each a sorted array keyed by descriptor address.
  using TypePairCreator = ListMap<const Descriptor*, CreatorBase*, LessThan<const Descriptor*>>;
  using TypeCreator = ListMap<const Descriptor*, TypePairCreator*, LessThan<const Descriptor*>>;
  using CreatorTable = ListMap<const Descriptor*, TypeCreator*, LessThan<const Descriptor*>>;

  ConnectionFactory() = default;
  ConnectionFactory(const ConnectionFactory&) = delete;
  ConnectionFactory& operator=(const ConnectionFactory&) = delete;

  // ---- virtual operations, in slot order
  // Frees the table's maps, not the creators.
  virtual ~ConnectionFactory();
  // Fills the table; the plain factory has nothing to add.
  virtual void registerAllDataTypes();

  // The process-wide factory, loading the creator library on first use.
  static ConnectionFactory& getFactory();
  static void RegisterAllDataTypes();

  static Connection* createConnection(const ConnectionPoint& source, const ConnectionPoint& destination,
                                      const Modifiers::Modifier& modifier, ConnectionGroup& group);
  // Several point pairs at once; the creator is chosen by the first pair.
  static Connection* createConsolidatedConnections(const List<ConnectionPoint>& sources,
                                                   const List<ConnectionPoint>& destinations,
                                                   const Modifiers::Modifier& modifier, ConnectionGroup& group);
  // The two connections are only read: the caller deletes them afterwards.
  static ExchangerToExchangerConnection* createExchangerToExchangerConnection(const ConnectionPoint& point,
                                                                              Connection& first, Connection& second);
  static ExchangerToExchangerConnection* createConsolidatedExchangerToExchangerConnections(
      const List<ExchangerToExchangerConnection*>& connections);

  // Only an exact triple counts: no search through base classes, no substitute modifier.
  CreatorBase* getCreator(const Descriptor* source, const Descriptor* destination, const Descriptor* modifier) const;
  // For the creator library: the maps of a source type and of a type pair, made on demand.
  TypePairCreator* createTypePairCreator(const Descriptor* source, const Descriptor* destination);
  TypeCreator* createTypeCreator(const Descriptor* source);

  const CreatorTable& getTable() const { return mCreators; }

 private:
  CreatorTable mCreators;
};

// Makes sure a factory is registered, loading the creator library from the module folder
// when none is; 0, or -1 when the library is missing, does not load or registers nothing.
Status initCustomConnectionFactory();
// The process's factory handle under "GlobalConnectionFactory".
Global<ConnectionFactory>& gConnectionFactory();

// The creator library's file name.
extern const char* const CONNECTION_FACTORY_LIBRARY_NAME;
extern const char* const CONNECTION_FACTORY_KEY;

}  // namespace Vexa

// A marker a loader can look for; has no effect.
extern "C" int exportConnectionFactory();
