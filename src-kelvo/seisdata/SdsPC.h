#pragma once
// CSdsPC: one seismic trace file (SEG-Y ".sgy"/".segy", SDS ".rec"/".sec",
// QVG ".qvg"). Created as a local object, opened with OnOpen (or written by a
// save operation), read through GetTrace and the geometry table m_pSR, and
// released when it goes out of scope. Main thread only.

#include <cstdint>
#include <cstdio>

#include "foundation/geometry.h"
#include "seisdata/SdsTypes.h"

// Big-endian IBM single-precision value of x: magnitudes below 1e-6 become 0,
// the mantissa is truncated. Writes four bytes to ibm.
void IeeeToIbmFloat(float x, unsigned char ibm[4]);

// Sample decoders of the trace formats (one sample from its stored bytes).
float IbmToIeeeFloat(const unsigned char b[4]);
float IeeeBigEndianToFloat(const unsigned char b[4]);
// "T1" delta coding: decodes count bytes into count values.
void DecodeDeltaBytes(const unsigned char* bytes, int count, float* out);

// EBCDIC tables of the SEG-Y textual header.
extern const unsigned char g_a2e[256];
extern const unsigned char g_e2a[256];

class CSdsPC
{
public:
    CSdsPC();
    ~CSdsPC();
    // The object owns an open FILE and a heap table.
    CSdsPC(const CSdsPC&) = delete;
    CSdsPC& operator=(const CSdsPC&) = delete;

    // Frees the geometry table, closes the file, restores the defaults.
    void Reset();

    // ---- file type and sizes --------------------------------------------
    static bool GetTypeFromFileName(const char* path, TYPEFILE& type);
    // Bytes per sample of an SDS format name ("I2" 2, "I4" 4, "R4" 4, "T1" 1).
    static int SizeOfFormat(const char* code);

    // ---- opening ----------------------------------------------------------
    // update: open "rb+"; depth: the trace axis is a length axis unless the
    // file says otherwise; lift: move the axis start (2 or more: to lift; 1:
    // to the first receiver depth). True when at least one trace was found.
    bool OnOpen(const char* path, int update = 0, int depth = 0, int reserved = 0, int lift = 0);
    // Detects the byte order of a file header, converts it to native order
    // and validates it: the sample format code, or 0 when invalid.
    int ProverkaHederaSEGY(SGY_FILEHEADER* header, int& swap);
    // Converts a trace header to native order when swap is set; returns
    // m_DataType (0: the file's format is invalid).
    int ProverkaHederaSEGY(SGY_TRACEHEADER* header, int swap);
    // Coordinates and part number of a record from a SEG-Y or SDS trace
    // header (native order) through TraceHeaderMap.
    bool SetTraceInfo(SDS_TRACEINFO& rec, const unsigned char* header, PARTITITION_INFO* reserved);
    // Optional rotation and grid snapping of the trace coordinates.
    void Rotate();

    // ---- companion files (".cr2" header cache, ".inf" header map) ----------
    bool GetInfoHeaderFromFile(const char* path, int reserved);
    bool SetInfoHeaderFromFile(const char* path, int write);
    void GetInfoTraceFromFile(const char* path);

    // ---- reading ------------------------------------------------------------
    // Trace i as stored, exactly n samples (short traces repeat their last
    // value), times the value scale; NaN reads 0.
    bool GetTrace(int i, float* buf, int n);
    // Trace i resampled linearly onto axis {start, stop, step}; work (may be
    // null) holds at least the source trace's samples; values below a
    // positive threshold are not blended.
    bool GetTrace(int i, float* out, double* axis, float* work, float threshold);
    // The 240 bytes of trace i's SEG-Y header; with check they are converted
    // to native order and validated. False for a bad index or no SEG-Y file.
    bool GetTraceHeader(int i, SGY_TRACEHEADER& header, int check);
    // Copies geometry record i (when rec is not null). False without a table,
    // without an open file or for an index outside the table.
    bool Set_pSR(int i, SDS_TRACEINFO* rec);
    bool GetCoord(int i, C3DPointR& source, C3DPointR& receiver);
    CPointR GetSrc(int i);
    CPointR GetRec(int i);
    bool GetTraceParam(double* axis);
    SDS_TRACEINFO* GetTraceInfoAll() { return m_pSR; }

    // Data bytes of one trace, and bytes per sample, from its header.
    int GetTraceLenSDS(SDS_TRACEHEADER* header);
    int SizeOfPointSDS(SDS_TRACEHEADER* header);
    int GetTraceLenSDS(SGY_TRACEHEADER* header);
    int GetTraceLenSDS(QVG_FILEHEADER* header);
    int SizeOfPointSDS(SGY_TRACEHEADER* header, SGYDATATYPE* code);

    // ---- header writers -------------------------------------------------------
    // 3600-byte big-endian SEG-Y file header for count traces on axis
    // {start, stop, step} in unit; format 0 IBM float, otherwise int16.
    static SGY_FILEHEADER CreateSGYHeaderFile(int count, double* axis, DATAUNIT unit, int format);
    // 240-byte big-endian SEG-Y trace header; seq points to {s1, s2}.
    static SGY_TRACEHEADER CreateSGYHeaderTrace(int* seq, SDS_TRACEINFO rec, double* axis, DATAUNIT unit);
    // 80-byte SDS trace header; code 0 "R4", 1 "I2", otherwise "T1".
    static SDS_TRACEHEADER CreateSDSHeaderTrace(int* seq, SDS_TRACEINFO rec, double* axis, DATAUNIT unit, int code);

    // ---- receiver geometry queries (built with the survey sources) -------------
    CRectR GetXYRect(int flag, CPointR point);
    CSizeN GetXYSize(CPointR point);

    // ---- members ----------------------------------------------------------------
    char m_szFileName[4096];
    int m_bCacheFile;
    SDS_TRACEINFO* m_pSR;      // one record per trace, owned
    FILE* m_fp;                // owned
    int m_nTraceCount;
    int m_nTraceLen;           // samples per trace
    double m_traseParam[3];    // trace axis: start, stop, step (ms or length)
    double m_traseXY[3];       // first horizontal axis: start, end, step
    int m_nfp;                 // always -1
    TYPEFILE m_Type;
    int m_bSwap;               // 1: big-endian SEG-Y
    int m_nParts;              // QVG parts; 1 otherwise
    char m_cComponent;         // ' ' = none chosen
    char m_szComponents[8];    // not NUL-terminated
    SGYDATATYPE m_DataType;
    DATAUNIT m_Unit;
    double m_dValueScale;
    int64_t m_nFileSize;
    // The open file's last write time (seconds since the epoch, 0 unknown),
    // which a header cache must have been written for; and whether the
    // cache found with the file was stale or damaged, so that the open
    // writes a new one from the parsed headers.
    int64_t m_nFileTime;
    bool m_bRebuildCache;
    int m_bUpdate;
    int m_nTraceBytes;
    HEADER_MAP_ITEM TraceHeaderMap[HM_COUNT];
    int m_bFeet;
    // Samples met by the reads since the open that were not finite numbers
    // (NaN and infinities, which reads give back as 0 or pass on) and that
    // were negative or zero: a model cube must have none of the first kind,
    // no velocity or density cube a negative value and no Q cube a value
    // that is not above 0.
    int64_t m_nNonFiniteSamples;
    int64_t m_nNegativeSamples;
    int64_t m_nZeroSamples;
    // With m_fLowBound above 0 (a caller sets it after the open), the
    // samples above 0 and at most m_fLowBound are counted too.
    float m_fLowBound;
    int64_t m_nLowSamples;
    // A SEG-Y file whose binary header and first trace header both give a
    // sample interval of 0: its axis step (1 unit per sample) is a stand-in,
    // not the file's. Files parsed from their headers only.
    bool m_bNoSampleInterval;

    // ---- process-wide settings ----------------------------------------------------
    static int COOR_SCALER;
    static int ELEV_SCALER;
    static int16_t COMPONENT_SAVE;
    static float VALUE_SCALE_SAVE;
    static bool USE_NEGATIVE_SRC_RCV_DIST;
    static bool PROMAX;
    static bool LINES_ALONG_Y;
    static int INLINE_START, INLINE_STEP, CROSSLINE_START, CROSSLINE_STEP;
    static int bFOOT;
    static bool ZERO_TOP;
    static bool ELEV_TO_Z;
    static bool bRotate;
    static int nGridStep;
    static double rX00, rY00, rXx0, rYx0;
    static float fxBin, fx0p;

    // ---- file positioning (64-bit) ---------------------------------------------------
    bool Tell(int64_t& pos);
    bool Seek(int64_t pos);

private:
    void ResetMembers();
    void ReleaseFileAndTable();
    bool ParseSegy(struct OpenMessage& msg);
    // Stages of ParseSegy (see SdsPC_OpenSegy.cpp): the file header, the
    // trace count from the first trace's size, the scan of the traces.
    bool ReadSegyFileHeader(struct OpenMessage& msg, int& interval);
    bool CountSegyTraces(struct OpenMessage& msg, int& n, int& interval);
    void TakeTraceInterval(int fileInterval, int traceInterval);
    bool WriteCache(const char* cacheName, int64_t fileTime);
    void RebuildCache(const char* path);
    bool ScanSegyTraces(struct OpenMessage& msg, int n);
    bool ParseSds(struct OpenMessage& msg);
    bool ParseQvg(struct OpenMessage& msg, QVG_FILEHEADER& last);
    // Stages of ParseQvg (see SdsPC_OpenQvg.cpp): the first part's header,
    // the further parts' headers, then the records of one part.
    bool ReadQvgFirstPart(struct OpenMessage& msg, QVG_FILEHEADER& last, int64_t& dataBytes, int64_t& total);
    void ScanQvgParts(struct OpenMessage& msg, QVG_FILEHEADER& last, int64_t dataBytes, int64_t& total);
    enum class QvgPartStep { Next, Stop, Failed, Refused };
    QvgPartStep RecordQvgPart(int p, int n, int& records, struct OpenMessage& msg);
    // Shared steps of the parsers: seek to the first header and allocate n
    // zeroed records; record trace i's position and read its header (false
    // ends the scan); skip its data (false fails the open). The texts passed
    // are the callers' fixed message parts, printed through "%s".
    bool StartTable(int64_t first, int n, struct OpenMessage& msg, bool seekShown, const char* seekFail,
                    const char* allocWords);
    bool ReadScanHeader(int i, int n, unsigned char* header, int bytes, const char* readError,
                        struct OpenMessage& msg);
    bool SkipTraceData(int i, int n, int len, struct OpenMessage& msg);
    void CompleteSegySds();
    void ApplyLift(int lift);
    void ApplyHeaderMapOverrides();
    void ApplyFeet(float factor, bool withTable);
    void RecordKindOfData(const char* path, const QVG_FILEHEADER* last);
    void ChooseComponent();
    bool GetTraceSegy(int i, float* buf, int n, int& c);
    bool GetTraceSds(int i, float* buf, int n, int& c);
    bool GetTraceQvg(int i, float* buf, int n, int& c, bool& pad);

    // Writing, gridding and frames
public:
    // Largest sample count the 16-bit SEG-Y fields hold.
    static const int SGY_MAX_SAMPLES = 32767;
    struct SDS_TRACEINFO_ALL;  // reserved argument of Get3D_buf

    // All traces of the open file gridded onto nx x ny x nz floats, flat
    // index (z * ny + y) * nx + x, over the box cube (z is the trace axis).
    // Values below a positive threshold are invalid and end as 0.
    bool Get3D_buf(C3DSizeN size, CCubeR cube, float* out, SDS_TRACEINFO_ALL* reserved,
                   int reserved2, float threshold);
    // Writes a whole gather or section (SEG-Y, SDS or one QVG part) from
    // nx x ny samples in sample-major order (null: zeros, not for QVG).
    bool OnSave(char const* path, float* data, CRectR const& rect, CSizeN const& size, int reserved,
                int reserved2, bool alongY, SDS_TRACEINFO* recs, DATAUNIT unit);
    // Writes trace i's 240-byte header (native order in, file order out)
    // into the open SEG-Y file; false without one or for a bad index.
    bool SetTraceHeader(int i, SGY_TRACEHEADER& header, int reserved);
    // Creates a zero-filled grid file of nx x ny traces of nz samples.
    bool Create3D_file(char const* path, C3DSizeN size, CCubeR cube, float reserved, DATAUNIT unit,
                       int reserved2, C3DPointR* source);
    // Writes the first min(n, trace length) samples of trace i in place;
    // data may be divided by the value scale or hold IBM bytes afterwards.
    bool SetTrace(int i, float* data, int n);
    // Appends nf snapshot frames to a single-part QVG file of the same
    // shape, or starts the file anew.
    bool OnAddToQVG_SNAP(char const* path, C3DSizeN& size, CCubeR& cube, char* letters,
                         CPointR& source, float* c1, float* c2, float* c3, float* c4);
    // Joins name-1.qvg .. name-N.qvg into path and deletes the parts once
    // the joined file is complete.
    bool OnSaveNQvg2QVG(char const* path, int nParts, int reserved);
    // The same join of the parts numbered first..last only: parts of other
    // numbers are neither read nor removed.
    bool JoinQvgParts(char const* path, int first, int last);
    // Writes up to four components: one QVG part, or one SEG-Y/SDS file each.
    bool OnSaveModel(char const* path, float* a1, float* a2, float* a3, CRectR rect, CSizeN size,
                     SDS_TRACEINFO* recs, char* letters, DATAUNIT unit, float* a4);
};

// Feet and metres.
const float FEET_TO_METRES = 0.3048f;
const float METRES_TO_FEET = 3.2808399f;
