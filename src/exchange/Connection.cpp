#include "exchange/Connection.h"

#include "system/core/Memory.h"

namespace Vexa {

Connection::~Connection() = default;

ConnectionPoint Connection::getSource() const { return ConnectionPoint(); }
ConnectionPoint Connection::getDestination() const { return ConnectionPoint(); }
SharedPtr<Modifiers::Modifier> Connection::getModifier() const { return SharedPtr<Modifiers::Modifier>(); }

void* Connection::operator new(std::size_t size) noexcept { return createNew(size, 1, "Connection", __FILE__, __LINE__); }

void Connection::operator delete(void* memory) noexcept { Memory::release(memory); }

ExchangerToExchangerConnection::~ExchangerToExchangerConnection() {
  --mDestinationGroup->mSize;
  --mSourceGroup->mSize;
}

void* ExchangerToExchangerConnection::operator new(std::size_t size) noexcept {
  return createNew(size, 1, "ExchangerToExchangerConnection", __FILE__, __LINE__);
}

void ExchangerToExchangerConnection::operator delete(void* memory) noexcept { Memory::release(memory); }

}  // namespace Vexa
