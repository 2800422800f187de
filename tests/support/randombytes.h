#pragma once
// Images that no two seeds share, for the tests.

#include <random>
#include <vector>

inline std::vector<unsigned char> randomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<unsigned char> bytes(size);
    for (auto &b : bytes)
        b = static_cast<unsigned char>(random());
    return bytes;
}
