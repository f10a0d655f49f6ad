#!/usr/bin/python3
"""The vertical-incidence mode: one zero-offset trace per receiver from the
model column under it.

Usage: e2e_oned.py --mpirun "<mpirun and flags>" --prog <program>
                   --maker <kelvo_make_model> <case>
"""
import math
import os
import shutil
import sys

import numpy as np
import segyio

import kelvo_e2e
from kelvo_e2e import Gather, REC_DT, RHO1, RHO2, TF, VP, VP2, Work, check


def case_oned(args):
    """Vertical incidence: one zero-offset trace per receiver on the column
    under it. A two-layer column gives the wavelet as the direct pulse at
    t = 0 and the reflection of the interface with the normal-incidence
    coefficient; a Q model damps it by exp(-pi f t / Q); the files read back
    as SEG-Y."""
    step, depth, f, mesh_dt = 5.0, 500.0, 20.0, 0.0005
    w = Work(args, layout="layered", nx=5, ny=5, nz=201, step=step, interface=depth)
    # 25 receivers at the model's nodes, each a little deeper than the last.
    recs = [(ix * step, iy * step, 4.0 * (iy * 5 + ix)) for iy in range(5) for ix in range(5)]
    w.write_survey([recs[0]], recs)
    base = {("[modeling]", "Run Computation"): "Vertical Incidence", ("[modeling]", "Margin"): None,
            ("[Survey]", "t1"): "1.0", ("[Mesh]", "dx"): "%g" % step, ("[Mesh]", "dt"): "%g" % mesh_dt,
            ("[Source]", "Frequency"): "%g" % f}
    w.write_task(base)
    r = w.run()
    r.expect_success()
    for line in ("1D VERTICAL INCIDENCE MODELING STARTED", " 1D zero-offset simulation of 25 traces ",
                 "Simulation Cube  (X,Y,Z): {0..20, 0..20, 0..1000}", ".. 50% ", ".. 100% "):
        check(r.has(line), "console line %r missing\n%s" % (line, r.tail()))
    names = ["vp+Gath3DISU%s.sgy" % c for c in "zc"]
    check(w.results() == sorted(names), "result files %s" % w.results())

    nt = int(round(1.0 / REC_DT)) + 1
    raw = {}
    for name in names:
        path = w.path("results", name)
        with open(path, "rb") as fh:
            raw[name] = fh.read()
        check(len(raw[name]) == 3600 + len(recs) * (240 + 4 * nt), "%s: %d bytes" % (name, len(raw[name])))
        g = Gather(path)
        check(g.count == len(recs) and g.bin_count == len(recs), "%s: %d traces" % (name, g.count))
        check(len(g.samples) == nt and g.interval == REC_DT * 1e6, "%s: samples %d" % (name, len(g.samples)))
        with segyio.open(path, ignore_geometry=True) as fh:
            check(int(fh.bin[segyio.BinField.Format]) == 1, "%s: sample format is not IBM float" % name)
        for i, rec in enumerate(recs):
            check(g.field(i, TF.TRACE_SEQUENCE_LINE) == i, "%s trace %d: sequence number" % (name, i))
            check((g.scaled(i, TF.GroupX), g.scaled(i, TF.GroupY)) == rec[:2], "%s trace %d: position" % (name, i))
    c = Gather(w.path("results", names[1]))

    # Trace 0 (at the surface): direct pulse at 0, reflection at 2 h / vp
    # with the amplitude ratio (Z2 - Z1) / (Z2 + Z1); nothing from the
    # column's bottom (1000 m, 0.83 s) or its margins.
    coeff = (VP2 * RHO2 - VP * RHO1) / (VP2 * RHO2 + VP * RHO1)
    half = int(0.1 / REC_DT)

    def extreme(x, lo, hi):
        """Time and magnitude of the largest sample within lo..hi, refined
        by a parabola through its neighbours (the pulse, unlike its
        envelope, is not cut by the start of the recording)."""
        k = lo + int(np.argmax(np.abs(x[lo:hi])))
        a = abs(x[k])
        d = 0.0
        if 0 < k < len(x) - 1:
            y0, y1, y2 = abs(x[k - 1]), a, abs(x[k + 1])
            den = y0 - 2 * y1 + y2
            if den != 0:
                d = 0.5 * (y0 - y2) / den
                a = y1 - 0.25 * (y0 - y2) * d
        return (k + d) * REC_DT, a

    def picks(x, z=0.0):
        t_refl = 2 * (depth - z) / VP
        td, ad = extreme(x, 0, half)
        tr, ar = extreme(x, int(0.2 / REC_DT), int((t_refl + 0.15) / REC_DT))
        return td, ad, tr, ar, t_refl

    td, ad, tr, ar, t_refl = picks(c.data[0])
    check(abs(td) <= REC_DT, "direct pulse at %.4f s" % td)
    # The direct pulse is the wavelet itself, whose peak is 1e9 dt / dz^3.
    wavelet = 1e9 * mesh_dt / step ** 3
    check(abs(ad / wavelet - 1) < 0.02, "direct pulse %.4f of the wavelet" % (ad / wavelet))
    check(abs(tr - t_refl) <= 2 * step / VP, "reflection at %.4f s, expected %.4f s" % (tr, t_refl))
    ratio = ar / ad
    check(abs(ratio - coeff) < 0.03 * coeff, "reflection ratio %.4f, coefficient %.4f" % (ratio, coeff))
    late = np.abs(c.data[0][int(0.75 / REC_DT):]).max() / ad
    check(late < 2e-3, "%.2e of the direct pulse after the reflection" % late)
    print("oned: reflection %.4f s (expected %.4f), ratio %.4f (coefficient %.4f), late %.1e"
          % (tr, t_refl, ratio, coeff, late))
    _, _, tr24, _, t24 = picks(c.data[24], recs[24][2])
    check(abs(tr24 - t24) <= 2 * step / VP, "deep receiver: reflection at %.4f s, expected %.4f s" % (tr24, t24))

    # One thread writes the same bytes as two.
    shutil.rmtree(w.path("results"))
    base[("[optimization]", "threads per process")] = "1"
    w.write_task(base)
    w.run().expect_success()
    for name in names:
        with open(w.path("results", name), "rb") as fh:
            check(fh.read() == raw[name], "%s differs between one and two threads" % name)

    # Two active processes (one thread each): rank 0 alone computes and
    # writes, rank 1 finishes without either.
    shutil.rmtree(w.path("results"))
    r = w.run(np_=2)
    r.expect_success()
    for name in names:
        with open(w.path("results", name), "rb") as fh:
            check(fh.read() == raw[name], "%s differs in a two-process run" % name)
    check(os.path.exists(w.path("Kelvo-1.log")), "rank 1 was not active")
    with open(w.path("Kelvo-1.log")) as fh:
        log = fh.read()
        check("CPU: Threads = 1" in log and "1D zero-offset simulation" not in log, "rank 1 ran the 1D mode")

    # Q = 100 everywhere: the reflection, 0.5 s after its pulse left the
    # source, is damped by exp(-pi f t / Q).
    q = 100.0
    shutil.copy(w.path("vp.sgy"), w.path("q.sgy"))
    with segyio.open(w.path("q.sgy"), "r+", ignore_geometry=True) as fh:
        for i in range(fh.tracecount):
            fh.trace[i] = np.full(len(fh.samples), q, dtype=np.float32)
    shutil.rmtree(w.path("results"))
    base[("[optimization]", "threads per process")] = "2"
    w.write_task({**base, ("[modeling]", "FileModelQ"): "q.sgy"})
    w.run().expect_success()
    cq = Gather(w.path("results", names[1]))
    _, adq, trq, arq, _ = picks(cq.data[0])
    damping = arq / ar
    expected = math.exp(-math.pi * f * t_refl / q)
    print("oned: Q %g damping %.4f, exp(-pi f t/Q) %.4f" % (q, damping, expected))
    check(abs(damping - expected) < 0.02 * expected, "Q damping %.4f, expected %.4f" % (damping, expected))
    check(abs(trq - tr) <= REC_DT, "Q moved the reflection to %.4f s" % trq)

    # Under a free surface (SurfType = 1), and with [Source] Signal = 1, the
    # wavelet is added to the stress of the source cell, which sends
    # g / (2 C) up and down (C = vp dt / dz, the cell's Courant number);
    # otherwise it enters scaled so that the wavelet g itself leaves the
    # cell. The deepest receiver (96 m) hears its direct pulse 96 ms before
    # the surface ghost.
    courant = VP * mesh_dt / step
    near = int(0.04 / REC_DT)
    for what, key in (("a free surface", ("[modeling]", "SurfType")), ("Signal = 1", ("[Source]", "Signal"))):
        shutil.rmtree(w.path("results"))
        w.write_task({**base, key: "1"})
        w.run().expect_success()
        added = Gather(w.path("results", names[1]))
        for i in (12, 24):
            t_add, a_add = extreme(added.data[i], 0, near)
            t_inv, a_inv = extreme(c.data[i], 0, near)
            same_sign = added.data[i][int(round(t_add / REC_DT))] * c.data[i][int(round(t_inv / REC_DT))] > 0
            print("oned: depth %g m, direct pulse with %s %.4f of the one without (1 / (2 C) = %.4f)"
                  % (recs[i][2], what, a_add / a_inv, 1 / (2 * courant)))
            check(same_sign and abs(a_add / a_inv * 2 * courant - 1) < 0.02 and abs(t_add - t_inv) <= REC_DT,
                  "depth %g m: the direct pulse with %s is %.4f of the one without at %.4f s (%.4f s), expected "
                  "1 / (2 C) = %.4f" % (recs[i][2], what, a_add / a_inv, t_add, t_inv, 1 / (2 * courant)))

    # An unstable time step: the warning, -150, no gathers.
    shutil.rmtree(w.path("results"))
    w.write_task({**base, ("[Mesh]", "dt"): "0.004", ("[Survey]", "dt"): "0.004"})
    r = w.run()
    r.expect_failure(-150, "!!!WARNING: The calculation scheme is unstable: further calculations are "
                     "impossible! Please decrease dt.")
    check(not [n for n in w.results() if "Gath" in n], "gathers left by an unstable run: %s" % w.results())
    w.cleanup()


CASES = {
    "oned": case_oned,
}

if __name__ == "__main__":
    sys.exit(kelvo_e2e.main(CASES))
