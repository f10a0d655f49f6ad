#pragma once
// Result codes of the 3D engine (0 is success).

enum {
    RC_TASK_REJECTED = 1,
    // An operation failed; it printed what went wrong, or its caller does.
    RC_FAILED = -1,
    RC_NO_TEMP_MEMORY = -2,
    RC_FILE_OPEN = -3,
    // A smoothing pass was given no scratch buffer.
    RC_NO_SCRATCH = -4,
    RC_LOAD_MODEL = -5,
    RC_EMPTY_INTERSECTION = -30,
    RC_SHOT_OUTSIDE = -31,
    RC_NO_RECEIVERS = -32,
    RC_SHOT_ACTIVATION = -33,
    RC_MOMENT_TENSORS = -34,
    // -35 (RC_SHOT_UNKNOWN): the survey skips the shot (seisdata/Survey3D.h)
    RC_BAD_DX = -100,
    RC_BAD_DT = -101,
    RC_SHOT_RANGE = -102,
    RC_NO_MATERIAL = -103,
    RC_RECORD_RANGE = -104,
    RC_SIGNAL_SPAN = -105,
    RC_UNKNOWN_COMPONENT = -106,
    RC_MODEL_MISSING = -107,
    RC_SOURCE_TYPE = -108,
    // The 1D mode's model has too few samples for a column.
    RC_MODEL_SAMPLES = -109,
    RC_UNSTABLE = -150,
    RC_SURVEY_LISTS = -200,
    RC_URGENT = -1000,
};

// Refusals of a merge: a merged-file name too short to carry an extension,
// or one whose extension names no result file type.
enum { RC_MERGE_NAME = -10, RC_MERGE_TYPE = -11 };

// Refusal of a depth decomposition that cannot work (group larger than the
// grid, or slabs thinner than their halo exchange needs).
enum { RC_DECOMPOSITION = -110 };
