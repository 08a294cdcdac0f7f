#pragma once
// The factory of exchanger type "subsystem". It serves both sides of a pair: for a connection
// file's list [type, peer owner, peer prefix] it reaches the peer's manager, asks its thread
// mode and starts the handshake (connect); for the request list [type, owner, prefix, GUID,
// mode] that a connecting side sends it reaches that side's manager and answers (activate).
// The variant follows the channel through which the other manager is reached (in-process:
// local memory; the shared-memory object transport: shared memory; HTTP: none) and the pair
// of thread modes (this side, peer).
#include "exchange/SyncExchangerManager.h"
#include "exchange/subsystem/SubSystemExchanger.h"
#include "framework/object/ObjectPtr.h"
#include "framework/reflection/SystemEnums.h"
#include "system/containers/List.h"
#include "system/text/Guid.h"
#include "system/text/String.h"

class SubSystemExchangerFactory : public SyncExchangerAbstractFactory {
 public:
  // Makes a variant for one pair of thread modes (this side, peer) with the identifier list;
  // null for a pair it has no variant for (any pair with UNKNOWN).
  using VariantCreator = SubSystemExchanger* (*)(ThreadModes local, ThreadModes remote, const List<String>& id);

  // Every factory of this family is known as one, so a request can tell a pairing type from
  // another without asking the type system.
  SubSystemExchangerFactory();
  ~SubSystemExchangerFactory() override;
  // Whether factory is one of this family (the subsystem and slave types).
  static bool isPairingFactory(const SyncExchangerAbstractFactory* factory);

  // A handshaken exchanger (connect or activate succeeded), or null with nothing left on this
  // side.
  Vexa::SyncExchanger* create(SyncExchangerManager* manager, const List<String>& id) override;
  // The new, not yet connected variant for the channel of peerManager and the two modes.
  virtual SubSystemExchanger* createExchangerBaseOnCommunicationInterface(const List<String>& id,
                                                                          ObjectPtr peerManager, ThreadModes local,
                                                                          ThreadModes remote);

  // The activated side for a request: the variant for the channel the requester is reached
  // through (this process: local memory; another process of this node: shared memory; else
  // none), chosen without any call to the requester.
  SubSystemExchanger* createPartner(SyncExchangerManager* manager, const List<String>& id, const String& peerAddress,
                                    const String& peerPrefix, ThreadModes local, ThreadModes remote);
  // Whether the manager named by peer lives on this node and is reached through shared memory.
  static bool isOfThisNode(SyncExchangerManager* manager, const Name& peer);

  // Reads [type, peer address, peer prefix] and, from a list of five or more, the Guid
  // (upper-cased, set) and the mode. -1 for fewer than three elements, and for a five-element
  // list whose Guid is not a Guid text or whose mode names no thread mode (outputs unchanged).
  static Status decodeExchangerId(const List<String>& id, String& type, String& peerAddress, String& peerPrefix,
                                  Guid& guid, ThreadModes& mode);
  // Whether id is a request list a connecting side sends ("requestSyncExchanger"): five or
  // more elements that decode. A shorter one would make the asked side connect to whatever it
  // names instead of answering.
  static bool isRequestId(const List<String>& id);
  // "<address>/resources/root/sync_exchanger_manager", or with a prefix
  // "<address>/resources/root/<prefix>/sync_exchanger_manager", asked LOCAL, then MEMORY,
  // then REMOTE, so that a peer of this node is reached through shared memory.
  static String getRemoteManagerPath(const String& peerAddress, const String& peerPrefix);
  static ObjectPtr getRemoteManagerPtr(const String& peerAddress, const String& peerPrefix);
  // The object of path asked LOCAL, then MEMORY, then REMOTE; null when none answers.
  static ObjectPtr getNearestPointer(const Name& path);
  // [type, owner part of manager's name, manager's name prefix]: the inverse of
  // getRemoteManagerPtr.
  static List<String> buildLocalExchangerId(SyncExchangerManager* manager, const String& type);
  static Status getRemoteThreadMode(const ObjectRef& peerManager, ThreadModes& mode);

  // Whether text has the Guid form: 8-4-4-4-12 hexadecimal digits.
  static bool isGuidText(const String& text);

  // The local-memory variants (LocalMemoryExchanger over the four lock-step kinds).
  static SubSystemExchanger* createLocalMemoryExchanger(ThreadModes local, ThreadModes remote, const List<String>& id);
  // The shared-memory variants. They live in their own files, which install their creator
  // when the library loads (setSharedMemoryExchangerCreator); until one is installed a peer
  // reached through shared memory gets no exchanger.
  static SubSystemExchanger* createSharedMemoryExchanger(ThreadModes local, ThreadModes remote,
                                                         const List<String>& id);
  static void setSharedMemoryExchangerCreator(VariantCreator creator);
  // Stores the factory under "subsystem" (done when the library loads).
  static SyncExchangerAbstractFactory* makeFactory();
};
