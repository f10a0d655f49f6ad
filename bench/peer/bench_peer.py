#!/usr/bin/python3
"""Speed of the whole program against a peer framework, Devito, on the same
grid, run side by side.

The grid is N^3 cells including the absorbing frame for every case: Kelvo's
model is N less twice its frame (26 cells of CPML, or 38 of sponge with
PML = 0), Devito's operator (devito_fd.py beside this script: fp32, fourth
order in space, a 26-cell multiplicative sponge inside its N^3 grid) runs on
N^3. Every round runs, in this order:

    Kelvo acoustic (CPML), Kelvo acoustic (sponge), Devito acoustic,
    Kelvo elastic (CPML), Kelvo elastic (sponge), Devito elastic,
    Kelvo visco-elastic (CPML, three mechanisms), Kelvo elastic on 1 thread

so that the machine's drift falls on every case alike. Kelvo's rate is that
of bench_program: cell updates per second over the steps that update the
whole grid, from the wall time between the program's progress lines.
Devito's is that of its timed apply (the operator is compiled and warmed up
before). Printed per pair: the median rates, the ratio of the medians, and
the median and range (least, greatest) of the per-round ratios.

With --base <program>, an earlier build of the program runs every Kelvo
case too, beside the program's own run of it in each round (the two in
turns: base first in odd rounds, second in even ones), and the ratios of
the program to the base are printed per case: a before and after in one
run, on the same machine state.

Devito is looked for in the Python of --devito-python (by default
$KELVO_DEVITO_PYTHON, else ~/peer-venv/bin/python); without it the Devito
cases are skipped with a line saying why and the Kelvo-only ratios remain.

Usage: bench_peer.py --mpirun "<mpirun and flags>" --prog <program>
                     --maker <kelvo_make_model> [--n 320] [--steps 100]
                     [--rounds 3] [--threads 8] [--steps-1t 40]
                     [--devito-python PY] [--base <earlier program>]
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "program"))
import bench_program as bp  # noqa: E402

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "devito_fd.py")
PML_FRAME, SPONGE_FRAME = 26, 38


def devito_missing(python):
    """None when python imports devito, else why not."""
    if not python or not os.path.exists(python):
        return "no Python at %s" % python
    r = subprocess.run([python, "-c", "import devito"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        return "%s cannot import devito (%s)" % (python, r.stdout.decode("utf-8", "replace").strip().splitlines()[-1])
    return None


def run_devito(args, kind):
    env = dict(os.environ, DEVITO_LANGUAGE="openmp", DEVITO_ARCH="gcc", OMP_NUM_THREADS=str(args.threads),
               OMP_WAIT_POLICY="passive")
    r = subprocess.run([args.devito_python, PEER, kind, str(args.steps), str(args.n)], env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = r.stdout.decode("utf-8", "replace")
    m = re.search(r"RESULT devito \S+ nt=\d+ wall=\S+ Mcells/s=(\S+)", out)
    if r.returncode != 0 or not m:
        sys.stdout.write(out[-3000:])
        raise SystemExit("devito %s: the run failed with status %d" % (kind, r.returncode))
    return float(m.group(1))


def make_model(args, folder, frame):
    """An elastic layered model of (n - 2 frame)^3 cells with a Q cube."""
    n = args.n - 2 * frame
    subprocess.run([args.maker, folder, "elastic", "layered", "nx=%d" % n, "ny=%d" % n, "nz=%d" % n,
                    "step=%g" % bp.STEP, "interface=%g" % (n * bp.STEP / 2)], check=True,
                   stdout=subprocess.DEVNULL)
    bp.write_q(folder)
    return n


def main():
    ap = bp.program_arguments()
    ap.add_argument("--n", type=int, default=320, help="grid cells per side, absorbing frame included")
    ap.add_argument("--steps", type=int, default=100, help="whole-grid steps timed per run")
    ap.add_argument("--steps-1t", type=int, default=40, help="the same for the one-thread elastic run")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--base", help="an earlier build of the program, run beside it in every round")
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--devito-python", default=os.environ.get("KELVO_DEVITO_PYTHON",
                                                               os.path.expanduser("~/peer-venv/bin/python")))
    args = ap.parse_args()
    if args.n - 2 * SPONGE_FRAME < 20:
        raise SystemExit("--n %d leaves too small a model inside the sponge frame" % args.n)

    why = devito_missing(args.devito_python)
    kelvo = {}    # model cells per side, by pml
    folders = {}
    top = tempfile.mkdtemp(prefix="kelvo-bench-peer-")
    try:
        for pml, frame in ((True, PML_FRAME), (False, SPONGE_FRAME)):
            folders[pml] = os.path.join(top, "pml" if pml else "sponge")
            os.mkdir(folders[pml])
            kelvo[pml] = make_model(args, folders[pml], frame)

        def kelvo_run(case, pml, threads=None, steps=None, prog=None):
            def go():
                # Whole-grid steps start once the box has grown half the grid.
                t1 = (args.n // 2 + 40 + (steps or args.steps)) * bp.DT
                run_args = argparse.Namespace(**vars(args))
                run_args.prog = prog or args.prog
                cells, rate, _, _ = bp.run(run_args, folders[pml], case, t1, pml, threads)
                if cells != args.n ** 3:
                    raise SystemExit("%s: the program's grid has %d cells, not %d^3" % (case, cells, args.n))
                return rate
            return go

        # (name, runner) in the order of a round.
        plan = [("K aco pml", kelvo_run("aco", True)), ("K aco sponge", kelvo_run("aco", False)),
                ("D aco", lambda: run_devito(args, "aco")),
                ("K ela pml", kelvo_run("ela", True)), ("K ela sponge", kelvo_run("ela", False)),
                ("D ela", lambda: run_devito(args, "ela")),
                ("K visco pml", kelvo_run("visco", True)),
                ("K ela pml 1t", kelvo_run("ela", True, threads=1, steps=args.steps_1t))]
        if why:
            plan = [p for p in plan if not p[0].startswith("D ")]
        based = []  # (name, base name) of the cases the base build runs too
        if args.base:
            with_base = []
            for name, go in plan:
                with_base.append((name, go))
                if name.startswith("K "):
                    case, mode = name.split()[1:3]
                    threads = 1 if name.endswith(" 1t") else None
                    steps = args.steps_1t if threads else None
                    base = "B" + name[1:]
                    with_base.append((base, kelvo_run(case, mode == "pml", threads, steps, args.base)))
                    based.append((name, base))
            plan = with_base

        print("grid %d^3 cells including the absorbing frame (Kelvo's model %d^3 with CPML, %d^3 with the "
              "sponge), %d threads, %d timed steps (%d on 1 thread), %d rounds; load %.1f %.1f %.1f"
              % ((args.n, kelvo[True], kelvo[False], args.threads, args.steps, args.steps_1t, args.rounds)
                 + os.getloadavg()))
        if why:
            print("Devito skipped: %s" % why)
        else:
            print("Devito: %s %s (DEVITO_LANGUAGE=openmp DEVITO_ARCH=gcc)" % (args.devito_python, PEER))
        sys.stdout.flush()

        rates = {name: [] for name, _ in plan}
        for r in range(args.rounds):
            row = []
            order = list(plan)
            if r % 2 == 1:  # the base build second in even rounds
                for i in range(len(order) - 1):
                    if order[i + 1][0].startswith("B "):
                        order[i], order[i + 1] = order[i + 1], order[i]
            for name, go in order:
                rates[name].append(go())
                row.append("%s %.0f" % (name, rates[name][-1]))
            print("round %d: %s; load %.1f" % (r + 1, ", ".join(row), os.getloadavg()[0]))
            sys.stdout.flush()

        print("\n%-14s %10s %10s %10s" % ("case Mcell/s", "median", "least", "greatest"))
        for name, _ in plan:
            v = rates[name]
            print("%-14s %10.0f %10.0f %10.0f" % (name, statistics.median(v), min(v), max(v)))

        pairs = [("K aco pml", "D aco", "acoustic, CPML / Devito"),
                 ("K aco sponge", "D aco", "acoustic, sponge / Devito"),
                 ("K ela pml", "D ela", "elastic, CPML / Devito"),
                 ("K ela sponge", "D ela", "elastic, sponge / Devito"),
                 ("K visco pml", "K ela pml", "visco-elastic / elastic"),
                 ("K ela pml", "K ela pml 1t", "elastic 8 threads / 1")]
        print("\n%-28s %16s %16s %18s" % ("ratio", "of the medians", "median of round", "range of rounds"))
        for a, b, label in pairs:
            if a not in rates or b not in rates:
                continue
            per = [x / y for x, y in zip(rates[a], rates[b])]
            print("%-28s %16.2f %16.2f %10.2f - %.2f"
                  % (label.replace("8 threads", "%d threads" % args.threads), statistics.median(rates[a]) /
                     statistics.median(rates[b]), statistics.median(per), min(per), max(per)))
        if based:
            print("\n%-28s %16s %16s %18s" % ("program / base", "of the medians", "median of round",
                                              "range of rounds"))
            for a, b in based:
                per = [x / y for x, y in zip(rates[a], rates[b])]
                print("%-28s %16.2f %16.2f %10.2f - %.2f"
                      % (a[2:], statistics.median(rates[a]) / statistics.median(rates[b]),
                         statistics.median(per), min(per), max(per)))
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
