// Reading single values from the SEG-Y trace headers of a survey file.

#include "seisdata/SurveySgyHeader.h"

#include <cstring>

#include "seisdata/SdsInternal.h"

// Fetches trace headers and picks single values out of them by 1-based byte position. The
// positions are turned into offsets from the start of the struct, so they hold only while it
// matches the 240-byte layout.
static_assert(sizeof(SGY_TRACEHEADER) == 240, "SEG-Y trace header is 240 bytes");

bool ReadSurveyTraceHeader(CSdsPC& sds, int i, SGY_TRACEHEADER& header)
{
    memset(static_cast<void*>(&header), 0, sizeof(header));
    return sds.GetTraceHeader(i, header, 1);
}

int32_t SurveyHeaderInt(const SGY_TRACEHEADER& header, int nByte)
{
    int32_t value = 0;
    // The lower bound is tested first, so nByte - 1 cannot wrap as size_t. The last start accepted
    // is 237, as 236 + 4 = 240; other positions give 0.
    if (nByte >= 1 && size_t(nByte - 1) + sizeof(value) <= sizeof(header))
        memcpy(&value, reinterpret_cast<const unsigned char*>(&header) + (nByte - 1), sizeof(value));
    return value;
}

double SurveySourceDepth(const SGY_TRACEHEADER& header)
{
    int16_t scaler = 0;
    memcpy(&scaler, reinterpret_cast<const unsigned char*>(&header) + (SGY_ELEV_SCALER_BYTE - 1), sizeof(scaler));
    return SurveyHeaderInt(header, SGY_SOURCE_DEPTH_BYTE) * sds_internal::ScalerFactor(scaler);
}

bool SurveyMapReadsSourceDepth(const CSdsPC& sds)
{
    for (int entry : {HM_SHOTZ, HM_RECVZ})
    {
        const HEADER_MAP_ITEM& item = sds.TraceHeaderMap[entry];
        // An entry of Kind -1 is passed over whatever its Value.
        if (item.Kind != -1 && item.Value == SGY_SOURCE_DEPTH_BYTE)
            return true;
    }
    return false;
}
