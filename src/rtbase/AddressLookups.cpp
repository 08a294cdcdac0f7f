// The look-ups into the model's address tables that the runtime, the host link and the
// model-side adapter share: the model registers where its tables live (nothing here includes
// a model), the host link's parameter and signal services read and write through these
// functions, and the adapter checks its creator files against the same registered tables, so
// one implementation serves them all.
#include <atomic>
#include <cstring>

#include "rtbase/AddressTableView.h"
#include "rtbase/Neighbours.h"

namespace {

// Set at start-up, before the host link and the step loop look anything up.
std::atomic<const VexaAddressTableRefs*> registered{nullptr};

AddressTableView side(bool parameters) {
  return AddressTableView::of(registered.load(std::memory_order_acquire), parameters);
}

}  // namespace

extern "C" {

void VexaAdapter_SetAddressTables(const VexaAddressTableRefs* tables) {
  registered.store(tables, std::memory_order_release);
}

const VexaAddressTableRefs* VexaAdapter_GetAddressTables(void) { return registered.load(std::memory_order_acquire); }

void* VexaGetParameterAdress(unsigned id, unsigned element) { return side(true).address(id, element); }

void* VexaGetSignalAdress(unsigned id, unsigned element) { return side(false).address(id, element); }

void VexaSetParameterValueF64(unsigned id, unsigned element, double value) {
  const AddressTableView p = side(true);
  void* a = p.address(id, element);
  if (a && p.width(id) == 8) std::memcpy(a, &value, 8);
}

unsigned VexaGetTotalNumParameters(void) {
  const AddressTableView p = side(true);
  unsigned total = 0;
  for (uint32_t row = 0; row < p.count; ++row) total += p.elements(row);
  return total;
}

void VexaCopyParametersWithIdAndIndex(void* dst, unsigned n, unsigned skip) {
  if (!dst) return;
  const AddressTableView p = side(true);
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
      if (a && p.width(id) == 8) {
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
