#pragma once
// Small helpers shared by the trace-file writers: checked writes, the "T1"
// delta coding, the QVG part header and the P-velocity table.
#include <cstdint>
#include <cstdio>
#include <string>

namespace sdsw {

// Writes n bytes; false on a short write (errno holds the reason).
bool WriteAll(FILE* fp, const void* data, size_t n);

// Prints "Error! Unable to write '<path>': <reason>" for the system error
// err (EIO when err is 0).
void ReportWriteError(const char* path, int err);

// A file written from its start. The first failed write, flush or close
// keeps the system's reason, so that the failure is reported once, naming
// the file, and the incomplete file does not stay behind under its name.
class OutFile
{
public:
    explicit OutFile(std::string path) : m_path(std::move(path)) {}
    ~OutFile();                          // closes silently when still open
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    bool Open(const char* mode = "wb");  // false when the file cannot be created
    bool Write(const void* data, size_t n);
    bool Zeros(uint64_t n);
    // Flushes and closes: false when anything failed since Open (buffered
    // data of a full disk only fails here).
    bool Close();
    // Closes as Close does, then gives the file the name final: a reader of
    // final finds the earlier file or the whole new one, never a part.
    bool CloseAs(const std::string& final);
    // Closes and removes the file when Open found it a regular file (never
    // a device such as /dev/full).
    void Discard();
    // After a failure: reports the reason, then discards the file.
    void Fail();

    const std::string& Path() const { return m_path; }
    int Error() const { return m_err; }
    FILE* Stream() const { return m_fp; }
    // Keeps err as the reason of a failure found by the caller (the first
    // reason stays).
    void Keep(int err);

private:
    std::string m_path;
    FILE* m_fp = nullptr;
    int m_err = 0;
    bool m_regular = false;
};

// The largest integer not greater than v + 0.5, held within the int32 range
// (NaN gives 0) so that out-of-range samples cannot overflow the conversion.
int32_t RoundHalfUp(double v);

// "T1" delta coding of n samples into n bytes: byte 0 the low half of the
// first value, bytes 1..n-2 the differences, byte n-1 the high half of the
// first value. With n of 1 only the low half is stored.
void EncodeT1(const float* a, int n, unsigned char* out);

// Rotation of written trace points about (x00, y00) towards (xx0, yx0); off
// when not enabled or when the axis is shorter than 0.001.
struct Rotation
{
    bool on = false;
    double x00 = 0, y00 = 0, c = 1, d = 0;
    void Apply(double& x, double& y) const;
};
Rotation MakeRotation(bool enabled, double x00, double y00, double xx0, double yx0);

// One QVG part header (296 bytes, little-endian).
struct QvgHeaderSpec
{
    float axis[4][4] = {};        // start, end, step, position per axis
    int32_t n[4] = {1, 1, 1, 1};  // points per axis
    int32_t nParts = 1;
    int32_t nPart = 0;
    int32_t nComp = 1;
    int32_t nAxes = 2;
    char letters[8] = {};
    const char* order = "XTZY";   // four letters, fastest axis first
    const char* kind = "Gath";
    const char* path = "";
};
void BuildQvgHeader(const QvgHeaderSpec& s, unsigned char out[296]);

// Density and S velocity of a P velocity from the system's default table.
float DensityByPVel(float vp);
float SVelByPVel(float vp);

} // namespace sdsw
