#!/usr/bin/python3
"""Reads the gather and grid file written by the fixture writer with segyio,
an independent SEG-Y reader, and checks them against the values the writer
was given. Usage: check_segy_written.py WRITER OUTDIR"""
import math
import os
import subprocess
import sys

import numpy as np
import segyio

TF = segyio.TraceField
BF = segyio.BinField


def scaled(raw, scalar):
    if scalar < 0:
        return raw / -scalar
    if scalar > 0:
        return raw * scalar
    return raw


def check(cond, what):
    if not cond:
        print("FAILED:", what)
        sys.exit(1)


def text_of(f):
    raw = f.text[0]
    return raw.decode("ascii", "replace") if isinstance(raw, (bytes, bytearray)) else str(raw)


def check_gather(path):
    nx, ny = 5, 50
    with segyio.open(path, ignore_geometry=True) as f:
        check(f.tracecount == nx, "gather trace count %d" % f.tracecount)
        check(len(f.samples) == ny, "gather sample count %d" % len(f.samples))
        check(f.bin[BF.Interval] == 2000, "gather interval %d" % f.bin[BF.Interval])
        check(f.bin[BF.Samples] == ny, "binary sample count")
        check(f.bin[BF.Format] == 1, "IBM float format code")
        check(f.bin[BF.JobID] == 1, "job id")
        check(f.bin[BF.Traces] == nx, "traces per ensemble")
        text = text_of(f)
        check("Quorvane Technologies Inc." in text, "maker text in card 1")
        check("SEGY in Time Format" in text, "time format card")
        check(text.startswith("C 1 "), "card 1 prefix")
        for t in range(nx):
            h = f.header[t]
            cs, es = h[TF.SourceGroupScalar], h[TF.ElevationScalar]
            check(cs == -100 and es == -100, "scalers %d %d" % (cs, es))
            rec_x = 1000.25 + (t - 2) * 25.5
            check(abs(scaled(h[TF.SourceX], cs) - 1000.25) < 1e-9, "source X of %d" % t)
            check(abs(scaled(h[TF.SourceY], cs) - 2000.5) < 1e-9, "source Y of %d" % t)
            check(abs(scaled(h[TF.GroupX], cs) - rec_x) < 1e-9, "receiver X of %d" % t)
            check(abs(scaled(h[TF.GroupY], cs) - (2000.5 + t)) < 1e-9, "receiver Y of %d" % t)
            check(abs(scaled(h[TF.ReceiverGroupElevation], es) + 12.0) < 1e-9, "receiver elevation")
            check(abs(scaled(h[TF.SourceSurfaceElevation], es) + 5.0) < 1e-9, "source elevation")
            check(h[TF.offset] == math.floor(rec_x - 1000.25), "signed offset of %d" % t)
            check(h[TF.TRACE_SAMPLE_COUNT] == ny and h[TF.TRACE_SAMPLE_INTERVAL] == 2000,
                  "trace sample count and interval")
            check(h[TF.TRACE_SEQUENCE_FILE] == t + 1 and h[TF.FieldRecord] == 3,
                  "sequence number and field record")
            want = np.array([(t + 1) * 100.0 * math.sin(0.3 * s + t) for s in range(ny)],
                            dtype=np.float32)
            got = np.asarray(f.trace[t], dtype=np.float64)
            err = np.abs(got - want)
            tol = np.abs(want) * 1e-6 + 1e-5
            check(np.all(err <= tol), "samples of trace %d (max error %g)" % (t, err.max()))


def check_grid(path):
    gx, gy, gz = 3, 2, 6
    with segyio.open(path, ignore_geometry=True) as f:
        check(f.tracecount == gx * gy, "grid trace count %d" % f.tracecount)
        check(len(f.samples) == gz, "grid sample count")
        check(f.bin[BF.Interval] == 10000, "grid interval %d" % f.bin[BF.Interval])
        check("SEGY in Depth Format" in text_of(f), "depth format card")
        for l in range(gy):
            for j in range(gx):
                i = l * gx + j
                h = f.header[i]
                cs = h[TF.SourceGroupScalar]
                check(abs(scaled(h[TF.GroupX], cs) - (100 + 100 * j)) < 1e-9, "grid X of %d" % i)
                check(abs(scaled(h[TF.GroupY], cs) - (50 + 100 * l)) < 1e-9, "grid Y of %d" % i)
                check(abs(scaled(h[TF.SourceX], cs) - 100) < 1e-9, "grid source X of %d" % i)
                check(h[TF.TRACE_SEQUENCE_FILE] == i + 1 and h[TF.FieldRecord] == l,
                      "grid sequence numbers of %d" % i)
                want = np.array([1 + j + 10 * l + 0.5 * k for k in range(gz)], dtype=np.float64)
                got = np.asarray(f.trace[i], dtype=np.float64)
                check(np.all(np.abs(got - want) <= np.abs(want) * 1e-6), "grid samples of %d" % i)


def main():
    writer, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    for name in ("gather.sgy", "grid.sgy"):
        for p in (name, name + ".cr2", name + ".inf"):
            if os.path.exists(os.path.join(outdir, p)):
                os.remove(os.path.join(outdir, p))
    subprocess.run([writer, outdir], check=True, cwd=outdir)
    check_gather(os.path.join(outdir, "gather.sgy"))
    check_grid(os.path.join(outdir, "grid.sgy"))
    print("segyio reads the written gather and grid file as written")


if __name__ == "__main__":
    main()
