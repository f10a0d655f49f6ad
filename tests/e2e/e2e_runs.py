#!/usr/bin/python3
"""Runs over several shots: recovery of finished shots, merged gathers in
shot order, and the shot range from the command line and the task.

Usage: e2e_runs.py --mpirun "<mpirun and flags>" --prog <program>
                   --maker <kelvo_make_model> <case>
"""
import os
import shutil
import sys

import numpy as np

import kelvo_e2e
from kelvo_e2e import (ALL_ACTIVE, SHOTS3, Gather, TF, Work, check, folder_state, gather_name, line_receivers,
                       run_fresh, three_shot_work)


def case_recovery(args):
    """Recovery skips shots with complete gathers, also after the task has
    changed, computes a cut one, and Recovery.dat sets the start shot."""
    w = three_shot_work(args, {("[modeling]", "Merge"): "0"})
    w.run(shot_args=(1, 2)).expect_success()
    res = w.results()
    for s in (1, 2):
        for c in "xyzc":
            check(gather_name(c, shot=s) in res, "shot %d gather %s missing" % (s, c))
    check(gather_name("z", shot=3) not in res, "shot 3 computed outside the range")

    # The recovery run names another wavelet: complete gathers are kept
    # whatever the task now says.
    w.write_task({("[Survey]", "t1"): "0.1", ("[modeling]", "Merge"): "0", ("[modeling]", "Recovery"): "1",
                  ("[Source]", "Frequency"): "30"})
    # Cut the C gather of shot 2 short: it must be computed again.
    cut = w.path("results", gather_name("c", shot=2))
    size = os.path.getsize(cut)
    with open(cut, "r+b") as f:
        f.truncate(size - 100)
    before = os.path.getmtime(w.path("results", gather_name("z", shot=1)))
    r = w.run()
    r.expect_success()
    check(r.has("Shot Point #1 is already calculated - skipped."), "shot 1 not skipped\n" + r.tail())
    check(not r.has("Shot Point #2 is already calculated"), "cut shot 2 was skipped")
    check(not r.has("Shot Point #3 is already calculated"), "shot 3 was skipped")
    check(os.path.getsize(cut) == size, "shot 2's C gather not rewritten whole")
    check(os.path.getmtime(w.path("results", gather_name("z", shot=1))) == before, "shot 1 rewritten")
    check(gather_name("z", shot=3) in w.results(), "shot 3 not computed")

    # Recovery.dat: continue from shot 3, with shot 1's gathers removed.
    for c in "xyzc":
        os.remove(w.path("results", gather_name(c, shot=1)))
        os.remove(w.path("results", gather_name(c, shot=3)))
    with open(w.path("Recovery.dat"), "w") as f:
        f.write("3\n")
    r = w.run(shot_args=(1, 3))
    r.expect_success()
    check(r.has("RECOVER: Continue from shot #3"), "no recovery line\n" + r.tail())
    res = w.results()
    check(gather_name("z", shot=1) not in res, "shot 1 computed despite Recovery.dat")
    check(gather_name("z", shot=3) in res, "shot 3 not computed")
    w.cleanup()


def case_merge(args):
    """Merged gathers hold the parts' traces in shot order: at the end of a
    run and in a merge task; a failed merge fails the run and keeps parts."""
    w = three_shot_work(args, {("[modeling]", "Merge"): "0"})
    w.run().expect_success()
    parts = {s: Gather(w.path("results", gather_name("z", shot=s))) for s in (1, 2, 3)}

    def check_merged(path):
        m = Gather(path)
        check(m.count == sum(p.count for p in parts.values()), "merged trace count %d" % m.count)
        check(m.bin_count == m.count, "merged file header counts %d" % m.bin_count)
        k = 0
        for s in (1, 2, 3):
            p = parts[s]
            for i in range(p.count):
                check(np.array_equal(m.data[k], p.data[i]), "merged trace %d is not shot %d trace %d" % (k, s, i))
                check(m.field(k, TF.SourceX) == p.field(i, TF.SourceX), "merged trace %d source" % k)
                check(m.field(k, TF.EnergySourcePoint) == s, "merged trace %d shot id" % k)
                check(m.field(k, TF.TRACE_SEQUENCE_LINE) == k + 1, "merged trace %d running number" % k)
                k += 1

    # A merge task over the parts of the run: the parts stay.
    w.write_task({("[TASK]", "taskType"): "merge", ("[modeling]", "First Point"): "1",
                  ("[modeling]", "Last Point"): "3"})
    r = w.run()
    r.expect_success()
    check_merged(w.path("results", gather_name("z")))
    for s in (1, 2, 3):
        check(gather_name("z", shot=s) in w.results(), "merge task removed the part of shot %d" % s)

    # A modelling run with Merge on: the same traces, the parts removed.
    shutil.rmtree(w.path("results"))
    w.write_task({("[Survey]", "t1"): "0.1"})
    w.run().expect_success()
    check_merged(w.path("results", gather_name("z")))
    check(not any("-%d.sgy" % s in n for n in w.results() for s in (1, 2, 3)), "parts left after the merge")

    # A merge that cannot write its file fails the run, even though the
    # time-field merge after it succeeds, and deletes no part.
    shutil.rmtree(w.path("results"))
    w.write_task({("[Survey]", "t1"): "0.1", ("[Time]", "Type"): "1", ("[Time]", "Merge"): "1"})
    os.makedirs(w.path("results", gather_name("x")))
    r = w.run()
    r.expect_failure(-1, "Unable to open file", "The results has not been merged!",
                     "Merging Time Field...max energy")
    res = w.results()
    for s in (1, 2, 3):
        for c in "xyzc":
            check(gather_name(c, shot=s) in res, "failed merge deleted the %s part of shot %d" % (c, s))
    w.cleanup()


def case_shot_range(args):
    """The shot range from the command line and from the task."""
    table = [
        # shot args, task First/Last Point, shots expected
        ((2, 2), None, [2]),
        (None, ("2", "3"), [2, 3]),
        ((3, 9), None, [3]),
    ]
    for shots, points, expected in table:
        changes = {("[modeling]", "Merge"): "0"}
        if points:
            changes[("[modeling]", "First Point")] = points[0]
            changes[("[modeling]", "Last Point")] = points[1]
        w = three_shot_work(args, changes)
        w.run(shot_args=shots).expect_success()
        done = [s for s in (1, 2, 3) if gather_name("z", shot=s) in w.results()]
        check(done == expected, "range %s / %s computed shots %s, expected %s" % (shots, points, done, expected))
        w.cleanup()


def case_shot_without_receivers(args):
    """A shot whose receivers all lie outside the model is passed over as a
    shot outside the model is: on one process, by workers (whose master
    probes that shot for memory) and by a group, the later shots are still
    computed, the final lines name the shot and why, the status is 1 and
    the computed shots are merged. A range whose every shot is passed over
    ends with 1 in each of these modes alike, and nothing is merged."""
    recs = line_receivers(step=40)
    modes = ((1, 0), (3, 0), (3, 2))
    # mode, the shot without receivers (None: every shot outside the model)
    for (np_, group), lacking in list(zip(modes, (2, 1, 2))) + [(m, None) for m in modes]:
        what = "%d process(es), group size %d, %s" % (np_, group, "shot %d" % lacking if lacking else "all outside")
        w = Work(args)
        with open(w.path("survey.txt"), "w") as f:
            for i, s in enumerate(SHOTS3):
                if lacking is None:
                    s = (s[0] + 5000.0,) + tuple(s[1:])
                for r in recs:
                    r = (r[0] + 5000.0,) + r[1:] if i + 1 == lacking else r
                    f.write("%g %g %g %g %g %g\n" % (tuple(s) + tuple(r)))
        ch = dict(ALL_ACTIVE)
        if group:
            ch[("[MPI]", "Group Size")] = str(group)
        w.write_task(ch)
        check(not folder_state(w.path("results")), "%s: results before the run" % what)
        r = run_fresh(w, np_)
        try:
            if lacking is None:
                r.expect_failure(1, *["Shot #%d was not computed: the shot lies outside the model." % s
                                      for s in (1, 2, 3)] +
                                 ["Error! No shot of the range 1..3 was computed: 3 outside the model, 0 not in the "
                                  "survey."])
                after = folder_state(w.path("results"))
                check(not after, "files after: %s" % sorted(after))
            else:
                r.expect_failure(1, "Shot #%d was not computed: its receivers all lie outside the model." % lacking,
                                 "Error! 1 shot(s) of the range 1..3 were not computed.")
                after = folder_state(w.path("results"))
                check(sorted(after) == sorted(gather_name(c) for c in "xyzc"), "files after: %s" % sorted(after))
                g = Gather(w.path("results", gather_name("z")))
                shots = sorted({g.field(i, TF.EnergySourcePoint) for i in range(g.count)})
                check(g.count == 2 * len(recs) and shots == [s for s in (1, 2, 3) if s != lacking],
                      "the merged gather holds %d traces of shots %s" % (g.count, shots))
        except kelvo_e2e.Failure as e:
            raise kelvo_e2e.Failure("%s: %s" % (what, e))
        w.cleanup()


CASES = {
    "recovery": case_recovery,
    "merge": case_merge,
    "shot_range": case_shot_range,
    "shot_without_receivers": case_shot_without_receivers,
}

if __name__ == "__main__":
    sys.exit(kelvo_e2e.main(CASES))
