#!/usr/bin/python3
"""Runs of several processes as users start them: a survey numbered by shot
ids with gaps, a strict task (Paranoid) naming the start-up key, the
centred banner behind the rank prefix, and one process that cannot start
while the others can.

Usage: e2e_processes.py --mpirun "<mpirun and flags>" --prog <program>
                        --maker <kelvo_make_model> <case>
"""
import os
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import time

import kelvo_e2e as k
from kelvo_e2e import ALL_ACTIVE, Failure, Run, Work, check, logs, processes_in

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
    centred behind its rank prefix."""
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


CASES = {
    "gap_ids": case_gap_ids,
    "start_failure": case_start_failure,
    "start_failure_gpu": case_start_failure_gpu,
}

if __name__ == "__main__":
    sys.exit(k.main(CASES))
