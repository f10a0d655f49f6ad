#pragma once
// Reading single values from the SEG-Y trace headers of a survey file.

#include <cstdint>

#include "seisdata/SdsPC.h"

// 1-based SEG-Y trace-header byte positions of the int32 values the survey reads.
constexpr int SGY_SHOT_ID_BYTE = 17;
constexpr int SGY_INLINE_BYTE = 189;
constexpr int SGY_CROSSLINE_BYTE = 193;
// Source depth below the surface (int32, elevation-scaled), a field the
// survey does not read: its depths come from the elevation bytes 41-48.
constexpr int SGY_SOURCE_DEPTH_BYTE = 49;
constexpr int SGY_ELEV_SCALER_BYTE = 69;

// Reads trace i's header in host byte order into header, which is cleared
// first so that a failed read never leaves an earlier trace's values there.
bool ReadSurveyTraceHeader(CSdsPC& sds, int i, SGY_TRACEHEADER& header);

// The int32 starting at a 1-based byte position of a header in host order.
int32_t SurveyHeaderInt(const SGY_TRACEHEADER& header, int nByte);

// The source depth of bytes 49-52, with the elevation scalar of bytes 69-70
// applied as the trace reader applies it.
double SurveySourceDepth(const SGY_TRACEHEADER& header);

// Whether the open file's header map takes a source or receiver depth from
// the source-depth bytes (a ".inf" companion may move the depths there).
bool SurveyMapReadsSourceDepth(const CSdsPC& sds);
