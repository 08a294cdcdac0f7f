#include "exchange/ConnectionGroup.h"

#include "exchange/ConnectionFactory.h"
#include "exchange/ConnectionPoint.h"

namespace Vexa {

Connection* ConnectionGroup::addConnection(const ConnectionPoint& first, const ConnectionPoint& second,
                                           const Modifiers::Modifier& modifier, InOrOut::Type direction) {
  switch (direction) {
    case InOrOut::INPUT:
      return addConnectionFromTo(second, first, modifier);
    case InOrOut::OUTPUT:
      return addConnectionFromTo(first, second, modifier);
  }
  return nullptr;
}

Connection* ConnectionGroup::addConnectionFromTo(const ConnectionPoint& from, const ConnectionPoint& to,
                                                 const Modifiers::Modifier& modifier) {
  if (!from.isFound() || !to.isFound()) return nullptr;
  return ConnectionFactory::createConnection(from, to, modifier, *this);
}

}  // namespace Vexa
