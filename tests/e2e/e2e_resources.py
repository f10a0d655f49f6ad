#!/usr/bin/python3
"""Runs that share what a machine has: two runs started at once in one
output folder, and a run killed while it holds the folder.

Usage as kelvo_e2e.py, whose helpers this module uses.
"""
import os
import signal
import subprocess
import sys
import time

import kelvo_e2e
from kelvo_e2e import Failure, Gather, Run, Work, check, gather_name, line_receivers

RECEIVERS = line_receivers(step=40)
# Four shots, long enough that a second run starts while the first computes.
SHOTS4 = [(120.0, 100.0, 120.0), (170.0, 100.0, 120.0), (230.0, 100.0, 120.0), (280.0, 100.0, 120.0)]
LONG = {("[Survey]", "t1"): "0.3"}


def start(w, np_=1):
    """A run in the background; its console goes to a file of the folder."""
    out = open(w.path("console-%d.txt" % time.monotonic_ns()), "w+b")
    p = subprocess.Popen(w.command(np_), cwd=w.dir, stdout=out, stderr=subprocess.STDOUT,
                         stdin=subprocess.DEVNULL)
    return p, out


def finish(p, out):
    try:
        p.wait(timeout=kelvo_e2e.RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        raise Failure("the first run did not end")
    out.seek(0)
    text = out.read().decode("utf-8", "replace")
    out.close()
    return Run(text, p.returncode)


def lock_holder(w, p):
    """The pid the run wrote into the lock of its output folder, once it
    holds it."""
    lock = w.path("results", "Kelvo.lock")
    for _ in range(600):
        check(p.poll() is None, "the first run ended before it held its output folder")
        if os.path.exists(lock):
            with open(lock) as f:
                text = f.read()
            if text.startswith("process ") and " on " in text:
                return int(text.split()[1])
        time.sleep(0.05)
    raise Failure("no lock file in the output folder of the running run")


def check_merged(w, shots):
    for c in "xyzc":
        g = Gather(w.path("results", gather_name(c)))
        check(g.count == shots * len(RECEIVERS), "merged %s holds %d traces, expected %d" %
              (c, g.count, shots * len(RECEIVERS)))


def case_concurrent_runs(args):
    """A second run in an output folder that a running one holds refuses to
    start, naming the folder, and leaves the first run's results whole: the
    same working folder alone and with two processes, and another working
    folder pointing at the same output folder. A run killed with SIGKILL
    leaves a lock file that does not block the next run."""
    w = Work(args)
    w.write_survey(SHOTS4, RECEIVERS)
    w.write_task(LONG)
    other = Work(args)
    other.write_survey(SHOTS4, RECEIVERS)
    other.write_task({**LONG, ("[modeling]", "OutputDir"): w.path("results")})

    p, out = start(w)
    try:
        pid = lock_holder(w, p)
        busy = "is in use by another run (process %d on " % pid
        for name, work, np_, folder in [("same folder", w, 1, "results/"),
                                        ("same folder, two processes", w, 2, "results/"),
                                        ("other working folder", other, 1, w.path("results") + "/")]:
            r = work.run(np_=np_)
            try:
                r.expect_failure(-1, "Error! OutputDir directory '%s' %s" % (folder, busy))
                check(p.poll() is None, "the first run ended before the second one was refused")
            except Failure as e:
                raise Failure("%s: %s" % (name, e))
    finally:
        first = finish(p, out)
    first.expect_success()
    check_merged(w, len(SHOTS4))
    left = sorted(n for n in os.listdir(w.path("results")) if not n.startswith("vp+Gath3DAPU"))
    check(left == [], "files left in the output folder: %s" % left)
    other.cleanup()

    # Killed while it holds the folder: the lock file stays, and blocks
    # nobody; the next run computes every shot and removes it.
    for n in os.listdir(w.path("results")):
        os.remove(w.path("results", n))
    p, out = start(w)
    try:
        os.kill(lock_holder(w, p), signal.SIGKILL)
    finally:
        finish(p, out)
    check(os.path.exists(w.path("results", "Kelvo.lock")), "the killed run left no lock file")
    w.write_task({("[Survey]", "t1"): "0.05"})
    w.run().expect_success()
    check_merged(w, len(SHOTS4))
    check(not os.path.exists(w.path("results", "Kelvo.lock")), "the lock file was not removed")
    w.cleanup()


CASES = {
    "concurrent_runs": case_concurrent_runs,
}

if __name__ == "__main__":
    sys.exit(kelvo_e2e.main(CASES))
