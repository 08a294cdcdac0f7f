#pragma once
// The element types a source can carry and their identifiers. bool has no identifier of its
// own: it is UNKNOWN, and buffers copy it after the eleven counted type groups.
#include "system/core/Types.h"

namespace Vexa {

struct AcquisitionSourceType {
  enum ID { INVALID = 0, UNKNOWN = 1, Char = 2, U8 = 3, I8 = 4, U16 = 5, I16 = 6, U32 = 7, I32 = 8, U64 = 9, I64 = 10,
            F32 = 11, F64 = 12 };
};

namespace SourceType {
template <class T> constexpr AcquisitionSourceType::ID getTypeId();
template <> constexpr AcquisitionSourceType::ID getTypeId<double>() { return AcquisitionSourceType::F64; }
template <> constexpr AcquisitionSourceType::ID getTypeId<float>() { return AcquisitionSourceType::F32; }
template <> constexpr AcquisitionSourceType::ID getTypeId<long long>() { return AcquisitionSourceType::I64; }
template <> constexpr AcquisitionSourceType::ID getTypeId<int>() { return AcquisitionSourceType::I32; }
template <> constexpr AcquisitionSourceType::ID getTypeId<short>() { return AcquisitionSourceType::I16; }
template <> constexpr AcquisitionSourceType::ID getTypeId<signed char>() { return AcquisitionSourceType::I8; }
template <> constexpr AcquisitionSourceType::ID getTypeId<unsigned long long>() { return AcquisitionSourceType::U64; }
template <> constexpr AcquisitionSourceType::ID getTypeId<unsigned int>() { return AcquisitionSourceType::U32; }
template <> constexpr AcquisitionSourceType::ID getTypeId<unsigned short>() { return AcquisitionSourceType::U16; }
template <> constexpr AcquisitionSourceType::ID getTypeId<unsigned char>() { return AcquisitionSourceType::U8; }
template <> constexpr AcquisitionSourceType::ID getTypeId<char>() { return AcquisitionSourceType::Char; }
template <> constexpr AcquisitionSourceType::ID getTypeId<bool>() { return AcquisitionSourceType::UNKNOWN; }
}  // namespace SourceType

}  // namespace Vexa

// Applies M to the twelve element types, in the system's fixed order.
#define VX_ACQUISITION_ELEMENT_TYPES(M) \
  M(double) M(float) M(long long) M(int) M(short) M(signed char) M(unsigned long long) M(unsigned int) \
  M(unsigned short) M(unsigned char) M(char) M(bool)
