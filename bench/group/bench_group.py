"""One elastic shot on an n^3 model computed by one process with 8 threads
and by a group of 2 processes with 4 threads each (plus the master, which
computes nothing): the cell updates per second of each and their ratio,
beside the goal that the group stays within 10% of the single process.

The figure is the model's cells times the time steps over the program's own
elapsed time of the run (model building and output included, the same work
on both sides). Usage: bench_group [--n 200] [--t1 0.1] [--threads 8]
"""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import tempfile


def run(args, folder, np_, threads, group):
    task = """[TASK]
taskType = modeling
[modeling]
Run Computation = 3D Elastic
Model Name = vp.sgy
FileModelSW = vs.sgy
FileModelD = rho.sgy
OutputDir = results
Merge = 0
PML = 1
[optimization]
threads per process = %d
[MPI]
Skip Device Count Detection = 1
Group Size = %d
[Survey]
Geometry = survey.txt
t0 = 0
t1 = %g
dt = 0.002
[Mesh]
dx = 10
dt = 0.001
[Source]
Type = 0
Frequency = 15
""" % (threads, group, args.t1)
    with open(os.path.join(folder, "runtask.ini"), "w") as f:
        f.write(task)
    shutil.rmtree(os.path.join(folder, "results"), ignore_errors=True)
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    cmd = shlex.split(args.mpirun) + ["-np", str(np_), args.prog]
    p = subprocess.run(cmd, cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = p.stdout.decode("utf-8", "replace")
    elapsed = re.findall(r"Elapsed Time: .* \(([0-9.eE+-]+) seconds\)", out)
    steps = re.findall(r"time \((\d+) steps\)", out)
    # The master of a group run prints no grid of its own.
    if p.returncode != 0 or not elapsed or (np_ == 1 and not steps):
        raise SystemExit("run of %d process(es) failed:\n%s" % (np_, out[-3000:]))
    return float(elapsed[-1]), int(steps[-1]) if steps else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mpirun", required=True)
    ap.add_argument("--prog", required=True)
    ap.add_argument("--maker", required=True)
    ap.add_argument("--n", type=int, default=200)
    ap.add_argument("--t1", type=float, default=0.1)
    ap.add_argument("--threads", type=int, default=8)
    args = ap.parse_args()
    folder = tempfile.mkdtemp(prefix="kelvo-bench-group-")
    try:
        n = args.n
        subprocess.run([args.maker, folder, "elastic", "layered", "nx=%d" % n, "ny=%d" % n, "nz=%d" % n,
                        "step=10", "interface=%g" % (n * 5)], check=True, stdout=subprocess.DEVNULL)
        c = n * 5.0
        with open(os.path.join(folder, "survey.txt"), "w") as f:
            for x in range(n // 10, n - n // 10, max(n // 20, 1)):
                f.write("%g %g %g %g %g %g\n" % (c, c, c, x * 10.0, c, 20.0))
        t = args.threads
        single, steps = run(args, folder, 1, t, 0)
        group, _ = run(args, folder, 3, max(t // 2, 1), 2)
        cells = float(n) ** 3
        rate1 = cells * steps / single / 1e6
        rate2 = cells * steps / group / 1e6
        print("elastic shot %d^3, %d steps" % (n, steps))
        print("%-28s %10s %14s" % ("", "seconds", "Mcell upd/s"))
        print("%-28s %10.1f %14.1f" % ("1 process x %d threads" % t, single, rate1))
        print("%-28s %10.1f %14.1f" % ("group 2 x %d threads" % max(t // 2, 1), group, rate2))
        print("group / single: %.2f (bound: at least 0.90)" % (rate2 / rate1))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
