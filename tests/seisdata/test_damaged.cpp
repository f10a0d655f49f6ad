// Damaged and unusable input: every case ends in false and a message, never
// in a crash or an allocation sized by a damaged count.

#include <gtest/gtest.h>

#include <cstring>

#include "TraceFixtures.h"
#include "seisdata/SdsPC.h"

using namespace fixtures;

namespace
{
// Three equal traces of two 4-byte samples, 4344 bytes in all. Tests change one field or cut the
// bytes, so a refusal can be put down to that one change.
SegyFile GoodSegy()
{
    SegyFile s;
    s.format = 5;
    s.samples = 2;
    SegyTrace t;
    t.data = Be32({FloatBits(1), FloatBits(2)});
    s.traces = {t, t, t};
    return s;
}

// One part of two traces with two samples each: n1 counts traces and n2 samples. Changing n1 or n2
// alone leaves the four values in place, so header and data then disagree.
QvgPart GoodQvg()
{
    QvgPart q;
    q.n1 = 2;
    q.n2 = 2;
    q.t1 = 1;
    q.data = {1, 2, 3, 4};
    return q;
}

// Takes the bytes by value, so the caller's vector stays whole for the next case. n must not
// exceed the size, since resize would then append zeros instead of cutting.
std::vector<unsigned char> Cut(std::vector<unsigned char> b, size_t n)
{
    b.resize(n);
    return b;
}
// Writes the bytes, opens them and checks that the open failed and left
// nothing behind; returns what the open printed.
std::string OpenRefused(const std::string& path, const std::vector<unsigned char>& bytes)
{
    WriteBytes(path, bytes);
    CSdsPC f;
    testing::internal::CaptureStdout();
    bool ok = f.OnOpen(path.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile in a
    // function that returns a string.
    EXPECT_FALSE(ok);
    EXPECT_EQ(f.m_fp, nullptr);
    EXPECT_EQ(f.m_pSR, nullptr);
    EXPECT_EQ(f.m_nTraceCount, 0);
    return out;
}
}  // namespace

TEST(DamagedInput, NamesAndMissingFiles)
{
    TempDir dir;
    CSdsPC f;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(f.OnOpen(dir.File("model.txt").c_str()));
    // The extension is accepted, so this name gets as far as the open. It holds printf
    // conversions, and the message must show them unchanged, which fails if the name is ever used
    // as a format.
    EXPECT_FALSE(f.OnOpen(dir.File("%s%n.sgy").c_str()));
    EXPECT_FALSE(f.OnOpen(nullptr));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("File name '" + dir.File("model.txt") + "' has incorrect extension. It have to be from the set "
                       "'.sgy', '.kti', '.rec', '.qvg'!"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("File '" + dir.File("%s%n.sgy") + "' is not opened!\nThe system's reason: No such file or "
                       "directory.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(f.m_fp, nullptr);
    EXPECT_EQ(f.m_pSR, nullptr);
}

TEST(DamagedInput, FilesThatCannotOpen)
{
    std::vector<unsigned char> segy = GoodSegy().Bytes();
    SegyFile noSamples = GoodSegy();
    noSamples.samples = 0;
    SegyFile badFormat = GoodSegy();
    badFormat.format = 7;  // delta bytes have no SEG-Y sample size
    QvgPart negative = GoodQvg(), zeroN3 = GoodQvg(), manyComponents = GoodQvg(), huge = GoodQvg();
    negative.n1 = -5;
    zeroN3.n3 = 0;
    manyComponents.components = 9;
    // 2000000000 traces of two samples would take 16 GB. The count is valid as a number, so it has
    // to be held against the file and not just against zero.
    huge.n1 = 2000000000;
    QvgPart longTraces = GoodQvg(), vast = GoodQvg();
    longTraces.n2 = 1000000000;  // samples per trace far beyond the file
    // With 2 traces, 2 samples and 4 bytes a value this gives 4 x (2^28 + 1) x 2^30 x 4 = 2^62 +
    // 2^34 bytes, so a product of the counts has to be checked before it is used.
    vast.n3 = (1 << 28) + 1;     // data beyond 2^62 bytes
    vast.n4 = 1 << 30;
    // A step of 0 gives no sample count for an axis that ends at 100, and dividing by it would be
    // undefined for integers.
    SdsTrace zeroStep;
    zeroStep.end = 100;
    zeroStep.step = 0;
    zeroStep.data = Le32({0, 0});
    SdsTrace r2;
    r2.code[0] = 'R';
    r2.code[1] = '2';
    r2.end = 2;
    // Four bytes are what two 2-byte samples need, so the length fits and only the code R2 is left
    // as a reason to refuse.
    r2.data = {0, 0, 0, 0};
    // The extension in file picks the reader, and message is a fragment that must appear somewhere
    // in what the open prints.
    struct Case
    {
        const char* name;
        const char* file;
        std::vector<unsigned char> bytes;
        const char* message;
    };
    // The cuts follow the SEG-Y layout: 3600 bytes hold the file headers and no trace, and 3700
    // add 100 of the 240 bytes of the first trace header.
    const Case cases[] = {
        {"empty SEG-Y", "a.sgy", {}, "--fread(sgy_file) error!"},
        {"SEG-Y header only", "a.sgy", Cut(segy, 3600), "--fread(sgy) error at trace #1!"},
        {"SEG-Y cut in the first header", "a.sgy", Cut(segy, 3700), "Only #0 traces were read!"},
        {"SEG-Y without samples", "a.sgy", noSamples.Bytes(), "--File Header error!"},
        {"SEG-Y format 7", "a.sgy", badFormat.Bytes(), "--Number of Samples in trace is 0 (115-116 bytes segy trace header)"},
        {"SDS header cut", "a.rec", {1, 2, 3}, "!fread(sds) Trace #1"},
        {"SDS step 0", "a.rec", SdsBytes({zeroStep}), "Trace #1 is not read!"},
        {"SDS R2", "a.rec", SdsBytes({r2}), "Trace #1 is not read!"},
        {"QVG header cut", "a.qvg", {1, 2}, "Error (non-stop): !fread(&qvg_file)"},
        {"QVG negative N1", "a.qvg", QvgBytes({negative}), "part #0 has a wrong header (N1=-5"},
        {"QVG N3 of 0", "a.qvg", QvgBytes({zeroN3}), "has a wrong header"},
        {"QVG 9 components", "a.qvg", QvgBytes({manyComponents}), "components=9"},
        {"QVG absurd N1", "a.qvg", QvgBytes({huge}), "declares 2000000000 traces"},
        {"QVG absurd N2", "a.qvg", QvgBytes({longTraces}), "has a wrong header (N1=2, N2=1000000000"},
        {"QVG data beyond 2^62 bytes", "a.qvg", QvgBytes({vast}), "N3=268435457, N4=1073741824"},
    };
    for (const Case& c : cases)
    {
        // OpenRefused does not know which case it runs, so the scoped trace adds the case name to
        // its failures.
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.File(c.file);
        std::string out = OpenRefused(path, c.bytes);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

// A file whose traces, as their headers give them, do not end where the
// file ends is refused with its length and the length its headers promise:
// read as it is, a cut model cube would shrink without a word.
TEST(DamagedInput, FilesThatAreNotWholeTracesAreRefused)
{
    std::vector<unsigned char> segy = GoodSegy().Bytes();  // 3600 + 3 x (240 + 8)
    std::vector<unsigned char> longer = segy;
    // The 100 extra bytes begin a fourth record that would need 248, so the length is 4444 and the
    // promised length 3600 + 4 x 248 = 4592.
    longer.resize(segy.size() + 100);
    SdsTrace t;
    t.end = 2;
    t.data = Le32({FloatBits(1), FloatBits(2)});
    std::vector<unsigned char> sds = SdsBytes({t, t});  // 2 x (80 + 8)
    QvgPart a = GoodQvg();
    // Three parts are declared but two written. The promised length below is still 624, as a part
    // that is missing altogether is not counted.
    a.parts = 3;
    std::vector<unsigned char> qvg = QvgBytes({a, a});  // 2 x (296 + 16)
    struct Case
    {
        const char* name;
        const char* file;
        std::vector<unsigned char> bytes;
        // promised is the length rounded up to the end of the record the file stops in: 85 bytes
        // of SDS are one header of 80 and 5 of 8 data bytes, which makes 88.
        long long length, promised;
    };
    const Case cases[] = {
        {"SEG-Y cut inside its third trace", "a.sgy", Cut(segy, segy.size() - 4), 4340, 4344},
        {"SEG-Y cut inside the data of its only trace", "a.sgy", Cut(segy, 3600 + 240 + 3), 3843, 3848},
        {"SEG-Y with bytes after its last trace", "a.sgy", longer, 4444, 4592},
        {"SDS cut inside its second trace", "a.rec", Cut(sds, sds.size() - 1), 175, 176},
        {"SDS cut inside its first trace", "a.rec", Cut(sds, 85), 85, 88},
        {"QVG cut inside its second part", "a.qvg", Cut(qvg, qvg.size() - 8), 616, 624},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.File(c.file);
        std::string out = OpenRefused(path, c.bytes);
        const std::string want = "Error! Trace file '" + path + "' is " + std::to_string(c.length) +
                                 " bytes long, but its trace headers promise " + std::to_string(c.promised) +
                                 " bytes: it does not hold a whole number of traces.\n";
        EXPECT_NE(out.find(want), std::string::npos) << out;
    }
}

// Whole traces still open: a QVG file whose declared third part is missing
// altogether keeps the two whole parts it has, and a SEG-Y file whose last
// trace is dead opens with the live ones.
TEST(DamagedInput, WholeTracesWithMissingOrDeadOnesOpen)
{
    TempDir dir;
    QvgPart a = GoodQvg();
    a.parts = 3;
    std::string qpath = dir.File("two.qvg");
    WriteBytes(qpath, QvgBytes({a, a}));
    CSdsPC f;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(f.OnOpen(qpath.c_str()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.m_nParts, 2);
    EXPECT_EQ(f.m_nTraceCount, 4);

    // The same object opens the second file without a close in between, so its count must be 2 and
    // keep nothing of the four QVG traces.
    SegyFile s = GoodSegy();
    s.traces.back().traceId = 2;  // dead
    std::string spath = dir.File("dead.sgy");
    WriteBytes(spath, s.Bytes());
    ASSERT_TRUE(f.OnOpen(spath.c_str()));
    EXPECT_EQ(f.m_nTraceCount, 2);
}

// A bad first part refuses the file, but a bad later part only ends the scan: the parts before it
// stay usable. Parts are numbered from 0 in the message, so #1 is the second.
TEST(DamagedInput, QvgPartWithBadCountsStopsThePartScan)
{
    TempDir dir;
    std::string path = dir.File("p.qvg");
    QvgPart a = GoodQvg(), bad = GoodQvg();
    a.parts = 2;
    bad.n2 = -1;
    WriteBytes(path, QvgBytes({a, bad}));
    CSdsPC f;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(f.OnOpen(path.c_str()));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.m_nParts, 1);
    EXPECT_EQ(f.m_nTraceCount, 2);
    EXPECT_NE(out.find("part #1 has a wrong header"), std::string::npos) << out;
}
