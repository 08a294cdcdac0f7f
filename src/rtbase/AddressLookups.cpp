// The model-side adapter's look-ups into the model's address tables, as the runtime and the
// host link use them. The model registers where its tables live; nothing here includes a
// model. Replaced, with the rest of the stand-ins, by the adapter subsystem.
#include <atomic>
#include <cstring>

#include "rtbase/Neighbours.h"

namespace {

// Set at start-up, before the host link and the step loop look anything up.
std::atomic<const VexaAddressTableRefs*> registered{nullptr};

// One side (parameters or signals) of the registered tables, read at the moment of the call.
struct Side {
  uint32_t count = 0;
  void* const* addresses = nullptr;
  const int32_t* sizes = nullptr;
  const int32_t* counts = nullptr;

  // Element count of a row, 0 for a row that cannot be read.
  uint32_t elements(uint32_t row) const {
    return counts[row] > 0 ? static_cast<uint32_t>(counts[row]) : 0u;
  }
  // Address of element `element` of row `row`, null outside the count or the row.
  void* address(uint32_t row, uint32_t element) const {
    if (row >= count || element >= elements(row) || !addresses[row] || sizes[row] <= 0) return nullptr;
    return static_cast<unsigned char*>(addresses[row]) + static_cast<size_t>(element) * static_cast<uint32_t>(sizes[row]);
  }
};

Side side(bool parameters) {
  const VexaAddressTableRefs* t = registered.load(std::memory_order_acquire);
  Side s;
  if (!t) return s;
  const uint32_t* n = parameters ? t->numParameters : t->numSignals;
  void** const* a = parameters ? t->parameterAddresses : t->signalAddresses;
  int32_t* const* w = parameters ? t->parameterSizes : t->signalSizes;
  int32_t* const* c = parameters ? t->parameterCounts : t->signalCounts;
  // A count without all three tables (a half-built or released model) finds nothing.
  if (!n || !a || !w || !c || !*n || !*a || !*w || !*c) return s;
  s.count = *n;
  s.addresses = *a;
  s.sizes = *w;
  s.counts = *c;
  return s;
}

}  // namespace

extern "C" {

void VexaAdapter_SetAddressTables(const VexaAddressTableRefs* tables) {
  registered.store(tables, std::memory_order_release);
}

void* VexaGetParameterAdress(unsigned id, unsigned element) { return side(true).address(id, element); }

void* VexaGetSignalAdress(unsigned id, unsigned element) { return side(false).address(id, element); }

void VexaSetParameterValueF64(unsigned id, unsigned element, double value) {
  const Side p = side(true);
  void* a = p.address(id, element);
  if (a && p.sizes[id] == 8) std::memcpy(a, &value, 8);
}

unsigned VexaGetTotalNumParameters(void) {
  const Side p = side(true);
  unsigned total = 0;
  for (uint32_t row = 0; row < p.count; ++row) total += p.elements(row);
  return total;
}

void VexaCopyParametersWithIdAndIndex(void* dst, unsigned n, unsigned skip) {
  if (!dst) return;
  const Side p = side(true);
  auto* out = static_cast<unsigned char*>(dst);
  unsigned seen = 0;
  unsigned written = 0;
  for (uint32_t id = 0; id < p.count && written < n; ++id) {
    const uint32_t elements = p.elements(id);
    // Whole rows before the skip are passed over without walking their elements.
    if (seen + static_cast<unsigned long long>(elements) <= skip) {
      seen += elements;
      continue;
    }
    for (uint32_t el = 0; el < elements && written < n; ++el, ++seen) {
      if (seen < skip) continue;
      std::memcpy(out, &id, 4);
      std::memcpy(out + 4, &el, 4);
      const void* a = p.address(id, el);
      if (a && p.sizes[id] == 8) {
        std::memcpy(out + 8, a, 8);
      } else {
        const uint64_t notAnElement = 0x7FFFFFFFFFFFFFFFull;
        std::memcpy(out + 8, &notAnElement, 8);
      }
      out += 16;
      ++written;
    }
  }
}

}  // extern "C"
