#pragma once
// Writes small big-endian SEG-Y files whose trace headers carry a chosen
// geometry, shot id, inline and crossline: survey fixtures for the tests and
// the survey benchmark.

#include <cstdint>
#include <string>
#include <vector>

struct SurveySgyTrace
{
    double srcX, srcY, srcZ;  // Z is depth, positive down
    double rcvX, rcvY, rcvZ;
    int32_t shotId;           // bytes 17-20
    int32_t inlineNo;         // bytes 189-192
    int32_t crosslineNo;      // bytes 193-196
    int32_t fileId;           // bytes 9-12
    int32_t traceId;          // bytes 13-16
    double srcDepth = 0;      // bytes 49-52, source depth below the surface
};

// Coordinates are stored with the coordinate and elevation scalar -1000
// (thousandths). Four IEEE samples per trace. False when the file cannot be
// written.
bool WriteSurveySgy(const std::string& path, const std::vector<SurveySgyTrace>& traces);
