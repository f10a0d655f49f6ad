// Survey loading and shot activation on a large text survey: 10^4 shots of
// 100 receivers each (10^6 lines), and the same shots as a SEG-Y survey.
// Usage: bench_survey [shots] [receivers per shot]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

#include "seisdata/Survey3D.h"
#include "survey_sgy_fixture.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Shot k at (25 k mod 2500, 25 (k / 100), 5), receivers on a line through it.
void ShotGeometry(int k, int r, SurveySgyTrace& t)
{
    // Rows of 100 shots, 25 apart both ways: shot 250 is at x = 1250, y = 50.
    t.srcX = 25.0 * (k % 100);
    t.srcY = 25.0 * (k / 100);
    t.srcZ = 5.0;
    // Receiver positions depend on the row alone, so the shots of a row repeat one line: the
    // default size has 10^4 distinct receiver positions in its 10^6 text lines.
    t.rcvX = 12.5 * r;
    t.rcvY = t.srcY;
    t.rcvZ = 0.0;
    // Ids start at 1000, so a shot's id differs from its ordinal number.
    t.shotId = 1000 + k;
    t.inlineNo = k;
    t.crosslineNo = r;
    t.fileId = k;
    t.traceId = r;
}

bool WriteText(const std::string& path, int nShots, int nRcv)
{
    FILE* fp = fopen(path.c_str(), "w");
    if (!fp)
        return false;
    fprintf(fp, "; bench survey: %d shots x %d receivers\n", nShots, nRcv);
    SurveySgyTrace t;
    for (int k = 0; k < nShots; ++k)
        for (int r = 0; r < nRcv; ++r)
        {
            ShotGeometry(k, r, t);
            // The shot id follows the crossline number, six zero columns come next, and the trace
            // id stands before the file id.
            fprintf(fp, "%g %g %g %g %g %g %d %d %d 0 0 0 0 0 0 %d %d\n", t.srcX, t.srcY, t.srcZ, t.rcvX,
                    t.rcvY, t.rcvZ, t.inlineNo, t.crosslineNo, t.shotId, t.traceId, t.fileId);
        }
    // Buffered lines may reach the disk only here, so a full disk can show up as a failed fclose.
    return fclose(fp) == 0;
}

void Run(const char* title, const std::string& path, bool bUseShotId, int nRcv)
{
    CSurvey3D s;
    s.m_bUseShotId = bUseShotId;
    auto t0 = std::chrono::steady_clock::now();
    if (s.LoadSurvey(path.c_str(), false) != 0)
    {
        printf("%s: load failed\n", title);
        return;
    }
    const double tLoad = Seconds(t0);
    printf("%s: load %.3f s, %zu shot points\n", title, tLoad, s.m_vShotPoints.size());

    const int first = s.GetMinShot(), last = s.GetMaxShot();
    // The first, middle and last number: a range from 1000 to 10999 gives 1000, 5999 and 10999.
    // With a single shot the three are the same.
    for (int n : {first, first + (last - first) / 2, last})
    {
        t0 = std::chrono::steady_clock::now();
        const int rc = s.SetActiveShot(n);
        printf("%s: activate shot %d: %.3f s, rc %d, %zu receivers (expected %d)\n", title, n, Seconds(t0), rc,
               s.m_vReceivers.size(), nRcv);
    }
    t0 = std::chrono::steady_clock::now();
    s.SetActiveShot(-2);
    printf("%s: activate all receivers: %.3f s, %zu receivers\n", title, Seconds(t0), s.m_vReceivers.size());
}

}  // namespace

int main(int argc, char** argv)
{
    const int nShots = argc > 1 ? atoi(argv[1]) : 10000;
    const int nRcv = argc > 2 ? atoi(argv[2]) : 100;
    if (nShots < 1 || nRcv < 1)
    {
        fprintf(stderr, "usage: bench_survey [shots] [receivers per shot]\n");
        return 2;
    }

    char tmpl[] = "/tmp/kelvo_bench_survey_XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string dir = tmpl;
    // A static member, set before the first load and so in force for all three runs.
    CSurvey3D::MIN_DIST = 1.0;

    const std::string text = dir + "/survey.txt";
    auto t0 = std::chrono::steady_clock::now();
    if (!WriteText(text, nShots, nRcv))
        return 1;
    printf("text survey: %d lines written in %.3f s\n", nShots * nRcv, Seconds(t0));
    // The same file is loaded twice, with m_bUseShotId off and then on, so the two results differ
    // by the numbering alone.
    Run("text, ordinal", text, false, nRcv);
    Run("text, shot ids", text, true, nRcv);
    remove(text.c_str());

    // The SEG-Y survey keeps at most 10 receivers per shot (10^5 traces of
    // 256 bytes for the default size).
    const int nSgyRcv = nRcv < 10 ? nRcv : 10;
    const std::string sgy = dir + "/survey.sgy";
    // Both factors are widened before the product, so a large survey does not overflow int here.
    std::vector<SurveySgyTrace> traces(size_t(nShots) * size_t(nSgyRcv));
    for (int k = 0; k < nShots; ++k)
        for (int r = 0; r < nSgyRcv; ++r)
            ShotGeometry(k, r, traces[size_t(k) * size_t(nSgyRcv) + size_t(r)]);
    t0 = std::chrono::steady_clock::now();
    if (!WriteSurveySgy(sgy, traces))
        return 1;
    printf("SEG-Y survey: %zu traces written in %.3f s\n", traces.size(), Seconds(t0));
    traces.clear();
    Run("SEG-Y, shot ids", sgy, true, nSgyRcv);
    std::filesystem::remove_all(dir);
    return 0;
}
