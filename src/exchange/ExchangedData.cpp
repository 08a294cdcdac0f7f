#include "exchange/ExchangedData.h"

#include "framework/reflection/Descriptor.h"
#include <cstdlib>

#include "system/core/Memory.h"

namespace {
// Pages start on a page boundary: where a copy's source and destination lie relative to each
// other within 4096 bytes decides its speed (a destination a few bytes after its source, as
// the heap placed these pages now and then, made the step's copies over ten times slower), so
// the exchanger's side of every copy is fixed instead of left to what was allocated before.
void* allocatePage(U32 size) {
  constexpr size_t page = ExchangedData::PAGE_SIZE;
  return std::aligned_alloc(page, (size_t(size ? size : 1) + page - 1) / page * page);
}
}  // namespace

ExchangedData::ExchangedDatapage::ExchangedDatapage(U32 size) : data(allocatePage(size)), size(size) {
  if (data)
    Memory::zeroRange(data, size);
  else
    this->size = 0;
}

ExchangedData::ExchangedDatapage::~ExchangedDatapage() { std::free(data); }

ExchangedData::ExchangedData() : offset(0) {}

ExchangedData::~ExchangedData() = default;

ExchangedData::ExchangedDatapage* ExchangedData::openPage(U32 size) {
  auto* page = new (std::nothrow) ExchangedDatapage(size);
  if (!page) return nullptr;
  if (!page->data) {
    delete page;
    return nullptr;
  }
  pages.pushBackItem(Vexa::SharedPtr<ExchangedDatapage>(page));
  offset = 0;
  return page;
}

ExchangedData::ExchangedDatapage* ExchangedData::createNewPage() { return openPage(PAGE_SIZE); }

ExchangedData::ExchangedDatapage* ExchangedData::getPage(unsigned int size) {
  if (!pages.isEmpty() && U64(offset) + size <= pages.getBackItem()->size) return pages.getBackItem().get();
  return size > PAGE_SIZE ? openPage(size) : createNewPage();
}

void* ExchangedData::addData(const Descriptor* type, int count) {
  if (!type || count < 0) return nullptr;
  const U64 size = U64(count) * U64(type->getTypeSize());
  // Requests beyond 4 GiB are no exchanged values: refused rather than wrapped.
  if (size > 0xFFFFFFFFull) return nullptr;
  ExchangedDatapage* page = getPage(U32(size));
  if (!page) return nullptr;
  void* address = static_cast<char*>(page->data) + offset;
  offset += U32(size);
  return address;
}
