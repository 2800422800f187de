/*
 * Computes a running CRC-32 a byte at a time from a 256-entry table that the compiler builds,
 * checking two of its entries.
 */
#include "crc32.h"

#include <array>
#include <cstdint>

namespace {

constexpr uint32_t CRC_POLYNOMIAL = 0xEDB88320u;
constexpr uint32_t CRC_INVERT = 0xFFFFFFFFu;
constexpr int CRC_TABLE_SIZE = 256;
constexpr int BITS_PER_BYTE = 8;

constexpr std::array<uint32_t, CRC_TABLE_SIZE> makeCrcTable()
{
    std::array<uint32_t, CRC_TABLE_SIZE> table{};
    for (int i = 0; i < CRC_TABLE_SIZE; ++i) {
        uint32_t value = i;
        for (int step = 0; step < BITS_PER_BYTE; ++step)
            value = (value & 1u) ? (value >> 1) ^ CRC_POLYNOMIAL : value >> 1;
        table[i] = value;
    }
    return table;
}

constexpr std::array<uint32_t, CRC_TABLE_SIZE> crc_table = makeCrcTable();

static_assert(crc_table[1] == 0x77073096u, "reflected CRC-32 table");
static_assert(crc_table[255] == 0x2D02EF8Du, "reflected CRC-32 table");

} // namespace

unsigned long crc32(unsigned long seed, const unsigned char *data, uint32_t length)
{
    if (data == nullptr)
        return 0;
    uint32_t r = static_cast<uint32_t>(seed) ^ CRC_INVERT;
    // The low byte of r, xored with the data byte, picks the entry; the shift drops that byte.
    // With length 0 the two inversions cancel and the low 32 bits of seed come back.
    for (uint32_t i = 0; i < length; ++i)
        r = (r >> BITS_PER_BYTE) ^ crc_table[(r ^ data[i]) & 0xFFu];
    return r ^ CRC_INVERT;
}
