/*
 * Computes a CRC-32 by passing seed, data and length straight to zlib.
 */
#include "zlibreference.h"

#include <zlib.h>

unsigned long zlibCrc32(unsigned long seed, const unsigned char *data, uint32_t length)
{
    return ::crc32(seed, data, length);
}
