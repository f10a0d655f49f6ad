#pragma once
// Small fixtures for the writer tests: a scratch directory and byte readers.
#include <cstdint>
#include <string>
#include <vector>

#include "TraceFixtures.h"

// A scratch directory, removed with its contents at the end of the test.
using ScratchDir = fixtures::TempDir;

using fixtures::ReadBytes;
using fixtures::WriteBytes;
bool Exists(const std::string& path);

inline int32_t BE32(const std::vector<unsigned char>& b, size_t off)
{
    return (int32_t)(((uint32_t)b[off] << 24) | ((uint32_t)b[off + 1] << 16) |
                     ((uint32_t)b[off + 2] << 8) | b[off + 3]);
}
inline int16_t BE16(const std::vector<unsigned char>& b, size_t off)
{
    return (int16_t)(uint16_t)((b[off] << 8) | b[off + 1]);
}
int32_t LE32(const std::vector<unsigned char>& b, size_t off);
float LEf(const std::vector<unsigned char>& b, size_t off);
