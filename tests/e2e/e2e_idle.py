#!/usr/bin/python3
"""Whole-program runs that look at how the processes use the machine: the
master of a master/worker run, which only waits for reports, must leave its
core to the workers.

Usage: as kelvo_e2e.py (the case names differ). Called as
`e2e_idle.py --usage FILE PROGRAM...` it is the wrapper that mpirun
starts in place of the program: it runs the program and, on rank 0 only,
writes the program's CPU seconds and wall seconds to FILE.
"""
import os
import resource
import shlex
import subprocess
import sys
import time

import kelvo_e2e as e2e
from kelvo_e2e import check


def wrap(argv):
    usage, prog = argv[0], argv[1:]
    start = time.monotonic()
    # MPICH's processes reach their launcher through an inherited descriptor.
    status = subprocess.call(prog, close_fds=False)
    wall = time.monotonic() - start
    ru = resource.getrusage(resource.RUSAGE_CHILDREN)
    rank = os.environ.get("OMPI_COMM_WORLD_RANK", os.environ.get("PMI_RANK", ""))
    if rank == "0":
        with open(usage, "w") as f:
            f.write("%.3f %.3f %.3f\n" % (ru.ru_utime, ru.ru_stime, wall))
    return status


def run_rank0_usage(w, np_):
    """A run whose rank 0 is measured: (run, cpu seconds, wall seconds)."""
    usage = w.path("rank0.usage")
    cmd = shlex.split(w.args.mpirun) + ["-np", str(np_), sys.executable, os.path.abspath(__file__),
                                         "--usage", usage, w.args.prog]
    p = subprocess.run(cmd, cwd=w.dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       stdin=subprocess.DEVNULL, timeout=e2e.RUN_TIMEOUT)
    r = e2e.Run(p.stdout.decode("utf-8", "replace"), p.returncode)
    with open(usage) as f:
        user, system, wall = (float(x) for x in f.read().split())
    return r, user + system, wall


def case_master_idle(args):
    """Two workers compute four shots of several seconds while the master
    waits for their reports: the master's CPU time is a small part of the
    run's wall time (a master that polls without pause takes most of a
    core)."""
    w = e2e.Work(args, kind="elastic", nx=51, ny=31, nz=31)
    w.write_survey([(150.0 + 40 * i, 150.0, 150.0) for i in range(4)], e2e.line_receivers(y=150.0, z=150.0))
    ch = dict(e2e.ALL_ACTIVE)
    ch[("[modeling]", "Merge")] = "0"
    ch[("[Survey]", "t1")] = "0.3"
    w.write_task(ch)
    r, cpu, wall = run_rank0_usage(w, 3)
    r.expect_success()
    check(r.rank0_has(w, "- 4 of 4. "), "not every shot was reported\n" + r.tail())
    print("rank 0: %.2f s of CPU in %.2f s" % (cpu, wall))
    check(wall >= 2.0, "the run took %.2f s, too short to tell a waiting master from a polling one" % wall)
    check(cpu < 0.2 * wall, "the waiting master used %.2f s of CPU in a run of %.2f s" % (cpu, wall))
    w.cleanup()


CASES = {"master_idle": case_master_idle}

if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--usage":
        sys.exit(wrap(sys.argv[2:]))
    sys.exit(e2e.main(CASES))
