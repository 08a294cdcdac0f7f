#pragma once
// The memory two subsystems of one node exchange their values in: named shared-memory pages
// of 4096 bytes. The side that creates a connection places its buffer in a page of its own
// store and names it to the peer as [page Guid text, decimal byte offset]; the peer opens the
// page by that Guid (once, however many buffers it holds) and registers its point at the same
// bytes. Values are packed one after the other without alignment, so whatever reads or writes
// them copies bytes.
//
// Set-up threads only; the step threads afterwards only touch the mapped bytes.
#include "system/containers/List.h"
#include "system/containers/ListMap.h"
#include "system/containers/ListSet.h"
#include "system/containers/SharedPtr.h"
#include "system/ipc/SharedMemoryPosix.h"
#include "system/text/Guid.h"

class Descriptor;

namespace SharedMemoryExchange {

constexpr unsigned PAGE_SIZE = 4096;

// One page mapped in this process, named after its Guid.
class SharedPage : public Vexa::RefCounted {
 public:
  SharedPage() = default;
  // A page this side made goes from its process's ledger of pair names with it.
  ~SharedPage() override;
  // A new zero-filled page under a new Guid.
  Status create();
  // The existing page named after id.
  Status open(const Guid& id);
  // The name goes from the system even when another process made it (a dead peer's page).
  void removeName() { memory.unlinkName(true); }

  Guid id;
  SharedMemoryPosix memory;
  void* address = nullptr;
  bool noted = false;
};

// Text of a Guid when text is one ("8-4-4-4-12" hex digits, any case), else the nil Guid.
Guid parseGuid(const String& text);

// The page store of the side that places buffers.
class PageStore {
 public:
  // One allocated buffer: its page, its byte offset there and its address here.
  struct SharedData {
    Guid pageId;
    U32 offset = 0;
    void* address = nullptr;
  };

  // Gives the store its first page; false when it cannot be made.
  bool initialize() { return createNewPage() != nullptr; }
  // Room for count values of type. False, out unchanged, for more than one page of bytes, a
  // negative count or a page that cannot be made (the store then keeps no trace of it).
  bool addData(const Descriptor* type, SharedData& out, int count);
  // The page size more bytes go into, a new one when they do not fit; null when it cannot be
  // made.
  SharedPage* getPage(unsigned size);
  SharedPage* createNewPage();
  // The identifier the peer is given for a buffer: [page Guid text, offset].
  static void appendIdentifier(const SharedData& data, List<String>& ids);
  // Removes every page's name (the peer died; the mappings stay until the store goes).
  void removeNames();

  List<Vexa::SharedPtr<SharedPage>> pages;  // in creation order; the last is current
  U32 offset = 0;                           // bytes handed out from the current page
};

// The pages a peer's identifiers named, each opened once.
class OpenedPages {
 public:
  // Address of a buffer of `bytes` bytes named by ids, or null: fewer than two items, a first
  // item that is no Guid, an offset that is no decimal int, a buffer not lying wholly inside
  // the page, or a page that cannot be opened (tried again by the next identifier naming it).
  void* getExchangedDataPoint(const List<String>& ids, U64 bytes);
  void removeNames();

  ListMap<Guid, Vexa::SharedPtr<SharedPage>, LessThan<Guid>> pages;
};

}  // namespace SharedMemoryExchange
