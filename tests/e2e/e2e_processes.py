#!/usr/bin/python3
"""Runs of several processes as users start them: a master handing the shots
to its workers, a survey numbered by shot ids with gaps, a strict task (Paranoid) naming the start-up key, the
centred banner behind the rank prefix, and one process that cannot start
while the others can.

Usage: e2e_processes.py --mpirun "<mpirun and flags>" --prog <program>
                        --maker <kelvo_make_model> <case>
"""
import fcntl
import os
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import time

import numpy as np

import kelvo_e2e as k
from kelvo_e2e import (ALL_ACTIVE, Failure, Gather, Run, Work, check, folder_state, gather_name, line_receivers,
                       logs, processes_in, run_fresh, shot_work)

GAP_IDS = (1, 5, 12)


def write_id_survey(w, shots):
    """shots: (shot id, source point); every shot has the same receivers."""
    with open(w.path("survey.txt"), "w") as f:
        f.write("; sx sy sz rx ry rz inline crossline shotid\n")
        for sid, s in shots:
            for r in k.line_receivers(step=40):
                f.write("%g %g %g %g %g %g 1 1 %d\n" % (tuple(s) + tuple(r) + (sid,)))


def result_files(w):
    d = w.path("results")
    out = {}
    for name in sorted(os.listdir(d)):
        with open(os.path.join(d, name), "rb") as f:
            out[name] = f.read()
    return out


def case_gap_ids(args):
    """Shot ids 1, 5 and 12 (UseShotId = 1) in a Paranoid task that names
    Skip Device Count Detection: three processes write the bytes one
    process writes, nothing is redundant, and the master's banner stands
    centred behind its rank prefix. Lines of one id at two sources make one
    shot that fires from both."""
    w = Work(args)
    write_id_survey(w, [(sid, (100.0 + 40 * i, 100.0, 120.0)) for i, sid in enumerate(GAP_IDS)])
    ch = dict(ALL_ACTIVE)
    ch.update({("[modeling]", "UseShotId"): "1", ("[modeling]", "Paranoid"): "1",
               ("[modeling]", "Merge"): "0"})
    w.write_task(ch)

    runs = {}
    for np_ in (1, 3):
        r = k.run_fresh(w, np_)
        r.expect_success()
        check(not r.has("Redundant variable"), "-np %d: a key reported as redundant\n%s" % (np_, r.tail()))
        runs[np_] = (r, result_files(w))
        if np_ == 1:
            # A merge task over these parts knows the ids' gaps from the
            # survey: numbers 2..4 and 6..11 are no missing shots.
            w.write_task({**ch, ("[TASK]", "taskType"): "merge"})
            m = run_fresh(w, 1)
            m.expect_success()
            check(not m.has("missing") and not m.has("Unable to open"), "merge task: gaps taken as shots\n" + m.tail())
            z = Gather(w.path("results", gather_name("z")))
            check(z.count == len(GAP_IDS) * len(k.line_receivers(step=40)),
                  "merge task: %d traces in the merged Z gather" % z.count)
            w.write_task(ch)
        shutil.rmtree(w.path("results"))
    r3 = runs[3][0]
    check(r3.rank0_has(w, "Assign jobs from 1 to 12"), "the ids' range is not dispatched\n" + r3.tail())
    check(not r3.has("Probing shot #"), "the probe asked for a shot the survey lacks\n" + r3.tail())

    single, several = runs[1][1], runs[3][1]
    want = sorted(k.gather_name(c, shot=s) for s in GAP_IDS for c in "xyzc")
    check(sorted(single) == want, "one process wrote %s" % sorted(single))
    check(sorted(several) == want, "three processes wrote %s" % sorted(several))
    for name in want:
        check(single[name] == several[name], "%s differs between -np 3 and -np 1" % name)

    # The banner: the prefix first, then the whole centred text.
    banner = "3D ACOUSTIC MODELING STARTED\n"
    indent = " " * ((71 - len(banner)) // 2)
    check(r3.has("{0}: " + indent + banner), "banner not centred behind the prefix\n" + r3.tail())
    check(not r3.has(indent + "{0}: "), "banner indent printed before the prefix")
    check(runs[1][0].has("\n" + indent + banner), "single-process banner not centred")
    w.cleanup()

    # Lines with one shot id at two sources make one shot fired from both
    # points at once. With a soft source ([Source] Signal = 1) its gather is
    # the sum of the gathers of either point alone. The hard source (the
    # acoustic default) sets the pressure of its cells: each point holds its
    # cell to the wavelet while the other point's wave passes it, so the
    # shot of two points is not the sum.
    w = Work(args)
    for signal, lo, hi in ((None, 0.01, 0.1), ("1", 0.0, 1e-5)):
        ch = {("[modeling]", "UseShotId"): "1", ("[modeling]", "Merge"): "0", ("[Source]", "Signal"): signal,
              ("[Survey]", "t1"): "0.1"}
        w.write_task(ch)
        data = {}
        for xs in ((120.0,), (280.0,), (120.0, 280.0)):
            write_id_survey(w, [(7, (x, 100.0, 120.0)) for x in xs])
            r = w.run()
            r.expect_success()
            check(r.has("Points of excitement    : 2") == (len(xs) == 2), "%s: excitement points\n%s" % (xs, r.tail()))
            data[xs] = Gather(w.path("results", gather_name("z", shot=7))).data
            shutil.rmtree(w.path("results"))
        both = data[(120.0, 280.0)]
        scale = np.abs(both).max()
        err = np.abs(both - data[(120.0,)] - data[(280.0,)]).max() / scale
        what = "Signal %s" % (signal or "0")
        print("gap_ids %s: the shot of two points differs from the sum of its points' shots by %.2e" % (what, err))
        check(np.abs(data[(280.0,)]).max() > 0.1 * scale and lo <= err < hi,
              "%s: the shot of two points differs from the sum of its points' shots by %.2e, expected %g to %g"
              % (what, err, lo, hi))
    w.cleanup()


# A failed start must end the run this soon (seconds); a hang is killed
# after twice as long.
START_FAILURE_LIMIT = 60


def run_with_one_apart(w, np_, rank, setup, elsewhere=None):
    """Runs np_ processes in w's folder; `rank` alone is started by the
    shell after the shell text setup (a change of folder or environment).
    Returns the run and how long it took. A run still going after the limit
    is killed with every process it started."""
    prog = w.args.prog
    moved = ["-np", "1", "sh", "-c", "%s exec %s" % (setup, shlex.quote(prog))]
    contexts = []
    if rank > 0:
        contexts += [["-np", str(rank), prog]]
    contexts += [moved]
    if np_ - rank - 1 > 0:
        contexts += [["-np", str(np_ - rank - 1), prog]]
    cmd = shlex.split(w.args.mpirun)
    for i, c in enumerate(contexts):
        cmd += ([":"] if i else []) + c
    for folder in (w.dir, elsewhere or w.dir):
        for name in os.listdir(folder):
            if name.startswith("Kelvo-") and name.endswith(".log"):
                os.remove(os.path.join(folder, name))
    start = time.time()
    p = subprocess.Popen(cmd, cwd=w.dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        out, _ = p.communicate(timeout=2 * START_FAILURE_LIMIT)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        out, _ = p.communicate()
        raise Failure("the run hung (killed after %d s):\n%s" % (2 * START_FAILURE_LIMIT,
                                                                 out.decode("utf-8", "replace")[-3000:]))
    return Run(out.decode("utf-8", "replace"), p.returncode), time.time() - start


def case_start_failure(args):
    """One process that cannot start while the others can (its working
    folder lacks the task or the survey, as on a node without the shared
    folder) ends the run within seconds: rank 0 names the rank and its
    host, the status is not 0 and no process is left."""
    host = socket.gethostname()[:79]
    table = [
        # name, processes, the rank that starts elsewhere, what its folder
        # holds, messages of rank 0, the message in the failing rank's log
        ("worker without the task", 3, 2, (),
         ["Error! Node 2 on host '%s' could not start (result -1)" % host],
         "The job specification file 'runtask.ini' is not read!"),
        ("worker without the survey", 3, 1, ("runtask.ini", "vp.sgy", "rho.sgy"),
         ["Error! Node 1 on host '%s' could not start (result -1)" % host], "survey.txt"),
        ("master without the task", 3, 0, (),
         ["The job specification file 'runtask.ini' is not read!"], None),
    ]
    for name, np_, rank, holds, messages, reason in table:
        w = Work(args)
        w.write_survey(k.SHOTS3, k.line_receivers(step=40))
        w.write_task(dict(ALL_ACTIVE))
        elsewhere = w.path("elsewhere")
        os.mkdir(elsewhere)
        for f in holds:
            shutil.copy(w.path(f), os.path.join(elsewhere, f))
        try:
            r, took = run_with_one_apart(w, np_, rank, "cd %s &&" % shlex.quote(elsewhere), elsewhere)
            print("%s: %.1f s" % (name, took))
            r.expect_failure(-1, *messages)
            check(took < START_FAILURE_LIMIT, "the failed run took %.0f s" % took)
            check(not r.has("Received to calculate shot"), "a shot was handed out")
            if rank == 0:
                check(not r.has("could not start ("), "a worker was named though all could start")
            for folder in (w.dir, elsewhere):
                left = processes_in(folder)
                check(not left, "processes left behind: %s" % left)
            if reason:
                with open(os.path.join(elsewhere, "Kelvo-%d.log" % rank), errors="replace") as f:
                    log = f.read()
                check(reason in log, "the failing rank's log does not say why:\n" + log[-2000:])
            for other, text in logs(w).items():
                if other not in (0, rank):
                    check("The run is stopped: another process could not start." in text,
                          "rank %d does not say why it stopped:\n%s" % (other, text[-2000:]))
        except Failure as e:
            raise Failure("%s: %s" % (name, e))
        w.cleanup()


def case_start_failure_gpu(args):
    """Two GPUs on one node and one on another, Device = 1: the worker on
    the one-GPU node cannot start, and the run ends at once, naming it,
    instead of waiting for its shot (emulated devices; the node of the last
    rank has one)."""
    os.environ["KELVO_EMULATED_GPUS"] = "2"
    w = Work(args)
    w.write_survey(k.SHOTS3, k.line_receivers(step=40))
    w.write_task(dict(ALL_ACTIVE), extra="[GPU]\nUse CUDA = 1\nDevice = 1\n")
    r, took = run_with_one_apart(w, 3, 2, "KELVO_EMULATED_GPUS=1")
    print("device out of range on one node: %.1f s" % took)
    r.expect_failure(-1, "Error! Node 2 on host '%s' could not start (result -1)" % socket.gethostname()[:79])
    check(took < START_FAILURE_LIMIT, "the failed run took %.0f s" % took)
    lg = logs(w)
    check("CUDA: Requested device #1 is out of range." in lg.get(2, ""), "rank 2 did not fail on its device:\n" +
          lg.get(2, "")[-2000:])
    check("CUDA: Test calculation on GPU - OK" in lg.get(1, ""), "rank 1 did not start on its device")
    left = processes_in(w.dir)
    check(not left, "processes left behind: %s" % left)
    w.cleanup()



# Ten shots along the model.
SHOTS10 = [(100.0 + 20 * i, 100.0, 120.0) for i in range(10)]


def ten_shot_work(args, changes=None):
    return shot_work(args, SHOTS10, ALL_ACTIVE, changes)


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


def case_folder_without_locks(args):
    """An output folder on a file system without locks (flock fails with
    ENOLCK on the lock file, through a stand-in loaded with LD_PRELOAD):
    one warning, and the run goes on, alone and with workers, keeping what
    the folder held and leaving no lock file. A lock another run holds
    still keeps a run out."""
    check(args.flock_shim, "no --flock-shim given")
    w = Work(args)
    w.write_survey([k.SRC], line_receivers(step=40))
    w.write_task(dict(ALL_ACTIVE))
    os.makedirs(w.path("results"))
    with open(w.path("results", "earlier.txt"), "w") as f:
        f.write("kept\n")
    merged = {gather_name(c) for c in "xyzc"}
    warning = ("Warning! The output folder 'results/' cannot be locked (No locks available): nothing keeps another "
               "run from writing into it at the same time.")
    saved = {v: os.environ.get(v) for v in ("LD_PRELOAD", "ASAN_OPTIONS")}
    for np_ in (1, 3):
        before = folder_state(w.path("results"))
        os.environ["LD_PRELOAD"] = args.flock_shim
        # A sanitizer build would refuse a library loaded before its own.
        os.environ["ASAN_OPTIONS"] = (saved["ASAN_OPTIONS"] + ":" if saved["ASAN_OPTIONS"] else "") + \
            "verify_asan_link_order=0"
        try:
            r = run_fresh(w, np_)
        finally:
            for v, value in saved.items():
                if value is None:
                    os.environ.pop(v, None)
                else:
                    os.environ[v] = value
        try:
            r.expect_success()
            check(r.out.count(warning) == 1, "the warning is not printed once\n" + r.tail())
            after = folder_state(w.path("results"))
            check(after["earlier.txt"] == before["earlier.txt"], "earlier.txt changed")
            check(set(after) == {"earlier.txt"} | merged, "files after the run: %s" % sorted(after))
        except Failure as e:
            raise Failure("%d process(es): %s" % (np_, e))

    # Without the stand-in, a lock held by another process refuses the run.
    fd = os.open(w.path("results", "Kelvo.lock"), os.O_RDWR | os.O_CREAT, 0o666)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        os.write(fd, b"process 1 on elsewhere\n")
        before = folder_state(w.path("results"))
        r = run_fresh(w, 1)
        r.expect_failure(-1, "Error! OutputDir directory 'results/' is in use by another run (process 1 on "
                             "elsewhere).")
        check(folder_state(w.path("results")) == before, "a refused run changed the folder")
    finally:
        os.close(fd)
    w.cleanup()


CASES = {
    "folder_without_locks": case_folder_without_locks,
    "master_worker": case_master_worker,
    "gap_ids": case_gap_ids,
    "start_failure": case_start_failure,
    "start_failure_gpu": case_start_failure_gpu,
}

if __name__ == "__main__":
    sys.exit(k.main(CASES))
