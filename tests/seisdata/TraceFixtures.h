#pragma once
// Small trace-file fixtures written byte by byte, independent of the
// library's own writers: SEG-Y in either byte order, SDS and QVG.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace fixtures
{
// A fresh empty directory for one test; removed by the destructor.
struct TempDir : kelvo_test::ScratchDir
{
    TempDir() : ScratchDir("kelvo-seisdata-")
    {
        if (!Made()) throw std::runtime_error("mkdtemp failed");
    }
};

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> ReadBytes(const std::string& path);

struct SegyTrace
{
    int32_t srcX = 0, srcY = 0, recX = 0, recY = 0;  // stored values (before scalers)
    int32_t srcElev = 0, recElev = 0;
    int16_t coordScaler = 1, elevScaler = 1;
    int32_t fieldRecord = 0, traceNumber = 0, sourcePoint = 0;
    int16_t traceId = 1;   // 2 = dead
    int16_t samples = 0;   // bytes 115-116 (0: the file's count)
    uint16_t interval = 0; // bytes 117-118
    std::vector<unsigned char> data;  // sample bytes as stored
};

struct SegyFile
{
    bool bigEndian = true;
    bool marker = false;            // maker text in card 1
    int16_t format = 1;
    int16_t samples = 0;            // bytes 3221-3222
    uint16_t interval = 1000;       // bytes 3217-3218
    int16_t measurement = 1;        // bytes 3255-3256
    int16_t component = 0;          // private fields 3591-3600
    float valueScale = 0;
    int16_t axisUnit = 0;
    int16_t firstSample = 0;
    std::vector<SegyTrace> traces;
    std::vector<unsigned char> Bytes() const;
};

// Sample encodings.
std::vector<unsigned char> Ibm(const std::vector<uint32_t>& words);   // big-endian words as given
std::vector<unsigned char> Be32(const std::vector<uint32_t>& words);
std::vector<unsigned char> Le32(const std::vector<uint32_t>& words);
std::vector<unsigned char> Int16(const std::vector<int16_t>& v, bool bigEndian);
std::vector<unsigned char> Int32(const std::vector<int32_t>& v, bool bigEndian);
uint32_t FloatBits(float f);

struct SdsTrace
{
    int32_t scaler = 1;       // offset 12 (0: invisible trace)
    int32_t part = 0;         // offset 16
    int32_t srcX = 0, recX = 0, srcY = 0, recY = 0;
    char code[3] = "R4";
    int32_t start = 0, end = 0, step = 1;  // offsets 40, 44, 56
    std::vector<unsigned char> data;
};
std::vector<unsigned char> SdsBytes(const std::vector<SdsTrace>& traces);

struct QvgPart
{
    int n1 = 1, n2 = 1, n3 = 1, n4 = 1;
    int components = 1;
    int parts = 1;            // offset 236
    std::string letters = "Z";
    std::string order = "XTZY";
    int axes = 2;
    float x0 = 0, x1 = 0, dx = 1, srcX = 0;
    float t0 = 0, t1 = 0, dt = 1, srcZ = 0;
    std::vector<float> data;  // c x n1 x n2 x n3 x n4 values
};
std::vector<unsigned char> QvgBytes(const std::vector<QvgPart>& parts);
}  // namespace fixtures
