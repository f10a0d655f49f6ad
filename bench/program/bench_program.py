#!/usr/bin/python3
"""Speed and memory of the whole program: one shot of each method on an
n^3 model (200 by default) written by the project's model maker, run
through the real program with one process and every core as threads.

The active box of a shot grows from the source over the first steps; the
rate is timed from the program's progress lines once the box covers the
whole grid, over about `--steps` steps to the end of the shot (set-up,
model loading, growth and output are left out). visco and ortq are the
elastic and orthorhombic methods with a Q model and three relaxation
mechanisms. Reported per method: cell
updates per second over those steps (grid cells including the absorbing
border, as the program's memory report gives them), the steps counted, and
peak resident memory per grid cell.

Usage: bench_program.py --mpirun "<mpirun and flags>" --prog <program>
                        --maker <kelvo_make_model> [--n 200] [--steps 100]
                        [--threads N] [--methods aco,ela,visco,ort,ortq,tti]
"""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time

STEP = 10.0   # m
DT = 0.001    # s
VISCO_L = 3
Q = 30.0

# Task keys per case: the method, and what it adds to [modeling].
CASES = {
    "aco": ("3D Acoustic", ""),
    "ela": ("3D Elastic", "FileModelSW = vs.sgy\n"),
    "visco": ("3D Elastic", "FileModelSW = vs.sgy\nFileModelQ = q.sgy\n"),
    "ort": ("3D Elastic Anisotropic", "FileModelSW = vs.sgy\nFileAnisEpsilon = 0.2\n"
            "FileAnisDelta = 0.1\nFileAnisGamma = 0.15\n"),
    "ortq": ("3D Elastic Anisotropic", "FileModelSW = vs.sgy\nFileModelQ = q.sgy\n"
             "FileAnisEpsilon = 0.2\nFileAnisDelta = 0.1\nFileAnisGamma = 0.15\n"),
    "tti": ("3D Elastic Anisotropic", "FileModelSW = vs.sgy\nTTI Anisotropy = 1\n"
            "FileAnisEpsilon = 0.2\nFileAnisDelta = 0.1\nFileAnisGamma = 0.15\n"
            "FileAnisPhi = 30\nFileAnisAzimuth = 20\n"),
}


def write_task(folder, case, t1, threads, pml=True):
    computation, extra = CASES[case]
    text = ("[TASK]\ntaskType = modeling\n[modeling]\nRun Computation = %s\n"
            "Model Name = vp.sgy\nFileModelD = rho.sgy\n%sOutputDir = results\nMerge = 0\nPML = %d\n"
            "[optimization]\nthreads per process = %d\n"
            "[Survey]\nGeometry = survey.txt\nt0 = 0\nt1 = %g\ndt = 0.002\n"
            "[Mesh]\ndx = %g\ndt = %g\n[Source]\nType = 0\nFrequency = 15\n"
            % (computation, extra, int(pml), threads, t1, STEP, DT))
    if case in ("visco", "ortq"):
        text += "[ViscoElastic]\nL = %d\n" % VISCO_L
    with open(os.path.join(folder, "runtask.ini"), "w") as f:
        f.write(text)


def write_q(folder):
    """q.sgy: the P-velocity cube with every sample set to Q."""
    import numpy as np
    import segyio
    shutil.copyfile(os.path.join(folder, "vp.sgy"), os.path.join(folder, "q.sgy"))
    with segyio.open(os.path.join(folder, "q.sgy"), "r+", ignore_geometry=True) as f:
        row = np.full(len(f.samples), Q, dtype=np.float32)
        for i in range(f.tracecount):
            f.trace[i] = row


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        try:
            for t in os.listdir("/proc/%d/task" % p):
                with open("/proc/%d/task/%s/children" % (p, t)) as f:
                    kids = [int(k) for k in f.read().split()]
                out += kids
                todo += kids
        except OSError:
            pass
    return out


def peak_kb(pids):
    """Largest VmHWM (peak resident set, kB) among the processes."""
    best = 0
    for p in pids:
        try:
            with open("/proc/%d/status" % p) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        best = max(best, int(line.split()[1]))
        except OSError:
            pass
    return best


def run(args, folder, case, t1, pml=True, threads=None):
    """Grid cells, whole-grid Mcell/s and peak resident kB of one shot, with
    the CPML layers or (pml False) the sponge, on args.threads threads
    unless threads is given."""
    write_task(folder, case, t1, threads or args.threads, pml)
    shutil.rmtree(os.path.join(folder, "results"), ignore_errors=True)
    cmd = shlex.split(args.mpirun) + ["-np", "1", args.prog]
    env = dict(os.environ, OMP_WAIT_POLICY="passive")
    env.pop("OMP_NUM_THREADS", None)
    p = subprocess.Popen(cmd, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    peak = [0]

    def watch():
        while p.poll() is None:
            peak[0] = max(peak[0], peak_kb(descendants(p.pid)))
            time.sleep(0.1)

    watcher = threading.Thread(target=watch)
    watcher.start()
    lines, stamps = [], {}
    for raw in p.stdout:
        line = raw.decode("utf-8", "replace")
        lines.append(line)
        m = re.match(r"\.\. (\d+)% ", line)
        if m:
            stamps[int(m.group(1))] = time.time()
    p.wait()
    watcher.join()
    log = "".join(lines)
    if p.returncode != 0 or "Simulation finished successfully." not in log:
        sys.stdout.write(log[-3000:])
        raise SystemExit("%s: the run failed with status %d" % (case, p.returncode))
    m = re.search(r"Model grids \(x,y,z\)=\((\d+)x(\d+)x(\d+)\)", log)
    t = re.search(r"^\s*(\S+) \|\s*(\S+) \|\s*(\S+) \|  time \((\d+) steps\)", log, re.M)
    if not m or not t:
        raise SystemExit("%s: no grid size or step count in the program's report" % case)
    nx, ny, nz = int(m.group(1)), int(m.group(2)), int(m.group(3))
    start, steps = float(t.group(1)), int(t.group(4))
    # The box has reached every face once it has grown half the grid from
    # the source at the centre, counted from time 0 (its growth pauses
    # before); the progress line of percent P follows step ceil(P N / 100).
    grown = int(-start / DT) + max(nx, ny) // 2 + 2
    first = next((q for q in range(1, 100) if (q * steps + 99) // 100 > grown and q in stamps), None)
    if first is None or 100 not in stamps:
        raise SystemExit("%s: the run is too short for whole-grid steps" % case)
    counted = steps - (first * steps + 99) // 100
    rate = nx * ny * nz * counted / (stamps[100] - stamps[first]) / 1e6
    return nx * ny * nz, rate, counted, peak[0]


def program_arguments():
    """A parser with the arguments the CMake wrapper of a program benchmark
    passes: the mpirun command, the program and the model maker."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--mpirun", required=True)
    ap.add_argument("--prog", required=True)
    ap.add_argument("--maker", required=True)
    return ap


def main():
    ap = program_arguments()
    ap.add_argument("--n", type=int, default=200)
    ap.add_argument("--steps", type=int, default=100)
    ap.add_argument("--threads", type=int, default=min(os.cpu_count() or 8, 8))
    ap.add_argument("--methods", default=",".join(CASES))
    args = ap.parse_args()
    cases = args.methods.split(",")
    for c in cases:
        if c not in CASES:
            raise SystemExit("unknown method %s (one of %s)" % (c, ",".join(CASES)))
    folder = tempfile.mkdtemp(prefix="kelvo-bench-program-")
    try:
        subprocess.run([args.maker, folder, "elastic", "layered", "nx=%d" % args.n, "ny=%d" % args.n,
                        "nz=%d" % args.n, "step=%g" % STEP, "interface=%g" % (args.n * STEP / 2)],
                       check=True, stdout=subprocess.DEVNULL)
        if "visco" in cases or "ortq" in cases:
            write_q(folder)
        # The box reaches the grid faces about half the grid after time 0
        # (the grid adds its absorbing border to the model).
        t1 = (args.n // 2 + 40 + args.steps) * DT
        print("model %d^3 cells of %g m, %d threads; load %.1f %.1f %.1f"
              % ((args.n, STEP, args.threads) + os.getloadavg()))
        print("%-6s %12s %14s %8s %12s" % ("method", "grid cells", "Mcell/s whole", "steps",
                                          "bytes/cell"))
        for case in cases:
            cells, rate, counted, peak = run(args, folder, case, t1)
            print("%-6s %12d %14.0f %8d %12.1f" % (case, cells, rate, counted, peak * 1024.0 / cells))
            sys.stdout.flush()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
