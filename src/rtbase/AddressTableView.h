#pragma once
// One side (parameters or signals) of a model's address tables as a bounded view: row i has
// the address of its first element, its element width in bytes and its element count.
#include <cstddef>
#include <cstdint>


extern "C" {
// Where a model keeps its address tables: its two counts and its six table pointers. The
// look-ups read through these on every call, so a rebuild or a release of the tables is
// seen at once. Registered by the model before the runtime looks anything up; null forgets
// the model (every look-up then finds nothing).
struct VexaAddressTableRefs {
  const uint32_t* numParameters;
  void** const* parameterAddresses;
  int32_t* const* parameterSizes;     // element width in bytes
  int32_t* const* parameterCounts;    // element count
  const uint32_t* numSignals;
  void** const* signalAddresses;
  int32_t* const* signalSizes;
  int32_t* const* signalCounts;
};
void VexaAdapter_SetAddressTables(const VexaAddressTableRefs* tables);
// The tables registered last, or null.
const VexaAddressTableRefs* VexaAdapter_GetAddressTables(void);
}  // extern "C"

struct AddressTableView {
  uint32_t count = 0;
  void* const* addresses = nullptr;
  const int32_t* sizes = nullptr;
  const int32_t* counts = nullptr;

  // The parameter or signal side of a model's registered tables, read now; empty without
  // tables or when one of the three is missing (a half-built or released model).
  static AddressTableView of(const VexaAddressTableRefs* t, bool parameters) {
    AddressTableView s;
    if (!t) return s;
    const uint32_t* n = parameters ? t->numParameters : t->numSignals;
    void** const* a = parameters ? t->parameterAddresses : t->signalAddresses;
    int32_t* const* w = parameters ? t->parameterSizes : t->signalSizes;
    int32_t* const* c = parameters ? t->parameterCounts : t->signalCounts;
    if (!n || !a || !w || !c || !*n || !*a || !*w || !*c) return s;
    s.count = *n;
    s.addresses = *a;
    s.sizes = *w;
    s.counts = *c;
    return s;
  }

  bool isEmpty() const { return count == 0 || !addresses || !sizes || !counts; }
  // Element count of a row; 0 outside the table or for a negative count.
  uint32_t elements(uint32_t row) const {
    return row < count && !isEmpty() && counts[row] > 0 ? static_cast<uint32_t>(counts[row]) : 0u;
  }
  // Width in bytes of a row's element; 0 outside the table.
  uint32_t width(uint32_t row) const {
    return row < count && !isEmpty() && sizes[row] > 0 ? static_cast<uint32_t>(sizes[row]) : 0u;
  }
  // Address of element `element` of row `row`; null outside the table, the row's count, or
  // for a row without an address.
  void* address(uint32_t row, uint32_t element) const {
    if (element >= elements(row) || !addresses[row] || width(row) == 0) return nullptr;
    return static_cast<unsigned char*>(addresses[row]) + static_cast<std::size_t>(element) * width(row);
  }
};
