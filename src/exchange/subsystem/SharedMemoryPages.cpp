#include "exchange/subsystem/SharedMemoryPages.h"

#include <new>

#include "exchange/subsystem/SharedMemorySync.h"
#include "exchange/subsystem/SubSystemExchangerFactory.h"
#include "framework/reflection/Descriptor.h"

namespace SharedMemoryExchange {

SharedPage::~SharedPage() {
  memory.close();
  if (noted) PairNameLedger::forget(1);
}

Status SharedPage::create() {
  id = Guid::getNew();
  memory.createName(pairObjectName(id));
  PairNameLedger::note('m', memory.getName().get());
  noted = true;
  if (memory.doCreate(PAGE_SIZE) != STATUS_SUCCESS) return STATUS_FAILURE;
  address = memory.getMemoryPtr();
  return STATUS_SUCCESS;
}

Status SharedPage::open(const Guid& pageId) {
  id = pageId;
  if (!isPairGuid(id)) return STATUS_FAILURE;
  memory.createName(pairObjectName(id));
  if (memory.doOpen(PAGE_SIZE) != STATUS_SUCCESS) return STATUS_FAILURE;
  address = memory.getMemoryPtr();
  return STATUS_SUCCESS;
}

Guid parseGuid(const String& text) { return SubSystemExchangerFactory::isGuidText(text) ? Guid(text) : Guid(); }

SharedPage* PageStore::createNewPage() {
  auto* page = new (std::nothrow) SharedPage;
  if (!page) return nullptr;
  if (page->create() != STATUS_SUCCESS) {
    delete page;
    return nullptr;
  }
  pages.pushBackItem(Vexa::SharedPtr<SharedPage>(page));
  offset = 0;
  return page;
}

SharedPage* PageStore::getPage(unsigned size) {
  // A value ending exactly at the page's end still goes into the current page.
  if (!pages.isEmpty() && U64(offset) + size <= PAGE_SIZE) return pages.getBackItem().get();
  return createNewPage();
}

bool PageStore::addData(const Descriptor* type, SharedData& out, int count) {
  if (!type || count < 0) return false;
  const U64 size = U64(count) * U64(type->getTypeSize());
  if (size > PAGE_SIZE) return false;
  SharedPage* page = getPage(unsigned(size));
  if (!page) return false;
  out.pageId = page->id;
  out.offset = offset;
  out.address = static_cast<char*>(page->address) + offset;
  offset += U32(size);
  return true;
}

void PageStore::appendIdentifier(const SharedData& data, List<String>& ids) {
  ids.pushBackItem(data.pageId.toString());
  String text;
  valueToString(int(data.offset), text);
  ids.pushBackItem(text);
}

void PageStore::removeNames() {
  for (auto& page : pages) page->removeName();
}

void* OpenedPages::getExchangedDataPoint(const List<String>& ids, U64 bytes) {
  if (ids.getCount() < 2) return nullptr;
  const Guid id = parseGuid(ids[0]);
  int offset = 0;
  if (id.isNull() || !stringToValue(ids[1], offset)) return nullptr;
  // The whole buffer must lie in the page: a peer's offset near the end with a large point
  // would have this side read and write past the mapping.
  if (offset < 0 || U64(offset) >= PAGE_SIZE || U64(offset) + bytes > PAGE_SIZE) return nullptr;
  auto found = pages.findItem(id);
  SharedPage* page = nullptr;
  if (found != pages.getEnd()) {
    page = found->value.get();
  } else {
    auto* opened = new (std::nothrow) SharedPage;
    if (!opened) return nullptr;
    if (opened->open(id) != STATUS_SUCCESS) {
      delete opened;
      return nullptr;
    }
    pages.insertItem(id, Vexa::SharedPtr<SharedPage>(opened));
    page = opened;
  }
  return static_cast<char*>(page->address) + offset;
}

void OpenedPages::removeNames() {
  for (auto& entry : pages) entry.value->removeName();
}

}  // namespace SharedMemoryExchange
