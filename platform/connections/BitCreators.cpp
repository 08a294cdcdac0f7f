// Bit arrays of both tags and the four word widths to and from the unsigned element types and
// Boolean with each modifier, and onto themselves with None and Copy.
#include "Creators.h"

namespace Connections {

void registerBitCreators(Vexa::ConnectionFactory& factory) {
  forEach<BitWords>([&]<class W>() {
    for (const Descriptor* bits : {TypedBitArrayDescriptor<BitArray::Full, W>::get(),
                                   TypedBitArrayDescriptor<BitArray::Partial, W>::get()}) {
      forEach<BitPartners>([&]<class P>() {
        forEach<ModifierClasses>([&]<class M>() {
          registerShape<BitRead<W, P, M>, M>(factory, Key{bits, typeOf<P>(), 1}, makeBits<W, true, false>);
          registerShape<BitWrite<P, W, M>, M>(factory, Key{typeOf<P>(), bits, 1}, makeBits<W, false, true>);
        });
      });
      registerShape<BitCopy<W, Mod::None>, Mod::None>(factory, Key{bits, bits, 1}, makeBits<W, true, true>);
      registerShape<BitCopy<W, Mod::Copy>, Mod::Copy>(factory, Key{bits, bits, 1}, makeBits<W, true, true>);
    }
  });
}

}  // namespace Connections
