#!/usr/bin/python3
"""The conventions a user reads the gathers by, each measured against
theory: where the free surface and a layer boundary reflect, which way each
source type pushes and what a recorded sample is worth, what SuppressSV
takes away, how the 3D traces lie in time against the 1D ones, what Q and
the velocities of a visco-elastic run mean, what Q means without relaxation
mechanisms, and which header bytes identify a trace in the shots' own and
the merged gathers.

Usage: e2e_conventions.py --mpirun "<mpirun and flags>" --prog <program>
                          --maker <kelvo_make_model> <case>
"""
import math
import shutil
import sys

import numpy as np
import segyio

import kelvo_e2e
from kelvo_e2e import Gather, RHO1, TF, VP, VS, Work, check, gather_name, ricker

DT = 0.001          # [Mesh] dt and [Survey] dt of every run here
F = 20.0            # Ricker dominant frequency
DX = 10.0


def pulse(t):
    """The Ricker pulse of the runs here."""
    return ricker(t, F)


def ricker_dt(t, f=F):
    """Time derivative of the Ricker pulse."""
    a = (math.pi * f) ** 2
    return (-6 * a * t + 4 * a * a * t ** 3) * np.exp(-a * t * t)


def fit_shift(trace, times, model, centre, span=3 * DT, half=0.06):
    """The shift s (within centre +- span) and the normalised correlation
    of the trace with model(t - s) over centre +- half, the shift refined
    to a hundredth of a millisecond; the sign of the correlation says the
    polarity."""
    near = np.abs(times - centre) < half
    trace, times = trace[near], times[near]
    best = (centre, 0.0)
    for s in np.arange(centre - span, centre + span + 1e-9, 1e-5):
        m = model(times - s)
        den = np.linalg.norm(trace) * np.linalg.norm(m)
        c = float(np.dot(trace, m) / den) if den > 0 else 0.0
        if abs(c) > abs(best[1]):
            best = (s, c)
    return best


def write_cube(w, name, value, like="vp.sgy"):
    """A cube on the P-velocity cube's grid with every sample set to value."""
    src, dst = w.path(like), w.path(name)
    with open(src, "rb") as f, open(dst, "wb") as g:
        g.write(f.read())
    with segyio.open(dst, "r+", ignore_geometry=True) as f:
        for i in range(f.tracecount):
            f.trace[i] = np.full(len(f.samples), value, dtype=np.float32)


def run_gathers(w, task, recs, src, method, direction="U", comps="zxyc"):
    """Writes survey and task, runs, and returns the gathers by component."""
    w.write_survey([src], recs)
    w.write_task(task)
    r = w.run()
    r.expect_success()
    out = {}
    for c in comps:
        out[c] = Gather(w.path("results", gather_name(c, method, direction)))
    return out


def base_task(t1, more=None):
    """The whole model simulated, 1 ms steps and samples, a 20 Hz Ricker."""
    task = {("[modeling]", "Margin"): None, ("[Survey]", "t1"): "%g" % t1, ("[Survey]", "dt"): "%g" % DT,
            ("[Mesh]", "dt"): "%g" % DT, ("[Source]", "Frequency"): "%g" % F}
    task.update(more or {})
    return task


def ghost_delay(trace, t_direct):
    """Delay of the surface ghost after the direct pulse: the direct pulse's
    window correlated with the rest of the trace, where the ghost comes
    back inverted."""
    half = int(0.06 / DT)
    k = int(round(t_direct / DT))
    tpl = trace[k - half:k + half + 1]
    cc = [-float(np.dot(tpl, trace[k - half + j:k + half + 1 + j])) for j in range(len(trace) - k - half - 1)]
    lo = int(0.07 / DT)
    j = lo + int(np.argmax(cc[lo:]))
    d = 0.0
    if j + 1 < len(cc):
        y0, y1, y2 = cc[j - 1], cc[j], cc[j + 1]
        den = y0 - 2 * y1 + y2
        d = 0.5 * (y0 - y2) / den if den != 0 else 0.0
    return (j + d) * DT


def case_surface(args):
    """Where the free surface reflects: a receiver 100 m below the model's
    top, its source 150 m straight below it. The ghost follows the direct
    pulse by 2 (100 m + h) / vp, h the height of the reflecting surface
    above the model's first sample: one cell (dx) in acoustic runs and
    elastic ones with SuppressSV, half a cell with the elastic surface rule
    (SuppressSV = 0), and 0 with the model box started one cell down
    (Z0 = dx)."""
    zr, zs = 100.0, 250.0
    table = [
        # what, kind, task changes, distance from the receiver up to the surface
        ("acoustic", "acoustic", {}, zr + DX),
        ("acoustic, Z0 = dx", "acoustic", {("[modeling]", "Z0"): "%g" % DX}, zr),
        ("elastic, SuppressSV on", "elastic", {}, zr + DX),
        ("elastic, SuppressSV = 0", "elastic", {("[Source]", "SuppressSV"): "0"}, zr + DX / 2),
    ]
    for what, kind, more, height in table:
        w = Work(args, kind=kind, nx=11, ny=11, nz=31)
        task = base_task(0.3, {("[modeling]", "SurfType"): "1"})
        task.update(more)
        g = run_gathers(w, task, [(50.0, 50.0, zr)], (50.0, 50.0, zs), "E" if kind == "elastic" else "A",
                        comps="c")["c"]
        delay = ghost_delay(g.data[0], (zs - zr) / VP)
        expect = 2 * height / VP
        print("surface %s: ghost %.2f ms after the direct pulse, expected %.1f ms" % (what, delay * 1e3, expect * 1e3))
        check(abs(delay - expect) < DT, "%s: the ghost %.2f ms after the direct pulse, expected %.1f ms"
              % (what, delay * 1e3, expect * 1e3))
        w.cleanup()


# Receivers 80 m from the source along +x, -x, +y, -y, +z (below), -z
# (above), then on the four diagonals of the x-z plane.
CENTRE = (100.0, 100.0, 100.0)
ARM = 80.0
AXES = [(1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1),
        (0.75, 0, 0.75), (-0.75, 0, 0.75), (0.75, 0, -0.75), (-0.75, 0, -0.75)]
RECS = [tuple(c + ARM * a for c, a in zip(CENTRE, ax)) for ax in AXES]


def distance(p, q):
    return math.sqrt(sum((a - b) ** 2 for a, b in zip(p, q)))


def polarity(g, i, model=ricker_dt, v=VP):
    """Shift and signed correlation of trace i with model(t - r/v - s)."""
    r = distance(RECS[i], CENTRE)
    return fit_shift(g.data[i], g.samples / 1000.0, model, r / v, span=6 * DT)


def shifted(x, delay):
    """x delayed by a fraction of samples (through its spectrum)."""
    n = 4 * len(x)
    spec = np.fft.rfft(x, n)
    f = np.fft.rfftfreq(n, DT)
    return np.fft.irfft(spec * np.exp(-2j * math.pi * f * delay), n)[:len(x)]


def velocity_from_stress(c, x, rc, rx):
    """The factor between the X trace recorded rx from an acoustic point
    source and the one theory derives from its C trace recorded rc from it,
    with C = -p / 15000 and X = 15000 v: the pressure of a point source is
    g(t - r/vp) / r, and rho dv/dt = -dp/dr gives
    v = (g(t - r/vp) / (vp r) + G(t - r/vp) / r^2) / rho, G the integral of g."""
    here = shifted(c, (rx - rc) / VP)             # -g(t - rx/vp) / (15000 rc)
    theory = -15000.0 ** 2 * rc / RHO1 * (here / (VP * rx) + np.cumsum(here) * DT / rx ** 2)
    return float(np.dot(x, theory) / np.dot(theory, theory))


def case_sources(args):
    """Which way each source type pushes and where it sits. The mean stress
    C at receivers 80 m away follows + or - the time derivative of the
    Ricker pulse delayed by r / vp (C is tension-positive: + is a
    rarefaction, material pulled toward the source); the acoustic hard
    source records the Ricker pulse itself. A force acts half a cell before
    its node along its own axis, so that of two receivers 80 m either side
    of the node along that axis the one at the larger coordinate hears it
    dx / vp later; a moment acts at the node (a double couple's shear
    stress half a cell before it along both of its axes)."""
    X, MX, Y, MY, BELOW, ABOVE, D1, D2, D3, D4 = range(10)
    lag = DX / VP
    table = [
        # kind, [Source] keys, {receiver: expected sign of C against
        # +Ricker'}, (a, b, expected delay of b after a) or None
        ("acoustic", {"Type": "0"}, {X: 1, MX: 1, ABOVE: 1, BELOW: 1}, (X, MX, 0)),    # hard: the Ricker
        ("acoustic", {"Type": "0", "Signal": "1"}, {X: 1, MX: 1, Y: 1, ABOVE: 1, BELOW: 1}, (BELOW, ABOVE, 0)),
        ("acoustic", {"Type": "1"}, {X: 1, MX: -1}, (MX, X, lag)),
        ("acoustic", {"Type": "2"}, {Y: 1, MY: -1}, (MY, Y, lag)),
        ("acoustic", {"Type": "3"}, {ABOVE: -1, BELOW: 1}, (ABOVE, BELOW, lag)),
        # Under a free surface the acoustic sources change sign, all but Z.
        ("acoustic", {"SurfType": "1", "Type": "0"}, {X: -1, MX: -1, BELOW: -1}, (X, MX, 0)),
        ("acoustic", {"SurfType": "1", "Type": "1"}, {X: -1, MX: 1}, (MX, X, lag)),
        ("acoustic", {"SurfType": "1", "Type": "3"}, {BELOW: 1}, None),    # above: the ghost follows closely
        ("elastic", {"Type": "0"}, {X: 1, MX: 1, Y: 1, ABOVE: 1, BELOW: 1}, (X, MX, 0)),
        ("elastic", {"Type": "1"}, {X: -1, MX: 1}, (MX, X, lag)),
        ("elastic", {"Type": "2"}, {Y: -1, MY: 1}, (MY, Y, lag)),
        ("elastic", {"Type": "3"}, {ABOVE: -1, BELOW: 1}, (ABOVE, BELOW, lag)),
        ("elastic", {"Type": "4"}, {X: 1, MX: 1}, (X, MX, 0)),
        ("elastic", {"Type": "5"}, {Y: 1, MY: 1}, (Y, MY, 0)),
        ("elastic", {"Type": "6"}, {ABOVE: -1, BELOW: -1}, (ABOVE, BELOW, 0)),
        ("elastic", {"Type": "9", "K33": "1"}, {ABOVE: 1, BELOW: 1}, (ABOVE, BELOW, 0)),
        ("elastic", {"Type": "8", "DoubleCoupleAxis": "XZ"}, {D1: 1, D4: 1, D2: -1, D3: -1},
         (D4, D1, math.sqrt(2) * lag)),
    ]
    for kind, keys, signs, pair in table:
        w = Work(args, kind=kind, nx=21, ny=21, nz=21)
        task = base_task(0.14, {("[modeling]" if k == "SurfType" else "[Source]", k): v for k, v in keys.items()})
        stype = int(keys["Type"])
        g = run_gathers(w, task, RECS, CENTRE, "E" if kind == "elastic" else "A",
                        direction="XYZ"[stype - 1] if 1 <= stype <= 3 else "U")
        what = "%s %s" % (kind, " ".join("%s=%s" % kv for kv in sorted(keys.items())))
        hard = kind == "acoustic" and keys == {"Type": "0"}
        shift = {}
        for i, sign in sorted(signs.items()):
            shift[i], corr = polarity(g["c"], i, pulse if hard else ricker_dt)
            check(corr * sign > 0.95, "%s: C at %s correlates %+.3f with the %s, expected sign %+d"
                  % (what, AXES[i], corr, "Ricker pulse" if hard else "Ricker's derivative", sign))
        if pair:
            a, b, delay = pair
            got = shift[b] - shift[a]
            print("sources %s: C at %s %.2f ms after %s (expected %.2f ms)" % (what, AXES[b], got * 1e3, AXES[a],
                                                                              delay * 1e3))
            check(abs(got - delay) < 0.6 * DT, "%s: C at %s %.2f ms after %s, expected %.2f ms"
                  % (what, AXES[b], got * 1e3, AXES[a], delay * 1e3))
        if kind == "acoustic" and keys.get("Signal") == "1":
            # X and Z sit half a cell before the node along their axes.
            for comp, a, b in (("x", X, MX), ("z", BELOW, ABOVE)):
                sa, ca = polarity(g[comp], a)
                sb, cb = polarity(g[comp], b)
                check(ca < -0.95 and cb > 0.95, "%s at %s and %s: correlations %+.3f %+.3f with the Ricker's "
                      "derivative, expected - and +" % (comp.upper(), AXES[a], AXES[b], ca, cb))
                print("sources: %s at %s %.2f ms after %s" % (comp.upper(), AXES[b], (sb - sa) * 1e3, AXES[a]))
                check(abs(sb - sa - lag) < 0.6 * DT, "%s at %s %.2f ms after %s, expected %.2f ms"
                      % (comp.upper(), AXES[b], (sb - sa) * 1e3, AXES[a], lag * 1e3))
            # C is the stress over 15000, X the velocity times 15000.
            beta = velocity_from_stress(g["c"].data[X], g["x"].data[X], ARM, ARM - DX / 2)
            print("sources: X against the velocity derived from C: factor %.4f" % beta)
            check(abs(beta - 1) < 0.04, "X is %.4f times the velocity derived from C with the factors 15000" % beta)
        w.cleanup()


def window_peak(trace, t, half=0.04):
    lo, hi = int((t - half) / DT), int((t + half) / DT) + 1
    return float(np.abs(trace[max(lo, 0):hi]).max())


def case_suppress_sv(args):
    """SuppressSV is on unless turned off (only an explosion without a free
    surface turns it off): a vertical force or a double couple then sends no
    S wave (Z along a horizontal line at the S time, against SuppressSV =
    0), and the stresses near the source are those of a fluid, so that an
    explosion under a free surface records a direct C larger by the P
    modulus over the bulk modulus, 1 / (1 - 4/3 (vs/vp)^2): 1.5 for
    vp/vs = 2. The shear modulus comes back in the whole model at once:
    200 m away the ratio is the P modulus over the momentary one."""
    src = (50.0, 100.0, 120.0)
    recs = [(src[0] + d, src[1], src[2]) for d in (200.0, 250.0)]
    for what, keys, direction in (("vertical force", {"Type": "3"}, "Z"),
                                  ("double couple XZ", {"Type": "8", "DoubleCoupleAxis": "XZ"}, "U")):
        amp = {}
        for suppress in (None, "0"):
            w = Work(args, kind="elastic", nx=36, ny=21, nz=26)
            task = base_task(0.26, {("[Source]", k): v for k, v in keys.items()})
            task[("[Source]", "SuppressSV")] = suppress
            g = run_gathers(w, task, recs, src, "E", direction=direction, comps="z")["z"]
            amp[suppress] = [window_peak(g.data[i], (r[0] - src[0]) / VS, 0.03) for i, r in enumerate(recs)]
            w.cleanup()
        ratio = max(a / b for a, b in zip(amp[None], amp["0"]))
        print("suppress_sv %s: S amplitude %s by default, %s with SuppressSV = 0 (largest ratio %.2e)"
              % (what, ["%.3g" % a for a in amp[None]], ["%.4g" % a for a in amp["0"]], ratio))
        check(ratio < 0.01, "%s: S amplitude %.2e of the one with SuppressSV = 0" % (what, ratio))

    # Explosion 200 m deep under a free surface, vp / vs = 2; receivers
    # 60 m and 200 m off (the direct wave at 30 ms and 100 ms; the stresses
    # regain their shear part from t = 1/f to 4/f).
    src = (100.0, 100.0, 200.0)
    recs = [(src[0] + d, src[1], src[2]) for d in (60.0, 200.0)]
    vs = VP / 2
    peaks = {}
    for suppress in (None, "0"):
        w = Work(args, kind="elastic", nx=36, ny=21, nz=31)
        write_cube(w, "vs.sgy", vs)
        task = base_task(0.15, {("[modeling]", "SurfType"): "1", ("[Source]", "SuppressSV"): suppress})
        g = run_gathers(w, task, recs, src, "E", comps="c")["c"]
        peaks[suppress] = [window_peak(g.data[i], (r[0] - src[0]) / VP) for i, r in enumerate(recs)]
        w.cleanup()
    ratios = [a / b for a, b in zip(peaks[None], peaks["0"])]
    fluid = 1 / (1 - 4.0 / 3 * (vs / VP) ** 2)
    print("suppress_sv: explosion under a free surface, direct C by default over SuppressSV = 0: %.3f at 60 m, "
          "%.3f at 200 m (P over bulk modulus %.3f)" % (ratios[0], ratios[1], fluid))
    check(abs(ratios[0] / fluid - 1) < 0.03, "direct C at 60 m %.3f times the elastic one, expected %.3f"
          % (ratios[0], fluid))
    # The shear modulus of every cell, not only near the source, is scaled
    # by sin^2(pi f (t - 1/f) / 6) from t = 1/f to 4/f: a quarter at 100 ms,
    # when the direct wave passes the receiver 200 m away, which records the
    # P modulus over the momentary one, K + 4/3 mu / 4.
    share = math.sin(math.pi * F * (0.1 - 1 / F) / 6) ** 2
    momentary = 1 / (1 - 4.0 / 3 * (vs / VP) ** 2 * (1 - share))
    print("suppress_sv: at 200 m %.3f (shear modulus %.2f of its value, expected %.3f)" % (ratios[1], share, momentary))
    check(abs(ratios[1] / momentary - 1) < 0.02, "direct C at 200 m %.3f times the elastic one, expected %.3f"
          % (ratios[1], momentary))


def case_oned_delay(args):
    """The 1D and the 3D gathers of a task share their time axis. A 3D shot
    fired at every node of a horizontal plane sends plane waves as the 1D
    mode does, and the stress on the source plane is then, by the 1D wave
    equation, the injected Ricker pulse at its own time (half of it for
    additive injection): both gathers follow it. [Source] t0 = -0.05 puts
    the pulse at 50 ms, inside the recording. The 1D mode's own injection
    without Signal is its business (it is printed, not checked)."""
    n, step, plane, delay = 61, 10.0, 100.0, 0.05
    point = (300.0, 300.0, plane)
    picks = {}
    for signal in ("1", None):
        for method, name in (("Vertical Incidence", "vp+Gath3DISUc.sgy"), ("3D Acoustic", gather_name("c"))):
            w = Work(args, nx=n, ny=n, nz=21)
            with open(w.path("survey.txt"), "w") as f:
                f.write("; sx sy sz rx ry rz inline crossline shot\n")
                for iy in range(n):
                    for ix in range(n):
                        f.write("%g %g %g %g %g %g 0 0 1\n" % ((ix * step, iy * step, plane) + point))
            w.write_task(base_task(0.1, {("[modeling]", "Run Computation"): method,
                                         ("[modeling]", "UseShotId"): "1", ("[Source]", "Signal"): signal,
                                         ("[Source]", "t0"): "%g" % -delay}))
            w.run().expect_success()
            g = Gather(w.path("results", name))
            at, corr = fit_shift(g.data[0], g.samples / 1000.0, pulse, delay)
            picks[(method, signal)] = at - delay
            what = "%s, Signal %s" % (method, signal or "0")
            print("oned_delay %s: the pulse %+.3f ms off its time, correlation %.4f" % (what, (at - delay) * 1e3, corr))
            if signal or method != "Vertical Incidence":
                check(corr > 0.99, "%s: the stress on the source plane correlates %.4f with the Ricker pulse"
                      % (what, corr))
                check(abs(at - delay) < 0.4 * DT, "%s: the pulse %.3f ms off its time" % (what, (at - delay) * 1e3))
            w.cleanup()
    apart = picks[("3D Acoustic", "1")] - picks[("Vertical Incidence", "1")]
    check(abs(apart) < 0.25 * DT, "additive injection: the 3D pulse %.3f ms after the 1D one" % (apart * 1e3))


def spectrum_at(trace, f=F, t=None, half=None):
    """The complex spectrum at f of the whole trace, or of the trace
    windowed (Hann) over t +- half."""
    times = np.arange(len(trace)) * DT
    win = 1.0 if half is None else np.where(np.abs(times - t) < half,
                                            np.cos(math.pi * (times - t) / (2 * half)) ** 2, 0.0)
    return complex(np.sum(trace * win * np.exp(-2j * math.pi * f * times)))


def case_visco(args):
    """A visco-elastic run (FileModelQ with [ViscoElastic] L = 3, Q = 30) in
    a homogeneous model, measured at the dominant frequency f on the mean
    stress C, which carries no near-field term: r C(r) at f goes as
    exp(-pi f r / (c Q)) exp(-i 2 pi f r / c), c the phase velocity at f.
    Two measurements: the spectral ratio of r C between neighbouring
    receivers 20 m apart (the spreading taken out by r), and the ratio of
    each trace to the elastic run's, fitted over the receivers (the grid's
    own dispersion taken out). Whole traces: the model has no other
    arrival. The three mechanisms fitted to Q = 30 have Q 32.1 at 20 Hz and
    carry waves 3.5 % faster than the relaxed model velocity (the media
    tests, on the mechanisms themselves); with UseApparentVelocity = 1 at
    the model velocity."""
    q, mechanisms, mech_q = 30.0, 3, 32.1
    src = (50.0, 50.0, 50.0)
    offsets = np.arange(80.0, 221.0, 20.0)
    recs = [(src[0] + d, src[1], src[2]) for d in offsets]
    runs = {}
    for what, keys in (("elastic", {}),
                       ("visco", {("[modeling]", "FileModelQ"): "q.sgy", ("[ViscoElastic]", "L"): str(mechanisms)}),
                       ("apparent", {("[modeling]", "FileModelQ"): "q.sgy", ("[ViscoElastic]", "L"): str(mechanisms),
                                     ("[ViscoElastic]", "UseApparentVelocity"): "1"})):
        w = Work(args, kind="elastic", nx=31, ny=11, nz=11)
        write_cube(w, "q.sgy", q)
        runs[what] = run_gathers(w, base_task(0.3, keys), recs, src, "E", comps="c")["c"]
        w.cleanup()
    w0 = 2 * math.pi * F
    for what, faster in (("visco", 0.035), ("apparent", 0.0)):
        # Against the elastic run, fitted over every receiver.
        ratios = [spectrum_at(runs[what].data[i]) / spectrum_at(runs["elastic"].data[i])
                  for i in range(len(offsets))]
        amp = np.polyfit(offsets, np.log(np.abs(ratios)), 1)[0]
        phase = np.polyfit(offsets, np.unwrap(np.angle(ratios)), 1)[0]
        c = 1 / (1 / VP - phase / w0)
        measured_q = -math.pi * F / (c * amp)
        # Neighbouring receivers from 100 m on (closer, the source's
        # surroundings still show in the ratio).
        rc = [d * spectrum_at(runs[what].data[i]) for i, d in enumerate(offsets)]
        pairs = []
        for i in range(1, len(offsets) - 1):
            step = offsets[i + 1] - offsets[i]
            turn = -np.angle(rc[i + 1] / rc[i])
            pc = w0 * step / turn
            pairs.append((-math.pi * F * step / (pc * math.log(abs(rc[i + 1] / rc[i]))), pc))
        qs, cs = [p[0] for p in pairs], [p[1] for p in pairs]
        print("visco %s at %g Hz (asked Q %g): against the elastic run Q %.1f, waves %+.2f %%; between receivers "
              "Q %.1f to %.1f, waves %+.2f to %+.2f %%" % (what, F, q, measured_q, (c / VP - 1) * 100, min(qs),
                                                           max(qs), (min(cs) / VP - 1) * 100, (max(cs) / VP - 1) * 100))
        check(abs(measured_q / mech_q - 1) < 0.04, "%s: Q %.1f against the elastic run, the mechanisms' %.1f"
              % (what, measured_q, mech_q))
        check(all(abs(x / mech_q - 1) < 0.05 for x in qs), "%s: Q %s between receivers, the mechanisms' %.1f"
              % (what, ["%.1f" % x for x in qs], mech_q))
        for how, speeds in (("against the elastic run", [c]), ("between receivers", cs)):
            check(all(abs(v / VP - 1 - faster) < 0.003 for v in speeds), "%s: waves at %g Hz run at %s m/s %s, "
                  "expected %.0f" % (what, F, ["%.1f" % v for v in speeds], how, VP * (1 + faster)))
    # A window as short as the pulse (Hann, +- 60 ms) cuts the tail of the
    # attenuated pulse, and the ratio of windowed spectra then makes Q lower.
    ratios = [spectrum_at(runs["visco"].data[i], F, d / VP, 0.06) / spectrum_at(runs["elastic"].data[i], F, d / VP, 0.06)
              for i, d in enumerate(offsets)]
    amp = np.polyfit(offsets, np.log(np.abs(ratios)), 1)[0]
    phase = np.polyfit(offsets, np.unwrap(np.angle(ratios)), 1)[0]
    windowed = -math.pi * F * (1 / VP - phase / w0) / amp
    print("visco: with a +- 60 ms window against the elastic run Q %.1f" % windowed)
    check(windowed < mech_q - 2, "visco: a +- 60 ms window gives Q %.1f, no lower than the whole traces" % windowed)


def write_layers(w, name, values, tops):
    """The cube's every column as layers: values[k] from the first sample at
    or below tops[k - 1] down."""
    with segyio.open(w.path(name), "r+", ignore_geometry=True) as f:
        depth = np.array(f.samples, dtype=float)
        column = np.full(len(depth), values[0], dtype=np.float32)
        for top, v in zip(tops, values[1:]):
            column[depth >= top] = v
        for i in range(f.tracecount):
            f.trace[i] = column


def case_layers(args):
    """Where a boundary between two layers lies when it falls between the
    cube's depth samples: half a cell above the first sample of the new
    layer (the stresses sit on the samples, the vertical velocity half a
    cell above each). Layers of 2000, 3000 and 4000 m/s whose first samples
    lie at 200 and 450 m, 10 m samples: the two-way times of the
    reflections, counted from the direct pulse, give the depths of the
    reflectors, expected at 195 and 445 m, not at 200 and 450 m. In 3D a
    hard source 40 m above the receiver; in the 1D mode the receiver's own
    source."""
    tops, speeds = (200.0, 450.0), (VP, 3000.0, 4000.0)
    zs, zr = 20.0, 60.0
    delay = 0.05        # [Source] t0 puts the pulse at 50 ms: the direct pulse is recorded whole
    for method, name in (("3D Acoustic", gather_name("c")), ("Vertical Incidence", "vp+Gath3DISUc.sgy")):
        w = Work(args, nx=11, ny=11, nz=61)
        write_layers(w, "vp.sgy", speeds, tops)
        write_layers(w, "rho.sgy", (RHO1, 2300.0, 2400.0), tops)
        src = (50.0, 50.0, zr if method == "Vertical Incidence" else zs)
        w.write_survey([src], [(50.0, 50.0, zr)])
        w.write_task(base_task(0.45, {("[modeling]", "Run Computation"): method, ("[Source]", "t0"): "%g" % -delay}))
        w.run().expect_success()
        g = Gather(w.path("results", name))
        w.cleanup()
        trace, times = g.data[0], g.samples / 1000.0
        apart = zr - src[2]
        direct, _ = fit_shift(trace, times, pulse, delay + apart / speeds[0], span=4 * DT, half=0.03)
        first, c1 = fit_shift(trace, times, pulse, delay + (2 * tops[0] - src[2] - zr) / speeds[0], span=8 * DT,
                              half=0.05)
        h1 = ((first - direct) * speeds[0] + apart + src[2] + zr) / 2
        second, c2 = fit_shift(trace, times, pulse, first + 2 * (tops[1] - h1) / speeds[1], span=8 * DT, half=0.05)
        h2 = h1 + (second - first) * speeds[1] / 2
        print("layers %s: reflections %.2f and %.2f ms after the direct pulse (correlations %.3f, %.3f): "
              "from %.2f and %.2f m" % (method, (first - direct) * 1e3, (second - direct) * 1e3, c1, c2, h1, h2))
        for got, top, corr in ((h1, tops[0], c1), (h2, tops[1], c2)):
            check(corr > 0.95 and abs(got - (top - DX / 2)) < 0.15 * DX,
                  "%s: the boundary at the sample of %g m reflects as from %.2f m (correlation %.3f), expected %g m"
                  % (method, top, got, corr, top - DX / 2))


def case_gather_ids(args):
    """What identifies a trace in the gathers. A text survey gives each line
    inline, crossline, shot id, trace id and file id: a shot's own gather
    (Merge = 0) carries the file id in bytes 9-12, the trace id in 13-16,
    the shot id in 17-20 and inline and crossline in 189-196. The merged
    gather carries the shot id in bytes 9-12 and 17-20, the trace's number
    within its shot in 13-16 and the running number in 1-4: the survey's
    trace and file ids stay only in the shot's own gathers."""
    shots = {21: (120.0, 100.0, 120.0), 34: (280.0, 100.0, 120.0)}
    recs = [(x, 100.0, 60.0) for x in (100.0, 200.0, 300.0)]

    def ids(sid, j):
        """Inline, crossline, trace id and file id of receiver j of shot sid."""
        return 7, 40 + j, 1000 * sid + 5 * j + 3, 900 + sid

    w = Work(args)
    with open(w.path("survey.txt"), "w") as f:
        f.write("; sx sy sz rx ry rz inline crossline shotid mxx myy mzz mxy mxz myz traceid fileid\n")
        for sid, src in shots.items():
            for j, r in enumerate(recs):
                inline, crossline, tid, fid = ids(sid, j)
                f.write("%g %g %g %g %g %g %d %d %d 0 0 0 0 0 0 %d %d\n"
                        % (src + r + (inline, crossline, sid, tid, fid)))
    task = base_task(0.06, {("[modeling]", "Merge"): "0", ("[modeling]", "UseShotId"): "1"})
    w.write_task(task)
    w.run().expect_success()
    fields = (TF.FieldRecord, TF.TraceNumber, TF.EnergySourcePoint, TF.INLINE_3D, TF.CROSSLINE_3D)
    for sid in shots:
        g = Gather(w.path("results", gather_name("z", shot=sid)))
        for j in range(g.count):
            inline, crossline, tid, fid = ids(sid, j)
            got = tuple(g.field(j, k) for k in fields)
            check(got == (fid, tid, sid, inline, crossline), "shot %d trace %d: bytes 9-12, 13-16, 17-20, 189-192, "
                  "193-196 hold %s, expected %s" % (sid, j, got, (fid, tid, sid, inline, crossline)))
    shutil.rmtree(w.path("results"))
    task[("[modeling]", "Merge")] = None
    w.write_task(task)
    w.run().expect_success()
    g = Gather(w.path("results", gather_name("z")))
    check(g.count == len(shots) * len(recs), "the merged gather holds %d traces" % g.count)
    for k in range(g.count):
        sid, j = sorted(shots)[k // len(recs)], k % len(recs)
        inline, crossline, _, _ = ids(sid, j)
        got = tuple(g.field(k, f) for f in (TF.TRACE_SEQUENCE_LINE,) + fields)
        want = (k + 1, sid, j + 1, sid, inline, crossline)
        check(got == want, "merged trace %d: bytes 1-4, 9-12, 13-16, 17-20, 189-192, 193-196 hold %s, expected %s"
              % (k, got, want))
    w.cleanup()


def case_quality(args):
    """Q without relaxation mechanisms (FileModelQ, L = 0): the stresses
    are damped every step, and the P wave of an explosion loses its
    amplitude as exp(-pi f t / Q) along its travel time t. On a line of
    receivers the mean stress's spectrum at the dominant frequency, times
    the distance r (the spreading of a spherical wave, whose mean stress
    falls as 1/r at every distance), falls as exp(-pi f r / (c Q)): Q
    comes out as asked, for a strong and a mild damping."""
    src = (50.0, 100.0, 100.0)
    offsets = np.arange(120.0, 331.0, 30.0)
    recs = [(src[0] + d, src[1], src[2]) for d in offsets]
    for q in (5.0, 20.0):
        w = Work(args, kind="elastic", nx=41, ny=21, nz=21)
        write_cube(w, "q.sgy", q)
        g = run_gathers(w, base_task(0.22, {("[modeling]", "FileModelQ"): "q.sgy"}), recs, src, "E",
                        comps="c")["c"]
        w.cleanup()
        amp = [abs(spectrum_at(g.data[i], t=d / VP, half=0.05)) * d for i, d in enumerate(offsets)]
        slope = np.polyfit(offsets / VP, np.log(amp), 1)[0]
        measured_q = -math.pi * F / slope
        print("quality damping: Q %.2f at %g Hz (asked %g)" % (measured_q, F, q))
        check(abs(measured_q / q - 1) < 0.03, "Q %.2f at %g Hz, asked %g" % (measured_q, F, q))


CASES = {
    "surface": case_surface,
    "sources": case_sources,
    "suppress_sv": case_suppress_sv,
    "oned_delay": case_oned_delay,
    "visco": case_visco,
    "layers": case_layers,
    "gather_ids": case_gather_ids,
    "quality": case_quality,
}

if __name__ == "__main__":
    sys.exit(kelvo_e2e.main(CASES))
