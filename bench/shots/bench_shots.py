#!/usr/bin/python3
"""Shots per hour of one 10-shot acoustic task run two ways on this machine:
one process with every core as threads, and a master with four workers
that share the cores (the master computes no shot). The difference shows
what the idle master and several processes per node cost. The two layouts
run interleaved over rounds, the order rotated each round, so that a change
in the machine's speed moves both alike; the ratio within each round is
printed as its median and range.

Usage: bench_shots.py --mpirun "<mpirun and flags>" --prog <program>
                      --maker <kelvo_make_model> [--cores N] [--rounds N]
"""
import argparse
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SHOTS = 10
NX, NY, NZ, STEP = 81, 41, 51, 10.0


def write_task(folder, threads):
    with open(os.path.join(folder, "runtask.ini"), "w") as f:
        f.write("[TASK]\ntaskType = modeling\n"
                "[modeling]\nRun Computation = 3D Acoustic\nModel Name = vp.sgy\nFileModelD = rho.sgy\n"
                "OutputDir = results\nMerge = 0\nMargin = 100\nPML = 1\n"
                "[optimization]\nthreads per process = %d\n"
                "[MPI]\nSkip Device Count Detection = 1\n"
                "[Survey]\nGeometry = survey.txt\nt0 = 0\nt1 = 0.3\ndt = 0.002\n"
                "[Mesh]\ndx = %g\ndt = 0.001\n"
                "[Source]\nType = 0\nFrequency = 20\n" % (threads, STEP))


def write_survey(folder):
    with open(os.path.join(folder, "survey.txt"), "w") as f:
        f.write("; sx sy sz rx ry rz\n")
        for i in range(SHOTS):
            sx = 150.0 + 50.0 * i
            for rx in range(0, int((NX - 1) * STEP) + 1, 20):
                f.write("%g 200 20 %g 200 10\n" % (sx, rx))


def run(args, folder, np_, threads):
    write_task(folder, threads)
    shutil.rmtree(os.path.join(folder, "results"), ignore_errors=True)
    cmd = shlex.split(args.mpirun) + ["-np", str(np_), args.prog]
    env = dict(os.environ, OMP_WAIT_POLICY="passive")
    start = time.time()
    p = subprocess.run(cmd, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    elapsed = time.time() - start
    if p.returncode != 0:
        sys.stdout.write(p.stdout.decode("utf-8", "replace")[-3000:])
        raise SystemExit("run of -np %d failed with status %d" % (np_, p.returncode))
    return elapsed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mpirun", required=True)
    ap.add_argument("--prog", required=True)
    ap.add_argument("--maker", required=True)
    ap.add_argument("--cores", type=int, default=min(os.cpu_count() or 8, 8))
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    folder = tempfile.mkdtemp(prefix="kelvo-bench-shots-")
    try:
        subprocess.run([args.maker, folder, "acoustic", "homogeneous", "nx=%d" % NX, "ny=%d" % NY,
                        "nz=%d" % NZ, "step=%g" % STEP], check=True, stdout=subprocess.DEVNULL)
        write_survey(folder)
        cores = max(args.cores, 1)
        layouts = [(1, cores), (5, max(cores // 4, 1))]
        print("%d shots of %d x %d x %d cells, %d cores, %d rounds" % (SHOTS, NX, NY, NZ, cores, args.rounds))
        seconds = {layout: [] for layout in layouts}
        for r in range(args.rounds):
            k = r % len(layouts)
            for np_, threads in layouts[k:] + layouts[:k]:
                t = run(args, folder, np_, threads)
                seconds[(np_, threads)].append(t)
                print("round %d: -np %d x %d threads: %7.1f s, %8.0f shots per hour"
                      % (r + 1, np_, threads, t, SHOTS * 3600.0 / t), flush=True)
        single, several = layouts
        ratio = [a / b for a, b in zip(seconds[single], seconds[several])]
        print("shots per hour, -np %d x %d over -np %d x %d: %.2f [%.2f..%.2f]"
              % (several + single + (statistics.median(ratio), min(ratio), max(ratio))))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
