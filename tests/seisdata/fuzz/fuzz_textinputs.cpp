// libFuzzer target over the two text inputs of a run: the task file and the
// survey geometry text file. Bit 0 of the first input byte chooses the
// reader; for the survey, bits 1-3 set the shot-id, by-coordinates and
// fault-slip switches. The rest of the input is the file.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "foundation/taskfile.h"
#include "fuzz_files.h"
#include "seisdata/Survey3D.h"

namespace
{
// The lookups the program makes, of every type, with keys that are
// prefixes of others and sections asked for twice.
void ReadTask(const std::string& path)
{
    CTaskLines lines;
    if (!LoadTaskFile(path.c_str(), lines)) return;
    char text[256];
    char small[12];
    int i = 0;
    bool b = false;
    double d = 0;
    float f = 0;
    get_parameter_string(lines, "[TASK]", "taskType", text, sizeof(text));
    get_parameter_string(lines, "[modeling]", "Run Computation", text, sizeof(text));
    get_parameter_string(lines, "[Source]", "DoubleCoupleAxis", small, sizeof(small));
    get_parameter_string(lines, "[modeling]", "", text, 1);
    get_parameter_int(lines, "[modeling]", "First Point", &i);
    get_parameter_int(lines, "[Source]", "Type", &i);
    get_parameter_bool(lines, "[modeling]", "Debug", &b);
    get_parameter_bool(lines, "[modeling]", "Merge", &b);
    get_parameter_double(lines, "[Mesh]", "dx", &d);
    get_parameter_double(lines, "[Mesh]", "dt", &d);
    get_parameter_double(lines, "[modeling]", "Margin", &d);
    get_parameter_float(lines, "[Source]", "K11", &f);
    get_required_double(lines, "[Survey]", "t0", &d);
    get_required_double(lines, "[Survey]", "t1", &d);
    get_required_double(lines, "[Survey]", "t1", &d);
    for (const CString& line : lines)
    {
        ParseTaskInt(line, &i);
        ParseTaskDouble(line, &d);
    }
    ReportRedundantLines(lines, false);
    ReportRedundantLines(lines, true);
}

void ReadSurvey(const std::string& path, uint8_t flags)
{
    CSurvey3D survey;
    survey.m_bUseShotId = flags & 2;
    survey.m_bShotsByCoords = flags & 4;
    if (survey.LoadSurvey(path.c_str(), flags & 8) != 0) return;
    const int first = survey.GetMinShot(), last = survey.GetMaxShot();
    for (int shot = first; shot <= last && shot < first + 4; shot++) survey.SetActiveShot(shot);
    survey.SetActiveShot(last + 1);
    survey.SetActiveShot(-1);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const bool survey = data[0] & 1;
    const std::string path = FuzzDir() + (survey ? "/survey.txt" : "/runtask.ini");
    FuzzWrite(path, data + 1, size - 1);
    if (survey)
        ReadSurvey(path, data[0]);
    else
        ReadTask(path);
    return 0;
}
