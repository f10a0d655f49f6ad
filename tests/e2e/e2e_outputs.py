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
import segyio

import kelvo_e2e
from kelvo_e2e import (FREQ, MESH_DT, Failure, Gather, NX, NZ, SRC, STEP, TF, VP, VP2, Work, check, density_jump, fit_slowness,
                       line_receivers, read_qvg)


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

        # The sample axis is depth from the top of the area, [Time] dz
        # apart, though the file calls it time: the text header gives the
        # axis in seconds and a reader sees milliseconds.
        check(np.allclose(g.samples, STEP * np.arange(len(g.samples))), "time field %s depths %s" %
              (kind, g.samples[:4]))
        with segyio.open(w.path("results", name), ignore_geometry=True) as f:
            text = f.text[0].decode("ascii", "replace")
        check("SEGY in Time Format" in text and "Sampling Step:     10.00" in text, "time field %s text header: %s" %
              (kind, text[80:400]))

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
    # The time stands only in the name; trace nx * iy + ix holds node (ix,
    # iy), its y index from 0 in bytes 9-12 and 17-20, its x index from 1 in
    # bytes 13-16.
    nx = NX
    x0, y0 = g.scaled(0, TF.GroupX), g.scaled(0, TF.GroupY)
    for i in range(g.count):
        iy, ix = divmod(i, nx)
        got = (g.field(i, TF.FieldRecord), g.field(i, TF.EnergySourcePoint), g.field(i, TF.TraceNumber),
               g.scaled(i, TF.GroupX), g.scaled(i, TF.GroupY))
        check(got == (iy, iy, ix + 1, x0 + ix * STEP, y0 + iy * STEP), "3D snapshot trace %d headers %s" % (i, got))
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
         ["Error! The fastest velocity of the model is 2000 m/s, too fast for [Mesh] dt = 0.004 s with dx = 10 m: "
          "dt must be at most 0.002474 s."]),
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
    # report success (a model whose instability the check before the loop
    # does not see).
    w = Work(args, kind="elastic")
    w.write_survey([SRC], line_receivers(step=40))
    density_jump(w)
    w.write_task({("[Mesh]", "dt"): "0.0024", ("[Survey]", "dt"): "0.0024", ("[modeling]", "Merge"): "0"})
    r = w.run()
    try:
        r.expect_failure(-150, "!!!WARNING: The calculation scheme is unstable: further calculations are "
                         "impossible! Please decrease dt.")
        gathers = [n for n in w.results() if "Gath" in n]
        check(not gathers, "gathers written by an unstable elastic run: %s" % gathers)
    except Failure as e:
        raise Failure("unstable elastic: %s" % e)
    w.cleanup()


def case_time_fields(args):
    """Time fields are the times of the strongest signal, not of the first
    arrival: beyond the crossover distance over a faster layer the head
    wave comes first, and both kinds still follow the direct wave. Their
    values are taken every fifth step."""
    depth, src_z, freq = 150.0, 110.0, 40.0
    w = Work(args, layout="layered", nx=81, ny=11, nz=26, interface=depth)
    src = (100.0, 50.0, src_z)
    w.write_survey([src], [(700.0, 50.0, src_z)])
    w.write_task({("[Survey]", "t1"): "0.32", ("[Source]", "Frequency"): "%g" % freq},
                 extra="[Time]\nType = 3\ndx = 10\ndy = 10\ndz = 10\n")
    w.run().expect_success()
    # Source and nodes h above the interface: the head wave leaves it at the
    # critical angle.
    h = depth - STEP / 2 - src_z
    cos_c = math.sqrt(1 - (VP / VP2) ** 2)
    for kind in ("MaxEnergy", "MaxDiv"):
        g = Gather(w.path("results", "vp+Time3DAPU(%s).sgy" % kind))
        k = int(np.argmin(np.abs(g.samples - src_z)))
        values = []
        for i in range(g.count):
            x, y = g.scaled(i, TF.GroupX), g.scaled(i, TF.GroupY)
            if y != src[1] or x - src[0] < 400:
                continue
            t = g.data[i][k]
            offset = x - src[0]
            direct, head = offset / VP, offset / VP2 + 2 * h * cos_c / VP
            check(abs(t - direct) < 1 / freq and t - head > 0.04,
                  "time field %s at offset %g: %.4f s; direct wave %.4f s, head wave %.4f s" %
                  (kind, offset, t, direct, head))
            values.append(t)
        check(len(values) >= 10, "time field %s: %d nodes beyond the crossover" % (kind, len(values)))
        lattice = (np.array(values) - values[0]) / (5 * MESH_DT)
        check(np.allclose(lattice, np.round(lattice), atol=1e-3), "time field %s: values %s off a 5-step lattice" %
              (kind, values[:5]))
        print("%s at offset 500 m: %.3f s, direct wave %.3f s, head wave %.3f s" %
              (kind, values[10], 500 / VP, 500 / VP2 + 2 * h * cos_c / VP))
    w.cleanup()


CASES = {
    "outputs": case_outputs,
    "time_fields": case_time_fields,
    "errors": case_errors,
}

if __name__ == "__main__":
    sys.exit(kelvo_e2e.main(CASES))
