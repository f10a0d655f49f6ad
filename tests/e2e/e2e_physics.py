#!/usr/bin/python3
"""Shots whose physics the gathers show: an acoustic shot's files, headers,
arrival times and wavelet, a reflection at its two-way time, and P and S
from the sources of an elastic shot.

Usage: e2e_physics.py --mpirun "<mpirun and flags>" --prog <program>
                      --maker <kelvo_make_model> <case>
"""
import math
import os
import shutil
import sys

import numpy as np

import kelvo_e2e
from kelvo_e2e import (FREQ, Gather, MESH_DT, REC_DT, RHO1, RHO2, SOURCE_TYPE, SRC, STEP, TF, VP, VP2, VS, Work,
                        check, fit_slowness, gather_name, line_receivers, ricker)


def envelope(x):
    n = len(x)
    m = 4 * n
    spec = np.fft.fft(x, m)
    h = np.zeros(m)
    h[0] = 1
    h[1:m // 2] = 2
    h[m // 2] = 1
    return np.abs(np.fft.ifft(spec * h))[:n]


def peak_time(x, dt, lo=0, hi=None):
    """Time of the envelope maximum within samples lo..hi, refined by a
    parabola through its neighbours."""
    e = envelope(x)
    hi = len(e) if hi is None else hi
    k = lo + int(np.argmax(e[lo:hi]))
    d = 0.0
    if 0 < k < len(e) - 1:
        a, b, c = e[k - 1], e[k], e[k + 1]
        den = a - 2 * b + c
        d = 0.5 * (a - c) / den if den != 0 else 0.0
    return (k + d) * dt, e[k]


def best_correlation(trace, times, model):
    """Largest normalised correlation of the trace with model(t - shift)
    over shifts of up to two time steps."""
    best = -1.0
    for shift in np.arange(-2 * MESH_DT, 2 * MESH_DT + 1e-9, MESH_DT / 10):
        m = model(times - shift)
        den = np.linalg.norm(trace) * np.linalg.norm(m)
        if den > 0:
            best = max(best, float(np.dot(trace, m) / den))
    return best


def case_acoustic(args):
    """One acoustic shot in a homogeneous model: files, headers, physics."""
    w = Work(args)
    recs = line_receivers()
    w.write_survey([SRC], recs)
    w.write_task(extra="[Unread]\nBogus Key = 1\n")
    r = w.run()
    r.expect_success()
    for line in ("3D Modeling", "This version will run on CPU only (no GPU support).", "CPU: Threads = 2",
                 "3D ACOUSTIC MODELING STARTED", "Merging component 'X'...", "Merging component 'C'...",
                 "Warning! Redundant variable: [Unread], Bogus Key = 1", "Elapsed Time: "):
        check(r.has(line), "console line %r missing" % line)
    files = w.results()
    for c in "zxyc":
        check(gather_name(c) in files, "merged gather %s missing: %s" % (c, files))
        check(gather_name(c, shot=1) not in files, "merged part %s not removed" % c)

    nsamp = int(round(0.2 / REC_DT)) + 1
    gathers = {c: Gather(w.path("results", gather_name(c))) for c in "zxyc"}
    for c, g in gathers.items():
        check(g.count == len(recs), "%s: %d traces, expected %d" % (c, g.count, len(recs)))
        check(g.bin_count == len(recs), "%s: file header counts %d traces" % (c, g.bin_count))
        check(len(g.samples) == nsamp, "%s: %d samples, expected %d" % (c, len(g.samples), nsamp))
        check(g.interval == REC_DT * 1e6, "%s: interval %g us" % (c, g.interval))
        for i, rec in enumerate(recs):
            got = (g.scaled(i, TF.SourceX), g.scaled(i, TF.SourceY), g.scaled(i, TF.GroupX),
                   g.scaled(i, TF.GroupY))
            check(got == (SRC[0], SRC[1], rec[0], rec[1]), "%s trace %d: coordinates %s" % (c, i, got))
            check(g.field(i, TF.EnergySourcePoint) == 1, "%s trace %d: shot id" % (c, i))
            check(g.field(i, TF.ReceiverGroupElevation) == -rec[2], "%s trace %d: receiver depth" % (c, i))

    # Physics: the pressure of the point source in the homogeneous model.
    g = gathers["c"]
    times = g.samples / 1000.0
    offsets, picks, amps = [], [], []
    for i, rec in enumerate(recs):
        dist = abs(rec[0] - SRC[0])
        if dist < 60:
            continue
        t, a = peak_time(g.data[i], REC_DT)
        check(abs(t - dist / VP) <= MESH_DT + REC_DT,
              "arrival at %g m: %.4f s, expected %.4f s" % (dist, t, dist / VP))
        corr = best_correlation(g.data[i], times, lambda tt: ricker(tt - dist / VP, FREQ))
        check(corr > 0.97, "waveform at %g m correlates %.3f with the analytic pulse" % (dist, corr))
        offsets.append(dist)
        picks.append(t)
        amps.append(a * dist)
    slope, _ = fit_slowness(offsets, picks)
    check(abs(1 / slope - VP) < 0.02 * VP, "moveout velocity %.0f m/s, expected %.0f" % (1 / slope, VP))
    spread = (max(amps) - min(amps)) / np.mean(amps)
    check(spread < 0.05, "amplitude times distance varies by %.3f" % spread)
    # One thread computes the same gathers as two.
    w.write_task({("[optimization]", "threads per process"): "1"})
    shutil.rmtree(w.path("results"))
    r = w.run()
    r.expect_success()
    check(r.has("CPU: Threads = 1"), "thread count not taken")
    for c in "zxyc":
        one = Gather(w.path("results", gather_name(c)))
        check(np.array_equal(one.data, gathers[c].data), "%s gather differs between one and two threads" % c)
    # Mirror symmetry about the source: pressure even.
    n = len(recs)
    for i in range(n // 2):
        j = n - 1 - i
        check(np.allclose(g.data[i], g.data[j], rtol=1e-3, atol=1e-3 * np.abs(g.data).max()),
              "pressure not symmetric at traces %d, %d" % (i, j))
    w.cleanup()


def case_reflection(args):
    """Two layers: the reflection arrives at the two-way time of the
    interface, with the amplitude of the normal-incidence coefficient."""
    depth = 200.0
    w = Work(args, layout="layered", nz=31, interface=depth)
    src = (200.0, 100.0, 20.0)
    recs = [(200.0 + d, 100.0, 20.0) for d in (40, 60, 80)]
    w.write_survey([src], recs)
    # An output folder whose name holds printf directives: names are never
    # formats, so the parts are found, merged and removed.
    out = "out%d%s"
    w.write_task({("[Survey]", "t1"): "0.26", ("[Source]", "Frequency"): "25", ("[modeling]", "OutputDir"): out})
    r = w.run()
    r.expect_success()
    files = sorted(os.listdir(w.path(out)))
    check(files == sorted(gather_name(c) for c in "xyzc"), "files in %s: %s" % (out, files))
    g = Gather(w.path(out, gather_name("c")))
    h = depth - STEP / 2 - src[2]     # the interface lies between two cells
    coeff = (VP2 * RHO2 - VP * RHO1) / (VP2 * RHO2 + VP * RHO1)
    for i, rec in enumerate(recs):
        x = rec[0] - src[0]
        direct = x / VP
        path = math.hypot(x, 2 * h)
        lo = int((direct + 1.6 / 25) / REC_DT) + 1    # after the direct pulse
        t, a = peak_time(g.data[i], REC_DT, lo)
        check(abs(t - path / VP) <= MESH_DT + 2 * REC_DT,
              "reflection at offset %g: %.4f s, expected %.4f s" % (x, t, path / VP))
        _, ad = peak_time(g.data[i], REC_DT, 0, lo)
        ratio = (a * path) / (ad * x)
        check(abs(ratio - coeff) < 0.25 * coeff,
              "reflection amplitude ratio %.3f, coefficient %.3f" % (ratio, coeff))

    # Smooth Model: each pass turns the interface into a wider ramp, which
    # reflects less of the pulse; the direct wave, through uniform material
    # only, stays as it was.
    before = None
    for passes in (1, 2):
        w.write_task({("[Survey]", "t1"): "0.26", ("[Source]", "Frequency"): "25", ("[modeling]", "OutputDir"): out,
                      ("[modeling]", "Smooth Model"): str(passes)})
        w.run().expect_success()
        s = Gather(w.path(out, gather_name("c")))
        drops = []
        for i, rec in enumerate(recs):
            lo = int((abs(rec[0] - src[0]) / VP + 1.6 / 25) / REC_DT) + 1
            direct = np.abs(g.data[i][:lo]).max()
            check(np.abs(s.data[i][:lo] - g.data[i][:lo]).max() < 1e-4 * direct,
                  "%d passes: the direct wave at receiver %d changed" % (passes, i))
            drops.append(1 - peak_time(s.data[i], REC_DT, lo)[1] / peak_time(g.data[i], REC_DT, lo)[1])
        drop = float(np.mean(drops))
        check(0.05 < drop < 0.5 and (before is None or drop > before + 0.05),
              "%d passes: the reflection %.1f%% weaker (%s)" % (passes, 100 * drop, before))
        print("Smooth Model = %d: the reflection %.1f%% weaker, the direct wave unchanged" % (passes, 100 * drop))
        before = drop
    w.cleanup()


def case_elastic(args):
    """Elastic homogeneous model: an explosion sends only P, a vertical force
    (its S not suppressed) sends S along the horizontal receiver line."""
    recs = line_receivers()
    table = [
        # source type, component, velocity, moveout tolerance (the S pulse is
        # 1 to 2 wavelengths from the source and spans under 4 cells at its
        # upper frequencies: near-field terms and grid dispersion delay it)
        (SOURCE_TYPE["explosion"], "c", VP, 0.02),
        (SOURCE_TYPE["vertical force"], "z", VS, 0.05),
    ]
    for stype, comp, vel, tol in table:
        w = Work(args, kind="elastic")
        w.write_survey([SRC], recs)
        w.write_task({("[Source]", "Type"): str(stype), ("[modeling]", "Merge"): "0",
                      ("[Survey]", "t1"): "0.22", ("[Source]", "Frequency"): "12",
                      ("[Source]", "SuppressSV"): "0" if stype == SOURCE_TYPE["vertical force"] else None})
        r = w.run()
        r.expect_success()
        check(r.has("3D ELASTIC MODELING STARTED"), "no elastic banner")
        direction = "Z" if stype == SOURCE_TYPE["vertical force"] else "U"
        g = Gather(w.path("results", gather_name(comp, "E", direction, shot=1)))
        offsets, picks = [], []
        for i, rec in enumerate(recs):
            dist = abs(rec[0] - SRC[0])
            if dist < 100:
                continue
            t, _ = peak_time(g.data[i], REC_DT)
            check(abs(t - dist / vel) <= MESH_DT + 2 * REC_DT,
                  "type %s: arrival at %g m at %.4f s, expected %.4f s" % (stype, dist, t, dist / vel))
            offsets.append(dist)
            picks.append(t)
        slope, _ = fit_slowness(offsets, picks)
        check(abs(1 / slope - vel) < tol * vel,
              "type %s: moveout velocity %.0f, expected %.0f" % (stype, 1 / slope, vel))
        if stype == SOURCE_TYPE["explosion"]:
            # No S from an explosion: the radial velocity's envelope falls
            # from the P peak through the S time without a second arrival.
            gx = Gather(w.path("results", gather_name("x", "E", direction, shot=1)))
            for i, rec in enumerate(recs):
                dist = abs(rec[0] - SRC[0])
                if dist < 150:
                    continue
                e = envelope(gx.data[i])
                kp = int(np.argmax(e))
                ks = int(round(dist / VS / REC_DT)) + 10
                check(abs(kp * REC_DT - dist / VP) <= MESH_DT + 2 * REC_DT, "explosion: X peak not at the P time")
                rises = [k for k in range(kp + 1, ks) if e[k] > 1.02 * e[k - 1]]
                check(not rises, "explosion: a second arrival at %g m near %s s" % (dist, [k * REC_DT for k in rises]))
        w.cleanup()


CASES = {
    "acoustic": case_acoustic,
    "reflection": case_reflection,
    "elastic": case_elastic,
}

if __name__ == "__main__":
    sys.exit(kelvo_e2e.main(CASES))
