#pragma once
// Reading single values from the SEG-Y trace headers of a survey file.

#include <cstdint>

#include "seisdata/SdsPC.h"

// 1-based SEG-Y trace-header byte positions of the int32 values the survey reads.
constexpr int SGY_SHOT_ID_BYTE = 17;
constexpr int SGY_INLINE_BYTE = 189;
constexpr int SGY_CROSSLINE_BYTE = 193;

// Reads trace i's header in host byte order into header, which is cleared
// first so that a failed read never leaves an earlier trace's values there.
bool ReadSurveyTraceHeader(CSdsPC& sds, int i, SGY_TRACEHEADER& header);

// The int32 starting at a 1-based byte position of a header in host order.
int32_t SurveyHeaderInt(const SGY_TRACEHEADER& header, int nByte);
