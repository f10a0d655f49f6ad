"""End-to-end checks of the anisotropic methods through the whole program.

Each group writes small homogeneous (or two-layer) models with the model
maker, runs shots of the program under mpirun with task files made from
runtask.ini.in, and compares the recorded gathers:

  isotropic  orthorhombic with epsilon = delta = gamma = 0 against
             isotropic elastic, elastic and visco-elastic; the
             attenuation of the visco-elastic orthorhombic run against Q
  vti        tilted with tilt and azimuth 0 against orthorhombic;
             P speeds vertical and horizontal in a VTI medium, and with a
             tilt of 90 degrees
  threads    1 thread against 8 threads, tilted and orthorhombic,
             visco-elastic, one run under each MPI implementation; a
             two-layer model

Usage: aniso_e2e.py <group> --maker MAKER --template TEMPLATE
           --run openmpi PROGRAM "MPIRUN [FLAGS]" --run mpich PROGRAM "MPIRUN [FLAGS]"
           [--short]
--short makes the thread runs smaller (the sanitizer build). KELVO_E2E_KEEP=1
keeps the runs, which a failed group keeps anyway.
"""

import math
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import segyio

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from kelvo_e2e import METHOD  # noqa: E402

ELASTIC, ORTHORHOMBIC, TILTED = METHOD["elastic"], METHOD["orthorhombic"], METHOD["tilted"]
DX = 10.0  # m, grid and model step
DT = 0.001  # s, time step and recording interval
FREQ = 20.0  # Hz, Ricker source frequency; the run starts at -2 / FREQ

VP = 2000.0  # P speed of the model maker's homogeneous medium (vs 1150, density 2100)
# A VTI medium: horizontal P speed vp * sqrt(1 + 2 epsilon), vertical vp.
# With delta > 0 the P speed rises away from the axis, and at offsets of
# half a wavelength to one the pulse on the axis is partly carried by the
# faster oblique directions: the vertical speed measured here comes out
# about 0.5% high (1.6% with vs = 1000 m/s), well inside SPEED_LIMIT, while
# a lost epsilon would be 18% off.
EPS, DELTA, GAMMA = 0.2, 0.1, 0.1
SPEED_LIMIT = 0.015
Q = 20.0
VISCO_L = 3

results = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    results.append(bool(ok))


class Program:
    """The model maker, the task template and, per MPI implementation, the
    program built against it and its mpirun with flags (one text, split as
    a shell would)."""

    def __init__(self, args):
        self.maker = self.template = None
        self.runners = {}
        self.short = False
        i = 0
        while i < len(args):
            if args[i] == "--maker":
                self.maker = args[i + 1]
                i += 2
            elif args[i] == "--template":
                with open(args[i + 1]) as f:
                    self.template = f.read()
                i += 2
            elif args[i] == "--short":
                self.short = True
                i += 1
            elif args[i] == "--run":
                flavour, exe, mpirun = args[i + 1:i + 4]
                words = shlex.split(mpirun)
                self.runners[flavour] = (words[0], words[1:], exe)
                i += 4
            else:
                raise SystemExit("unknown argument %s\n%s" % (args[i], __doc__))
        if not self.maker or not self.template or not self.runners:
            raise SystemExit(__doc__)


class Shot:
    """The settings of one run; `run` writes its folder and runs it."""

    def __init__(self, method, n=25, t0=-0.05, t1=0.1, eps=0.0, delta=0.0, gamma=0.0, tilt=0.0,
                 azimuth=0.0, q=None, threads=2, flavour="openmpi", layered=False, frequency=FREQ):
        self.__dict__.update(locals())
        del self.__dict__["self"]

    def task(self, template):
        aniso = ""
        if self.method in (ORTHORHOMBIC, TILTED):
            aniso = ("FileAnisEpsilon = %g\nFileAnisDelta = %g\nFileAnisGamma = %g\n"
                     "FileAnisAzimuth = %g\nFileAnisPhi = %g\n" %
                     (self.eps, self.delta, self.gamma, self.tilt, self.azimuth))
        return template.format(
            computation="3D Elastic" if self.method == ELASTIC else "3D Elastic Anisotropic",
            tti=1 if self.method == TILTED else 0,
            model_q="FileModelQ = q.sgy\n" if self.q else "",
            aniso=aniso, threads=self.threads, t0=self.t0, t1=self.t1, frequency=self.frequency,
            visco="[ViscoElastic]\nL = %d\n" % VISCO_L if self.q else "")


def centre(n):
    return (n - 1) // 2 * DX


def receivers(n):
    """Receivers on three lines through the source (x, y, z offsets from
    it, in cells), as (name, offset in m, point) rows."""
    c = centre(n)
    rows = []
    for axis in range(3):
        for k in range(-(n - 1) // 2, (n - 1) // 2 + 1):
            p = [c, c, c]
            p[axis] += k * DX
            rows.append(("xyz"[axis], k * DX, tuple(p)))
    return rows


def write_q(d, value):
    """q.sgy: the P-velocity cube's grid with every sample set to Q."""
    shutil.copyfile(os.path.join(d, "vp.sgy"), os.path.join(d, "q.sgy"))
    with segyio.open(os.path.join(d, "q.sgy"), "r+", ignore_geometry=True) as f:
        for i in range(f.tracecount):
            f.trace[i] = np.full(len(f.samples), value, dtype=np.float32)


def run(prog, shot, work, name):
    d = os.path.join(work, name)
    n = shot.n
    # The maker's media: homogeneous vp 2000, vs 1150, density 2100; layered,
    # 3000, 1730 and 2400 from the interface down. It also writes a task
    # and a survey, which are replaced below.
    layout = ["layered", "interface=%g" % (centre(n) + 3 * DX)] if shot.layered else ["homogeneous"]
    subprocess.run([prog.maker, d, "elastic"] + layout + ["nx=%d" % n, "ny=%d" % n, "nz=%d" % n, "step=%g" % DX],
                   check=True, stdout=subprocess.DEVNULL)
    if shot.q:
        write_q(d, shot.q)
    c = centre(n)
    with open(os.path.join(d, "survey.txt"), "w") as f:
        f.write("; sx sy sz rx ry rz\n")
        for _, _, p in receivers(n):
            f.write("%g %g %g %g %g %g\n" % ((c, c, c) + p))
    with open(os.path.join(d, "runtask.ini"), "w") as f:
        f.write(shot.task(prog.template))
    mpirun, flags, exe = prog.runners[shot.flavour]
    env = dict(os.environ, OMP_WAIT_POLICY="passive")
    env.pop("OMP_NUM_THREADS", None)
    r = subprocess.run([mpirun] + flags + ["-np", "1", exe], cwd=d, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, universal_newlines=True)
    log = r.stdout
    with open(os.path.join(d, "out.txt"), "w") as f:
        f.write(log)
    if r.returncode != 0 or "Simulation finished successfully." not in log:
        print("\n".join(line for line in log.splitlines() if "elapsed" not in line)[-4000:])
        raise SystemExit("the run %s failed (exit %d)" % (name, r.returncode))
    gathers = {}
    letter = {ELASTIC: "E", ORTHORHOMBIC: "N", TILTED: "N"}[shot.method]  # the method's letter in the file name
    for comp in "zxyc":
        path = os.path.join(d, "results", "vp+Gath3D%sPU%s.sgy" % (letter, comp))
        with segyio.open(path, ignore_geometry=True) as g:
            gathers[comp] = np.array([np.array(t, dtype=np.float64) for t in g.trace])
    expect = len(receivers(n))
    if gathers["z"].shape[0] != expect:
        raise SystemExit("%s: %d traces, expected %d" % (name, gathers["z"].shape[0], expect))
    return gathers


def rel_diff(a, b, comps="zxyc", window=None):
    """Largest difference of two runs' gathers over the largest amplitude,
    per component; `window` limits the samples."""
    worst = 0.0
    for c in comps:
        x, y = a[c], b[c]
        if window is not None:
            x, y = x[:, window], y[:, window]
        worst = max(worst, np.max(np.abs(x - y)) / np.max(np.abs(x)))
    return worst


def times(shot, count):
    return shot.t0 + DT * np.arange(count)


def p_speed(g, shot, axis, v_expect):
    """P speed along one axis from the pressure (mean stress) traces at
    offsets 50 to 110 m on both sides of the source: each trace's delay
    against the 50 m trace on the same side by cross-correlation (refined
    by a parabola), then the slope of delay against distance. The pressure
    of an explosion keeps its shape (no near-field term), so the whole
    P pulse serves; the traces are cut 50 ms after the expected arrival,
    before any S."""
    t = times(shot, g["c"].shape[1])
    dist, delays = [], []
    for side in (1, -1):
        ref = None
        for i, (ax, off, _) in enumerate(receivers(shot.n)):
            if ax != axis or not 50 <= side * off <= 110:
                continue
            tr = g["c"][i] * np.clip((abs(off) / v_expect + 0.05 - t) / 0.01, 0, 1)
            if ref is None:
                ref = tr
            cc = np.correlate(tr, ref, "full")
            k = int(np.argmax(cc))
            y0, y1, y2 = cc[k - 1:k + 2]
            delays.append((k - (len(ref) - 1) + 0.5 * (y0 - y2) / (y0 - 2 * y1 + y2)) * DT)
            dist.append(abs(off))
    return 1.0 / np.polyfit(dist, delays, 1)[0]


def measured_q(elastic, visco, shot, axis, v):
    """Q along one axis from the spectral ratio of the visco-elastic to the
    elastic pressure: ln|V/E| = c(f) - pi f r / (v Q). The slope over the
    offsets 30 to 110 m (both sides) gives Q at 15, 20 and 25 Hz; the
    intercept c, the change of the source's radiation with the relaxed
    moduli, drops out."""
    t = times(shot, elastic["c"].shape[1])
    freqs = np.fft.rfftfreq(4096, DT)
    at = [int(np.argmin(np.abs(freqs - f))) for f in (15, 20, 25)]
    dist, logs = [], []
    for i, (ax, off, _) in enumerate(receivers(shot.n)):
        if ax != axis or not 30 <= abs(off) <= 110:
            continue
        # Window around the P pulse, the same for both runs.
        w = np.clip(1 - ((t - abs(off) / v) / 0.045) ** 2, 0, None)
        se = np.abs(np.fft.rfft(elastic["c"][i] * w, 4096))[at]
        sv = np.abs(np.fft.rfft(visco["c"][i] * w, 4096))[at]
        dist.append(abs(off))
        logs.append(np.log(sv / se))
    slopes = np.polyfit(dist, np.array(logs), 1)[0]
    return [-math.pi * freqs[k] / (v * sl) for k, sl in zip(at, slopes)]


def check_q(elastic, visco, shot, axis, v, what):
    """Q at the source frequency, where the relaxation mechanisms are
    fitted to it, within 20%. In the VTI medium the pulse at these offsets
    (half a wavelength to one) is partly carried by the oblique directions
    (see DELTA), so its spectrum is not exactly exp(-pi f r / (v Q))
    times the elastic one: along z there Q came out 22.7, against 19.9 in
    the isotropic medium."""
    qs = measured_q(elastic, visco, shot, axis, v)
    check(abs(qs[1] / Q - 1) < 0.2,
          "%s attenuates as Q = %g along %s: measured Q %.1f at 20 Hz (limit 20%%); %.1f at 15 Hz, "
          "%.1f at 25 Hz" % (what, Q, axis, qs[1], qs[0], qs[2]))


def group_isotropic(prog, work):
    # Elastic: orthorhombic with isotropic coefficients against isotropic.
    iso = run(prog, Shot(ELASTIC), work, "ela-iso")
    ort = run(prog, Shot(ORTHORHOMBIC), work, "ela-ort")
    d = rel_diff(iso, ort)
    check(d < 1e-4, "orthorhombic with eps = delta = gamma = 0 equals isotropic elastic: "
          "largest difference %.2e of the largest amplitude (limit 1e-4)" % d)
    # Visco-elastic: the relaxation of the orthorhombic step against the
    # isotropic one.
    iso_v = run(prog, Shot(ELASTIC, q=Q), work, "visco-iso")
    ort_v = run(prog, Shot(ORTHORHOMBIC, q=Q), work, "visco-ort")
    d = rel_diff(iso_v, ort_v)
    check(d < 1e-4, "visco-elastic orthorhombic (L = %d, Q = %g) equals visco-elastic isotropic: "
          "largest difference %.2e (limit 1e-4)" % (VISCO_L, Q, d))
    shot = Shot(ORTHORHOMBIC)
    for axis in "xz":
        check_q(ort, ort_v, shot, axis, VP, "visco-elastic orthorhombic, isotropic coefficients,")


def check_speeds(g, shot, expect, what):
    """P speeds along z, x and y against the expected (vz, vx, vy)."""
    got = [p_speed(g, shot, axis, v) for axis, v in zip("zxy", expect)]
    ok = all(abs(m / v - 1) < SPEED_LIMIT for m, v in zip(got, expect))
    check(ok, "%s P speeds: vertical %.0f, x %.0f, y %.0f m/s; expected %.0f, %.0f, %.0f (limit %g%%)" %
          ((what,) + tuple(got) + tuple(expect) + (100 * SPEED_LIMIT,)))


def group_vti(prog, work):
    vti = dict(eps=EPS, delta=DELTA, gamma=GAMMA)
    ort = run(prog, Shot(ORTHORHOMBIC, **vti), work, "vti-ort")
    tti = run(prog, Shot(TILTED, **vti), work, "vti-tilted")
    shot = Shot(TILTED)
    t = times(shot, ort["z"].shape[1])
    # The two methods differ only in their absorbing layers (21 PML layers
    # inside a border of 26 cells against 19 inside 23): the first 5 (4)
    # cells beyond the model are plain medium, so the tilted run's PML
    # starts one cell closer. Until a wave can have been there and back
    # the gathers agree to rounding; after that by the two PMLs' residual
    # reflections.
    d_early = rel_diff(ort, tti, window=t <= 0.035)
    d_all = rel_diff(ort, tti)
    check(d_early < 2e-5, "tilted with tilt = azimuth = 0 equals orthorhombic until t = 35 ms: "
          "largest difference %.2e (limit 2e-5)" % d_early)
    check(d_all < 2e-4, "tilted with tilt = azimuth = 0 against orthorhombic, whole gathers "
          "(different PML): largest difference %.2e (limit 2e-4)" % d_all)

    fast = VP * math.sqrt(1 + 2 * EPS)
    check_speeds(ort, shot, (VP, fast, fast), "VTI orthorhombic")
    check_speeds(tti, shot, (VP, fast, fast), "VTI tilted")

    # Relaxation in the anisotropic medium: the P modulus of each direction
    # (c33 vertically, c11 horizontally) relaxes with the same Q.
    ort_v = run(prog, Shot(ORTHORHOMBIC, q=Q, **vti), work, "vti-ort-visco")
    check_q(ort, ort_v, shot, "z", VP, "visco-elastic VTI orthorhombic")
    check_q(ort, ort_v, shot, "x", fast, "visco-elastic VTI orthorhombic")

    # A tilt of 90 degrees (azimuth 0) lays the symmetry axis along x: x
    # becomes the slow direction, z a fast one.
    hti = run(prog, Shot(TILTED, tilt=90, **vti), work, "hti-tilted")
    check_speeds(hti, shot, (fast, VP, fast), "tilt 90, tilted")


def group_threads(prog, work):
    # A two-layer model with a general orientation (all 21 coefficients)
    # and relaxation, short runs: the check is bit-for-bit equality. With
    # --short (the sanitizer build) a smaller grid and a 40 Hz wavelet,
    # whose run starts at -50 ms: 51 steps.
    size = dict(n=11, t0=-0.02, t1=0.001, frequency=40) if prog.short else dict(n=15, t1=0.03)
    aniso = dict(eps=EPS, delta=DELTA, gamma=GAMMA, q=Q, layered=True, **size)
    for method, angles in ((TILTED, dict(tilt=30, azimuth=20)), (ORTHORHOMBIC, dict(tilt=90, azimuth=0))):
        one = run(prog, Shot(method, threads=1, flavour="openmpi", **aniso, **angles), work,
                  "threads1-%d" % method)
        eight = run(prog, Shot(method, threads=8, flavour="mpich", **aniso, **angles), work,
                    "threads8-%d" % method)
        same = all(np.array_equal(one[c], eight[c]) for c in "zxyc")
        moved = max(np.max(np.abs(one[c])) for c in "zxyc") > 0
        check(same and moved, "method %d, 1 thread (Open MPI) and 8 threads (MPICH) give identical "
              "gathers (largest difference %.2e)" % (method, rel_diff(one, eight)))


GROUPS = {"isotropic": group_isotropic, "vti": group_vti, "threads": group_threads}


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in GROUPS:
        raise SystemExit(__doc__)
    prog = Program(sys.argv[2:])
    work = tempfile.mkdtemp(prefix="kelvo-aniso-%s-" % sys.argv[1])
    done = False
    try:
        GROUPS[sys.argv[1]](prog, work)
        done = True
    finally:
        # The runs of a failed group stay for a look, as do all with
        # KELVO_E2E_KEEP set.
        if os.environ.get("KELVO_E2E_KEEP") or not done or False in results:
            print("runs kept in " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    failed = results.count(False)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed or not results else 0


if __name__ == "__main__":
    sys.exit(main())
