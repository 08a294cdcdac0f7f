// Every pair of the twelve element types with each modifier, one value at a time.
#include "Creators.h"

namespace Connections {

void registerScalarCreators(Vexa::ConnectionFactory& factory) {
  forEach<Elements>([&]<class S>() {
    forEach<Elements>([&]<class D>() {
      forEach<ModifierClasses>([&]<class M>() { registerShape<Scalar<S, D, M>, M>(factory, Key{typeOf<S>(), typeOf<D>(), 1}, makePlain); });
    });
  });
}

}  // namespace Connections
