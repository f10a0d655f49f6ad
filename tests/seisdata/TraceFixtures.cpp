/*
 * Turns in-memory trace descriptions into the bytes of SEG-Y, SDS and QVG files, and moves such
 * bytes to and from disk. Each builder appends a zeroed header to one growing vector, fills fields
 * at offsets from that header's base through Writer, then appends the samples. Fields left unset
 * therefore read as zero. SEG-Y and SDS samples are copied as given, so the caller encodes them
 * first with a helper such as Be32 or Int16, while QVG floats are encoded here.
 */
#include "TraceFixtures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace fixtures
{
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    // Empty input still leaves a zero-length file, because opening with "wb" creates or truncates
    // it.
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

std::vector<unsigned char> ReadBytes(const std::string& path)
{
    std::vector<unsigned char> out;
    FILE* f = fopen(path.c_str(), "rb");
    // A file that cannot be opened gives the same empty vector as an empty file.
    if (!f) return out;
    // Kept as int so that a 0xFF byte stays distinct from EOF.
    int c;
    while ((c = fgetc(f)) != EOF) out.push_back((unsigned char)c);
    fclose(f);
    return out;
}

namespace
{
// Stores integers byte by byte in the chosen order, whatever the host's own order. It refers to
// the vector itself, so it stays usable after a resize, but it never grows it: the target range
// must already exist.
struct Writer
{
    std::vector<unsigned char>& b;
    bool be;
    void put(size_t off, uint64_t v, int width)
    {
        for (int k = 0; k < width; k++)
        {
            // For width 4 the first byte uses shift 24 in big-endian order and shift 0 in
            // little-endian order.
            int shift = be ? 8 * (width - 1 - k) : 8 * k;
            b[off + k] = (unsigned char)(v >> shift);
        }
    }
    void i16(size_t off, int16_t v) { put(off, (uint16_t)v, 2); }
    void u16(size_t off, uint16_t v) { put(off, v, 2); }
    void i32(size_t off, int32_t v) { put(off, (uint32_t)v, 4); }
    void f32(size_t off, float v) { put(off, FloatBits(v), 4); }
};

// EBCDIC for the characters the fixtures use.
unsigned char Ebcdic(char c)
{
    // EBCDIC letters lie in three separate runs, so each needs its own base: 'i' is 0x89 but 'j'
    // is 0x91.
    if (c >= 'a' && c <= 'i') return (unsigned char)(0x81 + (c - 'a'));
    if (c >= 'j' && c <= 'r') return (unsigned char)(0x91 + (c - 'j'));
    if (c >= 's' && c <= 'z') return (unsigned char)(0xA2 + (c - 's'));
    if (c >= 'A' && c <= 'I') return (unsigned char)(0xC1 + (c - 'A'));
    if (c >= 'J' && c <= 'R') return (unsigned char)(0xD1 + (c - 'J'));
    if (c >= 'S' && c <= 'Z') return (unsigned char)(0xE2 + (c - 'S'));
    if (c >= '0' && c <= '9') return (unsigned char)(0xF0 + (c - '0'));
    if (c == '.') return 0x4B;
    if (c == '_') return 0x6D;
    // Space and any character not handled above become the EBCDIC blank.
    return 0x40;
}
}  // namespace

uint32_t FloatBits(float f)
{
    uint32_t u;
    // Copies the bit pattern; a cast would convert the value instead, turning 1.0f into 1 rather
    // than 0x3F800000.
    memcpy(&u, &f, 4);
    return u;
}

std::vector<unsigned char> Be32(const std::vector<uint32_t>& words)
{
    std::vector<unsigned char> out(4 * words.size());
    Writer w{out, true};
    for (size_t k = 0; k < words.size(); k++) w.put(4 * k, words[k], 4);
    return out;
}

// The words must already be IBM float patterns; nothing is converted from IEEE here.
std::vector<unsigned char> Ibm(const std::vector<uint32_t>& words) { return Be32(words); }

std::vector<unsigned char> Le32(const std::vector<uint32_t>& words)
{
    std::vector<unsigned char> out(4 * words.size());
    Writer w{out, false};
    for (size_t k = 0; k < words.size(); k++) w.put(4 * k, words[k], 4);
    return out;
}

std::vector<unsigned char> Int16(const std::vector<int16_t>& v, bool bigEndian)
{
    std::vector<unsigned char> out(2 * v.size());
    Writer w{out, bigEndian};
    for (size_t k = 0; k < v.size(); k++) w.i16(2 * k, v[k]);
    return out;
}

std::vector<unsigned char> Int32(const std::vector<int32_t>& v, bool bigEndian)
{
    std::vector<unsigned char> out(4 * v.size());
    Writer w{out, bigEndian};
    for (size_t k = 0; k < v.size(); k++) w.i32(4 * k, v[k]);
    return out;
}

std::vector<unsigned char> SegyFile::Bytes() const
{
    // 3200 bytes of text header followed by the 400-byte binary header.
    std::vector<unsigned char> out(3600, 0);
    for (int k = 0; k < 3200; k++) out[k] = 0x40;
    if (marker)
    {
        const char* card = "C 1 __ Quorvane Technologies Inc. __";
        for (size_t k = 0; card[k]; k++) out[k] = Ebcdic(card[k]);
    }
    Writer w{out, bigEndian};
    // Offsets count from 0, so 3216 is the field the SEG-Y numbering calls bytes 3217-3218.
    w.u16(3216, interval);
    w.i16(3220, samples);
    w.i16(3224, format);
    w.i16(3254, measurement);
    w.i16(3590, component);
    w.f32(3592, valueScale);
    w.i16(3596, axisUnit);
    w.i16(3598, firstSample);
    for (const SegyTrace& t : traces)
    {
        // The first trace starts at 3600; if it holds 8 data bytes, the next starts at 3600 + 240
        // + 8 = 3848.
        size_t base = out.size();
        out.resize(base + 240, 0);
        Writer h{out, bigEndian};
        h.i32(base + 8, t.fieldRecord);
        h.i32(base + 12, t.traceNumber);
        h.i32(base + 16, t.sourcePoint);
        h.i16(base + 28, t.traceId);
        h.i32(base + 40, t.recElev);
        h.i32(base + 44, t.srcElev);
        h.i16(base + 68, t.elevScaler);
        h.i16(base + 70, t.coordScaler);
        h.i32(base + 72, t.srcX);
        h.i32(base + 76, t.srcY);
        h.i32(base + 80, t.recX);
        h.i32(base + 84, t.recY);
        h.i16(base + 114, t.samples);
        h.u16(base + 116, t.interval);
        // The bytes are not swapped to match bigEndian, so the caller has to encode them in the
        // file's order.
        out.insert(out.end(), t.data.begin(), t.data.end());
    }
    return out;
}

std::vector<unsigned char> SdsBytes(const std::vector<SdsTrace>& traces)
{
    std::vector<unsigned char> out;
    for (const SdsTrace& t : traces)
    {
        size_t base = out.size();
        out.resize(base + 80, 0);
        Writer h{out, false};
        h.i32(base + 12, t.scaler);
        h.i32(base + 16, t.part);
        h.i32(base + 20, t.srcX);
        h.i32(base + 28, t.recX);
        // Only the two code characters are stored, without the terminator; blanks fill the field
        // to four bytes.
        out[base + 36] = (unsigned char)t.code[0];
        out[base + 37] = (unsigned char)t.code[1];
        out[base + 38] = out[base + 39] = ' ';
        h.i32(base + 40, t.start);
        h.i32(base + 44, t.end);
        h.i32(base + 56, t.step);
        h.i32(base + 60, 100);
        memcpy(&out[base + 64], "SP01", 4);
        h.i32(base + 72, t.srcY);
        h.i32(base + 76, t.recY);
        out.insert(out.end(), t.data.begin(), t.data.end());
    }
    return out;
}

std::vector<unsigned char> QvgBytes(const std::vector<QvgPart>& parts)
{
    std::vector<unsigned char> out;
    // Numbers the parts from 0 in vector order, whereas the part count in each header is whatever
    // the caller set.
    int index = 0;
    for (const QvgPart& p : parts)
    {
        size_t base = out.size();
        out.resize(base + 296, 0);
        Writer h{out, false};
        memcpy(&out[base], "Binary. FD-Grid ___", 19);
        // Each axis is a block of four floats, the second 16 bytes after the first: dx lands at
        // offset 140 and dt at 156.
        float axis1[4] = {p.x0, p.x1, p.dx, p.srcX}, axis2[4] = {p.t0, p.t1, p.dt, p.srcZ};
        for (int k = 0; k < 4; k++)
        {
            h.f32(base + 132 + 4 * k, axis1[k]);
            h.f32(base + 148 + 4 * k, axis2[k]);
        }
        h.i32(base + 196, p.n1);
        h.i32(base + 200, p.n2);
        h.i32(base + 204, p.n3);
        h.i32(base + 208, p.n4);
        h.i32(base + 232, 1);
        h.i32(base + 236, p.parts);
        h.i32(base + 240, index++);
        h.i32(base + 244, p.components);
        h.i32(base + 248, p.axes);
        // The cap of 8 keeps long letter strings out of the order field at 252 + 8 = 260; shorter
        // ones leave zeros behind them.
        for (size_t k = 0; k < p.letters.size() && k < 8; k++) out[base + 252 + k] = (unsigned char)p.letters[k];
        for (size_t k = 0; k < p.order.size() && k < 4; k++) out[base + 260 + k] = (unsigned char)p.order[k];
        for (float v : p.data)
        {
            // Room for each value is made before it is written. The number of values is not
            // checked against n1 to n4.
            size_t at = out.size();
            out.resize(at + 4);
            Writer d{out, false};
            d.f32(at, v);
        }
    }
    return out;
}
}  // namespace fixtures
