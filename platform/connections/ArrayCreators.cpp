// Every pair of the twelve element types with each modifier, between vectors of the same
// size and between large arrays (whose points must hold as many elements).
#include "Creators.h"

namespace Connections {

void registerArrayCreators(Vexa::ConnectionFactory& factory) {
  forEach<Elements>([&]<class S>() {
    forEach<Elements>([&]<class D>() {
      forEach<ModifierClasses>([&]<class M>() {
        using Shape = Array<S, D, M>;
        for (int n = 2; n <= 4; ++n)
          registerShape<Shape, M>(factory, Key{vectorType(typeOf<S>(), n), vectorType(typeOf<D>(), n), n}, makeArray);
        registerShape<Shape, M>(factory, Key{largeArrayType(typeOf<S>()), largeArrayType(typeOf<D>()), 0}, makeArray);
      });
    });
  });
}

}  // namespace Connections
