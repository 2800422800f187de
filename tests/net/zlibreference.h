#pragma once
// zlib's crc32, reached from its own translation unit: its declaration would
// clash with ours, which has the same parameter types.

#include <cstdint>

unsigned long zlibCrc32(unsigned long seed, const unsigned char *data, uint32_t length);
