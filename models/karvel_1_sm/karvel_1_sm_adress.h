#pragma once
// The model's parameter and signal address tables (rt/AdressTables.h): row i of the
// parameter tables describes parameter entry i, row i of the signal tables signal entry i.
#include <cstddef>

#include "rt/AdressTables.h"

namespace karvel {
// The allocator of the six tables (null: the heap's); tests make it fail.
void setAdressAllocator(void* (*alloc)(std::size_t));
}  // namespace karvel
