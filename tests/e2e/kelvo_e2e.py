#!/usr/bin/python3
"""The helpers of the whole-program runs of Kelvo under mpirun on tiny models.

Each case makes its own working folder with the model writer, writes a
runtask.ini and a survey, runs the program and checks what a user sees: the
console lines, the exit status as the shell gets it, and the result files,
read with segyio (SEG-Y) or a small QVG parser. The cases live in the e2e_*.py
modules of this folder, one per area; each imports this module and ends with
sys.exit(kelvo_e2e.main(CASES)).
"""
import argparse
import math
import os
import shlex
import shutil
import subprocess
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

# The program's codes by name: the modelling methods, the values of [Source]
# Type, and the stress components a snapshot's Components take beside Z, X,
# Y and C.
METHOD = {"acoustic": 101, "elastic": 102, "orthorhombic": 103, "tilted": 104}
SOURCE_TYPE = {"explosion": 0, "force x": 1, "force y": 2, "vertical force": 3, "dipole x": 4, "dipole y": 5,
               "dipole z": 6, "pressure": 7, "double couple": 8, "moment tensor": 9, "fault slip": 10}
STRESS = {"xx": "0", "yy": "1", "zz": "2", "xy": "3", "xz": "4", "yz": "5"}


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

    def expect(self, result, *messages):
        """The run ended with this result (None: success) and printed these
        messages."""
        if result is None:
            self.expect_success()
            for m in messages:
                check(self.has(m), "message %r missing\n%s" % (m, self.tail()))
        else:
            self.expect_failure(result, *messages)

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


def density_jump(w):
    """Density 3000 kg/m3 above depth plane 13 and 300 below, velocities
    unchanged. Where the density falls tenfold from one cell to the next the
    scheme's fastest mode outruns every cell's own: a step within the limit
    the shot is checked against (2.47 ms at 2000 m/s) still lets it grow, so
    the time loop meets the instability itself (2.4 ms does)."""
    with segyio.open(w.path("rho.sgy"), "r+", ignore_geometry=True) as f:
        for t in range(f.tracecount):
            d = np.full(len(f.samples), 3000.0, dtype=np.float32)
            d[13:] = 300.0
            f.trace[t] = d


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


def ricker(t, f):
    w = (math.pi * f * t) ** 2
    return (1 - 2 * w) * np.exp(-w)


def line_receivers(y=SRC[1], z=SRC[2], step=20):
    return [(x, y, z) for x in range(0, int((NX - 1) * STEP) + 1, step)]


def fit_slowness(offsets, times):
    a = np.vstack([offsets, np.ones(len(offsets))]).T
    slope, intercept = np.linalg.lstsq(a, np.array(times), rcond=None)[0]
    return slope, intercept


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
# Every rank of a run is active (no census) and runs one thread, so that
# runs of five and six processes fit a small machine.
ALL_ACTIVE = {("[MPI]", "Skip Device Count Detection"): "1", ("[optimization]", "threads per process"): "1",
              ("[Survey]", "t1"): "0.06"}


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
# A short shot at a higher frequency, for the slow emulated device.
SHORT = {("[Survey]", "t1"): "0.05", ("[Source]", "Frequency"): "40"}


def traces_by_receiver(path):
    """The traces of a gather keyed by receiver coordinates."""
    g = Gather(path)
    out = {}
    for i in range(g.count):
        key = (g.scaled(i, TF.GroupX), g.scaled(i, TF.GroupY), g.field(i, TF.ReceiverGroupElevation))
        out[key] = g.data[i]
    return out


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
GROUP_RECEIVERS = [(x, 100.0, z) for z in (40.0, 120.0, 170.0, 240.0) for x in (120.0, 200.0, 280.0)]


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


def main(cases):
    """Runs one case of a module's table of cases (name -> function)."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--mpirun", required=True)
    ap.add_argument("--prog", required=True)
    ap.add_argument("--maker", required=True)
    ap.add_argument("--ref", help="the CPU build, for the cases that compare against it")
    ap.add_argument("--foreign-mpirun", default="",
                    help="the other MPI implementation's mpirun and flags")
    ap.add_argument("--flock-shim", default="",
                    help="a library for LD_PRELOAD whose flock fails with ENOLCK on the lock file")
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
