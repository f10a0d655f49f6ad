// QVG snapshot frames, the join of per-shot parts and model sections.
#include "seisdata/SdsPC.h"
#include "save_test_util.h"

#include <gtest/gtest.h>
#include <cmath>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const int NX = 3, NY = 2;

// One frame of c components, value = 1000*frame + 100*comp + 10*y + x + 1.
std::vector<float> Frame(int frame, int comp)
{
    // Rows of NX values, X fastest. The value tells where it belongs: the last one of Frame(2, 1)
    // is 2000 + 100 + 10 + 2 + 1 = 2113.
    std::vector<float> f(NX * NY);
    for (int y = 0; y < NY; y++)
        for (int x = 0; x < NX; x++) f[y * NX + x] = 1000.0f * frame + 100.0f * comp + 10 * y + x + 1;
    return f;
}

// Adds one frame with components Z and X at time t. A larger ny changes the frame's shape; the
// extra rows are padded with 5 and 6 so that the arrays match the size passed on.
bool AddFrame(const std::string& path, int frame, double t, int ny = NY)
{
    std::vector<float> z = Frame(frame, 0), x = Frame(frame, 1);
    z.resize(NX * ny, 5.0f);
    x.resize(NX * ny, 6.0f);
    // A snapshot goes in as a slice: the depth rows take the second dimension, and the third holds
    // the single time t, given as both ends of the cube's last axis.
    C3DSizeN size(NX, ny, 1);
    CCubeR cube(0, 0, t, 20, 10, t);
    CPointR src(10, 5);
    char letters[] = "ZX";
    // A new object for each frame means that nothing but the file itself can tell the next call
    // how many frames there are.
    CSdsPC w;
    return w.OnAddToQVG_SNAP(path.c_str(), size, cube, letters, src, z.data(), x.data(), nullptr,
                             nullptr);
}

// Size of a file with one header of 296 bytes and two float components per node. A frame takes 4 *
// 2 * 3 * 2 = 48 bytes, so 2 frames give 392 and 3 give 440.
size_t SnapBytes(int frames) { return 296 + (size_t)4 * 2 * NX * NY * frames; }

} // namespace

TEST(QvgFrames, AppendedOneByOne)
{
    ScratchDir dir;
    const std::string p = dir("snap.qvg");
    ASSERT_TRUE(AddFrame(p, 0, 0.1));
    ASSERT_TRUE(AddFrame(p, 1, 0.2));
    ASSERT_TRUE(AddFrame(p, 2, 0.3));
    std::vector<unsigned char> b = ReadBytes(p);
    ASSERT_EQ(b.size(), SnapBytes(3));
    EXPECT_EQ(LE32(b, 196), NX);
    EXPECT_EQ(LE32(b, 200), NY);
    EXPECT_EQ(LE32(b, 204), 3);
    EXPECT_EQ(LE32(b, 244), 2);
    EXPECT_EQ(LE32(b, 248), 3);
    EXPECT_EQ(std::string((const char*)&b[252], 2), "ZX");
    EXPECT_EQ(std::string((const char*)&b[260], 4), "XZTY");
    EXPECT_EQ(std::string((const char*)&b[268]), "Snap");
    // The time axis grows with the file: start from the first frame, end from the latest one, and
    // a step that can be known only once a second frame is there.
    EXPECT_FLOAT_EQ(LEf(b, 164), 0.1f);
    EXPECT_FLOAT_EQ(LEf(b, 168), 0.3f);
    EXPECT_NEAR(LEf(b, 172), 0.1f, 1e-6);
    EXPECT_FLOAT_EQ(LEf(b, 144), 10);  // source X
    EXPECT_FLOAT_EQ(LEf(b, 160), 5);   // source depth
    // Frame, depth row, X, then component.
    for (int f = 0; f < 3; f++)
        for (int i = 0; i < NX * NY; i++)
            for (int c = 0; c < 2; c++)
                EXPECT_EQ(LEf(b, 296 + 4 * (((size_t)f * NX * NY + i) * 2 + c)), Frame(f, c)[i]);
}

TEST(QvgFrames, ShapeMismatchStartsAnewAndFourthAloneIsOneComponent)
{
    ScratchDir dir;
    const std::string p = dir("snap.qvg");
    ASSERT_TRUE(AddFrame(p, 0, 0.1));
    ASSERT_TRUE(AddFrame(p, 1, 0.2, NY + 1));
    std::vector<unsigned char> b = ReadBytes(p);
    // The taller frame does not fit behind the first one, so the file now holds it alone: one
    // header and 3 rows, 296 + 72 = 368 bytes.
    EXPECT_EQ(LE32(b, 204), 1);
    EXPECT_EQ(LE32(b, 200), NY + 1);
    EXPECT_EQ(b.size(), 296u + 4 * 2 * NX * (NY + 1));

    std::vector<float> s = Frame(0, 3);
    C3DSizeN size(NX, NY, 1);
    CCubeR cube(0, 0, 0.5, 20, 10, 0.5);
    CPointR src(0, 0);
    char letters[] = "C";
    CSdsPC w;
    // Only the last of the four component arrays is given. The empty slots before it take no room
    // in the file, and the single letter goes with the array that is present.
    ASSERT_TRUE(w.OnAddToQVG_SNAP(dir("four.qvg").c_str(), size, cube, letters, src, nullptr,
                                  nullptr, nullptr, s.data()));
    b = ReadBytes(dir("four.qvg"));
    EXPECT_EQ(LE32(b, 244), 1);
    EXPECT_EQ(b[252], 'C');
    EXPECT_EQ(b.size(), 296u + 4 * NX * NY);
}

TEST(QvgFrames, FailedAppendLeavesHeaderMatchingFrames)
{
    ScratchDir dir;
    const std::string p = dir("snap.qvg");
    ASSERT_TRUE(AddFrame(p, 0, 0.1));
    ASSERT_TRUE(AddFrame(p, 1, 0.2));
    // Append in a child whose file size limit stops the write half-way.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default this signal kills a process that writes past its file size limit. Ignored, it
        // lets the write fail with an error that AddFrame can return.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl;
        // Two frames end at byte 392, so the limit of 400 lets 8 of the third frame's 48 bytes
        // through. The limit is set in the child alone, and the parent can append again later.
        rl.rlim_cur = rl.rlim_max = SnapBytes(2) + 8;
        setrlimit(RLIMIT_FSIZE, &rl);
        // _exit ends the child without running the exit handlers or flushing the output buffers it
        // inherited from the test process.
        _exit(AddFrame(p, 2, 0.3) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);  // the failure reached the caller
    std::vector<unsigned char> b = ReadBytes(p);
    ASSERT_GE(b.size(), 296u);
    const int frames = LE32(b, 204);
    EXPECT_EQ(frames, 2);
    // The 8 bytes that did get written must be gone again, otherwise the next frame would start
    // behind them and be read shifted.
    EXPECT_EQ(b.size(), SnapBytes(frames));
    // And the file still takes further frames.
    ASSERT_TRUE(AddFrame(p, 2, 0.3));
    EXPECT_EQ(ReadBytes(p).size(), SnapBytes(3));
}

namespace {

// Part files of a join with companions that must go with them.
void MakeSnapPart(const ScratchDir& dir, int i, int frames)
{
    // Frame numbers start at 10 * i, so each part has values of its own: the first Z value in
    // frame 1 of part 3 is 31001. Times start at 0.1 in every part.
    const std::string p = dir("out-" + std::to_string(i) + ".qvg");
    for (int f = 0; f < frames; f++) AddFrame(p, 10 * i + f, 0.1 * (f + 1));
    WriteBytes(p + ".inf", {'x'});
}

} // namespace

TEST(QvgJoin, ConcatenatesPartsWritesCacheAndDeletesParts)
{
    ScratchDir dir;
    MakeSnapPart(dir, 1, 2);
    MakeSnapPart(dir, 3, 2);
    // The bytes are kept now because a successful join deletes the parts. Part 2 does not exist,
    // and the join has to pass over the gap.
    const std::vector<unsigned char> p1 = ReadBytes(dir("out-1.qvg")), p3 = ReadBytes(dir("out-3.qvg"));
    {
        CSdsPC j;
        ASSERT_TRUE(j.OnSaveNQvg2QVG(dir("out.qvg").c_str(), 3, 0));
        // Each part adds its NX columns to the trace count; its frames do not count.
        EXPECT_EQ(j.m_nTraceCount, 2 * NX);  // left open on the joined file
    }
    std::vector<unsigned char> b = ReadBytes(dir("out.qvg"));
    ASSERT_EQ(b.size(), p1.size() + p3.size());
    // The joined file is the parts one behind the other, each with its own header. Offset 236
    // holds the number of parts and 240 the part number less one, so part 3 gets 2 although it is
    // the second in the file.
    EXPECT_EQ(LE32(b, 236), 2);
    EXPECT_EQ(LE32(b, 240), 0);
    EXPECT_EQ(LE32(b, p1.size() + 236), 2);
    EXPECT_EQ(LE32(b, p1.size() + 240), 2);
    EXPECT_TRUE(std::equal(p1.begin() + 296, p1.end(), b.begin() + 296));
    EXPECT_TRUE(std::equal(p3.begin() + 296, p3.end(), b.begin() + p1.size() + 296));
    for (int i : {1, 3}) {
        EXPECT_FALSE(Exists(dir("out-" + std::to_string(i) + ".qvg")));
        EXPECT_FALSE(Exists(dir("out-" + std::to_string(i) + ".qvg.inf")));
    }
    // The joining object has been destroyed by now, and a new one must take the headers from this
    // cache file.
    ASSERT_TRUE(Exists(dir("out.qvg.cr2")));
    CSdsPC r;
    ASSERT_TRUE(r.OnOpen(dir("out.qvg").c_str()));
    EXPECT_EQ(r.m_bCacheFile, 1);
    EXPECT_EQ(r.m_nTraceCount, 2 * NX);
    EXPECT_EQ(r.m_nParts, 2);
}

TEST(QvgJoin, FailuresKeepEveryPart)
{
    struct Case { const char* what; void (*damage)(const ScratchDir&); } cases[] = {
        {"a part that does not open",
         [](const ScratchDir& d) { WriteBytes(d("out-2.qvg"), {1, 2, 3}); }},
        {"a part shorter than its header says",
         [](const ScratchDir& d) {
             std::vector<unsigned char> b = ReadBytes(d("out-3.qvg"));
             // This drops 24 bytes, half of the last 48-byte frame. The header stays intact, so
             // the damage shows only when the size is compared with it.
             b.resize(b.size() - 4 * NX * NY);
             WriteBytes(d("out-3.qvg"), b);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        MakeSnapPart(dir, 1, 2);
        MakeSnapPart(dir, 3, 2);
        c.damage(dir);
        CSdsPC j;
        EXPECT_FALSE(j.OnSaveNQvg2QVG(dir("out.qvg").c_str(), 3, 0));
        EXPECT_TRUE(Exists(dir("out-1.qvg")));
        EXPECT_TRUE(Exists(dir("out-1.qvg.inf")));
        EXPECT_TRUE(Exists(dir("out-3.qvg")));
    }
    ScratchDir empty;
    CSdsPC j;
    EXPECT_FALSE(j.OnSaveNQvg2QVG(empty("out.qvg").c_str(), 3, 0));
    // With no part to join, not even an empty output file may appear.
    EXPECT_FALSE(Exists(empty("out.qvg")));
    EXPECT_FALSE(j.OnSaveNQvg2QVG(empty("out.sgy").c_str(), 3, 0));
}

namespace {

std::string PartName(int i) { return "out-" + std::to_string(i) + ".qvg"; }

// Parts out-1 .. out-4 of 2, 1, 2, 1 frames, kept as bytes to be written
// again (element 0 is unused).
std::vector<std::vector<unsigned char>> FourSnapParts(const ScratchDir& dir)
{
    std::vector<std::vector<unsigned char>> parts(5);
    for (int i = 1; i <= 4; i++) {
        // Odd parts get 2 frames and even ones 1, so neighbouring parts differ in length and a
        // wrong offset cannot land on a header by chance.
        MakeSnapPart(dir, i, i % 2 + 1);
        parts[i] = ReadBytes(dir(PartName(i)));
    }
    return parts;
}

} // namespace

// Ranges joined one after another, the first starting above 1, give the
// file that one join of all parts gives (frames in shot order, each part
// with its own index), in any order of the ranges; a part joined again
// replaces its frames; parts outside a range are neither read nor removed.
TEST(QvgJoin, LaterRangesJoinIntoTheEarlierFile)
{
    ScratchDir dir;
    const std::string out = dir("out.qvg");
    const std::vector<std::vector<unsigned char>> parts = FourSnapParts(dir);
    {
        CSdsPC j;
        ASSERT_TRUE(j.JoinQvgParts(out.c_str(), 1, 4));
    }
    // The reference is one join of all four parts; every sequence of ranges below must reproduce
    // it byte for byte. That includes the part count in each header, which has to grow from that
    // of the first range to 4.
    const std::vector<unsigned char> whole = ReadBytes(out);
    ASSERT_EQ(whole.size(), parts[1].size() + parts[2].size() + parts[3].size() + parts[4].size());

    const std::vector<std::vector<std::pair<int, int>>> orders = {
        {{3, 4}, {1, 2}},
        {{2, 3}, {4, 4}, {1, 1}},
        {{1, 3}, {2, 4}},  // parts 2 and 3 joined twice
    };
    for (const auto& ranges : orders) {
        SCOPED_TRACE(::testing::PrintToString(ranges));
        // Each sequence starts without a joined file or cache, and with all four parts back in
        // place, since the earlier joins have deleted them.
        remove(out.c_str());
        remove((out + ".cr2").c_str());
        for (int i = 1; i <= 4; i++) WriteBytes(dir(PartName(i)), parts[i]);
        for (size_t r = 0; r < ranges.size(); r++) {
            const int first = ranges[r].first, last = ranges[r].second;
            // In the third sequence the first join has already removed parts 2 and 3, so they are
            // written again for the second range to find.
            for (int i = first; i <= last; i++) WriteBytes(dir(PartName(i)), parts[i]);
            CSdsPC j;
            ASSERT_TRUE(j.JoinQvgParts(out.c_str(), first, last));
            for (int i = 1; i <= 4; i++) {
                if (i >= first && i <= last) {
                    EXPECT_FALSE(Exists(dir(PartName(i)))) << i;
                } else if (r == 0) {
                    // Checked after the first range only. Later on, a part outside the current
                    // range may have been consumed by an earlier one.
                    EXPECT_EQ(ReadBytes(dir(PartName(i))), parts[i]) << i;
                }
            }
        }
        EXPECT_EQ(ReadBytes(out), whole);
        EXPECT_FALSE(Exists(out + ".tmp"));
        // Its header cache describes the file as it is now.
        CSdsPC r;
        ASSERT_TRUE(r.OnOpen(out.c_str()));
        EXPECT_EQ(r.m_bCacheFile, 1);
        EXPECT_EQ(r.m_nParts, 4);
        EXPECT_EQ(r.m_nTraceCount, 4 * NX);
    }
}

// A join that cannot be completed leaves the earlier joined file byte for
// byte and every part, names the cause, and leaves no partial file.
TEST(QvgJoin, FailedLaterJoinKeepsTheEarlierFileAndParts)
{
    const struct {
        const char* what;
        void (*damage)(const ScratchDir&);
        const char* message;
    } cases[] = {
        {"a part cut short",
         [](const ScratchDir& d) { ASSERT_EQ(truncate(d(PartName(4)).c_str(), (off_t)SnapBytes(1) - 4), 0); },
         "out-4.qvg' cannot be read: the files are not joined."},
        {"a part that is no QVG file", [](const ScratchDir& d) { WriteBytes(d(PartName(3)), {1, 2, 3}); },
         "out-3.qvg' cannot be read: the files are not joined."},
        {"an earlier file cut short",
         [](const ScratchDir& d) { ASSERT_EQ(truncate(d("out.qvg").c_str(), (off_t)SnapBytes(3) - 8), 0); },
         "out.qvg' holds joined parts that cannot be told apart: the files are not joined."},
        {"an earlier file with bytes behind its last part",
         [](const ScratchDir& d) {
             std::vector<unsigned char> b = ReadBytes(d("out.qvg"));
             // 300 bytes are more than a 296-byte header, so the tail is long enough to be taken
             // for one more part, with zeros in all its fields.
             b.resize(b.size() + 300, 0);
             WriteBytes(d("out.qvg"), b);
         },
         "out.qvg' holds joined parts that cannot be told apart: the files are not joined."},
        {"an earlier file with a part count of 0x7fffffff",
         [](const ScratchDir& d) {
             std::vector<unsigned char> b = ReadBytes(d("out.qvg"));
             // The count is little-endian: three bytes of 0xff and 0x7f at the top give the
             // largest signed 32-bit value, far more parts than the file has room for.
             b[236] = b[237] = b[238] = 0xff;
             b[239] = 0x7f;
             WriteBytes(d("out.qvg"), b);
         },
         "out.qvg' holds joined parts that cannot be told apart: the files are not joined."},
        {"an earlier file holding one part twice",
         [](const ScratchDir& d) {
             std::vector<unsigned char> b = ReadBytes(d("out.qvg"));
             // Part 1 has 2 frames and ends at SnapBytes(2) = 392, where the header of part 2
             // starts. Its index goes from 1 to 0.
             b[SnapBytes(2) + 240] = 0;  // the second part says it is shot 1's too
             WriteBytes(d("out.qvg"), b);
         },
         "out.qvg' holds joined parts that cannot be told apart: the files are not joined."},
        {"a full disk", [](const ScratchDir& d) { ASSERT_EQ(symlink("/dev/full", d("out.qvg.tmp").c_str()), 0); },
         "out.qvg.tmp': No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string out = dir("out.qvg");
        const std::vector<std::vector<unsigned char>> parts = FourSnapParts(dir);
        {
            CSdsPC j;
            ASSERT_TRUE(j.JoinQvgParts(out.c_str(), 1, 2));
        }
        // The damage comes after the join of parts 1 and 2, as several cases need the joined file.
        // That file has two headers and 3 frames, 736 bytes; cut to SnapBytes(3) - 8 = 432 it ends
        // 40 bytes into the second header.
        c.damage(dir);
        // Taken after the damage, because the failed join must keep the files as it found them,
        // damaged or not.
        const std::vector<unsigned char> before = ReadBytes(out), part3 = ReadBytes(dir(PartName(3))),
                                         part4 = ReadBytes(dir(PartName(4)));
        // The cause is reported on standard output, not through the return value, so the output is
        // captured around the call.
        testing::internal::CaptureStdout();
        CSdsPC j;
        EXPECT_FALSE(j.JoinQvgParts(out.c_str(), 3, 4));
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        EXPECT_EQ(ReadBytes(out), before);
        EXPECT_EQ(ReadBytes(dir(PartName(3))), part3);
        EXPECT_EQ(ReadBytes(dir(PartName(4))), part4);
        EXPECT_TRUE(Exists(dir(PartName(3)) + ".inf"));
        struct stat st;
        // lstat looks at the link itself, where stat would follow it to the device. In the disk
        // case each write to /dev/full fails for lack of space; in the others a regular file left
        // here would be a partial join.
        if (lstat((out + ".tmp").c_str(), &st) == 0) {
            EXPECT_TRUE(S_ISLNK(st.st_mode));  // the device stays
        }
    }
}

TEST(QvgJoin, SingleTracePartsBecomeOneGather)
{
    ScratchDir dir;
    const int ns = 4;
    for (int i = 1; i <= 3; i++) {
        std::vector<float> tr(ns);
        // The hundreds name the part and the units the sample: sample 3 of part 2 is 2203.
        for (int s = 0; s < ns; s++) tr[s] = 2000.0f + 100 * i + s;
        SDS_TRACEINFO rec;
        memset(&rec, 0, sizeof(rec));
        rec.SrcX = rec.RecX = 10.0f * i;
        CSdsPC w;
        w.m_cComponent = 'Z';
        // Each part is a single trace at X = 10 * i with 4 samples over 0..6. Such parts are
        // merged side by side under one header, unlike the snapshot parts, which keep a header
        // each.
        ASSERT_TRUE(w.OnSave(dir("g-" + std::to_string(i) + ".qvg").c_str(), tr.data(),
                             CRectR(10.0 * i, 0, 10.0 * i, 6), CSizeN(1, ns), 0, 0, false, &rec,
                             UNIT_MSEC));
    }
    CSdsPC j;
    ASSERT_TRUE(j.OnSaveNQvg2QVG(dir("g.qvg").c_str(), 3, 0));
    for (int i = 1; i <= 3; i++) EXPECT_FALSE(Exists(dir("g-" + std::to_string(i) + ".qvg")));
    std::vector<unsigned char> b = ReadBytes(dir("g.qvg"));
    ASSERT_GE(b.size(), 296u);
    EXPECT_EQ(LE32(b, 196), 3);
    EXPECT_EQ(LE32(b, 200), ns);
    const int c = LE32(b, 244);
    EXPECT_EQ(c, 3);  // Z, then density and S velocity derived from it
    EXPECT_EQ(b[252], 'Z');
    EXPECT_FLOAT_EQ(LEf(b, 132), 10);
    EXPECT_FLOAT_EQ(LEf(b, 136), 30);
    // 3 components, 3 traces and 4 samples make 36 floats, so 296 + 144 = 440 bytes. Samples run
    // slowest, then traces, then components: Z of trace 1 at sample 2 is float (2 * 3 + 1) * 3 =
    // 21.
    ASSERT_EQ(b.size(), 296u + 4 * (size_t)c * 3 * ns);
    for (int s = 0; s < ns; s++)
        for (int t = 0; t < 3; t++)
            EXPECT_EQ(LEf(b, 296 + 4 * ((size_t)(s * 3 + t) * c)), 2000.0f + 100 * (t + 1) + s);

    // Its columns carry no part index: a later part cannot be joined into
    // it, and both stay as they are.
    ASSERT_TRUE(CSdsPC().OnSave(dir("g-4.qvg").c_str(), std::vector<float>(ns, 1.0f).data(), CRectR(40, 0, 40, 6),
                                CSizeN(1, ns), 0, 0, false, nullptr, UNIT_MSEC));
    EXPECT_FALSE(j.JoinQvgParts(dir("g.qvg").c_str(), 4, 4));
    EXPECT_EQ(ReadBytes(dir("g.qvg")), b);
    EXPECT_TRUE(Exists(dir("g-4.qvg")));
}

TEST(SaveModel, ComponentFilesIndicesAndDerivedValues)
{
    ScratchDir dir;
    // Both rows hold the same five velocities, chosen from different ranges and including a
    // negative one, so checking the first row is enough for the derived values.
    const float vp[10] = {9500, 1750, 300, -5, 12000, 9500, 1750, 300, -5, 12000};
    const int nx = 5, ny = 2;
    struct { const char* letters; const char* files[3]; int idx[3]; } cases[] = {
        {"ZXC", {"m.sgy", "m_X.SGY", "m_C.SGY"}, {4, 5, 6}},
        {nullptr, {"m.sgy", "m_Q.SGY", "m_R.SGY"}, {1, 2, 3}},
    };
    CSdsPC::COMPONENT_SAVE = 0;
    for (const auto& c : cases) {
        // Both cases write m.sgy, so each has a directory of its own.
        ScratchDir d;
        CSdsPC w;
        ASSERT_TRUE(w.OnSaveModel(d("m.sgy").c_str(), const_cast<float*>(vp), const_cast<float*>(vp),
                                  const_cast<float*>(vp), CRectR(0, 0, 40, 4), CSizeN(nx, ny),
                                  nullptr, const_cast<char*>(c.letters), UNIT_MSEC, nullptr));
        for (int k = 0; k < 3; k++) {
            std::vector<unsigned char> b = ReadBytes(d(c.files[k]));
            ASSERT_GT(b.size(), 3600u) << c.files[k];
            EXPECT_EQ(BE16(b, 3590), c.idx[k]) << c.files[k];
        }
        // The process-wide component index is not left behind.
        EXPECT_EQ(CSdsPC::COMPONENT_SAVE, 0);
        CSdsPC plain;
        ASSERT_TRUE(plain.OnSave(d("later.sgy").c_str(), const_cast<float*>(vp), CRectR(0, 0, 40, 4),
                                 CSizeN(nx, ny), 0, 0, false, nullptr, UNIT_MSEC));
        // COMPONENT_SAVE is static and shared by all objects. An index left over from the model
        // would end up in the header of this unrelated file.
        EXPECT_EQ(BE16(ReadBytes(d("later.sgy")), 3590), 0);
    }

    CSdsPC w;
    ASSERT_TRUE(w.OnSaveModel(dir("m.qvg").c_str(), const_cast<float*>(vp), nullptr, nullptr,
                              CRectR(0, 0, 40, 4), CSizeN(nx, ny), nullptr, nullptr, UNIT_MSEC,
                              nullptr));
    std::vector<unsigned char> b = ReadBytes(dir("m.qvg"));
    ASSERT_EQ(LE32(b, 244), 1);  // no letters and no second array: one slot
    // One letter is enough to get three slots from a single array: P is stored as given, and Q and
    // R are derived from it as density and S velocity.
    ASSERT_TRUE(w.OnSaveModel(dir("m.qvg").c_str(), const_cast<float*>(vp), nullptr, nullptr,
                              CRectR(0, 0, 40, 4), CSizeN(nx, ny), nullptr, const_cast<char*>("P"),
                              UNIT_MSEC, nullptr));
    b = ReadBytes(dir("m.qvg"));
    ASSERT_EQ(LE32(b, 244), 3);
    EXPECT_EQ(std::string((const char*)&b[252], 3), "PQR");
    EXPECT_FLOAT_EQ(LEf(b, 152), 0.004f);  // the sample axis is stored in seconds
    // At 300 the density is still 1000 while the S velocity is already 0. At -5 both are 0, but
    // the velocity itself is stored unchanged.
    const float rho[5] = {3650, 1990, 1000, 0, 3800}, vs[5] = {5500, 1025, 0, 0, 6000};
    for (int i = 0; i < 5; i++) {
        // The three values of a node lie together: for column 1, floats 3, 4 and 5 are 1750, 1990
        // and 1025.
        EXPECT_EQ(LEf(b, 296 + 4 * (3 * i + 0)), vp[i]);
        EXPECT_EQ(LEf(b, 296 + 4 * (3 * i + 1)), rho[i]) << vp[i];
        EXPECT_EQ(LEf(b, 296 + 4 * (3 * i + 2)), vs[i]) << vp[i];
    }
}
