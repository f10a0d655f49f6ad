#pragma once
// Records, enumerations and byte-level helpers shared by the trace-file
// readers and writers. Header blocks are raw bytes; fields are read and
// written through the helpers below at their byte offsets.

#include <cstdint>
#include <cstring>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the trace-file code assumes a little-endian host"
#endif

enum TYPEFILE : int { SDS = 0, SGY = 1, QVG = 2, NOFILE = 3 };

// Unit of a trace axis; UNIT_FILE asks a writer for the unit of the open file.
enum DATAUNIT : int { UNIT_SEC = 0, UNIT_MSEC = 1, UNIT_DEPTH = 2, UNIT_FILE = 3 };

// Sample formats (SEG-Y numbering, extended by the SDS delta coding).
enum SGYDATATYPE : int
{
    DATA_NONE = 0,
    DATA_IBM_FLOAT = 1,
    DATA_INT32 = 2,
    DATA_INT16 = 3,
    DATA_ZERO = 4,
    DATA_IEEE_BE = 5,
    DATA_IEEE_LE = 6,
    DATA_DELTA_BYTE = 7
};

// Component letters: an index k (1..14) stored in a file selects letter k.
extern const char g_cComponent[15];

// Per-trace geometry record; also the record of the ".cr2" cache.
#pragma pack(push, 4)
struct SDS_TRACEINFO
{
    float SrcX, RecX, SrcY, RecY, SrcZ, RecZ;  // Z is depth, positive down
    int32_t Part;     // part or shot number
    int64_t Offset;   // file position of the trace header (QVG: part header)
    int32_t FileId;
    int32_t TraceId;
};
#pragma pack(pop)
static_assert(sizeof(SDS_TRACEINFO) == 44, "SDS_TRACEINFO is stored raw");

// One entry of the trace-header map; stored raw in the ".cr2" cache.
#pragma pack(push, 1)
struct HEADER_MAP_ITEM
{
    int16_t Kind;   // -1 not used, 0 a 16-bit field, 1 a 32-bit field
    double Value;   // 1-based byte position of the field, or a factor
    int16_t Flag;   // 1 when set by "Part1="
};
#pragma pack(pop)
static_assert(sizeof(HEADER_MAP_ITEM) == 12, "HEADER_MAP_ITEM is stored raw");

enum HEADER_MAP_INDEX
{
    HM_SHOTX = 0, HM_SHOTY, HM_RECVX, HM_RECVY, HM_SHOTZ, HM_RECVZ, HM_PART,
    HM_KMTRS, HM_KMCRD, HM_COORSCALER, HM_ELEVSCALER, HM_ZUNIT, HM_NTYPE,
    HM_NCOMP, HM_KMVAL, HM_COUNT
};

const int SGY_FILEHEADER_SIZE = 3600;
const int SGY_TEXTHEADER_SIZE = 3200;
const int SGY_TRACEHEADER_SIZE = 240;
const int SDS_TRACEHEADER_SIZE = 80;
const int QVG_FILEHEADER_SIZE = 296;

// Raw header blocks (SEG-Y file and trace headers, SDS trace header, QVG part
// header). Offsets used with the helpers are 0-based.
struct SGY_FILEHEADER { unsigned char b[SGY_FILEHEADER_SIZE]; };
struct SGY_TRACEHEADER { unsigned char b[SGY_TRACEHEADER_SIZE]; };
struct SDS_TRACEHEADER { unsigned char b[SDS_TRACEHEADER_SIZE]; };
struct QVG_FILEHEADER { unsigned char b[QVG_FILEHEADER_SIZE]; };

struct PARTITITION_INFO;  // reserved argument of CSdsPC::SetTraceInfo

namespace sds_bytes
{
inline int16_t i16(const unsigned char* p) { int16_t v; std::memcpy(&v, p, 2); return v; }
inline uint16_t u16(const unsigned char* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
inline int32_t i32(const unsigned char* p) { int32_t v; std::memcpy(&v, p, 4); return v; }
inline uint32_t u32(const unsigned char* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline float f32(const unsigned char* p) { float v; std::memcpy(&v, p, 4); return v; }

inline int16_t i16be(const unsigned char* p) { return (int16_t)(uint16_t)((p[0] << 8) | p[1]); }
inline uint32_t u32be(const unsigned char* p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
inline int32_t i32be(const unsigned char* p) { return (int32_t)u32be(p); }

inline void put_i16(unsigned char* p, int16_t v) { std::memcpy(p, &v, 2); }
inline void put_i32(unsigned char* p, int32_t v) { std::memcpy(p, &v, 4); }
inline void put_f32(unsigned char* p, float v) { std::memcpy(p, &v, 4); }
inline void put_u16be(unsigned char* p, uint16_t v) { p[0] = (unsigned char)(v >> 8); p[1] = (unsigned char)v; }
inline void put_i16be(unsigned char* p, int16_t v) { put_u16be(p, (uint16_t)v); }
inline void put_u32be(unsigned char* p, uint32_t v)
{
    p[0] = (unsigned char)(v >> 24); p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8); p[3] = (unsigned char)v;
}
inline void put_i32be(unsigned char* p, int32_t v) { put_u32be(p, (uint32_t)v); }
inline void put_f32be(unsigned char* p, float v) { uint32_t u; std::memcpy(&u, &v, 4); put_u32be(p, u); }

inline void swap2(unsigned char* p) { unsigned char t = p[0]; p[0] = p[1]; p[1] = t; }
inline void swap4(unsigned char* p)
{
    unsigned char t = p[0]; p[0] = p[3]; p[3] = t;
    t = p[1]; p[1] = p[2]; p[2] = t;
}
}  // namespace sds_bytes
