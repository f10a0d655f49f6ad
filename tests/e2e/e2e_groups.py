#!/usr/bin/python3
"""Shots computed by a group of processes, each on a depth slab: the same
gathers and cubes as one process for every medium, and a member that
cannot allocate its slab ending the whole run.

Usage: e2e_groups.py --mpirun "<mpirun and flags>" --prog <program>
                     --maker <kelvo_make_model> <case>
"""
import math
import os
import shlex
import shutil
import subprocess
import sys
import time

import numpy as np
import segyio

import kelvo_e2e
from kelvo_e2e import (ALL_ACTIVE, GROUP_RECEIVERS, RUN_TIMEOUT, Run, SRC, STEP, TF, Work, check, compare_by_receiver,
                        compare_cube_files, cube_steps, gather_name, logs, processes_in, read_qvg, run_fresh,
                        traces_by_receiver)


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
    """A member of a group that alone cannot allocate its slab, or refuses
    the model of its slab, ends the run with -1000 through the urgent abort,
    and every process exits. Another group still computing when the abort
    comes ends its shot after the last step with the boss's terminate
    message."""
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

    # A model the member's slab alone refuses (a cell of material without a
    # density, 220 m deep): the member refuses its slab and names the file in
    # its log and, through the master, on the console; the leader's slab is
    # accepted, and the run ends with -1000.
    w = Work(args)
    w.write_survey([SRC], GROUP_RECEIVERS)
    ch = dict(ALL_ACTIVE)
    ch.update({("[modeling]", "Merge"): "0", ("[MPI]", "Group Size"): "2"})
    w.write_task(ch)
    with segyio.open(w.path("rho.sgy"), "r+", ignore_geometry=True) as f:
        tr = np.array(f.trace[10 * kelvo_e2e.NX + 20], dtype=np.float32)
        tr[22] = 0
        f.trace[10 * kelvo_e2e.NX + 20] = tr
    r = run_fresh(w, 3)
    r.expect_failure(-1000, "Error occurred on node 2! Simulation failed!")
    refusal = ("Error! Density model file 'rho.sgy' has 1 cells of material (P velocity above 0) without a density "
               "above 0 (values below 100 are read as 0): the model is refused.")
    check("Node 2: " + refusal in r.out, "the console does not name the member's refusal:\n%s" % r.out[-3000:])
    lg = logs(w)
    check(refusal in lg.get(2, ""), "the member did not refuse its slab:\n%s" % lg.get(2, "")[-2000:])
    check(refusal not in lg.get(1, ""), "the leader refused a slab without the cell")
    check(not [n for n in w.results() if "Gath" in n], "gathers written: %s" % w.results())
    left = processes_in(w.dir)
    check(not left, "density refusal: processes left behind: %s" % left)
    w.cleanup()


def case_group_notices(args):
    """What a task asks of groups but does not get is said on the console:
    a Group Size the processes cannot form (2 with two processes: the one
    worker computes the shots alone), and a free surface, which groups do
    not apply (the members say so only in their logs)."""
    table = [
        # name, processes, task changes, console line, worker log line
        ("Group Size 2 with two processes", 2, {("[MPI]", "Group Size"): "2"},
         "Warning! [MPI] Group Size = 2 is not used: a group of 2 needs 3 processes (the master and the group), "
         "the run has 2. Each shot is computed by one process.", "I'm a Worker Node."),
        ("free surface in a group of 2", 3, {("[MPI]", "Group Size"): "2", ("[modeling]", "SurfType"): "1"},
         "Warning! The free surface is not applied in depth-partitioned runs (group size 2): the model is computed "
         "as loaded.", "I'm a Group Leader."),
    ]
    for name, np_, changes, line, role in table:
        w = Work(args)
        w.write_survey([SRC], GROUP_RECEIVERS)
        ch = dict(ALL_ACTIVE)
        ch.update(changes)
        w.write_task(ch)
        r = run_fresh(w, np_)
        try:
            r.expect_success()
            check(r.rank0_has(w, line), "console line %r missing\n%s" % (line, r.tail()))
            check(role in logs(w).get(1, ""), "rank 1 is not a %r" % role)
            check(sorted(w.results()) == sorted(gather_name(c) for c in "xyzc"), "results %s" % w.results())
        except kelvo_e2e.Failure as e:
            raise kelvo_e2e.Failure("%s: %s" % (name, e))
        w.cleanup()


CASES = {
    "group_notices": case_group_notices,
    "groups": case_groups,
    "groups_media": case_groups_media,
    "groups_failures": case_groups_failures,
}

if __name__ == "__main__":
    sys.exit(kelvo_e2e.main(CASES))
