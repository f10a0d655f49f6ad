#!/usr/bin/python3
"""Writes small SEG-Y files with segyio (an independent SEG-Y library) and a
JSON file of what each holds, for the trace-file reader's checks and as
fuzzing seeds.

    make_segyio_fixtures.py OUTDIR
"""
import json
import os
import sys

import numpy as np
import segyio

TF = segyio.TraceField


def write(path, fmt, endian, traces, samples, dt_ms, coord_scalar, elev_scalar):
    spec = segyio.spec()
    spec.format = fmt
    spec.samples = np.arange(samples) * dt_ms
    spec.tracecount = traces
    spec.endian = endian
    rng = np.random.default_rng(7 + fmt)
    data = (rng.standard_normal((traces, samples)) * 1000).astype(np.float32)
    expected = []
    with segyio.create(path, spec) as f:
        for i in range(traces):
            src = (100000 + 2500 * i, -40000 + 10 * i)
            rec = (250000 + 5000 * i, 60000 - 20 * i)
            src_elev, rec_elev = -(3 + i), -(70 + 2 * i)
            f.header[i] = {
                TF.SourceX: src[0], TF.SourceY: src[1],
                TF.GroupX: rec[0], TF.GroupY: rec[1],
                TF.SourceGroupScalar: coord_scalar,
                TF.ElevationScalar: elev_scalar,
                TF.SourceSurfaceElevation: src_elev,
                TF.ReceiverGroupElevation: rec_elev,
                TF.FieldRecord: 11 + i, TF.TraceNumber: 1 + i,
                TF.EnergySourcePoint: 500 + i,
                TF.TRACE_SAMPLE_COUNT: samples,
                TF.TRACE_SAMPLE_INTERVAL: int(dt_ms * 1000),
            }
            f.trace[i] = data[i]

            def scale(v, s):
                return v * s if s > 1 else (v / -s if s < -1 else v)

            expected.append({
                "src": [scale(src[0], coord_scalar), scale(src[1], coord_scalar), -scale(src_elev, elev_scalar)],
                "rec": [scale(rec[0], coord_scalar), scale(rec[1], coord_scalar), -scale(rec_elev, elev_scalar)],
                "part": 500 + i, "file_id": 11 + i, "trace_id": 1 + i,
            })
    # What segyio itself reads back is the reference for the samples (IBM
    # storage rounds them).
    with segyio.open(path, ignore_geometry=True, endian=endian) as f:
        values = [f.trace[i].astype(float).tolist() for i in range(traces)]
    return {"path": path, "traces": traces, "samples": samples, "dt_ms": dt_ms,
            "headers": expected, "values": values}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = [
        write(os.path.join(out, "ibm.sgy"), 1, "big", 5, 64, 2.0, -100, 10),
        write(os.path.join(out, "ieee.sgy"), 5, "big", 4, 33, 4.0, 10, 1),
        # Little-endian files written by segyio keep codes 1 and 5 with their
        # samples byte-swapped; this reader takes codes 1 and 5 as big-endian
        # samples in either byte order (code 6 is its little-endian IEEE), so
        # such files are not among the fixtures.
        write(os.path.join(out, "ieee.segy"), 5, "big", 3, 16, 4.0, 1, -10),
    ]
    with open(os.path.join(out, "expected.json"), "w") as f:
        json.dump(files, f)


if __name__ == "__main__":
    main()
