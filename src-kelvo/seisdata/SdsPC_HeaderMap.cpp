// The trace-header map: defaults per file type, the ".inf" companion, and
// decoding a record's geometry from a trace header through the map.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/console.h"
#include "seisdata/SdsInternal.h"
#include "seisdata/SdsPC.h"

namespace
{
// Types other than SDS, QVG included, get the SEG-Y header size. The result is the limit that both
// the ".inf" positions and the field reads are checked against.
int TraceHeaderBytes(TYPEFILE type)
{
    return type == SDS ? SDS_TRACEHEADER_SIZE : SGY_TRACEHEADER_SIZE;
}

// A Kind other than 0 counts as four bytes, even the -1 of an unused entry, so a caller has to
// rule out -1 first, as ReadMapField does.
int FieldWidth(const HEADER_MAP_ITEM& item)
{
    return item.Kind == 0 ? 2 : 4;
}

// True when a field of the given width at 1-based position pos lies inside
// a header of headerBytes bytes.
bool FieldFits(double pos, int width, int headerBytes)
{
    return pos >= 1 && pos + width - 1 <= headerBytes;
}

// The signed field an entry names, or false when the entry is not used or
// the field lies outside the header.
bool ReadMapField(const HEADER_MAP_ITEM& item, const unsigned char* header, int headerBytes, double& v)
{
    double pos = item.Value;
    // Written as a negated comparison so that a NaN position is refused along with zero and
    // negative ones.
    if (item.Kind == -1 || !(pos > 0)) return false;
    int width = FieldWidth(item);
    if (!FieldFits(pos, width, headerBytes)) return false;
    // Positions count from 1, so position 73 starts at header + 72; a fractional position is cut
    // to the whole byte.
    const unsigned char* p = header + (int)pos - 1;
    v = width == 2 ? (double)sds_bytes::i16(p) : (double)sds_bytes::i32(p);
    return true;
}

// Ties one ".inf" key to the map entry it sets. Two keys may share an entry: "Part0=" and "Part1="
// both set HM_PART and differ only in the flag they leave there.
struct MapKey
{
    const char* text;
    // Six characters take in the '=' of the short keys, while the ten of the scaler keys stop
    // before it, so other text may stand between a scaler's name and its '='.
    size_t compared;  // characters compared at the start of the line
    int entry;
    int16_t flag;
};

// Lookup order of the keys.
const MapKey kMapKeys[] = {
    {"ShotX=", 6, HM_SHOTX, 0},         {"RecvX=", 6, HM_RECVX, 0},
    {"ShotY=", 6, HM_SHOTY, 0},         {"RecvY=", 6, HM_RECVY, 0},
    {"ShotZ=", 6, HM_SHOTZ, 0},         {"RecvZ=", 6, HM_RECVZ, 0},
    {"CoorScaler", 10, HM_COORSCALER, 0}, {"ElevScaler", 10, HM_ELEVSCALER, 0},
    {"Part0=", 6, HM_PART, 0},          {"Part1=", 6, HM_PART, 1},
    {"kmTrs=", 6, HM_KMTRS, 0},         {"kmCrd=", 6, HM_KMCRD, 0},
    {"zUnit=", 6, HM_ZUNIT, 0},         {"nType=", 6, HM_NTYPE, 0},
    {"nComp=", 6, HM_NCOMP, 0},         {"kmVal=", 6, HM_KMVAL, 0},
};
}  // namespace

// Fills the whole map with defaults for m_Type, so m_Type must be set first, then lets a companion
// file replace single entries. Where a key is repeated, the later valid line wins. Without a
// companion file the defaults stand.
void CSdsPC::GetInfoTraceFromFile(const char* path)
{
    // A Value of -1 marks an entry as not set, since the code that uses entries asks for a value
    // above zero. The two km factors then start at a neutral 1.
    for (auto& item : TraceHeaderMap) item = HEADER_MAP_ITEM{1, -1.0, 0};
    TraceHeaderMap[HM_KMTRS].Value = 1;
    TraceHeaderMap[HM_KMCRD].Value = 1;
    auto set = [this](int entry, int16_t kind, double pos) { TraceHeaderMap[entry] = HEADER_MAP_ITEM{kind, pos, 0}; };
    if (m_Type == SDS)
    {
        set(HM_SHOTX, 1, 21);
        set(HM_SHOTY, 1, 73);
        set(HM_RECVX, 1, 29);
        set(HM_RECVY, 1, 77);
        set(HM_SHOTZ, -1, -1);
        set(HM_RECVZ, -1, -1);
        set(HM_PART, 1, 17);
        set(HM_COORSCALER, 1, 13);
        set(HM_ELEVSCALER, -1, -1);
    }
    else
    {
        set(HM_SHOTX, 1, 73);
        set(HM_SHOTY, 1, 77);
        set(HM_RECVX, 1, 81);
        set(HM_RECVY, 1, 85);
        set(HM_SHOTZ, 1, 45);
        set(HM_RECVZ, 1, 41);
        set(HM_PART, 1, 17);
        set(HM_COORSCALER, 0, 71);
        set(HM_ELEVSCALER, 0, 69);
    }

    std::string infName = sds_internal::CompanionName(path, ".inf");
    FILE* f = fopen(infName.c_str(), "r");
    if (!f) return;
    const int headerBytes = TraceHeaderBytes(m_Type);
    char line[100];
    while (fgets(line, sizeof(line), f))
    {
        line[strcspn(line, "\r\n")] = 0;
        char* semicolon = strchr(line, ';');
        if (semicolon) *semicolon = 0;
        // The shortest useful line is a six-character key, '=' included, plus one character of
        // value.
        if (strlen(line) < 7) continue;

        const MapKey* key = nullptr;
        for (const MapKey& k : kMapKeys)
            if (strncmp(line, k.text, k.compared) == 0)
            {
                key = &k;
                break;
            }
        if (!key) continue;
        // The search starts at the last compared character: for "ShotX=" that is the '=' itself,
        // for "CoorScaler" it is the final 'r', and the '=' is found further on.
        const char* eq = strchr(line + key->compared - 1, '=');
        if (!eq) continue;
        const char* value = eq + 1;
        HEADER_MAP_ITEM& item = TraceHeaderMap[key->entry];

        // Entries up to HM_PART take "type,position"; the later ones take a bare number. The split
        // relies on the order of the HM_ constants.
        if (key->entry <= HM_PART)
        {
            const char* comma = strchr(value, ',');
            if (!comma)
            {
                // The word "nouse" switches off a default position; other text without a comma
                // leaves the entry as it was.
                if (strncmp(value, "nouse", 5) == 0)
                {
                    item.Kind = -1;
                    item.Value = -1;
                }
                continue;
            }
            std::string type(value, comma - value);
            int16_t kind;
            if (type == "short")
                kind = 0;
            else if (type == "long" || type == "INT32")
                kind = 1;
            else
                continue;
            double pos = atof(comma + 1);
            if (!(pos > 0)) continue;
            // Checked while loading so that the user is told once; ReadMapField would pass over
            // such a field silently for each trace. In a 240-byte header "long,238" fails, because
            // its last byte would be 241.
            if (!FieldFits(pos, kind == 0 ? 2 : 4, headerBytes))
            {
                u_Print("Header map %s: '%s' is ignored, the field lies beyond the %d-byte trace header\n",
                        infName.c_str(), line, headerBytes);
                continue;
            }
            item = HEADER_MAP_ITEM{kind, pos, key->flag};
        }
        else
        {
            double v = atof(value);
            if (!(v > 0)) continue;
            // Only the two scalers hold a header position here, of a two-byte field. The other
            // keys hold plain factors or codes, to which the header size does not apply.
            if ((key->entry == HM_COORSCALER || key->entry == HM_ELEVSCALER) && !FieldFits(v, 2, headerBytes))
            {
                u_Print("Header map %s: '%s' is ignored, the field lies beyond the %d-byte trace header\n",
                        infName.c_str(), line, headerBytes);
                continue;
            }
            // Kind 0 makes a scaler given here a two-byte field, even for SDS, whose default
            // coordinate scaler is four bytes wide.
            item = HEADER_MAP_ITEM{0, v, 0};
        }
    }
    fclose(f);
}

// Fills one geometry record from a raw trace header. A field whose entry is unused or does not fit
// is left as it was in rec, so the caller must have initialised the record; Offset is not touched.
bool CSdsPC::SetTraceInfo(SDS_TRACEINFO& rec, const unsigned char* header, PARTITITION_INFO*)
{
    const int headerBytes = TraceHeaderBytes(m_Type);
    auto scaler = [&](int entry) {
        double s;
        // Without a usable scaler field the factor is 1, so the stored numbers are taken as they
        // are.
        if (!ReadMapField(TraceHeaderMap[entry], header, headerBytes, s)) return 1.0;
        return sds_internal::ScalerFactor(s);
    };
    double c = scaler(HM_COORSCALER);
    double e = scaler(HM_ELEVSCALER);
    const HEADER_MAP_ITEM& km = TraceHeaderMap[HM_KMCRD];
    if (km.Kind != -1 && km.Value > 0)
    {
        c *= km.Value;
        e *= km.Value;
    }
    double v;
    // The product is formed in double and narrowed to float once: a stored 123456 with a factor of
    // 0.01 becomes 1234.56. X and Y use the coordinate factor, Z the elevation factor, and the
    // part number is not scaled.
    if (ReadMapField(TraceHeaderMap[HM_SHOTX], header, headerBytes, v)) rec.SrcX = (float)(v * c);
    if (ReadMapField(TraceHeaderMap[HM_SHOTY], header, headerBytes, v)) rec.SrcY = (float)(v * c);
    if (ReadMapField(TraceHeaderMap[HM_RECVX], header, headerBytes, v)) rec.RecX = (float)(v * c);
    if (ReadMapField(TraceHeaderMap[HM_RECVY], header, headerBytes, v)) rec.RecY = (float)(v * c);
    if (ReadMapField(TraceHeaderMap[HM_SHOTZ], header, headerBytes, v)) rec.SrcZ = (float)(v * e);
    if (ReadMapField(TraceHeaderMap[HM_RECVZ], header, headerBytes, v)) rec.RecZ = (float)(v * e);
    if (ReadMapField(TraceHeaderMap[HM_PART], header, headerBytes, v)) rec.Part = (int32_t)v;
    return true;
}
