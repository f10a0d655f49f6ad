#pragma once
// A source wavelet read from a trace file: the file's middle trace
// resampled to the time step, normalised to a peak magnitude of 1 and cut
// after its last significant sample.
#include <vector>

#include "foundation/CString.h"

struct FileWavelet {
    std::vector<float> samples;  // normalised, cut
    int iMin = 0, iMax = 0, iMaxAbs = 0;  // indices of the extremes
    float fMaxAbs = 0;  // peak magnitude before normalising
    double tFirst = 0;  // time of the file's first sample, s
    double tStart = 0;  // time of samples[0] at the source, s
};

// Reads the wavelet of file path at the time step dt. A frequency f below 1
// is replaced by the estimate from the wavelet's extremes. The wavelet
// starts at its file time less t0 when t0 > 0, else its peak lies at time 0.
// Returns 0, or a result code after its message (zeroCode for a file whose
// samples are all zero).
int ReadFileWavelet(const CString& path, double dt, double t0, int zeroCode, double& f, FileWavelet& out);
