#pragma once
// When a sample of the recorded traces is due, the same rule for the 3D and
// the 1D time loops.

// Fraction of a time step within which a recording time counts as reached.
const double kRecordSlack = 1e-6;

// The step's time and the recording times both add up in binary, each with
// its own rounding: a recording time the step has reached up to that
// rounding is due at this step, not the next.
inline bool RecordingDue(double nextRecord, double timeNow, double dt)
{
    return nextRecord <= timeNow + kRecordSlack * dt;
}
