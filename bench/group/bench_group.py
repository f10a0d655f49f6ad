"""One elastic shot on an n^3 model computed by one process with all the
threads and by depth-partitioned groups of 2 and of 4 processes sharing
them (plus the master, which computes nothing): the cell updates per second
of each and the ratio of each group to the single process, beside the goal
that a group of 2 stays within 10% of the single process.

The figure is the model's cells times the time steps over the program's own
elapsed time of the run (model building and output included, the same work
on both sides). The machine's speed drifts between runs, so the runs are
interleaved: every round runs each configuration once, the order rotated
from round to round, and a ratio is taken within a round. The medians and
ranges over the rounds are printed.

--other PROG adds the same configurations run by another build of the
program (an earlier commit, say), interleaved with the first, and prints
its ratios to the first build's, configuration by configuration.

Usage: bench_group [--n 200] [--t1 0.1] [--threads 8] [--rounds 5]
                   [--groups 2,4] [--other PROG]
"""
import argparse
import os
import re
import shlex
import shutil
import statistics
import subprocess
import tempfile


def write_task(folder, t1, threads, group):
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
""" % (threads, group, t1)
    with open(os.path.join(folder, "runtask.ini"), "w") as f:
        f.write(task)


def run(mpirun, prog, folder, t1, np_, threads, group):
    """Elapsed seconds of one run and the steps it printed (0 for a group,
    whose master prints no grid of its own)."""
    write_task(folder, t1, threads, group)
    shutil.rmtree(os.path.join(folder, "results"), ignore_errors=True)
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    cmd = shlex.split(mpirun) + ["-np", str(np_), prog]
    p = subprocess.run(cmd, cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = p.stdout.decode("utf-8", "replace")
    elapsed = re.findall(r"Elapsed Time: .* \(([0-9.eE+-]+) seconds\)", out)
    steps = re.findall(r"time \((\d+) steps\)", out)
    if p.returncode != 0 or not elapsed or (np_ == 1 and not steps):
        raise SystemExit("run of %d process(es) failed:\n%s" % (np_, out[-3000:]))
    return float(elapsed[-1]), int(steps[-1]) if steps else 0


def spread(values):
    return "%.2f [%.2f..%.2f]" % (statistics.median(values), min(values), max(values))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mpirun", required=True)
    ap.add_argument("--prog", required=True)
    ap.add_argument("--maker", required=True)
    ap.add_argument("--other", help="another build of the program, interleaved with the first")
    ap.add_argument("--n", type=int, default=200)
    ap.add_argument("--t1", type=float, default=0.1)
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--groups", default="2,4", help="group sizes run beside the single process")
    args = ap.parse_args()
    t = args.threads
    # (label, program, processes, threads per process, group size)
    configs = []
    progs = [("", args.prog)] + ([("other ", args.other)] if args.other else [])
    for tag, prog in progs:
        configs.append(("%s1 process x %d threads" % (tag, t), prog, 1, t, 0))
        for g in (int(x) for x in args.groups.split(",") if x):
            configs.append(("%sgroup %d x %d threads" % (tag, g, max(t // g, 1)), prog, g + 1, max(t // g, 1), g))

    folder = tempfile.mkdtemp(prefix="kelvo-bench-group-")
    try:
        n = args.n
        subprocess.run([args.maker, folder, "elastic", "layered", "nx=%d" % n, "ny=%d" % n, "nz=%d" % n,
                        "step=10", "interface=%g" % (n * 5)], check=True, stdout=subprocess.DEVNULL)
        c = n * 5.0
        with open(os.path.join(folder, "survey.txt"), "w") as f:
            for x in range(n // 10, n - n // 10, max(n // 20, 1)):
                f.write("%g %g %g %g %g %g\n" % (c, c, c, x * 10.0, c, 20.0))
        seconds = {cfg[0]: [] for cfg in configs}
        steps = 0
        for r in range(args.rounds):
            k = r % len(configs)
            for label, prog, np_, threads, group in configs[k:] + configs[:k]:
                s, st = run(args.mpirun, prog, folder, args.t1, np_, threads, group)
                seconds[label].append(s)
                steps = steps or st
                print("round %d: %-34s %7.2f s" % (r + 1, label, s), flush=True)
        cells = float(n) ** 3 * steps
        print("elastic shot %d^3, %d steps, %d rounds" % (n, steps, args.rounds))
        print("%-34s %24s" % ("", "Mcell upd/s median [range]"))
        for label, _, _, _, _ in configs:
            print("%-34s %24s" % (label, spread([cells / s / 1e6 for s in seconds[label]])))
        # Ratios within a round: the time of the reference over the time of
        # the configuration (above 1: the configuration is faster).
        for tag, _ in progs:
            single = "%s1 process x %d threads" % (tag, t)
            for label, _, np_, _, _ in configs:
                if label.startswith(tag) and label != single and (tag or not label.startswith("other ")):
                    ratio = [a / b for a, b in zip(seconds[single], seconds[label])]
                    bound = " (bound: at least 0.90)" if np_ == 3 else ""
                    print("%s / single: %s%s" % (label, spread(ratio), bound))
        if args.other:
            for label, _, _, _, _ in configs:
                if not label.startswith("other "):
                    ratio = [a / b for a, b in zip(seconds["other " + label], seconds[label])]
                    print("%s, this build / other: %s" % (label, spread(ratio)))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
