#!/usr/bin/python3
"""The outputs beside the gathers (time fields, 2D and 3D snapshots) and the
errors of a task and its inputs: message, exit status, nothing written.

Usage: e2e_outputs.py --mpirun "<mpirun and flags>" --prog <program>
                      --maker <kelvo_make_model> <case>
"""
import math
import os
import sys

import numpy as np

import kelvo_e2e
from kelvo_e2e import (FREQ, Failure, Gather, NX, NZ, SRC, STEP, TF, VP, Work, check, fit_slowness, line_receivers,
                        read_qvg)


def case_outputs(args):
    """Time fields of both kinds, 2D snapshots (QVG) and 3D snapshots."""
    w = Work(args)
    w.write_survey([SRC], line_receivers(step=40))
    w.write_task({("[Survey]", "t1"): "0.12"},
                 extra="[Time]\nType = 3\nMerge = 1\ndx = 10\ndy = 10\ndz = 10\n"
                       "[Snapshot]\nEvery = 1\nt0 = 0.04\ndt = 0.04\n"
                       "[3DSnapshot]\nShots = 0\nTimes = 0.05 0.08\nComponents = ZC\n"
                       "dx = 10\ndy = 10\ndz = 10\n")
    r = w.run()
    r.expect_success()
    check(r.has("Merging Time Field...max energy") and r.has("Merging Time Field...max divergence"),
          "no time-field merge lines")
    check(r.has("Merging Snapshots..."), "no snapshot merge line")
    res = w.results()

    # Time fields: the time of the largest energy grows as distance / vp.
    for kind in ("MaxEnergy", "MaxDiv"):
        name = "vp+Time3DAPU(%s).sgy" % kind
        check(name in res, "time field %s missing: %s" % (kind, res))
        g = Gather(w.path("results", name))
        check(g.count > 0 and len(g.samples) > 1, "time field %s is empty" % kind)
        dists, ts = [], []
        for i in range(g.count):
            x, y = g.scaled(i, TF.GroupX), g.scaled(i, TF.GroupY)
            for k in range(len(g.samples)):
                z = k * STEP
                d = math.sqrt((x - SRC[0]) ** 2 + (y - SRC[1]) ** 2 + (z - SRC[2]) ** 2)
                if 60 <= d <= 0.11 * VP:
                    dists.append(d)
                    ts.append(g.data[i][k])
        check(len(dists) > 50, "time field %s: too few nodes in range" % kind)
        # Every node's time lies within the pulse passing it; the energy
        # peaks with the pulse, while the divergence, the pulse's time
        # derivative, peaks on either of its two equal lobes.
        late = max(abs(t - d / VP) for d, t in zip(dists, ts))
        check(late < 0.6 / FREQ, "time field %s: a node off its arrival by %.3f s" % (kind, late))
        if kind == "MaxEnergy":
            slope, _ = fit_slowness(dists, ts)
            check(abs(1 / slope - VP) < 0.025 * VP, "time field %s: velocity %.0f" % (kind, 1 / slope))

    # 2D snapshots: one merged QVG whose frames are due at 0.04, 0.08, 0.12.
    snap = "vp+Snap3DAPU.qvg"
    check(snap in res, "2D snapshot file missing: %s" % res)
    parts = read_qvg(w.path("results", snap))
    p = parts[0]
    check(p["kind"] == "Snap" and p["letters"] == "ZXYC", "snapshot kind %r letters %r" % (p["kind"], p["letters"]))
    frames = p["data"][0]
    check(len(frames) == 3, "%d snapshot frames, expected 3" % len(frames))
    check(np.allclose(p["axes"][2][:2], [0.04, 0.12], atol=1e-6), "frame times %s" % p["axes"][2])
    # In the pressure frame at 0.08 s the largest value lies near vp * t.
    nx, nz = int(p["n"][0]), int(p["n"][1])
    x0, x1, z0, z1 = p["axes"][0][0], p["axes"][0][1], p["axes"][1][0], p["axes"][1][1]
    c = frames[1][:, :, 3]
    k, i = np.unravel_index(np.argmax(np.abs(c)), c.shape)
    x = x0 + i * (x1 - x0) / (nx - 1)
    z = z0 + k * (z1 - z0) / (nz - 1)
    d = math.hypot(x - SRC[0], z - SRC[2])
    check(abs(d - VP * 0.08) < STEP, "2D snapshot peak at %.0f m, expected %.0f" % (d, VP * 0.08))

    # 3D snapshots: one cube per time and component.
    for t in ("0.05", "0.08"):
        for comp in "zc":
            name = "vp+3DSnap3DAPU%s(t=%s)-1.sgy" % (comp, t)
            check(name in res, "3D snapshot %s missing: %s" % (name, res))
    g = Gather(w.path("results", "vp+3DSnap3DAPUc(t=0.08)-1.sgy"))
    check(g.count == NX * 11, "3D snapshot trace count %d" % g.count)
    check(len(g.samples) == NZ, "3D snapshot depth samples %d" % len(g.samples))
    i, k = np.unravel_index(np.argmax(np.abs(g.data)), g.data.shape)
    x, y = g.scaled(i, TF.GroupX), g.scaled(i, TF.GroupY)
    d = math.sqrt((x - SRC[0]) ** 2 + (y - SRC[1]) ** 2 + (k * STEP - SRC[2]) ** 2)
    check(abs(d - VP * 0.08) < STEP, "3D snapshot peak at %.0f m, expected %.0f" % (d, VP * 0.08))
    w.cleanup()


def case_errors(args):
    """Task and input errors: message, exit status, nothing written."""
    table = [
        # name, task changes, extra text, file (or folder, ending in '/') in
        # the way, shot args, np, the run's result, messages
        ("missing model", {("[modeling]", "Model Name"): "nothere.sgy"}, "", None, None, 1, -3,
         ["Error! Unable to open model file 'nothere.sgy'."]),
        ("unstable dt", {("[Mesh]", "dt"): "0.004", ("[Survey]", "dt"): "0.004"}, "", None, None, 1, -150,
         ["!!!WARNING: The calculation scheme is unstable: further calculations are impossible! "
          "Please decrease dt."]),
        ("paranoid", {("[modeling]", "Paranoid"): "1"}, "[Extra]\nStray = 2\n", None, None, 1, -1,
         ["Error! Redundant variable: [Extra], Stray = 2"]),
        ("contradicting", {("[modeling]", "UseShotId"): "1", ("[Survey]", "ShotsDefinedByCoordinates"): "1"},
         "", None, None, 1, -1,
         ["Error! Contradicting settings encountered. 'UseShotId' and 'ShotsDefinedByCoordinates' cannot "
          "both be 1."]),
        ("bad output dir", {("[modeling]", "OutputDir"): "blocker/results"}, "", "blocker", None, 1, -1,
         ["OutputDir directory 'blocker/results/' is not found and can not be created!"]),
        ("shot range", {}, "", None, (5, 6), 1, -1,
         ["Error! Incorrect range of shot points specified (5..6). Maximal shot point number is 1.",
          "The computation is stopped."]),
        ("3D snapshot file", {}, "[3DSnapshot]\nShots = 0\nTimes = 0.05\nComponents = Z\n"
         "dx = 10\ndy = 10\ndz = 10\n", "results/vp+3DSnap3DAPUz(t=0.05)-1.sgy/", None, 1, -1,
         ["Error! Unable to create the 3D snapshot file 'results/vp+3DSnap3DAPUz(t=0.05)-1.sgy'."]),
        ("no task", None, "", None, None, 1, -1, ["The job specification file 'runtask.ini' is not read!"]),
    ]
    for name, changes, extra, blocker, shots, np_, result, messages in table:
        w = Work(args)
        w.write_survey([SRC], line_receivers(step=40))
        if changes is None:
            os.remove(w.path("runtask.ini"))
        else:
            w.write_task(changes, extra)
        if blocker and blocker.endswith("/"):
            os.makedirs(w.path(blocker))      # a folder where a file must go
        elif blocker:
            open(w.path(blocker), "w").close()
        r = w.run(np_=np_, shot_args=shots)
        try:
            r.expect_failure(result, *messages)
            gathers = [n for n in w.results() if "Gath" in n]
            check(not gathers, "gathers written by a failed run: %s" % gathers)
        except Failure as e:
            raise Failure("%s: %s" % (name, e))
        w.cleanup()

    # An unstable elastic run must end as unstable, not write NaN gathers and
    # report success.
    w = Work(args, kind="elastic")
    w.write_survey([SRC], line_receivers(step=40))
    w.write_task({("[Mesh]", "dt"): "0.004", ("[Survey]", "dt"): "0.004", ("[modeling]", "Merge"): "0"})
    r = w.run()
    try:
        r.expect_failure(-150, "!!!WARNING: The calculation scheme is unstable: further calculations are "
                         "impossible! Please decrease dt.")
        gathers = [n for n in w.results() if "Gath" in n]
        check(not gathers, "gathers written by an unstable elastic run: %s" % gathers)
    except Failure as e:
        raise Failure("unstable elastic: %s" % e)
    w.cleanup()


CASES = {
    "outputs": case_outputs,
    "errors": case_errors,
}

if __name__ == "__main__":
    sys.exit(kelvo_e2e.main(CASES))
