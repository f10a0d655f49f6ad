// Gathers and sections written by OnSave, read back by our own reader.
#include "seisdata/SdsPC.h"
#include "save_test_util.h"

#include <gtest/gtest.h>
#include <cmath>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The scalers are static and shared by all CSdsPC objects. The destructor puts them back even when
// an ASSERT leaves the test early, so later tests see the old values.
struct ScalerGuard
{
    // The old values are taken on construction, so the guard must be created before a test changes
    // the scalers.
    int coor = CSdsPC::COOR_SCALER, elev = CSdsPC::ELEV_SCALER;
    ~ScalerGuard() { CSdsPC::COOR_SCALER = coor; CSdsPC::ELEV_SCALER = elev; }
};

// nx traces of ny samples, sample-major, with a value pattern that has sign
// changes and no zeros.
std::vector<float> Pattern(int nx, int ny)
{
    std::vector<float> v((size_t)nx * ny);
    // Each value is an odd multiple of 0.125, so none is zero and all are exact as floats. Trace 0
    // starts at 10.625 and is negative from sample 4 on, at -2.375.
    for (int s = 0; s < ny; s++)
        for (int t = 0; t < nx; t++) v[(size_t)s * nx + t] = (t + 1) * 10.5f - s * 3.25f + 0.125f;
    return v;
}

std::vector<SDS_TRACEINFO> Records(int nx)
{
    std::vector<SDS_TRACEINFO> r(nx);
    for (int t = 0; t < nx; t++) {
        // Fields not set below stay 0, so the saved headers do not depend on leftover memory.
        memset(&r[t], 0, sizeof(SDS_TRACEINFO));
        // The coordinates are multiples of 0.25, so they survive being stored as whole hundredths
        // with the scaler -100.
        r[t].SrcX = 1000.5f;
        r[t].SrcY = 2000.25f;
        r[t].SrcZ = 5.0f;
        // Trace 0 lies before the source at 975, trace 1 on it and the others behind it, so both
        // signs of the offset occur.
        r[t].RecX = 1000.5f + (t - 1) * 25.5f;
        r[t].RecY = 2000.25f + t * 1.5f;
        r[t].RecZ = 12.0f;
        r[t].Part = 7;
    }
    return r;
}

} // namespace

TEST(SaveGather, SegyRoundTripKeepsGeometryAndSamples)
{
    ScratchDir dir;
    ScalerGuard guard;
    // In SEG-Y a negative scaler divides the stored integer: 1000.5 is stored as 100050 and
    // divided by 100 on reading. The default could lose the fraction, so the test sets it.
    CSdsPC::COOR_SCALER = -100;
    CSdsPC::ELEV_SCALER = -100;
    const int nx = 4, ny = 60;
    std::vector<float> data = Pattern(nx, ny);
    std::vector<SDS_TRACEINFO> recs = Records(nx);
    for (const char* name : {"g.sgy", "g.segy", "g.rec"}) {
        SCOPED_TRACE(name);
        CSdsPC w;
        // The rectangle holds trace positions across and the time axis down. From 0 to 118 with 60
        // samples the step is 118 / 59 = 2.
        ASSERT_TRUE(w.OnSave(dir(name).c_str(), data.data(), CRectR(0, 0, 3, 118), CSizeN(nx, ny),
                             0, 0, false, recs.data(), UNIT_MSEC));
        CSdsPC r;
        ASSERT_TRUE(r.OnOpen(dir(name).c_str()));
        EXPECT_EQ(r.m_nTraceCount, nx);
        EXPECT_EQ(r.m_nTraceLen, ny);
        EXPECT_DOUBLE_EQ(r.m_traseParam[0], 0);
        EXPECT_DOUBLE_EQ(r.m_traseParam[1], 118);
        EXPECT_DOUBLE_EQ(r.m_traseParam[2], 2);
        // Both SEG-Y extensions share one set of expectations; ".rec" is checked without
        // elevations and Part.
        const bool sgy = std::string(name).find(".rec") == std::string::npos;
        std::vector<float> tr(ny);
        for (int t = 0; t < nx; t++) {
            EXPECT_FLOAT_EQ(r.m_pSR[t].SrcX, recs[t].SrcX);
            EXPECT_FLOAT_EQ(r.m_pSR[t].RecX, recs[t].RecX);
            EXPECT_FLOAT_EQ(r.m_pSR[t].SrcY, recs[t].SrcY);
            EXPECT_FLOAT_EQ(r.m_pSR[t].RecY, recs[t].RecY);
            if (sgy) {
                EXPECT_FLOAT_EQ(r.m_pSR[t].SrcZ, recs[t].SrcZ);
                EXPECT_FLOAT_EQ(r.m_pSR[t].RecZ, recs[t].RecZ);
                EXPECT_EQ(r.m_pSR[t].Part, 7);
            }
            ASSERT_TRUE(r.GetTrace(t, tr.data(), ny));
            for (int s = 0; s < ny; s++) {
                // The block has one row per sample, so sample s of trace t is s * nx + t. The SDS
                // file must return it exactly, the SEG-Y file within about one part in a million.
                const float want = data[(size_t)s * nx + t];
                EXPECT_NEAR(tr[s], want, sgy ? std::fabs(want) * 1e-6 + 1e-6 : 0) << t << "," << s;
            }
        }
    }
}

TEST(SaveGather, SampleMajorBlockBecomesTraces)
{
    ScratchDir dir;
    // Three rows of two values, one row per time sample: the columns 1, 2, 3 and 4, 5, 6 are the
    // traces.
    const float block[6] = {1, 4, 2, 5, 3, 6};
    CSdsPC w;
    // OnSave takes a pointer to non-const samples, hence the cast.
    ASSERT_TRUE(w.OnSave(dir("t.sgy").c_str(), const_cast<float*>(block), CRectR(0, 0, 10, 4),
                         CSizeN(2, 3), 0, 0, false, nullptr, UNIT_MSEC));
    CSdsPC r;
    ASSERT_TRUE(r.OnOpen(dir("t.sgy").c_str()));
    float tr[3];
    ASSERT_TRUE(r.GetTrace(0, tr, 3));
    EXPECT_EQ(std::vector<float>(tr, tr + 3), (std::vector<float>{1, 2, 3}));
    ASSERT_TRUE(r.GetTrace(1, tr, 3));
    EXPECT_EQ(std::vector<float>(tr, tr + 3), (std::vector<float>{4, 5, 6}));
    // Positions along X from x0 in steps of (x1 - x0) / (nx - 1).
    EXPECT_FLOAT_EQ(r.m_pSR[0].RecX, 0);
    // Without records the positions come from the rectangle: (10 - 0) / (2 - 1) = 10 for the
    // second trace.
    EXPECT_FLOAT_EQ(r.m_pSR[1].RecX, 10);
}

// A gather that cannot be created says so with the system's reason.
TEST(SaveGather, FileThatCannotBeCreated)
{
    ScratchDir dir;
    const float block[6] = {1, 4, 2, 5, 3, 6};
    CSdsPC w;
    // The directory "missing" is never made, so creating the file fails with the reason expected
    // below.
    const std::string name = dir("missing/t.sgy");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(w.OnSave(name.c_str(), const_cast<float*>(block), CRectR(0, 0, 10, 4), CSizeN(2, 3), 0, 0, false,
                          nullptr, UNIT_MSEC));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("File '" + name + "' is not opened.\nThe system's reason: No such file or directory.\n"),
              std::string::npos)
        << out;
}

TEST(SaveGather, SignedOffsetIsFloorOfReceiverMinusSource)
{
    ScratchDir dir;
    // -12.5 tells floor from truncation: floor gives -13, cutting off the fraction would give -12.
    struct { float dx; int32_t stored; } cases[] = {{-50, -50}, {12.5f, 12}, {-12.5f, -13}, {0, 0}};
    const int nx = 4, ny = 3;
    std::vector<SDS_TRACEINFO> recs(nx);
    for (int t = 0; t < nx; t++) {
        memset(&recs[t], 0, sizeof(SDS_TRACEINFO));
        recs[t].SrcX = 100;
        recs[t].RecX = 100 + cases[t].dx;
    }
    std::vector<float> data(nx * ny, 1.0f);
    CSdsPC w;
    ASSERT_TRUE(w.OnSave(dir("o.sgy").c_str(), data.data(), CRectR(0, 0, 1, 4), CSizeN(nx, ny), 0,
                         0, false, recs.data(), UNIT_MSEC));
    std::vector<unsigned char> b = ReadBytes(dir("o.sgy"));
    // The file headers take 3600 bytes, and a trace takes 240 plus 12 bytes of samples: 3600 + 4 *
    // 252 = 4608. The ASSERT keeps the reads below inside the buffer.
    ASSERT_EQ(b.size(), 3600u + nx * (240 + 4 * ny));
    // The offset is a big-endian 32-bit number at byte 36 of the trace header; for trace 1 that is
    // 3600 + 252 + 36 = 3888.
    for (int t = 0; t < nx; t++)
        EXPECT_EQ(BE32(b, 3600 + t * (240 + 4 * ny) + 36), cases[t].stored) << cases[t].dx;
}

TEST(SaveGather, RefusalsAndShapes)
{
    ScratchDir dir;
    std::vector<float> data(40, 2.0f);
    CSdsPC w;
    // Unknown extension: refused, nothing created.
    EXPECT_FALSE(w.OnSave(dir("a.txt").c_str(), data.data(), CRectR(0, 0, 1, 4), CSizeN(2, 3), 0, 0,
                          false, nullptr, UNIT_MSEC));
    EXPECT_FALSE(Exists(dir("a.txt")));
    // A single sample per trace is refused.
    EXPECT_FALSE(w.OnSave(dir("b.sgy").c_str(), data.data(), CRectR(0, 0, 1, 4), CSizeN(2, 1), 0,
                          0, false, nullptr, UNIT_MSEC));
    // One trace sits at x0.
    ASSERT_TRUE(w.OnSave(dir("c.sgy").c_str(), data.data(), CRectR(7, 0, 9, 4), CSizeN(1, 3), 0, 0,
                         false, nullptr, UNIT_MSEC));
    CSdsPC r;
    ASSERT_TRUE(r.OnOpen(dir("c.sgy").c_str()));
    EXPECT_EQ(r.m_nTraceCount, 1);
    EXPECT_FLOAT_EQ(r.m_pSR[0].RecX, 7);
}

TEST(SaveGather, WithoutSamplesWritesZerosExceptQvg)
{
    ScratchDir dir;
    CSdsPC w;
    for (const char* name : {"z.sgy", "z.sec"}) {
        ASSERT_TRUE(w.OnSave(dir(name).c_str(), nullptr, CRectR(0, 0, 20, 8), CSizeN(3, 5), 0, 0,
                             false, nullptr, UNIT_MSEC)) << name;
        CSdsPC r;
        ASSERT_TRUE(r.OnOpen(dir(name).c_str()));
        ASSERT_EQ(r.m_nTraceCount, 3);
        // The buffer starts with nines so that a read which stores nothing is not taken for zeros.
        float tr[5] = {9, 9, 9, 9, 9};
        for (int t = 0; t < 3; t++) {
            ASSERT_TRUE(r.GetTrace(t, tr, 5));
            for (float v : tr) EXPECT_EQ(v, 0.0f);
        }
    }
    // A QVG gather has no form without samples: the call fails and must not leave a file behind.
    EXPECT_FALSE(w.OnSave(dir("z.qvg").c_str(), nullptr, CRectR(0, 0, 20, 8), CSizeN(3, 5), 0, 0,
                          false, nullptr, UNIT_MSEC));
    EXPECT_FALSE(Exists(dir("z.qvg")));
}

TEST(SaveGather, QvgGatherHeaderAndDataOrder)
{
    ScratchDir dir;
    // 501 samples over 0 to 2000 ms make a step of 4 ms, which the header states in seconds as
    // 0.004.
    const int nx = 3, ny = 501;
    std::vector<float> data = Pattern(nx, ny);
    std::vector<SDS_TRACEINFO> recs = Records(nx);
    CSdsPC w;
    // The letter is taken from the object, so it must be set before saving; it is found again at
    // byte 252.
    w.m_cComponent = 'Z';
    ASSERT_TRUE(w.OnSave(dir("g.qvg").c_str(), data.data(), CRectR(0, 0, 100, 2000),
                         CSizeN(nx, ny), 0, 0, false, recs.data(), UNIT_MSEC));
    std::vector<unsigned char> b = ReadBytes(dir("g.qvg"));
    ASSERT_EQ(b.size(), 296u + 4 * nx * ny);
    // Each axis is stored as start, stop, step and source coordinate. Three traces from 0 to 100
    // give the step 50, and the times are converted from milliseconds to seconds.
    const float axis1[4] = {0, 100, 50, recs[0].SrcX}, axis2[4] = {0, 2, 0.004f, recs[0].SrcZ};
    for (int k = 0; k < 4; k++) {
        EXPECT_FLOAT_EQ(LEf(b, 132 + 4 * k), axis1[k]);
        EXPECT_FLOAT_EQ(LEf(b, 148 + 4 * k), axis2[k]);
        EXPECT_EQ(LEf(b, 164 + 4 * k), 0.0f);
    }
    EXPECT_EQ(LE32(b, 196), nx);
    EXPECT_EQ(LE32(b, 200), ny);
    EXPECT_EQ(LE32(b, 204), 1);
    EXPECT_EQ(LE32(b, 236), 1);
    EXPECT_EQ(LE32(b, 244), 1);
    EXPECT_EQ(LE32(b, 248), 2);
    EXPECT_EQ(b[252], 'Z');
    EXPECT_EQ(std::string((const char*)&b[260], 4), "XTZY");
    EXPECT_EQ(std::string((const char*)&b[268]), "Gath");
    // The samples follow the header in the same order as in the given block. ASSERT stops at the
    // first difference instead of reporting up to 1503 of them.
    for (size_t i = 0; i < data.size(); i++) ASSERT_EQ(LEf(b, 296 + 4 * i), data[i]);
}

TEST(SaveGather, SdsWritesExactlyTheSamplesItsHeaderPromises)
{
    // A step of 1.4 is stored as 1 and the stop 14 as 15: the header then
    // describes 15 samples for the 11 given, and each trace must be that long.
    ScratchDir dir;
    const int nx = 3, ny = 11;
    std::vector<float> data = Pattern(nx, ny);
    CSdsPC w;
    ASSERT_TRUE(w.OnSave(dir("s.rec").c_str(), data.data(), CRectR(0, 0, 2, 14), CSizeN(nx, ny), 0,
                         0, false, nullptr, UNIT_MSEC));
    std::vector<unsigned char> b = ReadBytes(dir("s.rec"));
    // The three header numbers read below lie within the first 80 bytes, so that much must exist.
    ASSERT_GE(b.size(), 80u);
    // The header gives start, exclusive stop and step as whole numbers: (15 - 0) / 1 = 15 samples.
    const int promised = (LE32(b, 44) - LE32(b, 40)) / LE32(b, 56);
    EXPECT_EQ(promised, 15);
    // Three traces of 80 + 60 bytes make 420. A trace holding just the 11 given samples would
    // shift the next header away from where a reader looks for it.
    EXPECT_EQ(b.size(), (size_t)nx * (80 + 4 * promised));
    CSdsPC r;
    ASSERT_TRUE(r.OnOpen(dir("s.rec").c_str()));
    ASSERT_EQ(r.m_nTraceCount, nx);
    std::vector<float> tr(promised);
    for (int t = 0; t < nx; t++) {
        ASSERT_TRUE(r.GetTrace(t, tr.data(), promised));
        for (int s = 0; s < ny; s++) EXPECT_EQ(tr[s], data[(size_t)s * nx + t]);
        // The four samples past the given ones are filled with zeros.
        for (int s = ny; s < promised; s++) EXPECT_EQ(tr[s], 0.0f);
    }
}

TEST(SaveGather, SampleCountBeyondSegyFieldIsRefused)
{
    ScratchDir dir;
    // The SEG-Y sample count is a 16-bit field whose largest signed value is 32767, so 40000 does
    // not fit. The call must refuse before it creates the file.
    const int ny = 40000;
    std::vector<float> data(ny, 1.0f);
    CSdsPC w;
    EXPECT_FALSE(w.OnSave(dir("long.sgy").c_str(), data.data(), CRectR(0, 0, 0, ny - 1),
                          CSizeN(1, ny), 0, 0, false, nullptr, UNIT_MSEC));
    EXPECT_FALSE(Exists(dir("long.sgy")));
    // SDS holds 32-bit counts and takes it.
    EXPECT_TRUE(w.OnSave(dir("long.rec").c_str(), data.data(), CRectR(0, 0, 0, ny - 1),
                         CSizeN(1, ny), 0, 0, false, nullptr, UNIT_MSEC));
}

TEST(SaveGather, FullDiskIsReportedByEveryWriter)
{
    ScratchDir dir;
    std::vector<float> data(6, 1.5f);
    for (const char* name : {"full.sgy", "full.rec", "full.qvg"}) {
        // The link makes the writer open the full device under a name with the right extension;
        // opening succeeds and the writes fail.
        ASSERT_EQ(symlink("/dev/full", dir(name).c_str()), 0);
        CSdsPC w;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(w.OnSave(dir(name).c_str(), data.data(), CRectR(0, 0, 1, 2), CSizeN(2, 3), 0, 0,
                              false, nullptr, UNIT_MSEC)) << name;
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string want = "Error! Unable to write '" + dir(name) + "': No space left on device";
        EXPECT_NE(out.find(want), std::string::npos) << out;
        // Only regular files are removed: the link to the device stays.
        struct stat st;
        // lstat looks at the link itself and does not follow it, so it shows whether the writer
        // removed the name.
        EXPECT_EQ(lstat(dir(name).c_str(), &st), 0) << name;
    }
    ASSERT_EQ(symlink("/dev/full", dir("cube.sgy").c_str()), 0);
    CSdsPC w;
    EXPECT_FALSE(w.Create3D_file(dir("cube.sgy").c_str(), C3DSizeN(2, 2, 3),
                                 CCubeR(0, 0, 0, 10, 10, 20), 0, UNIT_DEPTH, 0, nullptr));
    // A cube of more than 2^31 bytes: its length is reported in 64 bits
    // before the writes fail.
    testing::internal::CaptureStdout();
    // 2000 * 2000 traces of 240 + 4 * 600 bytes make 10,560,000,000 bytes, which would overflow a
    // 32-bit length.
    EXPECT_FALSE(w.Create3D_file(dir("cube.sgy").c_str(), C3DSizeN(2000, 2000, 600),
                                 CCubeR(0, 0, 0, 10, 10, 20), 0, UNIT_DEPTH, 0, nullptr));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("File length is 10560 MB"), std::string::npos) << out.substr(0, 400);
    ASSERT_EQ(symlink("/dev/full", dir("m.qvg").c_str()), 0);
    EXPECT_FALSE(w.OnSaveModel(dir("m.qvg").c_str(), data.data(), nullptr, nullptr,
                               CRectR(0, 0, 1, 2), CSizeN(2, 3), nullptr, nullptr, UNIT_MSEC,
                               nullptr));
    ASSERT_EQ(symlink("/dev/full", dir("snap.qvg").c_str()), 0);
    C3DSizeN sz(2, 3, 1);
    // The third axis starts and ends at 0.1 and has the size 1, so the call adds one frame.
    CCubeR cube(0, 0, 0.1, 1, 2, 0.1);
    CPointR src(0, 0);
    char letters[] = "Z";
    EXPECT_FALSE(w.OnAddToQVG_SNAP(dir("snap.qvg").c_str(), sz, cube, letters, src, data.data(),
                                   nullptr, nullptr, nullptr));
}

// While it lives, writes to regular files beyond `bytes` fail (EFBIG), as
// they would on a full disk.
class FileSizeLimit
{
public:
    // The limit holds for the whole process, so an object of this class should live just around
    // the call under test.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        // By default SIGXFSZ ends the process. When it is ignored, the write returns the error
        // EFBIG, which the writer can report.
        m_handler = signal(SIGXFSZ, SIG_IGN);
        rlimit l = m_old;
        // Lowering the soft limit alone leaves the hard limit as it was, so an ordinary process
        // may raise the soft one again.
        l.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit()
    {
        // The limit is lifted before the old handler returns, so no write can meet the low limit
        // with the default action in place.
        setrlimit(RLIMIT_FSIZE, &m_old);
        signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_old;
    void (*m_handler)(int);
};

// A writer that runs out of room reports the file and the reason, and the
// incomplete file does not stay under its name.
TEST(SaveGather, IncompleteFilesAreRemoved)
{
    ScratchDir dir;
    // With 4000 bytes of samples, every case passes the limit of 2000 bytes used below; the cubes
    // of 4 * 5 * 50 samples are just as large.
    const int nx = 20, ny = 50;  // 4000 bytes of samples
    std::vector<float> data = Pattern(nx, ny);
    C3DSizeN frame(nx, ny, 1);
    CCubeR frameBox(0, 0, 0.1, 190, 490, 0.1);
    CPointR src(0, 0);
    char letters[] = "Z";
    // Each entry makes its own CSdsPC, so no state passes from the failed call to the repeated
    // one. The lambdas refer to the locals above and are called while those exist.
    const struct {
        const char* name;
        std::function<bool(const std::string&)> write;
    } cases[] = {
        {"g.sgy", [&](const std::string& p) { CSdsPC w; return w.OnSave(p.c_str(), data.data(), CRectR(0, 0, 1, 2),
                                                                      CSizeN(nx, ny), 0, 0, false, nullptr, UNIT_SEC); }},
        {"g.rec", [&](const std::string& p) { CSdsPC w; return w.OnSave(p.c_str(), data.data(), CRectR(0, 0, 1, 2),
                                                                      CSizeN(nx, ny), 0, 0, false, nullptr, UNIT_SEC); }},
        {"g.qvg", [&](const std::string& p) { CSdsPC w; return w.OnSave(p.c_str(), data.data(), CRectR(0, 0, 1, 2),
                                                                      CSizeN(nx, ny), 0, 0, false, nullptr, UNIT_SEC); }},
        {"cube.sgy", [&](const std::string& p) { CSdsPC w; return w.Create3D_file(p.c_str(), C3DSizeN(4, 5, 50),
                                                   CCubeR(0, 0, 0, 30, 40, 490), 0, UNIT_DEPTH, 0, nullptr); }},
        {"cube.sec", [&](const std::string& p) { CSdsPC w; return w.Create3D_file(p.c_str(), C3DSizeN(4, 5, 50),
                                                   CCubeR(0, 0, 0, 30, 40, 490), 0, UNIT_DEPTH, 0, nullptr); }},
        {"m.qvg", [&](const std::string& p) { CSdsPC w; return w.OnSaveModel(p.c_str(), data.data(), nullptr, nullptr,
                                                CRectR(0, 0, 1, 2), CSizeN(nx, ny), nullptr, nullptr, UNIT_MSEC, nullptr); }},
        {"snap.qvg", [&](const std::string& p) { CSdsPC w; return w.OnAddToQVG_SNAP(p.c_str(), frame, frameBox, letters,
                                                   src, data.data(), nullptr, nullptr, nullptr); }},
    };
    for (const auto& c : cases) {
        const std::string path = dir(c.name);
        testing::internal::CaptureStdout();
        bool ok;
        {
            // The inner block restores the limit before the captured output is read and the checks
            // run.
            FileSizeLimit limit(2000);
            ok = c.write(path);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(ok) << c.name;
        EXPECT_NE(out.find("Error! Unable to write '" + path + "': File too large"), std::string::npos)
            << c.name << "\n" << out;
        EXPECT_FALSE(Exists(path)) << c.name;
        // With room the same call writes the whole file.
        testing::internal::CaptureStdout();
        // This also shows that the failed call left nothing that blocks the name. The last case
        // leaves a snapshot file with one whole frame for the check after the loop.
        EXPECT_TRUE(c.write(path)) << c.name;
        testing::internal::GetCapturedStdout();
    }

    // A frame that cannot be appended leaves the earlier frames as they were.
    const std::vector<unsigned char> before = ReadBytes(dir("snap.qvg"));
    testing::internal::CaptureStdout();
    {
        // The room of 1000 bytes is less than the 4000 bytes of samples in one frame, so the
        // append starts but cannot finish.
        FileSizeLimit limit(before.size() + 1000);
        CSdsPC w;
        EXPECT_FALSE(w.OnAddToQVG_SNAP(dir("snap.qvg").c_str(), frame, frameBox, letters, src, data.data(),
                                       nullptr, nullptr, nullptr));
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("File too large"), std::string::npos) << out;
    // The whole file is compared, so neither a partial frame at the end nor a changed header of
    // the earlier frame would pass.
    EXPECT_EQ(ReadBytes(dir("snap.qvg")), before);
}

TEST(SaveGather, SetTraceHeaderWritesBackInFileOrder)
{
    ScratchDir dir;
    const int nx = 3, ny = 4;
    std::vector<float> data = Pattern(nx, ny);
    CSdsPC w;
    ASSERT_TRUE(w.OnSave(dir("h.sgy").c_str(), data.data(), CRectR(0, 0, 20, 6), CSizeN(nx, ny), 0,
                         0, false, nullptr, UNIT_MSEC));
    {
        CSdsPC u;
        // The object is opened with 1 as the second argument where a header is to be written into
        // the file.
        ASSERT_TRUE(u.OnOpen(dir("h.sgy").c_str(), 1));
        SGY_TRACEHEADER h;
        // The header is fetched in native byte order, so its numbers can be edited directly before
        // it is written back.
        ASSERT_TRUE(u.GetTraceHeader(1, h, 1));
        sds_bytes::put_i32(h.b + 16, 4242);  // energy source point, native order
        ASSERT_TRUE(u.SetTraceHeader(1, h, 0));
        std::vector<unsigned char> b = ReadBytes(dir("h.sgy"));
        // Trace 1 starts after the file headers and one whole trace: 3600 + 240 + 16 = 3856.
        const size_t off = 3600 + (240 + 4 * ny);
        // The call changes the caller's buffer as well: afterwards h holds the bytes in the
        // big-endian order of the file. It must not be edited as native numbers from here on. The
        // file is read while u is still open, so the write has already reached it.
        EXPECT_EQ(0, memcmp(h.b, &b[off], 240));
        EXPECT_EQ(BE32(b, off + 16), 4242);
    }
    CSdsPC r;
    ASSERT_TRUE(r.OnOpen(dir("h.sgy").c_str()));
    EXPECT_EQ(r.m_pSR[1].Part, 4242);
    // The neighbouring trace must keep its 0, which shows that the write went to the right header.
    EXPECT_EQ(r.m_pSR[0].Part, 0);

    // No SEG-Y header goes into another format or into a closed object.
    ASSERT_TRUE(w.OnSave(dir("h.rec").c_str(), data.data(), CRectR(0, 0, 20, 6), CSizeN(nx, ny), 0,
                         0, false, nullptr, UNIT_MSEC));
    const std::vector<unsigned char> before = ReadBytes(dir("h.rec"));
    SGY_TRACEHEADER h;
    // The filler would be plain to see in the file if any of it were written.
    memset(h.b, 0x5A, sizeof(h.b));
    {
        CSdsPC u;
        ASSERT_TRUE(u.OnOpen(dir("h.rec").c_str(), 1));
        EXPECT_FALSE(u.SetTraceHeader(0, h, 0));
    }
    EXPECT_EQ(ReadBytes(dir("h.rec")), before);
    CSdsPC closed;
    EXPECT_FALSE(closed.SetTraceHeader(0, h, 0));
}

// The start of the trace axis also stands in every trace header's delay
// recording time (bytes 109-110), in milliseconds beside an interval in
// microseconds (metres beside thousandths of a metre for a depth axis),
// rounded; our reader still takes the start from the file header.
TEST(SaveGather, DelayRecordingTimeGivesTheStart)
{
    ScratchDir dir;
    const int nx = 3, ny = 51;
    std::vector<float> data = Pattern(nx, ny);
    std::vector<SDS_TRACEINFO> recs = Records(nx);
    const struct {
        DATAUNIT unit;
        double start, step;
        // The field is a signed 16-bit number, so starts before zero such as -50 are kept, but
        // 40000 ms would not fit.
        int16_t delay;
        // This can differ from the delay: a start of 0.5 ms is rounded to 1 in the trace header,
        // while the reader returns 0 from the file header.
        double readStart;  // ms, or length units
    } cases[] = {
        {UNIT_SEC, 0.1, 0.002, 100, 100},
        {UNIT_SEC, 0.3, 0.002, 300, 300},
        {UNIT_SEC, 0, 0.004, 0, 0},
        {UNIT_MSEC, -50, 2, -50, -50},
        {UNIT_MSEC, 0.5, 2, 1, 0},
        {UNIT_SEC, 40, 0.05, 40, 40000},  // a coarse interval (ms): the delay in seconds
        {UNIT_DEPTH, 100, 10, 100, 100},
        {UNIT_DEPTH, -50, 10, -50, -50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        const std::string path = dir("d.sgy");
        CSdsPC w;
        // The stop is derived from the step so that 51 samples fit exactly: 0.1 + 50 * 0.002 = 0.2
        // in the first case.
        ASSERT_TRUE(w.OnSave(path.c_str(), data.data(), CRectR(0, c.start, 2, c.start + (ny - 1) * c.step),
                             CSizeN(nx, ny), 0, 0, false, recs.data(), c.unit));
        const std::vector<unsigned char> b = ReadBytes(path);
        ASSERT_EQ(b.size(), 3600u + nx * (240u + 4 * ny));
        // Index 108 counted from zero is byte 109 of the trace header; every trace must carry the
        // same delay.
        for (int t = 0; t < nx; t++)
            EXPECT_EQ(BE16(b, 3600 + (size_t)t * (240 + 4 * ny) + 108), c.delay) << t;
        CSdsPC r;
        // The third argument is 1 for a depth axis, so the start is expected in length units and
        // not in milliseconds.
        ASSERT_TRUE(r.OnOpen(path.c_str(), 0, c.unit == UNIT_DEPTH ? 1 : 0));
        EXPECT_NEAR(r.m_traseParam[0], c.readStart, 1e-9);
    }
}
