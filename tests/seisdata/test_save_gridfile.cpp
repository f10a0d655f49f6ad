// Grid files: created zero-filled by Create3D_file, filled with SetTrace.
#include "seisdata/SdsPC.h"
#include "save_test_util.h"

#include <gtest/gtest.h>
#include <cmath>

namespace {

// Every node of a grid with fewer than 10 columns and lines gets its own value, so a swapped axis
// shows up: Cell(2, 1, 3) = 1.5 + 2 + 10 + 300 = 313.5. The 1.5 keeps node (0, 0, 0) apart from
// the zeros a new grid file is filled with.
float Cell(int x, int y, int z) { return 1.5f + x + 10.0f * y + 100.0f * z; }

} // namespace

TEST(GridFile, SegyAndSdsLayoutOfTraces)
{
    ScratchDir dir;
    CSdsPC w;
    // The cube gives corners, not steps: 3 columns over 100..140 lie 20 apart, 2 lines over
    // 200..260 lie 60 apart, and 4 samples over 0..30 lie 10 apart. The coordinates expected below
    // follow from these steps.
    const CCubeR cube(100, 200, 0, 140, 260, 30);
    ASSERT_TRUE(w.Create3D_file(dir("c.sgy").c_str(), C3DSizeN(3, 2, 4), cube, 0, UNIT_DEPTH, 0,
                                nullptr));
    std::vector<unsigned char> b = ReadBytes(dir("c.sgy"));
    ASSERT_EQ(b.size(), 5136u);
    const size_t t4 = 3600 + 4 * (240 + 16);
    EXPECT_EQ(BE32(b, t4 + 0), 5);    // s1
    EXPECT_EQ(BE32(b, t4 + 12), 2);   // s2
    EXPECT_EQ(BE32(b, t4 + 8), 1);    // Part = line
    EXPECT_EQ(BE32(b, t4 + 16), 1);
    EXPECT_EQ(BE32(b, t4 + 80), 120); // receiver X of X index 1
    EXPECT_EQ(BE32(b, t4 + 84), 260); // receiver Y of line 1
    EXPECT_EQ(BE32(b, t4 + 72), 100); // source: first trace of its line
    EXPECT_EQ(BE32(b, t4 + 76), 260);
    for (size_t i = 0; i < 16; i++) EXPECT_EQ(b[t4 + 240 + i], 0);

    ASSERT_TRUE(w.Create3D_file(dir("c.sec").c_str(), C3DSizeN(3, 2, 4), cube, 0, UNIT_DEPTH, 0,
                                nullptr));
    b = ReadBytes(dir("c.sec"));
    // This layout has no file header, just 6 traces of 80 + 16 bytes, and its header fields are
    // little-endian where the SEG-Y ones are big-endian.
    ASSERT_EQ(b.size(), 576u);
    const size_t s4 = 4 * (80 + 16);
    EXPECT_EQ(LE32(b, s4 + 0), 4);
    EXPECT_EQ(LE32(b, s4 + 8), 4);
    EXPECT_EQ(LE32(b, s4 + 16), 4);
    EXPECT_EQ(LE32(b, s4 + 4), 1);
    EXPECT_EQ(LE32(b, s4 + 28), 120);
    EXPECT_EQ(LE32(b, s4 + 76), 260);
}

TEST(GridFile, FlatCubesBecomeSectionsAndOtherShapesAreRefused)
{
    ScratchDir dir;
    CSdsPC w;
    const CCubeR cube(0, 0, 0, 40, 40, 99);
    ASSERT_TRUE(w.Create3D_file(dir("s.sgy").c_str(), C3DSizeN(5, 1, 100), cube, 0, UNIT_DEPTH, 0,
                                nullptr));
    CSdsPC r;
    ASSERT_TRUE(r.OnOpen(dir("s.sgy").c_str()));
    EXPECT_EQ(r.m_nTraceCount, 5);
    EXPECT_EQ(r.m_nTraceLen, 100);

    // The section keeps the cube's axis unit, flat in Y or in X.
    struct { const char* name; C3DSizeN size; DATAUNIT unit; DATAUNIT read; int16_t code; } flat[] = {
        {"y1d.sgy", C3DSizeN(5, 1, 100), UNIT_DEPTH, UNIT_DEPTH, 2},
        {"x1d.sgy", C3DSizeN(1, 4, 100), UNIT_DEPTH, UNIT_DEPTH, 2},
        {"y1t.sgy", C3DSizeN(5, 1, 100), UNIT_MSEC, UNIT_MSEC, 1},
    };
    for (const auto& c : flat) {
        CSdsPC fw;
        ASSERT_TRUE(fw.Create3D_file(dir(c.name).c_str(), c.size, cube, 0, c.unit, 0, nullptr));
        // The unit is stored as a code in the file header, 2 for depth and 1 for milliseconds, and
        // the reader below must get the unit back from it.
        EXPECT_EQ(BE16(ReadBytes(dir(c.name)), 3596), c.code) << c.name;
        CSdsPC fr;
        ASSERT_TRUE(fr.OnOpen(dir(c.name).c_str()));
        EXPECT_EQ(fr.m_Unit, c.read) << c.name;
        EXPECT_EQ(fr.m_nTraceCount, c.size.nx * c.size.ny) << c.name;
        // Element 1 is the end of the sample axis: 100 samples over 0..99.
        EXPECT_EQ(fr.m_traseParam[1], 99) << c.name;
    }
    CSdsPC x1;
    ASSERT_TRUE(x1.OnOpen(dir("x1d.sgy").c_str()));
    // Four nodes over 0..40 put the last one on the far corner. The cube also spans 40 in X, but
    // with a single column the lower corner is used, hence RecX 0.
    EXPECT_EQ(x1.m_pSR[3].RecY, 40);  // positions along Y
    EXPECT_EQ(x1.m_pSR[3].RecX, 0);
    // One column has no extent in X or Y, so there is no direction for a section to run along.
    EXPECT_FALSE(w.Create3D_file(dir("p.sgy").c_str(), C3DSizeN(1, 1, 100), cube, 0, UNIT_DEPTH, 0,
                                 nullptr));
    EXPECT_FALSE(w.Create3D_file(dir("q.qvg").c_str(), C3DSizeN(2, 2, 100), cube, 0, UNIT_DEPTH, 0,
                                 nullptr));
    EXPECT_FALSE(w.Create3D_file(dir("nodir/q.sgy").c_str(), C3DSizeN(2, 2, 10), cube, 0,
                                 UNIT_DEPTH, 0, nullptr));
    // More samples than the 16-bit SEG-Y fields hold: refused, not wrapped.
    EXPECT_FALSE(w.Create3D_file(dir("deep.sgy").c_str(), C3DSizeN(2, 2, 40000), cube, 0,
                                 UNIT_DEPTH, 0, nullptr));
    EXPECT_FALSE(Exists(dir("deep.sgy")));
}

TEST(GridFile, CoarseIntervalIsRecordedAsKmTrs)
{
    ScratchDir dir;
    CSdsPC w;
    ASSERT_TRUE(w.Create3D_file(dir("k.sgy").c_str(), C3DSizeN(2, 2, 3),
                                CCubeR(0, 0, 0, 10, 10, 100), 0, UNIT_DEPTH, 0, nullptr));
    std::vector<unsigned char> b = ReadBytes(dir("k.sgy"));
    // Three samples over 0..100 are 50 apart. In thousandths, as the 10-unit grid below stores it,
    // that would be 50000, above the 32767 of a signed 16-bit field. So the plain 50 is stored and
    // the companion file carries the factor 1000.
    EXPECT_EQ(BE16(b, 3216), 50);
    EXPECT_EQ(BE16(b, 3600 + 116), 50);
    std::vector<unsigned char> inf = ReadBytes(dir("k.sgy.inf"));
    EXPECT_EQ(std::string(inf.begin(), inf.end()), "[Reform]\nkmTrs=1000.000000\n");
    CSdsPC r;
    ASSERT_TRUE(r.OnOpen(dir("k.sgy").c_str(), 0, 1));
    EXPECT_DOUBLE_EQ(r.m_traseParam[2], 50);

    // The same name is written again with a step of 10, stored as 10000. The companion of the
    // first grid must go, or its factor would be applied to this one.
    ASSERT_TRUE(w.Create3D_file(dir("k.sgy").c_str(), C3DSizeN(2, 2, 3),
                                CCubeR(0, 0, 0, 10, 10, 20), 0, UNIT_DEPTH, 0, nullptr));
    b = ReadBytes(dir("k.sgy"));
    EXPECT_EQ(BE16(b, 3216), 10000);
    EXPECT_FALSE(Exists(dir("k.sgy.inf")));
}

TEST(GridFile, FilledTraceByTraceGivesBackTheCube)
{
    const int nx = 4, ny = 3, nz = 5;
    const CCubeR cube(0, 0, 60, 30, 20, 100);
    for (const char* name : {"g.sgy", "g.sec"}) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        CSdsPC w;
        ASSERT_TRUE(w.Create3D_file(dir(name).c_str(), C3DSizeN(nx, ny, nz), cube, 0, UNIT_DEPTH,
                                    0, nullptr));
        {
            // The inner block destroys the updating object before the file is opened again for
            // reading.
            CSdsPC u;
            ASSERT_TRUE(u.OnOpen(dir(name).c_str(), 1, 1));
            ASSERT_EQ(u.m_nTraceCount, nx * ny);
            std::vector<float> tr(nz);
            // Any order of traces.
            for (int i = nx * ny - 1; i >= 0; i--) {
                for (int z = 0; z < nz; z++) tr[z] = Cell(i % nx, i / nx, z);
                ASSERT_TRUE(u.SetTrace(i, tr.data(), nz));
            }
        }
        CSdsPC r;
        ASSERT_TRUE(r.OnOpen(dir(name).c_str(), 0, 1));
        // The -1 is no value of Cell, so a node the gridding leaves untouched fails the
        // comparison. The requested grid equals the stored one, so each node has a trace exactly
        // on it.
        std::vector<float> out((size_t)nx * ny * nz, -1);
        ASSERT_TRUE(r.Get3D_buf(C3DSizeN(nx, ny, nz), cube, out.data(), nullptr, 0, 0));
        for (int z = 0; z < nz; z++)
            for (int y = 0; y < ny; y++)
                for (int x = 0; x < nx; x++)
                    EXPECT_NEAR(out[((size_t)z * ny + y) * nx + x], Cell(x, y, z), 1e-3)
                        << x << "," << y << "," << z;
    }
}

TEST(GridFile, SetTraceCountsScaleAndIndexChecks)
{
    ScratchDir dir;
    CSdsPC w;
    ASSERT_TRUE(w.Create3D_file(dir("t.sgy").c_str(), C3DSizeN(2, 2, 4),
                                CCubeR(0, 0, 0, 10, 10, 30), 0, UNIT_DEPTH, 0, nullptr));
    CSdsPC u;
    ASSERT_TRUE(u.OnOpen(dir("t.sgy").c_str(), 1, 1));
    float many[6] = {1, 2, 3, 4, 5, 6};
    // Writing all 6 values would run 8 bytes into the header of the next trace.
    ASSERT_TRUE(u.SetTrace(0, many, 6));  // only the trace's 4 samples
    float few[2] = {7, 8};
    ASSERT_TRUE(u.SetTrace(1, few, 2));   // the rest stays as it was
    EXPECT_FALSE(u.SetTrace(4, few, 2));
    EXPECT_FALSE(u.SetTrace(-1, few, 2));
    // Values are divided by the scale on their way to the file: 2 and 4 are stored as 1 and 2,
    // which a reader with its own default scale gets back below.
    u.m_dValueScale = 2;
    float scaled[2] = {2, 4};
    ASSERT_TRUE(u.SetTrace(2, scaled, 2));
    // The file is released here, before its bytes and size are checked.
    u.Reset();

    std::vector<unsigned char> b = ReadBytes(dir("t.sgy"));
    ASSERT_EQ(b.size(), 3600u + 4 * (240 + 16));
    CSdsPC r;
    ASSERT_TRUE(r.OnOpen(dir("t.sgy").c_str(), 0, 1));
    float tr[4];
    ASSERT_TRUE(r.GetTrace(0, tr, 4));
    EXPECT_EQ(std::vector<float>(tr, tr + 4), (std::vector<float>{1, 2, 3, 4}));
    ASSERT_TRUE(r.GetTrace(1, tr, 4));
    EXPECT_EQ(std::vector<float>(tr, tr + 4), (std::vector<float>{7, 8, 0, 0}));
    ASSERT_TRUE(r.GetTrace(2, tr, 4));
    EXPECT_EQ(std::vector<float>(tr, tr + 4), (std::vector<float>{1, 2, 0, 0}));
}

TEST(GridFile, DeltaBytesWrittenShortKeepTheFirstValue)
{
    // A "T1" trace of 6 samples holding 0, 1, 2, 3, 4, 4; rewrite only its first 3 with a
    // first value whose high byte is not 0.
    ScratchDir dir;
    const int n = 6;
    double axis[3] = {0, 5, 1};
    SDS_TRACEINFO rec;
    memset(&rec, 0, sizeof(rec));
    int seq[2] = {1, 1};
    SDS_TRACEHEADER h = CSdsPC::CreateSDSHeaderTrace(seq, rec, axis, UNIT_MSEC, 2);
    // Each byte is the difference from the sample before, so the running sum gives 0, 1, 2, 3, 4,
    // 4.
    const unsigned char codes[n] = {0, 1, 1, 1, 1, 0};
    std::vector<unsigned char> file(80 + n);
    memcpy(file.data(), h.b, 80);
    memcpy(file.data() + 80, codes, n);
    WriteBytes(dir("d.rec"), file);
    {
        CSdsPC u;
        ASSERT_TRUE(u.OnOpen(dir("d.rec").c_str(), 1));
        ASSERT_EQ(u.m_nTraceLen, n);
        // 300 is 256 + 44 and needs more than one byte. The next differences become 1 and 2, while
        // the later bytes keep their 1, so the trace reads on as 303 + 1 = 304 and 304 + 1 = 305.
        float v[3] = {300, 301, 303};
        ASSERT_TRUE(u.SetTrace(0, v, 3));
    }
    CSdsPC r;
    ASSERT_TRUE(r.OnOpen(dir("d.rec").c_str()));
    float tr[n];
    ASSERT_TRUE(r.GetTrace(0, tr, n));
    EXPECT_EQ(tr[0], 300);
    EXPECT_EQ(tr[1], 301);
    EXPECT_EQ(tr[2], 303);
    // The untouched differences continue from there.
    EXPECT_EQ(tr[3], 304);
    EXPECT_EQ(tr[4], 305);
}
