#pragma once

#include <climits>
#include <cstdint>

// The 32-bit little-endian word at bytes; four bytes must be readable.
inline uint32_t readLittleEndian32(const unsigned char *bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < int(sizeof value); ++i)
        value |= static_cast<uint32_t>(bytes[i]) << (CHAR_BIT * i);
    return value;
}

// Stores value as a 32-bit little-endian word at bytes.
inline void writeLittleEndian32(unsigned char *bytes, uint32_t value)
{
    for (int i = 0; i < int(sizeof value); ++i)
        bytes[i] = static_cast<unsigned char>(value >> (CHAR_BIT * i));
}
