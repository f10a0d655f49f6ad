// Writes the fuzzing seeds: small trace files of every format, each prefixed
// with the selector byte and a split byte of the trace-file target, and,
// given a second folder, task files and survey texts for the text target,
// each prefixed with its selector byte.
//   make_seeds OUTDIR [TEXTDIR]

#include <cstring>
#include <string>

#include "../TraceFixtures.h"

using namespace fixtures;

namespace
{
// Writes one seed for the trace-file target, whose first input byte picks the extension: 0 .sgy, 1
// .rec, 2 .qvg, 3 .segy.
void Seed(const std::string& dir, const std::string& name, unsigned char type, std::vector<unsigned char> bytes)
{
    // Types 0 to 3 leave bit 2 clear, so the target takes no header cache, ignores the split byte
    // and puts everything after these two bytes into the trace file.
    bytes.insert(bytes.begin(), {type, 0});
    WriteBytes(dir + "/" + name, bytes);
}

// samples has to equal the number of values encoded in data, since nothing here derives one from
// the other.
SegyFile Segy(int16_t format, bool be, std::vector<unsigned char> data, int16_t samples)
{
    SegyFile s;
    s.bigEndian = be;
    s.marker = be;
    s.format = format;
    s.samples = samples;
    s.interval = 2000;
    for (int t = 0; t < 3; t++)
    {
        // With scaler -10, SEG-Y divides coordinates by ten, so recX 0, 10, 20 reads as 0, 1, 2.
        // The middle trace gets id 2, the SEG-Y code for a dead trace.
        SegyTrace tr;
        tr.recX = 10 * t;
        tr.coordScaler = -10;
        tr.recElev = -5 * t;
        tr.traceId = t == 1 ? 2 : 1;
        tr.data = data;
        s.traces.push_back(tr);
    }
    return s;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    std::string dir = argv[1];
    Seed(dir, "ibm.seed", 0, Segy(1, true, Ibm({0x41100000u, 0xC1A00000u, 0, 0x42640000u}), 4).Bytes());
    Seed(dir, "i16le.seed", 0, Segy(3, false, Int16({1, -2, 3, 4}, false), 4).Bytes());
    Seed(dir, "i32.seed", 0, Segy(2, true, Int32({1, -2, 3, 4}, true), 4).Bytes());
    // The samples are 1, infinity, NaN and 0, so non-finite input is in the corpus from the start.
    Seed(dir, "ieee.seed", 3, Segy(5, true, Be32({0x3F800000u, 0x7F800000u, 0x7FC00000u, 0}), 4).Bytes());
    SdsTrace a;
    a.end = 500;
    a.step = 100;
    a.data = Le32({FloatBits(1), FloatBits(2), FloatBits(3), FloatBits(4), FloatBits(5)});
    // Copying a keeps its end and step; only the code and the data, now five single bytes, differ.
    SdsTrace t1 = a;
    t1.code[0] = 'T';
    t1.data = {10, 2, 3, 0, 0};
    Seed(dir, "r4.seed", 1, SdsBytes({a, a}));
    Seed(dir, "t1.seed", 1, SdsBytes({t1, t1, t1}));
    QvgPart q;
    q.n1 = 2;
    q.n2 = 2;
    q.parts = 2;
    q.t1 = 0.001f;
    q.dt = 0.001f;
    q.data = {1, 2, 3, 4};
    Seed(dir, "qvg.seed", 2, QvgBytes({q, q}));
    if (argc < 3) return 0;

    const std::string textDir = argv[2];
    // The text target strips one selector byte, not two. strlen leaves the terminating zero out of
    // the seed.
    auto text = [&](const char* name, unsigned char selector, const char* body) {
        std::vector<unsigned char> bytes(1, selector);
        bytes.insert(bytes.end(), body, body + strlen(body));
        WriteBytes(textDir + "/" + name, bytes);
    };
    // Selector 0 goes to the task reader. The empty Merge, the word "ten" for dx and the unit
    // after 0.3 exercise values that are not plain numbers.
    text("task.seed", 0,
         "[TASK]\ntaskType = modeling\n[modeling]\nRun Computation = 3D Acoustic\nMargin = 50 ; m\n"
         "Debug = 1\nMerge=\nFirst Point = 2\n[Survey]\nt0 = 0\nt1 = 0.3s\ndt = 2e-3\n[Mesh]\ndx = ten\n"
         "dt=0.001\n[Source]\nType = 3\nK11 = -1.5e+2\nDoubleCoupleAxis = XZ\n# note\nExtra = 1\n");
    text("survey.seed", 1,
         "; sx sy sz rx ry rz\n200 100 10 50 100 0\n200 100 10 60 100 0 1 2\n"
         "300 100 10 50 100 0 1 2 7 1 0 0 0 0 0 11 3\n# comment\n1 2 3\n");
    // Selector 3 is survey (1) plus shot ids (2).
    text("survey-ids.seed", 3, "10 0 0 1 0 0 1 1 5\n20 0 0 1 0 0 1 1 6\n10 0 0 2 0 0 1 2 5\n");
    // Selector 9 is survey (1) plus fault slip (8).
    text("survey-slip.seed", 9, "0 0 100 10 0 0 1 1 1 1 0 0 0 0 0\n0 0 100 20 0 0 1 1 1 1 0 0 0 0 0\n");
    return 0;
}
