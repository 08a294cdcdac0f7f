#pragma once
// Fixed-width names used across the runtime and the framework.
#include <cstddef>
#include <cstdint>

using Natural = std::uint32_t;
using Integer = std::int32_t;
using Byte = std::uint8_t;
using U64 = std::uint64_t;
using I64 = std::int64_t;
using U32 = std::uint32_t;
using I32 = std::int32_t;
using U16 = std::uint16_t;
using I16 = std::int16_t;
using U8 = std::uint8_t;
using I8 = std::int8_t;
using F64 = double;
using F32 = float;
using Char = char;
using Boolean = bool;

// Result of most framework operations: 0 success, -1 failure.
using Status = int;
constexpr Status STATUS_SUCCESS = 0;
constexpr Status STATUS_FAILURE = -1;

// The status a plug-in's C entry point returns: one integer, 0 success, -1 failure.
struct ApiStatus {
  ApiStatus(Status value = STATUS_SUCCESS) : status(value) {}
  operator Status() const { return status; }
  Status status;
};

namespace Posix {
using Handle = void*;
using ProcessId = std::int32_t;
}
