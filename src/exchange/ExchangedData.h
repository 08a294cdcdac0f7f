#pragma once
// Memory of an exchanger's own for the values it exchanges inside the process: a bump
// allocator over zero-filled pages of 4096 bytes that are kept until the store goes, so an
// address handed out never moves. Values are packed without alignment (a double may follow a
// bool at an odd address), so whatever reads or writes them copies bytes.
//
// One thread at a time (the exchanger's set-up); the step thread only uses the bytes.
#include "system/containers/List.h"
#include "system/containers/SharedPtr.h"
#include "system/core/Types.h"

class Descriptor;

class ExchangedData {
 public:
  static constexpr U32 PAGE_SIZE = 4096;

  class ExchangedDatapage : public Vexa::RefCounted {
   public:
    // A zero-filled buffer of size bytes; data is null when the memory was refused.
    explicit ExchangedDatapage(U32 size = PAGE_SIZE);
    ExchangedDatapage(const ExchangedDatapage&) = delete;
    ExchangedDatapage& operator=(const ExchangedDatapage&) = delete;
    ~ExchangedDatapage() override;

    void* data;
    // Bytes at data: PAGE_SIZE, or more for a page made for one larger request.
    U32 size;
  };

  ExchangedData();
  ExchangedData(const ExchangedData&) = delete;
  ExchangedData& operator=(const ExchangedData&) = delete;
  ~ExchangedData();

  // count consecutive values of type, zero until written. A request larger than a page gets
  // a page of its own size. Null for no type, a negative count or refused memory.
  void* addData(const Descriptor* type, int count);
  // Opens a page of PAGE_SIZE bytes and makes it current; null when the memory was refused.
  ExchangedDatapage* createNewPage();
  // The page size bytes would come from, opened when they do not fit; hands nothing out.
  ExchangedDatapage* getPage(unsigned int size);

  List<Vexa::SharedPtr<ExchangedDatapage>> pages;  // in opening order; the last is current
  U32 offset;                                      // bytes handed out from the current page

 private:
  ExchangedDatapage* openPage(U32 size);
};
