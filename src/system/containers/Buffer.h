#pragma once
// Storage of every list: the three words of ListBase, the engine ListCode that allocates,
// grows and opens gaps, and the two move strategies the engine relocates items through.
#include "system/containers/Functionals.h"
#include "system/core/Types.h"

// The whole state of a list. count/share/stack form the low word, total/dirty/grows the
// high word; both words are also reachable together as bits.
template <class T>
struct ListBase {
  T* data;
  union {
    struct {
      Natural count : 30;
      Integer share : 1;
      Integer stack : 1;
      Natural total : 30;
      Integer dirty : 1;
      Integer grows : 1;
    };
    U64 bits;
  };

  static constexpr Natural countMask = 0x3FFFFFFFu;
  static constexpr Natural maxCount = countMask;

  // Count updates keep the two flag bits of the low word as they were.
  void setCountKeepingFlags(Natural n) {
    U64 low = bits & 0xFFFFFFFFull;
    low = (low & ~static_cast<U64>(countMask)) | (n & countMask);
    bits = (bits & 0xFFFFFFFF00000000ull) | low;
  }
  void setTotalKeepingFlags(Natural n) {
    U64 high = bits >> 32;
    high = (high & ~static_cast<U64>(countMask)) | (n & countMask);
    bits = (bits & 0xFFFFFFFFull) | (high << 32);
  }
};
static_assert(sizeof(ListBase<int>) == 16, "a list is one pointer and two 32-bit words");

// The list storage engine. Built on the stack for one call; items are relocated only through
// the move and moveBackward slots of the strategy object it is.
class ListCode {
 public:
  ListCode(ListBase<Byte>& list, Natural size) : list(list), size(size) {}
  virtual ~ListCode() = default;

  // Bytewise moves: move for a destination below first, moveBackward for one above.
  virtual void* move(void* first, void* last, void* dest);
  virtual void* moveBackward(void* first, void* last, void* destEnd);

  // n must be 0: validates a freshly zeroed list.
  void* moreItems(Natural n);
  // Opens n raw slots at `at` (data may move); count += n with flags kept; returns the gap.
  void* moreItems(void* at, Natural n);
  // Makes total >= n; items, count and flags unchanged.
  void resizeBuffer(Natural n);
  // Releases the buffer of an emptied, unshared list; the list stays usable.
  void deleteBuffer();

  // Counts of the engine's entry points, for tests that check which list operations reach
  // the engine. Null (the default) costs one test per engine call.
  struct Trace {
    unsigned moreItemsInit = 0;
    unsigned moreItems = 0;
    unsigned resizeBuffer = 0;
    unsigned deleteBuffer = 0;
    unsigned nativeMove = 0;
  };
  static Trace* trace;

 protected:
  ListBase<Byte>& list;
  Natural size;
  bool internal = false;  // relocation inside the engine, not a move the list asked for

 private:
  void relocate(Natural newTotal, Natural gapAt, Natural gap);
  [[noreturn]] void fail(const char* what) const;
};

template <class T>
class Buffer : public ListBase<T> {
 public:
  class CodeNative : public ListCode {
   public:
    explicit CodeNative(ListBase<T>* l) : ListCode(*reinterpret_cast<ListBase<Byte>*>(l), sizeof(T)) {}
  };

  class CodeGeneric : public ListCode {
   public:
    explicit CodeGeneric(ListBase<T>* l) : ListCode(*reinterpret_cast<ListBase<Byte>*>(l), sizeof(T)) {}
    void* move(void* first, void* last, void* dest) override {
      return moveConstructRangeHelper(static_cast<T*>(first), static_cast<T*>(last), static_cast<T*>(dest),
                                      Meta::ID<0>());
    }
    void* moveBackward(void* first, void* last, void* destEnd) override {
      return moveConstructRangeBackwardHelper(static_cast<T*>(first), static_cast<T*>(last),
                                              static_cast<T*>(destEnd), Meta::ID<0>());
    }
  };

  using CodeType = typename IF<isNativeKind<T>, CodeNative, CodeGeneric>::Result;
};
