#!/usr/bin/python3
"""Whole-program runs of a Kelvo CPU build under mpirun on tiny models.

Each case makes its own working folder with the model writer, writes a
runtask.ini and a survey, runs the program and checks what a user sees: the
console lines, the exit status as the shell gets it, and the result files,
read with segyio (SEG-Y) or a small QVG parser.

Usage: kelvo_e2e.py --mpirun "<mpirun and flags>" --prog <program>
                    --maker <kelvo_make_model> <case>
"""
import argparse
import math
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
import segyio

# One run of the program may take this long (seconds): a hang fails the
# case, a slow sanitizer build on a loaded machine does not.
RUN_TIMEOUT = 280

TF = segyio.TraceField

# The tiny model: 41 x 21 x 26 cells of 10 m (400 m x 200 m x 250 m).
STEP = 10.0
NX, NY, NZ = 41, 21, 26
VP, VS = 2000.0, 1150.0            # top layer of the model writer
VP2, RHO1, RHO2 = 3000.0, 2100.0, 2400.0
SRC = (200.0, 100.0, 120.0)
FREQ = 20.0
MESH_DT = 0.001
REC_DT = 0.002


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


class Run:
    """One program run: its console text and exit status."""

    def __init__(self, out, status):
        self.out = out
        self.status = status

    def has(self, text):
        return text in self.out

    def rank0_has(self, w, text):
        """A line rank 0 printed in a run of several processes. The launcher
        may forward another rank's output into the middle of a console line
        (the start-up lines are printed by every process), so rank 0's own
        log, which holds its lines whole, counts too. Use after run_fresh."""
        return self.has(text) or text in logs(w).get(0, "")

    def expect_success(self):
        check(self.status == 0, "exit status %d, expected 0\n%s" % (self.status, self.tail()))
        check(self.has("Simulation finished successfully."), "no success line\n" + self.tail())
        check(self.has("The program has finised with result 0."), "no final result line\n" + self.tail())

    def expect_failure(self, result, *messages):
        """The run ended with this result: the exit status is the result
        modulo 256 and rank 0's final line names it."""
        for m in messages:
            check(self.has(m), "message %r missing\n%s" % (m, self.tail()))
        status = result % 256
        check(self.status == status, "exit status %d, expected %d\n%s" % (self.status, status, self.tail()))
        check(not self.has("Simulation finished successfully."), "a failed run printed the success line")
        check(self.has("The program has finised with result %d." % result),
              "final line with result %d missing\n%s" % (result, self.tail()))

    def tail(self, n=40):
        return "\n".join(self.out.splitlines()[-n:])


LAST_DIR = [None]   # the folder of the latest run, kept when a case fails


class Work:
    """A working folder with the model cubes, a task and a survey."""

    def __init__(self, args, kind="acoustic", layout="homogeneous", nz=NZ, interface=None, nx=NX, ny=NY,
                 step=STEP, extra_opts=()):
        self.args = args
        self.dir = tempfile.mkdtemp(prefix="kelvo-e2e-")
        LAST_DIR[0] = self.dir
        opts = ["nx=%d" % nx, "ny=%d" % ny, "nz=%d" % nz, "step=%g" % step]
        if interface is not None:
            opts.append("interface=%g" % interface)
        opts += list(extra_opts)
        subprocess.run([args.maker, self.dir, kind, layout] + opts, check=True, stdout=subprocess.DEVNULL)
        self.kind = kind

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write_survey(self, shots, receivers):
        """shots: list of source points; receivers: list of receiver points
        (the same for every shot)."""
        with open(self.path("survey.txt"), "w") as f:
            f.write("; sx sy sz rx ry rz\n")
            for s in shots:
                for r in receivers:
                    f.write("%g %g %g %g %g %g\n" % (tuple(s) + tuple(r)))

    def write_task(self, changes=None, extra=""):
        """The base task with keys changed ((section, key) -> value, None
        drops the key) and extra text appended."""
        method = "3D Elastic" if self.kind == "elastic" else "3D Acoustic"
        base = [
            ("[TASK]", "taskType", "modeling"),
            ("[modeling]", "Run Computation", method),
            ("[modeling]", "Model Name", "vp.sgy"),
            ("[modeling]", "FileModelD", "rho.sgy"),
            ("[modeling]", "OutputDir", "results"),
            ("[modeling]", "Margin", "50"),
            ("[modeling]", "PML", "1"),
            ("[optimization]", "threads per process", "2"),
            ("[Survey]", "Geometry", "survey.txt"),
            ("[Survey]", "t0", "0"),
            ("[Survey]", "t1", "0.2"),
            ("[Survey]", "dt", "%g" % REC_DT),
            ("[Mesh]", "dx", "%g" % STEP),
            ("[Mesh]", "dt", "%g" % MESH_DT),
            ("[Source]", "Type", "0"),
            ("[Source]", "Frequency", "%g" % FREQ),
        ]
        if self.kind == "elastic":
            base.insert(3, ("[modeling]", "FileModelSW", "vs.sgy"))
        changes = dict(changes or {})
        sections = []
        keys = {}
        for sec, key, value in base:
            if sec not in keys:
                sections.append(sec)
                keys[sec] = []
            keys[sec].append([key, value])
        for (sec, key), value in changes.items():
            if sec not in keys:
                sections.append(sec)
                keys[sec] = []
            entry = [e for e in keys[sec] if e[0] == key]
            if entry:
                entry[0][1] = value
            else:
                keys[sec].append([key, value])
        text = ""
        for sec in sections:
            text += sec + "\n"
            for key, value in keys[sec]:
                if value is not None:
                    text += "%s = %s\n" % (key, value)
        with open(self.path("runtask.ini"), "w") as f:
            f.write(text + extra)

    def command(self, np_=1, shot_args=None):
        cmd = shlex.split(self.args.mpirun) + ["-np", str(np_), self.args.prog]
        if shot_args:
            cmd += ["run"] + [str(a) for a in shot_args]
        return cmd

    def run(self, np_=1, shot_args=None, preexec=None):
        """preexec runs in the launcher's process before it starts."""
        p = subprocess.run(self.command(np_, shot_args), cwd=self.dir, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=RUN_TIMEOUT,
                           preexec_fn=preexec)
        return Run(p.stdout.decode("utf-8", "replace"), p.returncode)

    def results(self):
        d = self.path("results")
        return sorted(os.listdir(d)) if os.path.isdir(d) else []

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


# ---- reading results -------------------------------------------------------

def gather_name(component, method="A", direction="U", shot=None):
    tail = "" if shot is None else "-%d" % shot
    return "vp+Gath3D%sP%s%s%s.sgy" % (method, direction, component, tail)


class Gather:
    def __init__(self, path):
        with segyio.open(path, ignore_geometry=True) as f:
            self.count = f.tracecount
            self.samples = np.array(f.samples)
            self.interval = segyio.tools.dt(f)
            self.data = np.array([np.array(f.trace[i], dtype=float) for i in range(f.tracecount)])
            self.headers = [dict(f.header[i]) for i in range(f.tracecount)]
            self.bin_count = f.bin[segyio.BinField.Traces]

    def field(self, i, name):
        return self.headers[i][name]

    def scaled(self, i, name):
        raw = self.headers[i][name]
        s = self.headers[i][TF.SourceGroupScalar]
        return raw / -s if s < 0 else raw * s if s > 0 else raw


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


def ricker(t, f):
    w = (math.pi * f * t) ** 2
    return (1 - 2 * w) * np.exp(-w)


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


def line_receivers(y=SRC[1], z=SRC[2], step=20):
    return [(x, y, z) for x in range(0, int((NX - 1) * STEP) + 1, step)]


def fit_slowness(offsets, times):
    a = np.vstack([offsets, np.ones(len(offsets))]).T
    slope, intercept = np.linalg.lstsq(a, np.array(times), rcond=None)[0]
    return slope, intercept


# ---- cases -----------------------------------------------------------------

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
    w.cleanup()


def case_elastic(args):
    """Elastic homogeneous model: an explosion sends only P, a vertical force
    (its S not suppressed) sends S along the horizontal receiver line."""
    recs = line_receivers()
    table = [
        # source type, component, velocity, moveout tolerance (the S pulse is
        # 1 to 2 wavelengths from the source and spans under 4 cells at its
        # upper frequencies: near-field terms and grid dispersion delay it)
        ("0", "c", VP, 0.02),
        ("3", "z", VS, 0.05),
    ]
    for stype, comp, vel, tol in table:
        w = Work(args, kind="elastic")
        w.write_survey([SRC], recs)
        w.write_task({("[Source]", "Type"): stype, ("[modeling]", "Merge"): "0",
                      ("[Survey]", "t1"): "0.22", ("[Source]", "Frequency"): "12",
                      ("[Source]", "SuppressSV"): "0" if stype == "3" else None})
        r = w.run()
        r.expect_success()
        check(r.has("3D ELASTIC MODELING STARTED"), "no elastic banner")
        direction = "Z" if stype == "3" else "U"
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
        if stype == "0":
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


SHOTS3 = [(120.0, 100.0, 120.0), (200.0, 100.0, 120.0), (280.0, 100.0, 120.0)]


def shot_work(args, shots, base, changes=None):
    """A folder whose survey holds shots, each with the receivers of a line
    40 m apart; the task is the base task with base and changes applied."""
    w = Work(args)
    w.write_survey(shots, line_receivers(step=40))
    ch = dict(base)
    ch.update(changes or {})
    w.write_task(ch)
    return w


def three_shot_work(args, changes=None):
    return shot_work(args, SHOTS3, {("[Survey]", "t1"): "0.1"}, changes)


def case_recovery(args):
    """Recovery skips shots with complete gathers, computes a cut one, and
    Recovery.dat sets the start shot."""
    w = three_shot_work(args, {("[modeling]", "Merge"): "0"})
    w.run(shot_args=(1, 2)).expect_success()
    res = w.results()
    for s in (1, 2):
        for c in "xyzc":
            check(gather_name(c, shot=s) in res, "shot %d gather %s missing" % (s, c))
    check(gather_name("z", shot=3) not in res, "shot 3 computed outside the range")

    w.write_task({("[Survey]", "t1"): "0.1", ("[modeling]", "Merge"): "0", ("[modeling]", "Recovery"): "1"})
    # Cut the C gather of shot 2 short: it must be computed again.
    cut = w.path("results", gather_name("c", shot=2))
    size = os.path.getsize(cut)
    with open(cut, "r+b") as f:
        f.truncate(size - 100)
    before = os.path.getmtime(w.path("results", gather_name("z", shot=1)))
    r = w.run()
    r.expect_success()
    check(r.has("Shot Point #1 is already calculated - skipped."), "shot 1 not skipped\n" + r.tail())
    check(not r.has("Shot Point #2 is already calculated"), "cut shot 2 was skipped")
    check(not r.has("Shot Point #3 is already calculated"), "shot 3 was skipped")
    check(os.path.getsize(cut) == size, "shot 2's C gather not rewritten whole")
    check(os.path.getmtime(w.path("results", gather_name("z", shot=1))) == before, "shot 1 rewritten")
    check(gather_name("z", shot=3) in w.results(), "shot 3 not computed")

    # Recovery.dat: continue from shot 3, with shot 1's gathers removed.
    for c in "xyzc":
        os.remove(w.path("results", gather_name(c, shot=1)))
        os.remove(w.path("results", gather_name(c, shot=3)))
    with open(w.path("Recovery.dat"), "w") as f:
        f.write("3\n")
    r = w.run(shot_args=(1, 3))
    r.expect_success()
    check(r.has("RECOVER: Continue from shot #3"), "no recovery line\n" + r.tail())
    res = w.results()
    check(gather_name("z", shot=1) not in res, "shot 1 computed despite Recovery.dat")
    check(gather_name("z", shot=3) in res, "shot 3 not computed")
    w.cleanup()


def case_merge(args):
    """Merged gathers hold the parts' traces in shot order: at the end of a
    run and in a merge task; a failed merge fails the run and keeps parts."""
    w = three_shot_work(args, {("[modeling]", "Merge"): "0"})
    w.run().expect_success()
    parts = {s: Gather(w.path("results", gather_name("z", shot=s))) for s in (1, 2, 3)}

    def check_merged(path):
        m = Gather(path)
        check(m.count == sum(p.count for p in parts.values()), "merged trace count %d" % m.count)
        check(m.bin_count == m.count, "merged file header counts %d" % m.bin_count)
        k = 0
        for s in (1, 2, 3):
            p = parts[s]
            for i in range(p.count):
                check(np.array_equal(m.data[k], p.data[i]), "merged trace %d is not shot %d trace %d" % (k, s, i))
                check(m.field(k, TF.SourceX) == p.field(i, TF.SourceX), "merged trace %d source" % k)
                check(m.field(k, TF.EnergySourcePoint) == s, "merged trace %d shot id" % k)
                check(m.field(k, TF.TRACE_SEQUENCE_LINE) == k + 1, "merged trace %d running number" % k)
                k += 1

    # A merge task over the parts of the run: the parts stay.
    w.write_task({("[TASK]", "taskType"): "merge", ("[modeling]", "First Point"): "1",
                  ("[modeling]", "Last Point"): "3"})
    r = w.run()
    r.expect_success()
    check_merged(w.path("results", gather_name("z")))
    for s in (1, 2, 3):
        check(gather_name("z", shot=s) in w.results(), "merge task removed the part of shot %d" % s)

    # A modelling run with Merge on: the same traces, the parts removed.
    shutil.rmtree(w.path("results"))
    w.write_task({("[Survey]", "t1"): "0.1"})
    w.run().expect_success()
    check_merged(w.path("results", gather_name("z")))
    check(not any("-%d.sgy" % s in n for n in w.results() for s in (1, 2, 3)), "parts left after the merge")

    # A merge that cannot write its file fails the run, even though the
    # time-field merge after it succeeds, and deletes no part.
    shutil.rmtree(w.path("results"))
    w.write_task({("[Survey]", "t1"): "0.1", ("[Time]", "Type"): "1", ("[Time]", "Merge"): "1"})
    os.makedirs(w.path("results", gather_name("x")))
    r = w.run()
    r.expect_failure(-1, "Unable to open file", "The results has not been merged!",
                     "Merging Time Field...max energy")
    res = w.results()
    for s in (1, 2, 3):
        for c in "xyzc":
            check(gather_name(c, shot=s) in res, "failed merge deleted the %s part of shot %d" % (c, s))
    w.cleanup()


def read_qvg(path):
    """The parts of a QVG file: (header fields, data) per part."""
    parts = []
    with open(path, "rb") as f:
        raw = f.read()
    pos = 0
    while pos + 296 <= len(raw):
        h = raw[pos:pos + 296]
        axes = np.frombuffer(h[132:196], dtype="<f4").reshape(4, 4)
        n = np.frombuffer(h[196:212], dtype="<i4")
        ncomp = int(np.frombuffer(h[244:248], dtype="<i4")[0])
        letters = h[252:252 + ncomp].decode("ascii")
        kind = h[268:272].decode("ascii")
        count = ncomp * int(np.prod(n))
        check(0 < count and pos + 296 + 4 * count <= len(raw), "QVG part at %d is cut short" % pos)
        data = np.frombuffer(raw[pos + 296:pos + 296 + 4 * count], dtype="<f4")
        parts.append({"axes": axes, "n": n, "letters": letters, "kind": kind,
                      "data": data.reshape(int(n[3]), int(n[2]), int(n[1]), int(n[0]), ncomp)})
        pos += 296 + 4 * count
    check(pos == len(raw), "QVG file has %d trailing bytes" % (len(raw) - pos))
    return parts


def case_outputs(args):
    """Time fields of both kinds, 2D snapshots (QVG) and 3D snapshots."""
    w = Work(args)
    w.write_survey([SRC], line_receivers(step=40))
    w.write_task({("[Survey]", "t1"): "0.12"},
                 extra="[Time]\nType = 3\nMerge = 1\ndx = 10\ndy = 10\ndz = 10\n"
                       "[Snapshot]\nEvery = 1\nt0 = 0.04\ndt = 0.04\n"
                       "[3DSnapshot]\nShots = 0\nTimes = 0.05 0.08\nComponents = ZC\n"
                       "dx = 10\ndy = 10\ndz = 10\n")
    r = w.run()
    r.expect_success()
    check(r.has("Merging Time Field...max energy") and r.has("Merging Time Field...max divergence"),
          "no time-field merge lines")
    check(r.has("Merging Snapshots..."), "no snapshot merge line")
    res = w.results()

    # Time fields: the time of the largest energy grows as distance / vp.
    for kind in ("MaxEnergy", "MaxDiv"):
        name = "vp+Time3DAPU(%s).sgy" % kind
        check(name in res, "time field %s missing: %s" % (kind, res))
        g = Gather(w.path("results", name))
        check(g.count > 0 and len(g.samples) > 1, "time field %s is empty" % kind)
        dists, ts = [], []
        for i in range(g.count):
            x, y = g.scaled(i, TF.GroupX), g.scaled(i, TF.GroupY)
            for k in range(len(g.samples)):
                z = k * STEP
                d = math.sqrt((x - SRC[0]) ** 2 + (y - SRC[1]) ** 2 + (z - SRC[2]) ** 2)
                if 60 <= d <= 0.11 * VP:
                    dists.append(d)
                    ts.append(g.data[i][k])
        check(len(dists) > 50, "time field %s: too few nodes in range" % kind)
        # Every node's time lies within the pulse passing it; the energy
        # peaks with the pulse, while the divergence, the pulse's time
        # derivative, peaks on either of its two equal lobes.
        late = max(abs(t - d / VP) for d, t in zip(dists, ts))
        check(late < 0.6 / FREQ, "time field %s: a node off its arrival by %.3f s" % (kind, late))
        if kind == "MaxEnergy":
            slope, _ = fit_slowness(dists, ts)
            check(abs(1 / slope - VP) < 0.025 * VP, "time field %s: velocity %.0f" % (kind, 1 / slope))

    # 2D snapshots: one merged QVG whose frames are due at 0.04, 0.08, 0.12.
    snap = "vp+Snap3DAPU.qvg"
    check(snap in res, "2D snapshot file missing: %s" % res)
    parts = read_qvg(w.path("results", snap))
    p = parts[0]
    check(p["kind"] == "Snap" and p["letters"] == "ZXYC", "snapshot kind %r letters %r" % (p["kind"], p["letters"]))
    frames = p["data"][0]
    check(len(frames) == 3, "%d snapshot frames, expected 3" % len(frames))
    check(np.allclose(p["axes"][2][:2], [0.04, 0.12], atol=1e-6), "frame times %s" % p["axes"][2])
    # In the pressure frame at 0.08 s the largest value lies near vp * t.
    nx, nz = int(p["n"][0]), int(p["n"][1])
    x0, x1, z0, z1 = p["axes"][0][0], p["axes"][0][1], p["axes"][1][0], p["axes"][1][1]
    c = frames[1][:, :, 3]
    k, i = np.unravel_index(np.argmax(np.abs(c)), c.shape)
    x = x0 + i * (x1 - x0) / (nx - 1)
    z = z0 + k * (z1 - z0) / (nz - 1)
    d = math.hypot(x - SRC[0], z - SRC[2])
    check(abs(d - VP * 0.08) < STEP, "2D snapshot peak at %.0f m, expected %.0f" % (d, VP * 0.08))

    # 3D snapshots: one cube per time and component.
    for t in ("0.05", "0.08"):
        for comp in "zc":
            name = "vp+3DSnap3DAPU%s(t=%s)-1.sgy" % (comp, t)
            check(name in res, "3D snapshot %s missing: %s" % (name, res))
    g = Gather(w.path("results", "vp+3DSnap3DAPUc(t=0.08)-1.sgy"))
    check(g.count == NX * 11, "3D snapshot trace count %d" % g.count)
    check(len(g.samples) == NZ, "3D snapshot depth samples %d" % len(g.samples))
    i, k = np.unravel_index(np.argmax(np.abs(g.data)), g.data.shape)
    x, y = g.scaled(i, TF.GroupX), g.scaled(i, TF.GroupY)
    d = math.sqrt((x - SRC[0]) ** 2 + (y - SRC[1]) ** 2 + (k * STEP - SRC[2]) ** 2)
    check(abs(d - VP * 0.08) < STEP, "3D snapshot peak at %.0f m, expected %.0f" % (d, VP * 0.08))
    w.cleanup()


def case_errors(args):
    """Task and input errors: message, exit status, nothing written."""
    table = [
        # name, task changes, extra text, file (or folder, ending in '/') in
        # the way, shot args, np, the run's result, messages
        ("missing model", {("[modeling]", "Model Name"): "nothere.sgy"}, "", None, None, 1, -3,
         ["Error! Unable to open model file 'nothere.sgy'."]),
        ("unstable dt", {("[Mesh]", "dt"): "0.004", ("[Survey]", "dt"): "0.004"}, "", None, None, 1, -150,
         ["!!!WARNING: The calculation scheme is unstable: further calculations are impossible! "
          "Please decrease dt."]),
        ("paranoid", {("[modeling]", "Paranoid"): "1"}, "[Extra]\nStray = 2\n", None, None, 1, -1,
         ["Error! Redundant variable: [Extra], Stray = 2"]),
        ("contradicting", {("[modeling]", "UseShotId"): "1", ("[Survey]", "ShotsDefinedByCoordinates"): "1"},
         "", None, None, 1, -1,
         ["Error! Contradicting settings encountered. 'UseShotId' and 'ShotsDefinedByCoordinates' cannot "
          "both be 1."]),
        ("bad output dir", {("[modeling]", "OutputDir"): "blocker/results"}, "", "blocker", None, 1, -1,
         ["OutputDir directory 'blocker/results/' is not found and can not be created!"]),
        ("shot range", {}, "", None, (5, 6), 1, -1,
         ["Error! Incorrect range of shot points specified (5..6). Maximal shot point number is 1.",
          "The computation is stopped."]),
        ("3D snapshot file", {}, "[3DSnapshot]\nShots = 0\nTimes = 0.05\nComponents = Z\n"
         "dx = 10\ndy = 10\ndz = 10\n", "results/vp+3DSnap3DAPUz(t=0.05)-1.sgy/", None, 1, -1,
         ["Error! Unable to create the 3D snapshot file 'results/vp+3DSnap3DAPUz(t=0.05)-1.sgy'."]),
        ("no task", None, "", None, None, 1, -1, ["The job specification file 'runtask.ini' is not read!"]),
    ]
    for name, changes, extra, blocker, shots, np_, result, messages in table:
        w = Work(args)
        w.write_survey([SRC], line_receivers(step=40))
        if changes is None:
            os.remove(w.path("runtask.ini"))
        else:
            w.write_task(changes, extra)
        if blocker and blocker.endswith("/"):
            os.makedirs(w.path(blocker))      # a folder where a file must go
        elif blocker:
            open(w.path(blocker), "w").close()
        r = w.run(np_=np_, shot_args=shots)
        try:
            r.expect_failure(result, *messages)
            gathers = [n for n in w.results() if "Gath" in n]
            check(not gathers, "gathers written by a failed run: %s" % gathers)
        except Failure as e:
            raise Failure("%s: %s" % (name, e))
        w.cleanup()

    # An unstable elastic run must end as unstable, not write NaN gathers and
    # report success.
    w = Work(args, kind="elastic")
    w.write_survey([SRC], line_receivers(step=40))
    w.write_task({("[Mesh]", "dt"): "0.004", ("[Survey]", "dt"): "0.004", ("[modeling]", "Merge"): "0"})
    r = w.run()
    try:
        r.expect_failure(-150, "!!!WARNING: The calculation scheme is unstable: further calculations are "
                         "impossible! Please decrease dt.")
        gathers = [n for n in w.results() if "Gath" in n]
        check(not gathers, "gathers written by an unstable elastic run: %s" % gathers)
    except Failure as e:
        raise Failure("unstable elastic: %s" % e)
    w.cleanup()


def case_shot_range(args):
    """The shot range from the command line and from the task."""
    table = [
        # shot args, task First/Last Point, shots expected
        ((2, 2), None, [2]),
        (None, ("2", "3"), [2, 3]),
        ((3, 9), None, [3]),
    ]
    for shots, points, expected in table:
        changes = {("[modeling]", "Merge"): "0"}
        if points:
            changes[("[modeling]", "First Point")] = points[0]
            changes[("[modeling]", "Last Point")] = points[1]
        w = three_shot_work(args, changes)
        w.run(shot_args=shots).expect_success()
        done = [s for s in (1, 2, 3) if gather_name("z", shot=s) in w.results()]
        check(done == expected, "range %s / %s computed shots %s, expected %s" % (shots, points, done, expected))
        w.cleanup()


def case_oned(args):
    """Vertical incidence: one zero-offset trace per receiver on the column
    under it. A two-layer column gives the direct pulse at t = 0 and the
    reflection of the interface with the normal-incidence coefficient; a Q
    model damps it by exp(-pi f t / Q); the files read back as SEG-Y."""
    step, depth, f = 5.0, 500.0, 20.0
    w = Work(args, layout="layered", nx=5, ny=5, nz=201, step=step, interface=depth)
    # 25 receivers at the model's nodes, each a little deeper than the last.
    recs = [(ix * step, iy * step, 4.0 * (iy * 5 + ix)) for iy in range(5) for ix in range(5)]
    w.write_survey([recs[0]], recs)
    base = {("[modeling]", "Run Computation"): "Vertical Incidence", ("[modeling]", "Margin"): None,
            ("[Survey]", "t1"): "1.0", ("[Mesh]", "dx"): "%g" % step, ("[Mesh]", "dt"): "0.0005",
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

    # An unstable time step: the warning, -150, no gathers.
    shutil.rmtree(w.path("results"))
    w.write_task({**base, ("[Mesh]", "dt"): "0.004", ("[Survey]", "dt"): "0.004"})
    r = w.run()
    r.expect_failure(-150, "!!!WARNING: The calculation scheme is unstable: further calculations are "
                     "impossible! Please decrease dt.")
    check(not [n for n in w.results() if "Gath" in n], "gathers left by an unstable run: %s" % w.results())
    w.cleanup()


# Ten shots along the model; every rank of a run is active (no census) and
# runs one thread, so that -np 5 and -np 6 fit a small machine.
SHOTS10 = [(100.0 + 20 * i, 100.0, 120.0) for i in range(10)]
ALL_ACTIVE = {("[MPI]", "Skip Device Count Detection"): "1", ("[optimization]", "threads per process"): "1",
              ("[Survey]", "t1"): "0.06"}


def ten_shot_work(args, changes=None):
    return shot_work(args, SHOTS10, ALL_ACTIVE, changes)


def logs(w):
    """The log text of every rank of the last run, by rank."""
    out = {}
    for name in os.listdir(w.dir):
        if name.startswith("Kelvo-") and name.endswith(".log"):
            with open(w.path(name), errors="replace") as f:
                out[int(name[6:-4])] = f.read()
    return out


def run_fresh(w, np_, shot_args=None):
    """A run with the logs of earlier runs removed."""
    for name in os.listdir(w.dir):
        if name.startswith("Kelvo-") and name.endswith(".log"):
            os.remove(w.path(name))
    return w.run(np_=np_, shot_args=shot_args)


def processes_in(folder):
    """Processes whose working folder is the run's folder, left behind once
    mpirun has returned (a few seconds are allowed for them to go)."""
    for _ in range(20):
        left = []
        for pid in os.listdir("/proc"):
            if pid.isdigit():
                try:
                    if os.readlink("/proc/%s/cwd" % pid) == folder:
                        left.append(int(pid))
                except OSError:
                    pass
        if not left:
            break
        time.sleep(0.5)
    return left


def gather_bytes(w, c, shot, folder="results"):
    with open(w.path(folder, gather_name(c, shot=shot)), "rb") as f:
        return f.read()


def case_master_worker(args):
    """A master hands the shots to workers: the same gathers as one process,
    surplus workers stopped, shot range and recovery, a worker's failure
    and a cluster too small for a shot end without a hang."""
    w = ten_shot_work(args, {("[modeling]", "Merge"): "0"})
    run_fresh(w, 1).expect_success()
    os.rename(w.path("results"), w.path("single"))

    r = run_fresh(w, 5)
    r.expect_success()
    check(r.has("{0}: "), "rank 0 lines without their prefix\n" + r.tail())
    for line in ("Running as a Master Node! Assign jobs from 1 to 10", "- 10 of 10. ",
                 "Probing for maximum needed memory for the simulation..."):
        check(r.rank0_has(w, line), "console line %r missing\n%s" % (line, r.tail()))
    check(not r.has("MPI Partitioning"), "a group table without groups")
    lg = logs(w)
    check(sorted(lg) == [0, 1, 2, 3, 4], "logs of ranks %s" % sorted(lg))
    for rank in (1, 2, 3, 4):
        text = lg[rank]
        check("I'm a Worker Node." in text, "rank %d: no worker line" % rank)
        got = [int(x.split("#")[1].split("!")[0]) for x in text.splitlines()
               if x.startswith("Received to calculate shot #")]
        # The first four shots go to ranks 1 to 4 in order.
        check(got and got[0] == rank, "rank %d received shots %s" % (rank, got))
        check("Simulation finished successfully." in text, "rank %d did not leave with 0" % rank)
    for s in range(1, 11):
        for c in "xyzc":
            check(gather_bytes(w, c, s) == gather_bytes(w, c, s, "single"),
                  "shot %d gather %s differs between -np 5 and -np 1" % (s, c))

    # More workers than shots; a shot range from the command line.
    shutil.rmtree(w.path("results"))
    r = run_fresh(w, 6, shot_args=(3, 4))
    r.expect_success()
    check(r.rank0_has(w, "Assign jobs from 3 to 4"), "range not taken\n" + r.tail())
    order = [logs(w).get(0, "").find("Worker %d - nothing to do!" % k) for k in (5, 4, 3)]
    check(min(order) >= 0 and order == sorted(order), "nothing-to-do lines: positions %s\n%s" % (order, r.tail()))
    check(r.rank0_has(w, "- 2 of 2. "), "progress of 2 shots missing")
    done = [s for s in range(1, 11) if gather_name("z", shot=s) in w.results()]
    check(done == [3, 4], "shots computed: %s" % done)
    for s in (3, 4):
        check(gather_bytes(w, "z", s) == gather_bytes(w, "z", s, "single"), "shot %d differs" % s)

    # Recovery: finished shots are skipped, the merge joins every shot.
    shutil.rmtree(w.path("results"))
    shutil.copytree(w.path("single"), w.path("results"))
    for s in (2, 7):
        for c in "xyzc":
            os.remove(w.path("results", gather_name(c, shot=s)))
    recovery = dict(ALL_ACTIVE)
    recovery[("[modeling]", "Recovery")] = "1"
    w.write_task(recovery)
    r = run_fresh(w, 5)
    r.expect_success()
    check(r.rank0_has(w, "- 10 of 10. "), "skipped shots not counted as done\n" + r.tail())
    text = "".join(logs(w).values())
    for s in range(1, 11):
        skipped = "Shot Point #%d is already calculated - skipped." % s in text
        check(skipped == (s not in (2, 7)), "shot %d skipped: %s" % (s, skipped))
    merged = Gather(w.path("results", gather_name("z")))
    parts = [Gather(w.path("single", gather_name("z", shot=s))) for s in range(1, 11)]
    check(np.array_equal(merged.data, np.vstack([p.data for p in parts])),
          "merged gather is not the ten shots of the single run in order")
    w.cleanup()

    # A worker fails while the others compute: a folder where shot 2's Z
    # gather must go.
    w = ten_shot_work(args, {("[modeling]", "Merge"): "0"})
    os.makedirs(w.path("results", gather_name("z", shot=2)))
    r = run_fresh(w, 5)
    # The master ends with -2 (254) and the failed worker with -1 (255):
    # mpirun passes on one of them. Open MPI may stop the master on the
    # worker's exit before its final line, which then names -2 if shown.
    for m in ("Error occurred on node ", "was computing shot #2."):
        check(r.has(m), "message %r missing\n%s" % (m, r.tail()))
    finals = [x for x in r.out.splitlines() if "The program has finised with result" in x]
    check(all(x.endswith("result -2.") for x in finals), "final lines %s" % finals)
    check(r.status in (254, 255), "exit status %d" % r.status)
    left = processes_in(w.dir)
    check(not left, "processes left behind: %s" % left)
    failed = [k for k, t in logs(w).items() if "Received to calculate shot #2!" in t]
    check(len(failed) == 1 and r.has("Error occurred on node %d! Simulation failed!" % failed[0]),
          "failure not named by the node that ran shot 2 (%s)\n%s" % (failed, r.tail()))
    check(not r.has("- 10 of 10."), "a failed run counted every shot")
    w.cleanup()

    # Too little memory for any group: every process gives up.
    w = ten_shot_work(args, {("[modeling]", "Memory Limit"): "1"})
    r = run_fresh(w, 3)
    r.expect_failure(-1, "Memory limit is set. Assuming 1 MB available per node",
                     "Error! Total cluster memory on 2 nodes is not enough to run the computations.")
    check(r.rank0_has(w, "MPI Total Number of Nodes     = 2"), "node count line missing\n" + r.tail())
    lg = logs(w)
    for rank in (1, 2):
        check("Simulation finished" not in lg.get(rank, "x"), "rank %d went on" % rank)
    left = processes_in(w.dir)
    check(not left, "processes left behind: %s" % left)
    w.cleanup()

    # A range that starts at a shot id the survey lacks: the probe takes the
    # survey's own shots, the missing one is skipped, the other computed.
    w = Work(args)
    with open(w.path("survey.txt"), "w") as f:
        for sid, sx in ((1, 150.0), (3, 250.0)):
            for r in line_receivers(step=40):
                f.write("%g 100 120 %g %g %g 0 0 %d\n" % ((sx,) + tuple(r) + (sid,)))
    ch = dict(ALL_ACTIVE)
    ch[("[modeling]", "UseShotId")] = "1"
    w.write_task(ch)
    r = run_fresh(w, 3, shot_args=(2, 3))
    r.expect_success()
    check(not r.has("Probing shot #"), "the probe asked for a shot the survey lacks\n" + r.tail())
    check(sorted(n for n in w.results() if "Gath" in n) == sorted(gather_name(c) for c in "xyzc"),
          "gathers: %s" % w.results())
    check("Shot #3 of 3" in logs(w).get(1, "") + logs(w).get(2, ""), "shot 3 not computed")
    w.cleanup()

    # Groups of two: the table and the roles are printed and every shot is
    # computed (the groups' physics and failures: case groups).
    w = ten_shot_work(args, {("[MPI]", "Group Size"): "2"})
    r = run_fresh(w, 5)
    r.expect_success()
    check(r.rank0_has(w, "- 10 of 10. "), "not every shot was computed by the groups\n" + r.tail())
    for line in ("MPI Nodes Per Group           = 2", "MPI Total Number of Groups    = 2",
                 "  Rank    |  Group # | Group Size | Group Rank",
                 "        3 |        2 |          2 |          0",
                 "        4 |        2 |          2 |          1",
                 "Running as a Supervisor Node! Assign jobs from 1 to 10"):
        check(r.rank0_has(w, line), "console line %r missing\n%s" % (line, r.tail()))
    lg = logs(w)
    check("I'm a Group Leader. My group's size is 2 (Nodes from #3 to #4)." in lg.get(3, ""), "leader line")
    check("I'm a Group Slave #1 (of 1). My boss's node is #3." in lg.get(4, ""), "member line")
    left = processes_in(w.dir)
    check(not left, "processes left behind: %s" % left)
    w.cleanup()


def run_gpu_and_cpu(args, kind, changes=None):
    """The same shot through the GPU build (Use CUDA = 1) and the CPU build;
    returns the GPU build's run and both folders."""
    works = []
    for prog, extra in ((args.prog, "[GPU]\nUse CUDA = 1\nDevice = 0\n"), (args.ref, "")):
        w = Work(argparse.Namespace(**dict(vars(args), prog=prog)), kind=kind)
        w.write_survey([SRC], line_receivers())
        w.write_task(changes, extra=extra)
        works.append((w, w.run()))
    (gw, gr), (cw, cr) = works
    gr.expect_success()
    cr.expect_success()
    return gr, gw, cw


def case_gpu(args):
    """A GPU build asked for the GPU on a machine without one says why,
    computes on the CPU back-end and writes the CPU build's gathers."""
    check(args.ref, "--ref (the CPU build) is needed")
    for kind in ("acoustic",):
        r, gw, cw = run_gpu_and_cpu(args, kind)
        check(r.has("CUDA: disabled, 0 GPU cards found ("), "no-GPU line missing:\n" + r.tail())
        check(not r.has("This version will run on CPU only"), "GPU build prints the CPU-only line")
        check(r.has("CPU: Threads = 2"), "the CPU fall-back does not set its threads")
        check(not r.has("Redundant variable: [GPU]"), "[GPU] keys left unread")
        method = "E" if kind == "elastic" else "A"
        for c in "zxyc":
            name = gather_name(c, method=method)
            g, ref = Gather(gw.path("results", name)), Gather(cw.path("results", name))
            check(np.array_equal(g.data, ref.data), "%s %s gather differs from the CPU build's" % (kind, c))
            check(np.abs(ref.data).max() > 0, "%s %s gather is empty" % (kind, c))
        gw.cleanup()
        cw.cleanup()


def relative_difference(a, b):
    """Largest |a - b| over the largest |b|."""
    scale = np.abs(b).max()
    return np.abs(a - b).max() / scale if scale > 0 else np.abs(a).max()


def write_q(w, value):
    """q.sgy: the P-velocity cube's grid with every sample set to Q."""
    shutil.copyfile(w.path("vp.sgy"), w.path("q.sgy"))
    with segyio.open(w.path("q.sgy"), "r+", ignore_geometry=True) as f:
        for i in range(f.tracecount):
            f.trace[i] = np.full(len(f.samples), value, dtype=np.float32)


# Whole shots through the GPU back-end on the emulated device against the
# CPU build: (name, model kind, key changes, extra task text).
ANISO = {("[modeling]", "Run Computation"): "3D Elastic Anisotropic",
         ("[modeling]", "FileAnisEpsilon"): "0.2", ("[modeling]", "FileAnisDelta"): "0.1",
         ("[modeling]", "FileAnisGamma"): "0.15"}
SHORT = {("[Survey]", "t1"): "0.05", ("[Source]", "Frequency"): "40"}
EMULATED_SHOTS = [
    ("acoustic with every output", "acoustic", {("[MPI]", "Big Seismogram"): "1"},
     "[Time]\nType = 3\nMerge = 1\ndx = 10\ndy = 10\ndz = 10\n"
     "[Snapshot]\nEvery = 1\nt0 = 0.02\ndt = 0.02\n"
     "[3DSnapshot]\nShots = 0\nTimes = 0.03\nComponents = ZC\ndx = 10\ndy = 10\ndz = 10\n"),
    ("elastic", "elastic", {}, ""),
    ("visco-elastic", "elastic", {("[modeling]", "FileModelQ"): "q.sgy"}, "[ViscoElastic]\nL = 2\n"),
    ("orthorhombic", "elastic", ANISO, ""),
    # The device's CPML of the tilted method lies one cell nearer the edge
    # than the CPU's: the sponge border compares the stencils themselves.
    ("tilted", "elastic", {**ANISO, ("[modeling]", "TTI Anisotropy"): "1", ("[modeling]", "PML"): "0",
                           ("[modeling]", "FileAnisAzimuth"): "30", ("[modeling]", "FileAnisPhi"): "20"}, ""),
]
EMULATED_BOUND = 1e-5  # the device kernels' bound per half-step against the CPU


def case_gpu_emulated(args):
    """The emulated-device build runs every method and output through the
    GPU back-end and writes what the CPU build writes, to rounding."""
    check(args.ref, "--ref (the CPU build) is needed")
    for name, kind, changes, extra in EMULATED_SHOTS:
        changes = {**SHORT, **changes}
        works = []
        for prog, gpu in ((args.prog, "[GPU]\nUse CUDA = 1\n"), (args.ref, "")):
            w = Work(argparse.Namespace(**dict(vars(args), prog=prog)), kind=kind, layout="layered",
                     interface=150)
            w.write_survey([SRC], line_receivers(step=40))
            if ("[modeling]", "FileModelQ") in changes:
                write_q(w, 30)
            w.write_task(changes, extra=extra + gpu)
            r = w.run()
            r.expect_success()
            works.append((w, r))
        (gw, gr), (cw, _) = works
        for line in ("CUDA: Test calculation on GPU - OK", "  Single process uses GPU CUDA device."):
            check(gr.has(line), "%s: %r missing" % (name, line))
        files = gw.results()
        check(files == cw.results(), "%s: files %s, CPU build %s" % (name, files, cw.results()))
        check(any(f.endswith(".sgy") and "Gath" in f for f in files), "%s: no gathers: %s" % (name, files))
        for f in files:
            if f.endswith(".sgy"):
                a, b = Gather(gw.path("results", f)).data, Gather(cw.path("results", f)).data
            elif f.endswith(".qvg"):
                a = np.concatenate([p["data"].ravel() for p in read_qvg(gw.path("results", f))])
                b = np.concatenate([p["data"].ravel() for p in read_qvg(cw.path("results", f))])
            else:
                continue
            check(a.shape == b.shape, "%s %s: shape %s, CPU build %s" % (name, f, a.shape, b.shape))
            check(np.abs(b).max() > 0, "%s %s: empty" % (name, f))
            d = relative_difference(a, b)
            print("%s %s: relative difference %.2e" % (name, f, d))
            check(d <= EMULATED_BOUND, "%s %s differs from the CPU build's by %.2e" % (name, f, d))
        gw.cleanup()
        cw.cleanup()


def case_gpu_groups(args):
    """A group of 2 computing through the GPU back-end's plane access on two
    emulated devices gives the single process's gathers, time fields and 3D
    snapshots of the same build, bit for bit, and the CPU build's gathers
    within the device bound."""
    check(args.ref, "--ref (the CPU build) is needed")
    os.environ["KELVO_EMULATED_GPUS"] = "2"
    for kind in ("acoustic", "elastic"):
        folders = {}
        for label, prog, np_, extra in (("one GPU process", args.prog, 1, "[GPU]\nUse CUDA = 1\n"),
                                        ("GPU group", args.prog, 3, "[GPU]\nUse CUDA = 1\n"),
                                        ("CPU build", args.ref, 1, "")):
            w = Work(argparse.Namespace(**dict(vars(args), prog=prog)), kind=kind, layout="layered",
                     interface=150)
            w.write_survey([SRC], GROUP_RECEIVERS)
            ch = dict(ALL_ACTIVE)
            ch.update(SHORT)
            ch.update({("[modeling]", "Merge"): "0", ("[Survey]", "t1"): "0.06"})
            ch.update(cube_steps((20, 20, 15), (20, 20, 15)))
            if np_ > 1:
                ch[("[MPI]", "Group Size")] = "2"
            w.write_task(ch, extra=extra)
            start = time.time()
            r = run_fresh(w, np_)
            print("%s %s: %.1f s" % (kind, label, time.time() - start))
            r.expect_success()
            if prog == args.prog:
                for rank, log in logs(w).items():
                    if rank > 0 or np_ == 1:
                        check("CUDA: Test calculation on GPU - OK" in log, "%s %s: rank %d not on the device" %
                              (kind, label, rank))
            if np_ > 1:
                check(r.rank0_has(w, "MPI Nodes Per Group           = 2"), "%s: no group of 2\n%s" % (kind, r.tail()))
            folders[label] = w
        method = "E" if kind == "elastic" else "A"
        one, grp, cpu = (folders[k].path("results") for k in ("one GPU process", "GPU group", "CPU build"))
        compare_by_receiver(one, grp, method, 1, "%s GPU group" % kind)
        compare_cube_files(one, grp, "%s GPU group" % kind)
        d = compare_by_receiver(cpu, grp, method, 1, "%s GPU group against the CPU build" % kind, exact=False,
                                bound=EMULATED_BOUND)
        print("%s: GPU group equals one GPU process; against the CPU build %.2e" % (kind, d))
        for w in folders.values():
            w.cleanup()


def case_gpu_ranks(args):
    """A master and two workers on a node of two emulated GPUs: the census
    counts the GPUs, rank 0 and the first worker take device 0, the second
    worker device 1, and each passes its checks. A device out of range
    stops the run."""
    os.environ["KELVO_EMULATED_GPUS"] = "2"
    w = Work(args)
    w.write_survey(SHOTS3[:2], line_receivers(step=40))
    w.write_task(dict(SHORT), extra="[GPU]\nUse CUDA = 1\nDevice = 0\n")
    r = w.run(np_=3)
    check(r.has("...2 GPUs per node"), "census without the GPU count:\n" + r.tail())
    for rank, device in ((0, 0), (1, 0), (2, 1)):
        with open(w.path("Kelvo-%d.log" % rank)) as f:
            log = f.read()
        for line in ("CUDA: Found 2 GPU cards!", "CUDA: Using GPU Device #%d: Emulated GPU %d" % (device, device),
                     "CUDA: Test calculation on GPU - OK"):
            check(line in log, "rank %d: %r missing" % (rank, line))
    # A device the node does not have stops the run with -1.
    w.write_task(dict(SHORT), extra="[GPU]\nUse CUDA = 1\nDevice = 2\n")
    r = w.run()
    r.expect_failure(-1, "CUDA: Requested device #2 is out of range. CUDA devices available in range 0..1.")
    check(not r.has("CUDA: Using GPU"), "a device out of range was selected")
    w.cleanup()


def traces_by_receiver(path):
    """The traces of a gather keyed by receiver coordinates."""
    g = Gather(path)
    out = {}
    for i in range(g.count):
        key = (g.scaled(i, TF.GroupX), g.scaled(i, TF.GroupY), g.field(i, TF.ReceiverGroupElevation))
        out[key] = g.data[i]
    return out


def add_topography(w):
    """Air above a surface that rises and falls along x: the invisible
    surface continues the model upward from the first cell with material."""
    with segyio.open(w.path("vp.sgy"), "r+", ignore_geometry=True) as f:
        for i in range(f.tracecount):
            x = f.header[i][TF.GroupX]
            tr = np.array(f.trace[i])
            air = int(2 + 2 * math.sin(x / 60.0) + 2)
            tr[:air] = 0
            f.trace[i] = tr


def case_groups(args):
    """A shot computed by a group of processes, each on a depth slab, gives
    the gathers of one process bit for bit (matched by receiver position),
    for acoustic and elastic shots over topography, with receivers in both
    slabs of the group of 2 (the group of 3 holds the tiny model in its
    middle slab); time fields and 3D snapshots merged by the leader equal
    the single process's byte for byte, on steps of whole cells and of 1.5
    cells; a failure in a group ends every process."""
    receivers = [(x, 100.0, z) for z in (40.0, 120.0, 170.0, 240.0) for x in (60.0, 200.0, 340.0)]
    # Time-field and 3D snapshot steps (dx, dy, dz) of each kind.
    steps = {"acoustic": ((20, 20, 20), (20, 20, 20)), "elastic": ((20, 20, 15), (10, 20, 15))}
    for kind in ("acoustic", "elastic"):
        w = Work(args, kind=kind, layout="layered", interface=150)
        add_topography(w)
        w.write_survey([SRC], receivers)
        ch = dict(ALL_ACTIVE)
        ch.update({("[modeling]", "Merge"): "0", ("[optimization]", "threads per process"): "2",
                   ("[3DSnapshot]", "Shots"): "0", ("[3DSnapshot]", "Times"): "0.04",
                   ("[3DSnapshot]", "Components"): "ZC", ("[Snapshot]", "Every"): "1",
                   ("[Snapshot]", "t0"): "0.02", ("[Snapshot]", "dt"): "0.02"})
        ch.update(cube_steps(*steps[kind]))
        w.write_task(ch)
        run_fresh(w, 1).expect_success()
        os.rename(w.path("results"), w.path("single"))
        for np_, size in ((3, 2), (4, 3)):
            ch[("[MPI]", "Group Size")] = str(size)
            w.write_task(ch)
            r = run_fresh(w, np_)
            r.expect_success()
            check(r.rank0_has(w, "MPI Nodes Per Group           = %d" % size), "no group of %d\n%s" % (size, r.tail()))
            lg = logs(w)
            for rank in range(2, np_):
                check("MPI Node: Merging the distributed Shotgather (Z-Component)" in lg.get(rank, ""),
                      "%s, group of %d: rank %d sent no gather part" % (kind, size, rank))
            for c in "xyzc":
                name = gather_name(c, method="E" if kind == "elastic" else "A", shot=1)
                one = traces_by_receiver(w.path("single", name))
                grp = traces_by_receiver(w.path("results", name))
                check(sorted(one) == sorted(grp), "%s %s: receivers differ: %s vs %s" % (kind, c, sorted(one), sorted(grp)))
                for key in one:
                    check(np.array_equal(one[key], grp[key]),
                          "%s, group of %d, %s gather at %s differs (max %g)" %
                          (kind, size, c, key, np.max(np.abs(one[key] - grp[key]))))
            # 2D snapshots: the group stacks its slabs' rows on a 15 m step
            # down to one step below the single process's last row.
            snaps = [n for n in w.results() if n.endswith(".qvg")]
            check(len(snaps) == 1, "%s: 2D snapshot files %s" % (kind, w.results()))
            one = read_qvg(w.path("single", snaps[0]))[0]["axes"]
            cols = int((one[0][1] - one[0][0]) / 15 + 1.5)
            rows = int((one[1][1] - one[1][0] + STEP) / 15 + 1.5)
            p = read_qvg(w.path("results", snaps[0]))[0]
            check((int(p["n"][0]), int(p["n"][1])) == (cols, rows) and p["letters"] == "ZXYC",
                  "%s: snapshot frames of %s, expected %d x %d" % (kind, p["n"], cols, rows))
            frames = p["data"][0]
            check(len(frames) == 3 and np.abs(frames[-1][:, :, 3]).max() > 0,
                  "%s: %d snapshot frames, last empty" % (kind, len(frames)))
            compare_cube_files(w.path("single"), w.path("results"), "%s, group of %d" % (kind, size))
            shutil.rmtree(w.path("results"))
        w.cleanup()

    # The leader cannot write the shot's Z gather: the group's failure ends
    # the run with -1000 and no process is left behind.
    w = Work(args)
    w.write_survey([SRC], receivers)
    ch = dict(ALL_ACTIVE)
    ch.update({("[modeling]", "Merge"): "0", ("[MPI]", "Group Size"): "2"})
    w.write_task(ch)
    os.makedirs(w.path("results", gather_name("z", shot=1)))
    r = run_fresh(w, 3)
    check(r.status != 0, "a failed group run ended with status 0")
    check(r.has("The program has finised with result -1000."), "no -1000\n" + r.tail())
    left = processes_in(w.dir)
    check(not left, "processes left behind: %s" % left)
    w.cleanup()


def cube_steps(time, snap):
    """Task keys of both time-field kinds and 3D snapshots of Z and C at
    0.04 s on the given (dx, dy, dz) steps."""
    ch = {("[Time]", "Type"): "3", ("[3DSnapshot]", "Shots"): "0", ("[3DSnapshot]", "Times"): "0.04",
          ("[3DSnapshot]", "Components"): "ZC"}
    for axis, t, c in zip("xyz", time, snap):
        ch[("[Time]", "d" + axis)] = "%g" % t
        ch[("[3DSnapshot]", "d" + axis)] = "%g" % c
    return ch


def compare_cube_files(single, group, what):
    """The time fields and 3D snapshots of a group run equal one process's
    byte for byte, and neither run lacks one of them."""
    names = sorted(n for n in os.listdir(single) if "Time" in n or "3DSnap" in n)
    check(names and names == sorted(n for n in os.listdir(group) if "Time" in n or "3DSnap" in n),
          "%s: files %s, one process %s" % (what, sorted(os.listdir(group)), names))
    for n in names:
        with segyio.open(os.path.join(single, n), ignore_geometry=True) as a, \
                segyio.open(os.path.join(group, n), ignore_geometry=True) as b:
            check(a.tracecount == b.tracecount and len(a.samples) == len(b.samples),
                  "%s: %s shape %d x %d against %d x %d" % (what, n, a.tracecount, len(a.samples),
                                                           b.tracecount, len(b.samples)))
            check(np.abs(segyio.tools.collect(a.trace[:])).max() > 0, "%s: %s holds only zeros" % (what, n))
        with open(os.path.join(single, n), "rb") as a, open(os.path.join(group, n), "rb") as b:
            check(a.read() == b.read(), "%s: %s differs from the single process's" % (what, n))


def compare_by_receiver(single, group, method, shot, what, exact=True, bound=0.0):
    """The gathers of a group run against one process's, trace by trace
    matched by receiver coordinates; returns the largest relative
    difference."""
    worst = 0.0
    for c in "xyzc":
        name = gather_name(c, method=method, shot=shot)
        one = traces_by_receiver(os.path.join(single, name))
        grp = traces_by_receiver(os.path.join(group, name))
        check(sorted(one) == sorted(grp), "%s %s: receivers differ: %s vs %s" % (what, c, sorted(one), sorted(grp)))
        scale = max(np.abs(t).max() for t in one.values())
        check(scale > 0, "%s %s: the gather is empty" % (what, c))
        for key in one:
            d = np.abs(one[key] - grp[key]).max() / scale
            worst = max(worst, d)
            if exact:
                check(np.array_equal(one[key], grp[key]),
                      "%s %s gather at %s differs (relative %.2e)" % (what, c, key, d))
            else:
                check(d <= bound, "%s %s gather at %s differs by %.2e" % (what, c, key, d))
        # Every slab records: traces at every depth carry signal.
        for z in sorted({k[2] for k in one}):
            check(any(np.abs(grp[k]).max() > 0 for k in grp if k[2] == z),
                  "%s %s: nothing recorded at depth %g" % (what, c, z))
    return worst


# The other elastic media through a group of 2 against one process: (name,
# key changes, extra task text). The Q and anisotropy cubes change at the
# interface, so each slab reads its own part of them.
GROUP_MEDIA = [
    ("visco-elastic", {("[modeling]", "FileModelQ"): "q.sgy"}, "[ViscoElastic]\nL = 3\n"),
    ("orthorhombic", {("[modeling]", "Run Computation"): "3D Elastic Anisotropic",
                      ("[modeling]", "FileAnisEpsilon"): "epsilon.sgy", ("[modeling]", "FileAnisDelta"): "delta.sgy",
                      ("[modeling]", "FileAnisGamma"): "gamma.sgy"}, ""),
    ("tilted", {("[modeling]", "Run Computation"): "3D Elastic Anisotropic", ("[modeling]", "TTI Anisotropy"): "1",
                ("[modeling]", "FileAnisEpsilon"): "epsilon.sgy", ("[modeling]", "FileAnisDelta"): "delta.sgy",
                ("[modeling]", "FileAnisGamma"): "gamma.sgy", ("[modeling]", "FileAnisPhi"): "phi.sgy",
                ("[modeling]", "FileAnisAzimuth"): "azimuth.sgy"}, ""),
]
GROUP_RECEIVERS = [(x, 100.0, z) for z in (40.0, 120.0, 170.0, 240.0) for x in (120.0, 200.0, 280.0)]


def case_groups_media(args):
    """Visco-elastic (L = 3, a Q cube), orthorhombic and tilted shots
    computed by groups of 2 and 3 give one process's gathers bit for bit.
    In the group of 2 the source lies in the seam of the slabs and both
    slabs hold receivers; the group of 3 puts the whole model in its middle
    slab, the sponge borders above and below it in the others. Their time
    fields and 3D snapshots, on steps other than the grid's, equal one
    process's byte for byte."""
    for name, changes, extra in GROUP_MEDIA:
        w = Work(args, kind="elastic", layout="layered", interface=150, extra_opts=("q=40", "aniso=1"))
        w.write_survey([SRC], GROUP_RECEIVERS)
        ch = dict(ALL_ACTIVE)
        ch.update({("[modeling]", "Merge"): "0"})
        ch.update(cube_steps((20, 30, 20), (20, 20, 15)))
        ch.update(changes)
        w.write_task(ch, extra=extra)
        run_fresh(w, 1).expect_success()
        os.rename(w.path("results"), w.path("single"))
        files = sorted(os.listdir(w.path("single")))
        method = [f for f in files if f.endswith("z-1.sgy")][0].split("Gath3D")[1][0]
        for size in (2, 3):
            what = "%s, group of %d" % (name, size)
            ch[("[MPI]", "Group Size")] = str(size)
            w.write_task(ch, extra=extra)
            start = time.time()
            r = run_fresh(w, size + 1)
            print("%s: %.1f s" % (what, time.time() - start))
            r.expect_success()
            check(r.rank0_has(w, "MPI Nodes Per Group           = %d" % size), "%s: no group\n%s" % (what, r.tail()))
            # The grid's depth splits in two at 120 m: the source there is on
            # the upper slab's last level and is handed to the lower slab.
            if size == 2:
                check("Sending 1 border sources to lower group" in logs(w).get(1, ""),
                      "%s: the source is not on the seam of the slabs" % what)
            check(files == w.results(), "%s: files %s, one process %s" % (what, w.results(), files))
            compare_by_receiver(w.path("single"), w.path("results"), method, 1, what)
            compare_cube_files(w.path("single"), w.path("results"), what)
            print("%s equals one process bit for bit" % what)
            shutil.rmtree(w.path("results"))
        w.cleanup()


def run_last_limited(w, np_, limit_kb):
    """A run whose last rank has its address space limited (ulimit -v), so
    that it alone cannot allocate a large slab; returns the run and how
    long it took."""
    for name in os.listdir(w.dir):
        if name.startswith("Kelvo-") and name.endswith(".log"):
            os.remove(w.path(name))
    prog = w.args.prog
    cmd = shlex.split(w.args.mpirun) + ["-np", str(np_ - 1), prog, ":", "-np", "1", "sh", "-c",
                                        "ulimit -v %d && exec %s" % (limit_kb, shlex.quote(prog))]
    start = time.time()
    p = subprocess.run(cmd, cwd=w.dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       stdin=subprocess.DEVNULL, timeout=RUN_TIMEOUT)
    return Run(p.stdout.decode("utf-8", "replace"), p.returncode), time.time() - start


# A model of 1000 m x 1000 m x 500 m on a 4 m grid: a shot over all of it
# needs about 280 MB per slab of a group of 2 (acoustic), a shot with a
# small survey a few MB. The limited rank gets 300 MB of address space,
# about half of which the program and its libraries take.
FAIL_MODEL = dict(nx=101, ny=101, nz=51, step=10.0)
FAIL_LIMIT_KB = 300000
FAIL_TASK = {("[modeling]", "Merge"): "0", ("[MPI]", "Group Size"): "2", ("[Mesh]", "dx"): "4",
             ("[Mesh]", "dt"): "0.0005", ("[Survey]", "t1"): "0.02"}
WHOLE_SHOT = [((500.0, 500.0, 250.0), (0.0, 0.0, 10.0)), ((500.0, 500.0, 250.0), (1000.0, 1000.0, 490.0))]


def write_pairs(w, pairs):
    with open(w.path("survey.txt"), "w") as f:
        f.write("; sx sy sz rx ry rz\n")
        for s, r in pairs:
            f.write("%g %g %g %g %g %g\n" % (tuple(s) + tuple(r)))


NOMEM = "Error! Not enough memory. Please, try to increase spatial steps."


def member_fails(w, np_, what):
    """Runs with the last rank, a group member, limited: it alone fails to
    allocate, the run ends with -1000 within a minute and no process is
    left behind. Returns the logs by rank."""
    member = np_ - 1
    r, took = run_last_limited(w, np_, FAIL_LIMIT_KB)
    print("%s: %.1f s" % (what, took))
    r.expect_failure(-1000, "Error occurred on node %d! Simulation failed!" % member)
    lg = logs(w)
    check(NOMEM in lg.get(member, ""), "%s: the member did not fail to allocate:\n%s" % (what, lg.get(member, "")))
    check(NOMEM not in lg.get(member - 1, ""), "%s: its leader failed to allocate too" % what)
    left = processes_in(w.dir)
    check(not left, "%s: processes left behind: %s" % (what, left))
    check(took < 60, "%s: the failed run took %.0f s" % (what, took))
    return lg


def case_groups_failures(args):
    """A member of a group that alone cannot allocate its slab ends the run
    with -1000 through the urgent abort, and every process exits. Another
    group still computing when the abort comes ends its shot after the last
    step with the boss's terminate message."""
    # One group of 2 on the whole model: the member (rank 2) fails.
    w = Work(args, **FAIL_MODEL)
    write_pairs(w, WHOLE_SHOT)
    ch = dict(ALL_ACTIVE)
    ch.update(FAIL_TASK)
    w.write_task(ch)
    member_fails(w, 3, "member failure")
    w.cleanup()

    # Two groups of 2: the first computes shot 1, a small one a few seconds
    # long; the second gets shot 2 over the whole model, where its member
    # (rank 4) fails at once. The boss's urgent abort reaches the first
    # group before its last step, and the boss waits 10 s before ending
    # every process.
    w = Work(args, **FAIL_MODEL)
    write_pairs(w, [((100.0, 100.0, 120.0), (60.0, 100.0, 120.0)), ((100.0, 100.0, 120.0), (140.0, 100.0, 120.0))]
                + WHOLE_SHOT)
    ch.update({("[Survey]", "t1"): "0.01", ("[Source]", "Frequency"): "80"})
    w.write_task(ch)
    lg = member_fails(w, 5, "terminate during a group shot")
    for rank in (1, 2):
        log = lg.get(rank, "")
        check("Received to calculate shot #1!" in log, "rank %d did not compute shot 1" % rank)
        check("Error! Received an urgent terminate request by the boss (Node #0).\n" in log,
              "rank %d: no terminate message:\n%s" % (rank, log[-2000:]))
    w.cleanup()


def folder_files(d):
    """The files of a folder with their bytes (empty when it is missing)."""
    if not os.path.isdir(d):
        return {}
    out = {}
    for n in sorted(os.listdir(d)):
        with open(os.path.join(d, n), "rb") as f:
            out[n] = f.read()
    return out


def set_model_cells(path, cells):
    """Writes values into model cube cells: {(trace, sample): value}."""
    with segyio.open(path, "r+", ignore_geometry=True) as f:
        for t in sorted({t for t, _ in cells}):
            data = np.array(f.trace[t], dtype=np.float32)
            for (tt, k), v in cells.items():
                if tt == t:
                    data[k] = v
            f.trace[t] = data


def scale_model(path, factor):
    with segyio.open(path, "r+", ignore_geometry=True) as f:
        for t in range(f.tracecount):
            f.trace[t] = np.array(f.trace[t], dtype=np.float32) * factor


def resize_file(path, delta):
    """Cuts delta bytes off a file (delta < 0) or appends them (delta > 0);
    returns the old and the new length."""
    old = os.path.getsize(path)
    if delta < 0:
        os.truncate(path, old + delta)
    else:
        with open(path, "ab") as f:
            f.write(b"\0" * delta)
    return old, old + delta


def copy_scaled(w, source, target, factor):
    """A model cube copied from another, every value multiplied."""
    shutil.copyfile(w.path(source), w.path(target))
    scale_model(w.path(target), factor)


def write_interval(path, interval):
    """The sample interval of a SEG-Y file's binary header (bytes 3217-3218)."""
    with open(path, "r+b") as f:
        f.seek(3216)
        f.write(int(interval).to_bytes(2, "big"))


def random_bytes_file(path, n, seed=30):
    with open(path, "wb") as f:
        f.write(np.random.default_rng(seed).integers(0, 256, n, dtype=np.uint8).tobytes())


def editor_habits(w):
    """The task as another editor leaves it: a byte-order mark, every line
    indented, a comment after a value with blanks before it, and the model
    under a path longer than 255 characters."""
    long_dir = w.path(*(["d" * 60] * 5))
    os.makedirs(long_dir)
    long_model = os.path.join(os.path.relpath(long_dir, w.dir), "vp.sgy")
    check(len(long_model) > 255, "model path of only %d characters" % len(long_model))
    shutil.copyfile(w.path("vp.sgy"), os.path.join(long_dir, "vp.sgy"))
    lines = []
    with open(w.path("runtask.ini")) as f:
        for line in f.read().splitlines():
            if line.startswith("Model Name"):
                line = "Model Name = " + long_model
            elif line.startswith("OutputDir"):
                line += " \t; where the results go"
            lines.append("  " + line)
    with open(w.path("runtask.ini"), "wb") as f:
        f.write(b"\xef\xbb\xbf" + "\n".join(lines).encode() + b"\n")


def gather_traces(count):
    """A row check: every merged gather holds count traces."""
    def check_gathers(w):
        for c in "zxyc":
            g = Gather(w.path("results", gather_name(c)))
            check(g.count == count, "%s gather: %d traces, expected %d" % (c, g.count, count))
    return check_gathers


def case_bad_inputs_data(args):
    """Bad model data and task values run through the program: each row's
    exit status and message, and the output folder before and after: the
    finished results of an earlier run stay as they were, and nothing new is
    left with a final name. No colour code reaches the captured output."""
    recs = line_receivers(step=40)
    base = Work(args)
    base.write_survey([SRC], recs)
    base.write_task({("[Survey]", "t1"): "0.05"})
    base.run().expect_success()
    finished = folder_files(base.path("results"))
    check(any("Gath" in n for n in finished), "the earlier run left no gathers: %s" % sorted(finished))
    base.cleanup()

    cube = 3600 + NX * NY * (240 + 4 * NZ)     # bytes of a model cube
    trace = 240 + 4 * NZ

    def not_whole(name, length, promised):
        return ("Error! Trace file '%s' is %d bytes long, but its trace headers promise %d bytes: it does not "
                "hold a whole number of traces." % (name, length, promised))

    def bad_cells(component, name, count):
        return ("Error! %s model file '%s' has %d bad cells (NaN, infinite or negative values): the model is "
                "refused." % (component, name, count))

    def not_number(section, key, text):
        return "Error! Parameter '%s\\%s' in the 'runtask.ini' file is not a number: '%s'." % (section, key, text)

    table = [
        # name, change of the folder, task changes, the run's result, messages
        ("model cut inside a trace", lambda w: resize_file(w.path("vp.sgy"), -50), {}, -3,
         [not_whole("vp.sgy", cube - 50, cube), "Error! Unable to open model file 'vp.sgy'."]),
        ("density with bytes after its last trace", lambda w: resize_file(w.path("rho.sgy"), 100), {}, -3,
         [not_whole("rho.sgy", cube + 100, cube + trace), "Error! Unable to open Density model file 'rho.sgy'."]),
        ("NaN and infinite velocities",
         lambda w: set_model_cells(w.path("vp.sgy"), {(5, 3): np.nan, (400, 10): np.inf}), {}, -3,
         [bad_cells("P-Wave Velocity", "vp.sgy", 2)]),
        ("negative velocities", lambda w: scale_model(w.path("vp.sgy"), -1), {}, -3,
         [bad_cells("P-Wave Velocity", "vp.sgy", NX * NY * NZ)]),
        ("negative density", lambda w: set_model_cells(w.path("rho.sgy"), {(7, 0): -2100.0}), {}, -3,
         [bad_cells("Density", "rho.sgy", 1)]),
        ("Margin = fifty", None, {("[modeling]", "Margin"): "fifty"}, -1,
         [not_number("[modeling]", "Margin", "fifty"), "The computation is stopped."]),
        ("dx = ten", None, {("[Mesh]", "dx"): "ten"}, -1, [not_number("[Mesh]", "dx", "ten")]),
        ("t1 = 0,3", None, {("[Survey]", "t1"): "0,3"}, -1, [not_number("[Survey]", "t1", "0,3")]),
        ("t1 = 0.3s", None, {("[Survey]", "t1"): "0.3s"}, -1, [not_number("[Survey]", "t1", "0.3s")]),
        ("t1 missing", None, {("[Survey]", "t1"): None}, -1,
         ["Parameter '[Survey]\\t1' isn't found in the 'runtask.ini' file.",
          "Error! Required parameter '[Survey]\\t1' is missing in the 'runtask.ini' file."]),
        ("Q of 0", lambda w: copy_scaled(w, "vp.sgy", "q.sgy", 0), {("[modeling]", "FileModelQ"): "q.sgy"}, -3,
         ["Error! Attenuation(Q) model file 'q.sgy' has %d bad cells (NaN, infinite, zero or negative values; Q "
          "must be above 0): the model is refused." % (NX * NY * NZ)]),
        ("Q of -50", lambda w: copy_scaled(w, "vp.sgy", "q.sgy", -50.0 / VP), {("[modeling]", "FileModelQ"): "q.sgy"},
         -3, ["Error! Attenuation(Q) model file 'q.sgy' has %d bad cells" % (NX * NY * NZ)]),
        ("[ViscoElastic] L = 20", lambda w: copy_scaled(w, "vp.sgy", "q.sgy", 50.0 / VP),
         {("[modeling]", "Run Computation"): "3D Elastic", ("[modeling]", "FileModelQ"): "q.sgy",
          ("[ViscoElastic]", "L"): "20"}, -1,
         ["Error! [ViscoElastic] L = 20 is out of range: 0 (no relaxation mechanisms) to 10 are allowed."]),
        ("anisotropy file name with a typo", None,
         {("[modeling]", "Run Computation"): "3D Elastic Anisotropic", ("[modeling]", "FileAnisEpsilon"): "epsilom.sgy"},
         -1, ["Error! Parameter '[modeling]\\FileAnisEpsilon' in the 'runtask.ini' file names no readable file and is "
              "not a number: 'epsilom.sgy'.", "The computation is stopped."]),
        # Rows that run: the result, and what the output folder holds after.
        ("receivers outside the grid and at nan",
         lambda w: w.write_survey([SRC], recs + [(-500.0, 100.0, 120.0), (5000.0, 100.0, 120.0), (200.0, 900.0, 120.0),
                                                 (float("nan"), 100.0, 120.0)]),
         {}, None,
         ["Warning! Shot #1: 4 of %d receivers dropped (3 outside the computation zone " % (len(recs) + 4),
          ", 1 with a coordinate that is not a number)."], gather_traces(len(recs))),
        ("damaged SEG-Y header cache", lambda w: random_bytes_file(w.path("vp.sgy.cr2"), 400), {}, None,
         ["vp.sgy.cr2 is not used"], gather_traces(len(recs))),
        ("binary header interval 0", lambda w: write_interval(w.path("vp.sgy"), 0), {}, None,
         ["Warning! The sample interval in the binary header of 'vp.sgy' (0) is not that of its traces (10000): "
          "10000 is used."], gather_traces(len(recs))),
        ("task file of another editor", editor_habits, {}, None, [], gather_traces(len(recs))),
    ]
    for row in table:
        name, change, changes, result, messages = row[:5]
        after_check = row[5] if len(row) > 5 else None
        w = Work(args)
        w.write_survey([SRC], recs)
        w.write_task(changes)
        if change:
            change(w)
        os.makedirs(w.path("results"))
        for n, data in finished.items():
            with open(w.path("results", n), "wb") as f:
                f.write(data)
        r = w.run()
        try:
            if result is None:
                # A run that goes on: its message, its own results under the
                # same names, and nothing partial or unread left.
                r.expect_success()
                for m in messages:
                    check(r.has(m), "message %r missing\n%s" % (m, r.tail()))
                check("Redundant variable" not in r.out, "task lines left unread:\n" + r.tail())
            else:
                r.expect_failure(result, *messages)
            check("\x1b" not in r.out, "colour codes in the captured output")
            after = folder_files(w.path("results"))
            check(sorted(after) == sorted(finished), "output folder before %s, after %s" % (sorted(finished),
                                                                                           sorted(after)))
            if result is None:
                after_check(w)
            else:
                for n in finished:
                    check(after[n] == finished[n], "finished result %s changed" % n)
        except Failure as e:
            raise Failure("%s: %s" % (name, e))
        w.cleanup()

    # The last recording time after the last step of [Survey] t1: 0.0541 s in
    # samples of 4 ms rounds to 15 samples, the last due at 0.056 s, while
    # the steps of 1 ms from -0.1 s end at 0.055 s. Normal and Big
    # Seismogram runs write the same gathers, every sample computed.
    gathers = {}
    for big in (False, True):
        w = Work(args)
        w.write_survey([SRC], recs)
        w.write_task({("[Survey]", "t1"): "0.0541", ("[Survey]", "dt"): "0.004"},
                     "[MPI]\nBig Seismogram = %d\n" % big)
        r = w.run()
        try:
            r.expect_success()
            check("\x1b" not in r.out, "colour codes in the captured output")
            for c in "zxyc":
                g = Gather(w.path("results", gather_name(c)))
                check(len(g.samples) == 15, "%s: %d samples, expected 15" % (c, len(g.samples)))
                if c in "zc":
                    check(np.any(g.data[:, -1] != 0), "%s: the last sample was never computed" % c)
                gathers[(big, c)] = g.data
            check(not [n for n in os.listdir(w.dir) if n.startswith("BigSeis-")], "big-seismogram file left")
        except Failure as e:
            raise Failure("%s seismogram: %s" % ("Big" if big else "normal", e))
        w.cleanup()
    for c in "zxyc":
        check(np.array_equal(gathers[(False, c)], gathers[(True, c)]),
              "%s gather differs between normal and Big Seismogram modes" % c)


def folder_state(folder):
    """Every entry of a folder: links by their target, files by content."""
    state = {}
    if os.path.isdir(folder):
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if os.path.islink(path):
                state[name] = ("link", os.readlink(path))
            else:
                with open(path, "rb") as f:
                    state[name] = ("file", f.read())
    return state


def check_whole(folder, inputs=()):
    """No result file in the folder is empty, cut short or temporary; the
    files a test put there itself (inputs) are not looked at."""
    for name, (kind, data) in folder_state(folder).items():
        if kind == "link" or name in inputs:
            continue
        check(not name.endswith(".tmp"), "temporary file %s left" % name)
        check(len(data) > 0, "empty file %s" % name)
        if name.lower().endswith(".sgy"):
            count = int.from_bytes(data[3212:3214], "big")
            ns = int.from_bytes(data[3220:3222], "big")
            check(count > 0 and len(data) == 3600 + count * (240 + 4 * ns),
                  "%s is not whole: %d bytes for %d traces of %d samples" % (name, len(data), count, ns))
        elif name.lower().endswith(".qvg"):
            read_qvg(os.path.join(folder, name))


def mount_tmpfs(folder, size):
    """A small real filesystem on folder: None, or why it cannot be had."""
    if os.geteuid() != 0:
        return "not running as root"
    p = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s" % size, "tmpfs", folder],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if p.returncode != 0:
        return "mount refused: " + p.stdout.decode("utf-8", "replace").strip()
    return None


def read_only_mount(folder):
    """Makes folder a read-only filesystem holding what it holds now: None,
    or why it cannot be had."""
    saved = folder_state(folder)
    why = mount_tmpfs(folder, "1m")
    if why:
        return why
    for n, (kind, data) in saved.items():
        with open(os.path.join(folder, n), "wb") as f:
            f.write(data)
    p = subprocess.run(["mount", "-o", "remount,ro", folder], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if p.returncode != 0:
        subprocess.run(["umount", folder])
        return "remount refused: " + p.stdout.decode("utf-8", "replace").strip()
    return None


def own_memory_cgroup():
    """The folder of this process's memory cgroup and the name of its limit
    file (v2 memory.max or v1 memory.limit_in_bytes), or None and why."""
    with open("/proc/self/cgroup") as f:
        lines = [l.rstrip("\n").split(":", 2) for l in f if l.count(":") >= 2]
    mounts = []
    with open("/proc/self/mountinfo") as f:
        for l in f:
            a, b = l.split(" - ", 1)
            fa, fb = a.split(), b.split()
            mounts.append((fb[0], fb[2] if len(fb) > 2 else "", fa[3], fa[4]))
    tried = []
    for hid, controllers, path in lines:
        if hid == "0" and controllers == "":
            want, limit = ("cgroup2", None), "memory.max"
        elif "memory" in controllers.split(","):
            want, limit = ("cgroup", "memory"), "memory.limit_in_bytes"
        else:
            continue
        for kind, sup, top, mount in mounts:
            if kind != want[0] or (want[1] and want[1] not in sup.split(",")):
                continue
            rel = path[len(top):] if top != "/" and path.startswith(top) else path
            own = mount + rel
            if limit == "memory.max" and "memory" not in open_text(os.path.join(own, "cgroup.controllers")):
                tried.append("%s has no memory controller" % own)
            elif not os.path.isdir(own):
                tried.append("own cgroup %s is not visible" % own)
            else:
                return own, limit, None
    return None, None, "; ".join(tried) or "no memory cgroup"


def open_text(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def memory_cgroup(limit_mb):
    """A new memory cgroup below this process's own one, limited to
    limit_mb: its folder, or None and why it cannot be had."""
    if os.geteuid() != 0:
        return None, "not running as root"
    own, limit, why = own_memory_cgroup()
    if why:
        return None, why
    cg = os.path.join(own, "kelvo-e2e-%d" % os.getpid())
    try:
        if limit == "memory.max" and "memory" not in open_text(os.path.join(own, "cgroup.subtree_control")):
            with open(os.path.join(own, "cgroup.subtree_control"), "w") as f:
                f.write("+memory")
        os.mkdir(cg)
        with open(os.path.join(cg, limit), "w") as f:
            f.write("%d" % (limit_mb << 20))
    except OSError as e:
        if os.path.isdir(cg):
            os.rmdir(cg)
        return None, "cgroup below %s refused: %s" % (own, e)
    return cg, None


def enter_cgroup(cg):
    """For preexec: the launcher and all it starts run in the cgroup."""
    def enter():
        with open(os.path.join(cg, "cgroup.procs"), "w") as f:
            f.write(str(os.getpid()))
    return enter


def remove_cgroup(cg):
    for _ in range(20):
        try:
            os.rmdir(cg)
            return
        except OSError:
            time.sleep(0.5)
    os.rmdir(cg)


def case_bad_inputs_run(args):
    """Bad inputs and failing disks: the exit status, the message, and the
    output folder before and after: nothing finished is lost, and nothing
    empty or partial is left under a result's name."""
    merged = {gather_name(c) for c in "xyzc"}
    cpus = os.cpu_count()

    def threads_refused(n):
        return ("Error! [optimization] threads per process = %d is out of range: 0 (every processor) to %d (4 times "
                "the %d processors) are allowed." % (n, 4 * cpus, cpus))

    # Reference results: the parts of three shots, and their merge.
    # Short records keep the runs quick: what is checked is the files.
    short = {("[Survey]", "t1"): "0.03"}
    ref = three_shot_work(args, {**short, ("[modeling]", "Merge"): "0"})
    ref.run().expect_success()
    ref.write_task({**short, ("[TASK]", "taskType"): "merge", ("[modeling]", "First Point"): "1",
                    ("[modeling]", "Last Point"): "3"})
    ref.run().expect_success()
    ref_state = folder_state(ref.path("results"))
    parts = {n for n in ref_state if n not in merged}
    check(merged <= set(ref_state) and len(parts) == 12, "reference results: %s" % sorted(ref_state))

    merge_task = {("[modeling]", "Merge"): "0", ("[TASK]", "taskType"): "merge"}
    outside = [(9000.0, 200.0, 10.0)], [(50.0, 200.0, 10.0)]
    snap = "[Snapshot]\nEvery = %d\nt0 = %g\ndt = 0.05\n"
    no_frame = "No 2D snapshot frame was recorded: 'results/vp+Snap3DAPU.qvg' is not written."
    full = "No space left on device"
    snap3d = "vp+3DSnap3DAPUz(t=0.02)-1.sgy"
    table = [
        # name, results copied in (names from the reference), task changes,
        # extra task text, survey (None: three shots), shot args, links to
        # /dev/full, the run's result (None: success), messages, new files
        ("every shot outside the model", merged, {}, "", outside, None, [], 1,
         ["Error! No shot of the range 1..1 was computed: 1 outside the model, 0 not in the survey."], set()),
        ("merge task without a shot range", parts, merge_task, "", None, None, [], None,
         ["Merging component 'X'..."], merged),
        ("merge task finding every component merged", merged, merge_task, "", None, None, [], None,
         ["'results/vp+Gath3DAPUx.sgy' is already merged: no part of shots 1..3 is left."], set()),
        ("2D snapshots due after the last time", set(), {}, snap % (1, 0.5), [SRC], None, [], None,
         [no_frame], merged),
        ("2D snapshots of odd shots, shot 2 run", set(), {}, snap % (2, 0.01), None, (2, 2), [], None,
         [no_frame], merged),
        ("2D snapshot part of a shot outside the range", {"vp+Snap3DAPU-1.qvg"}, {}, snap % (2, 0.01), None,
         (2, 2), [], None, [no_frame], merged),
        ("gather on a full device", set(), {}, "", [SRC], None, [gather_name("z", shot=1)], 1,
         ["Error! Unable to write 'results/%s': %s" % (gather_name("z", shot=1), full)], set()),
        ("3D snapshot on a full device", set(), {},
         "[3DSnapshot]\nShots = 0\nTimes = 0.02\nComponents = Z\ndx = 10\ndy = 10\ndz = 10\n", [SRC], None,
         [snap3d], -1, ["Error! Unable to write 'results/%s': %s" % (snap3d, full),
                        "Error! Unable to create the 3D snapshot file 'results/%s'." % snap3d], set()),
        ("threads per process below 0", merged, {("[optimization]", "threads per process"): "-4"}, "", [SRC], None,
         [], -1, [threads_refused(-4)], set()),
        ("threads per process far above the processors", merged,
         {("[optimization]", "threads per process"): "100000"}, "", [SRC], None, [], -1, [threads_refused(100000)],
         set()),
        # 853 x 253 x 553 cells of 0.5 m need 3529 MB: refused before the
        # shot allocates anything.
        ("shot larger than HostMemoryGB", merged, {("[modeling]", "HostMemoryGB"): "1", ("[Mesh]", "dx"): "0.5"},
         "", [SRC], None, [], -1, ["Error! Not enough memory the on computer. Requested 3528.76 MB, but only 1024 MB "
                                   "is available."], set()),
    ]

    def run_row(name, w, shots, result, messages, before, new, preexec=None):
        r = w.run(shot_args=shots, preexec=preexec)
        try:
            if result is None:
                r.expect_success()
                for m in messages:
                    check(r.has(m), "message %r missing\n%s" % (m, r.tail()))
            else:
                r.expect_failure(result, *messages)
            after = folder_state(w.path("results"))
            for n, v in before.items():
                check(after.get(n) == v, "%s was changed or lost" % n)
            added = set(after) - set(before)
            check(added == new, "new files %s, expected %s" % (sorted(added), sorted(new)))
            check_whole(w.path("results"), before)
        except Failure as e:
            raise Failure("%s: %s" % (name, e))
        return after

    for name, copied, changes, extra, survey, shots, links, result, messages, new in table:
        w = Work(args)
        if survey is None:
            w.write_survey(SHOTS3, line_receivers(step=40))
        elif isinstance(survey, tuple):
            w.write_survey(*survey)
        else:
            w.write_survey(survey, line_receivers(step=40))
        ch = dict(short)
        ch.update(changes)
        w.write_task(ch, extra)
        os.makedirs(w.path("results"))
        for n in copied:
            if n in ref_state:
                shutil.copy(ref.path("results", n), w.path("results", n))
            else:
                with open(w.path("results", n), "wb") as f:
                    f.write(b"not a snapshot part")
        for n in links:
            os.symlink("/dev/full", w.path("results", n))
        after = run_row(name, w, shots, result, messages, folder_state(w.path("results")), new)
        if name == "merge task without a shot range":
            for n in merged:
                check(after[n] == ref_state[n], "%s: %s differs from the ranged merge" % (name, n))
        w.cleanup()

    # A real filesystem that fills up during the run: a tmpfs holding an
    # earlier merged gather with too little room left for the shot's gathers.
    w = Work(args)
    w.write_survey([SRC], line_receivers(step=40))
    w.write_task(short)
    os.makedirs(w.path("results"))
    why = mount_tmpfs(w.path("results"), "20k")
    if why:
        print("bad_inputs_run: full filesystem case skipped: %s" % why)
    else:
        try:
            z = gather_name("z")
            shutil.copy(ref.path("results", z), w.path("results", z))
            run_row("full filesystem", w, None, 1,
                    ["Error! Unable to write 'results/%s': %s" % (gather_name("z", shot=1), full)],
                    folder_state(w.path("results")), set())
        finally:
            subprocess.run(["umount", w.path("results")], check=True)
    w.cleanup()

    # An output folder that cannot be written stops the run before the
    # shot, with the system's reason: a read-only filesystem as root (who
    # may write anywhere else), a folder without write permission otherwise.
    w = Work(args)
    w.write_survey([SRC], line_receivers(step=40))
    w.write_task(short)
    os.makedirs(w.path("results"))
    shutil.copy(ref.path("results", gather_name("z")), w.path("results", gather_name("z")))
    if os.geteuid() == 0:
        why = read_only_mount(w.path("results"))
        reason = "Read-only file system"
    else:
        os.chmod(w.path("results"), 0o555)
        why, reason = None, "Permission denied"
    if why:
        print("bad_inputs_run: read-only output folder case skipped: %s" % why)
    else:
        try:
            run_row("read-only output folder", w, None, -1,
                    ["Error! OutputDir directory 'results/' is not writable: %s" % reason],
                    folder_state(w.path("results")), set())
        finally:
            if os.geteuid() == 0:
                subprocess.run(["umount", w.path("results")], check=True)
            else:
                os.chmod(w.path("results"), 0o755)
    w.cleanup()

    # Inside a memory cgroup of 512 MB (as under a batch scheduler) the
    # same shot is refused against the cgroup's limit, not the machine's.
    cg, why = memory_cgroup(512)
    if why:
        print("bad_inputs_run: memory cgroup case skipped: %s" % why)
    else:
        w = Work(args)
        try:
            w.write_survey([SRC], line_receivers(step=40))
            w.write_task({**short, ("[Mesh]", "dx"): "0.5"})
            os.makedirs(w.path("results"))
            shutil.copy(ref.path("results", gather_name("z")), w.path("results", gather_name("z")))
            run_row("shot larger than the memory cgroup", w, None, -1,
                    ["Error! Not enough memory the on computer. Requested 3528.76 MB, but only 512 MB is available."],
                    folder_state(w.path("results")), set(), preexec=enter_cgroup(cg))
        finally:
            remove_cgroup(cg)
        w.cleanup()

    # A build started by the other MPI implementation's launcher stops
    # before it writes anything, naming the launcher that goes with it.
    if args.foreign_mpirun:
        w = Work(args)
        w.write_survey([SRC], line_receivers(step=40))
        w.write_task(short)
        cmd = shlex.split(args.foreign_mpirun) + ["-np", "2", args.prog]
        p = subprocess.run(cmd, cwd=w.dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           stdin=subprocess.DEVNULL, timeout=RUN_TIMEOUT)
        out = p.stdout.decode("utf-8", "replace")
        own = os.path.basename(shlex.split(args.mpirun)[0])
        try:
            check(p.returncode != 0, "exit status 0 under the other launcher\n" + out)
            check("but was started by" in out and "launcher: %s." % own in out,
                  "no launcher error naming %s\n%s" % (own, out))
            check(out.count("but was started by") == 1, "the launcher error is not printed once\n" + out)
            check(not os.path.exists(w.path("results")), "the output folder was made")
        except Failure as e:
            raise Failure("other launcher: %s" % e)
        w.cleanup()
    ref.cleanup()


CASES = {
    "gpu": case_gpu,
    "gpu_ranks": case_gpu_ranks,
    "gpu_emulated": case_gpu_emulated,
    "gpu_groups": case_gpu_groups,
    "acoustic": case_acoustic,
    "reflection": case_reflection,
    "elastic": case_elastic,
    "recovery": case_recovery,
    "merge": case_merge,
    "outputs": case_outputs,
    "errors": case_errors,
    "shot_range": case_shot_range,
    "oned": case_oned,
    "master_worker": case_master_worker,
    "groups": case_groups,
    "groups_media": case_groups_media,
    "groups_failures": case_groups_failures,
    "bad_inputs_data": case_bad_inputs_data,
    "bad_inputs_run": case_bad_inputs_run,
}


def main(cases=None):
    """Runs one case. A module of further cases imports this one for its
    helpers and passes its own table of cases."""
    cases = CASES if cases is None else cases
    ap = argparse.ArgumentParser()
    ap.add_argument("--mpirun", required=True)
    ap.add_argument("--prog", required=True)
    ap.add_argument("--maker", required=True)
    ap.add_argument("--ref", help="the CPU build, for the cases that compare against it")
    ap.add_argument("--foreign-mpirun", default="",
                    help="the other MPI implementation's mpirun and flags")
    ap.add_argument("case", choices=sorted(cases))
    args = ap.parse_args()
    try:
        cases[args.case](args)
    except Failure as e:
        print("FAILED %s: %s" % (args.case, e))
        print("(working folder kept: %s)" % LAST_DIR[0])
        return 1
    print("%s: ok" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
