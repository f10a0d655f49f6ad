// Result file names of shots and merged results.
#include <gtest/gtest.h>

#include <string>

#include "recording_calc3d.h"

namespace {

struct NameCase {
    const char* outDir;
    const char* model;
    int method;
    int sourceType;
    int kind;
    char component;
    bool pattern;
    bool noShot;
    double x;
    bool timeMerge;
    const char* expected;
};

const NameCase kCases[] = {
    // The reference setting: /data/out/, /models/vp.sgy, elastic, vertical force, shot 5.
    {"/data/out/", "/models/vp.sgy", METHOD_ELASTIC, SOURCE_Z, 0, 'Z', false, false, 0, true, "/data/out/vp+Gath3DEPZz-5.sgy"},
    {"/data/out/", "/models/vp.sgy", METHOD_ELASTIC, SOURCE_Z, 0, 'C', false, false, 0, true, "/data/out/vp+Gath3DEPZc-5.sgy"},
    {"/data/out/", "/models/vp.sgy", METHOD_ELASTIC, SOURCE_Z, 1, ' ', false, false, 0, true, "/data/out/vp+Snap3DEPZ-5.qvg"},
    {"/data/out/", "/models/vp.sgy", METHOD_ELASTIC, SOURCE_Z, 2, ' ', false, false, 0, true,
     "/data/out/vp+Time3DEPZ(MaxEnergy)-5.sgy"},
    {"/data/out/", "/models/vp.sgy", METHOD_ELASTIC, SOURCE_Z, 2, ' ', false, false, 1, false,
     "/data/out/vp+Time3DEPZ(MaxDiv)_12_300_5.sgy"},
    {"/data/out/", "/models/vp.sgy", METHOD_ELASTIC, SOURCE_Z, 3, 'X', false, false, 0.25, true,
     "/data/out/vp+3DSnap3DEPZx(t=0.25)-5.sgy"},
    {"/data/out/", "/models/vp.sgy", METHOD_ELASTIC, SOURCE_Z, 0, 'Y', true, false, 0, true, "/data/out/vp+Gath3DEPZy-%d.sgy"},
    {"/data/out/", "/models/vp.sgy", METHOD_ELASTIC, SOURCE_Z, 0, 'Y', false, true, 0, true, "/data/out/vp+Gath3DEPZy.sgy"},
    {"/data/out/", "/models/vp.sgy", METHOD_ELASTIC, SOURCE_Z, 0, 'Y', true, true, 0, true, "/data/out/vp+Gath3DEPZy.sgy"},
    {"/data/out/", "/models/vp.sgy", METHOD_ELASTIC, SOURCE_Z, 0, ' ', false, false, 0, true, "/data/out/vp+Gath3DEPZ-5.sgy"},
    {"/data/out/", "/models/vp.sgy", METHOD_ELASTIC, SOURCE_Z, 7, 'Q', false, false, 0, true, "/data/out/vp+Unknown3DEPZQ-5.sgy"},
    // Kind 2 with x = 2: no extra part; with Merge off no shot number either.
    {"/data/out/", "/models/vp.sgy", METHOD_ELASTIC, SOURCE_Z, 2, ' ', false, false, 2, true, "/data/out/vp+Time3DEPZ-5.sgy"},
    {"/data/out/", "/models/vp.sgy", METHOD_ELASTIC, SOURCE_Z, 2, ' ', false, false, 2, false, "/data/out/vp+Time3DEPZ.sgy"},
    // Method and direction letters.
    {"", "", METHOD_ACOUSTIC, SOURCE_OMNI, 0, 'C', false, false, 0, true, "Model+Gath3DAPUc-5.sgy"},
    {"", "vp", 100, 1, 0, 'X', false, false, 0, true, "vp+Gath3DIPXx-5.sgy"},
    {"", "vp", METHOD_ORTHORHOMBIC, SOURCE_Y, 0, 'X', false, false, 0, true, "vp+Gath3DNPYx-5.sgy"},
    {"", "vp", METHOD_ANISOTROPIC, SOURCE_HARD_PRESSURE, 0, 'X', false, false, 0, true, "vp+Gath3DNPUx-5.sgy"},
    {"", "vp", METHOD_ANISOTROPIC, SOURCE_FAULT_SLIP, 0, 'X', false, false, 0, true, "vp+Gath3DNPUx-5.sgy"},
    // Backslashes separate too; only the last extension goes.
    {"", "C:\\models\\vp.model.sgy", METHOD_ELASTIC, SOURCE_Z, 0, 'Z', false, false, 0, true, "vp.model+Gath3DEPZz-5.sgy"},
    // A dotted output directory and a model name without extension: the
    // directory is never cut.
    {"/data/run.1/", "vp", METHOD_ELASTIC, SOURCE_Z, 0, 'Z', false, false, 0, true, "/data/run.1/vp+Gath3DEPZz-5.sgy"},
    {"/data/run.1/", "/m/vp", METHOD_ELASTIC, SOURCE_Z, 0, 'Z', true, false, 0, true, "/data/run.1/vp+Gath3DEPZz-%d.sgy"},
    {"./out.d/", "", METHOD_ACOUSTIC, SOURCE_OMNI, 0, 'Z', false, true, 0, true, "./out.d/Model+Gath3DAPUz.sgy"},
    // '%' from the task file is escaped where the name is a printf pattern,
    // and left as it is where the name is a file name.
    {"/data/100%/", "v%dp.sgy", METHOD_ELASTIC, SOURCE_Z, 0, 'Z', true, false, 0, true, "/data/100%%/v%%dp+Gath3DEPZz-%d.sgy"},
    {"/data/100%/", "v%dp.sgy", METHOD_ELASTIC, SOURCE_Z, 0, 'Z', false, false, 0, true, "/data/100%/v%dp+Gath3DEPZz-5.sgy"},
    {"/data/100%/", "v%dp.sgy", METHOD_ELASTIC, SOURCE_Z, 0, 'Z', false, true, 0, true, "/data/100%/v%dp+Gath3DEPZz.sgy"},
};

TEST(FileNames, Table)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expected);
        CKelvoAppSettings app;
        app.m_strOutputDir = c.outDir;
        app.m_strModelP = c.model;
        app.m_nMethod = c.method;
        CRecordingCalc3D calc(app);
        calc.m_nSourceType = c.sourceType;
        calc.m_nShot = 5;
        calc.m_bTimeMerge = c.timeMerge;
        calc.m_ptShot = C3DPointR(12.7, 300, 5);
        EXPECT_EQ(std::string((const char*)calc.GetFileName(c.kind, c.component, c.pattern, c.noShot, c.x)),
                  c.expected);
    }
}

// The merge formats the pattern with a shot number: it must give the name
// of that shot's file.
TEST(FileNames, PatternFormatsToTheShotsName)
{
    CKelvoAppSettings app;
    app.m_strOutputDir = "/tmp/a%s%n/";
    app.m_strModelP = "m%d.sgy";
    app.m_nMethod = METHOD_ELASTIC;
    CRecordingCalc3D calc(app);
    calc.m_nShot = 17;
    const CString pattern = calc.GetFileName(0, 'X', true, false, 0);
    CString formatted;
    formatted.Format((const char*)pattern, 17);
    EXPECT_STREQ((const char*)formatted, (const char*)calc.GetFileName(0, 'X', false, false, 0));
}

}  // namespace
