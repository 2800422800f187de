#pragma once

#include <cstdint>

// Running CRC-32 (reflected, polynomial 0xEDB88320): pass the previous result
// as seed to chain. The seed is inverted on entry, so seed 0 gives the common
// CRC-32 and seed 0xFFFFFFFF the update package checksum. Null data gives 0.
unsigned long crc32(unsigned long seed, const unsigned char *data, uint32_t length);
