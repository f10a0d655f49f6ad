#!/usr/bin/python3
"""Snapshot and time-field lattices through the program: what a 3D snapshot
file says a node's position is, the field found there, and the failures of
a group's snapshots and time fields. Uses the shared helpers of
kelvo_e2e.py."""
import os
import sys

import numpy as np
import segyio

import kelvo_e2e
from kelvo_e2e import ALL_ACTIVE, SRC, STEP, STRESS, TF, VP, Work, check, logs, run_fresh


def cube_by_node(path):
    """A 3D snapshot file as {(x, y, z): value}, every position taken from
    the file itself: x and y from the trace headers, z from the depth axis."""
    out = {}
    with segyio.open(path, ignore_geometry=True) as f:
        depths = [float(d) for d in f.samples]
        for i in range(f.tracecount):
            h = f.header[i]
            s = h[TF.SourceGroupScalar]
            scale = (lambda v: v / -s) if s < 0 else (lambda v: v * s) if s > 0 else (lambda v: v)
            x, y = scale(h[TF.GroupX]), scale(h[TF.GroupY])
            tr = np.array(f.trace[i], dtype=float)
            for k, z in enumerate(depths):
                out[(round(x, 3), round(y, 3), round(z, 3))] = tr[k]
    return out, depths


def snapshot_run(args, steps, label):
    """One acoustic shot with 3D snapshots of Z and C at 0.04 s on the given
    (dx, dy, dz); returns the working folder."""
    w = Work(args)
    w.write_survey([SRC], [(200.0, 100.0, 40.0)])
    ch = dict(ALL_ACTIVE)
    ch.update({("[modeling]", "Merge"): "0", ("[optimization]", "threads per process"): "2"})
    w.write_task(ch, extra="[3DSnapshot]\nShots = 0\nTimes = 0.04\nComponents = ZC\n"
                           "dx = %g\ndy = %g\ndz = %g\n" % steps)
    r = run_fresh(w, 1)
    r.expect_success()
    print("%s: %s" % (label, ", ".join(n for n in w.results() if "3DSnap" in n)))
    return w


# Snapshot steps against the grid's 10 m: whole multiples along each axis,
# and one of 1.5 cells, whose nodes fall midway between two cells on every
# other level and take the next one.
LATTICES = [
    ("every second cell", (20.0, 20.0, 20.0)),
    ("mixed multiples", (30.0, 10.0, 20.0)),
    ("a step of 1.5 cells", (15.0, 20.0, 15.0)),
]


def case_snapshot_lattice(args):
    """A 3D snapshot on a coarser step holds at every node the field of the
    cell at the node's own position, as the snapshot on the grid's step
    shows it: the nodes lie on the requested step from the area's corner
    and the file covers the area up to its last whole step."""
    fine = snapshot_run(args, (STEP, STEP, STEP), "grid step")
    for comp in "zc":
        name = [n for n in fine.results() if n.startswith("vp+3DSnap3DAPU%s" % comp)][0]
        ref, ref_depths = cube_by_node(fine.path("results", name))
        xs = sorted({k[0] for k in ref})
        ys = sorted({k[1] for k in ref})
        check(max(abs(v) for v in ref.values()) > 0, "the grid-step snapshot %s is empty" % name)
        for label, steps in LATTICES:
            w = snapshot_run(args, steps, label) if comp == "z" else LATTICE_RUNS[label]
            LATTICE_RUNS[label] = w
            got, depths = cube_by_node(w.path("results", name))
            axes = (sorted({k[0] for k in got}), sorted({k[1] for k in got}), depths)
            for a, (values, full, step) in enumerate(zip(axes, (xs, ys, ref_depths), steps)):
                want = [full[0] + i * step for i in range(int((full[-1] - full[0] + STEP) / step + 1e-9))]
                check(np.allclose(values, want), "%s %s: axis %d holds %s, expected %s" %
                      (label, comp, a, values, want))
            for (x, y, z), v in got.items():
                # The cell at the node: the nearest one, the next one at a half.
                cell = tuple(round(full[0] + STEP * int((p - full[0]) / STEP + 0.5), 3)
                             for p, full in zip((x, y, z), (xs, ys, ref_depths)))
                check(ref[cell] == v, "%s %s: node (%g, %g, %g) holds %g, the cell there %g" %
                      (label, comp, x, y, z, v, ref[cell]))
            print("%s %s: %d nodes equal the grid-step snapshot" % (label, comp, len(got)))
    for w in list(LATTICE_RUNS.values()) + [fine]:
        w.cleanup()


LATTICE_RUNS = {}


def group_work(args, extra):
    """An acoustic shot on the tiny model with receivers in both slabs of a
    group of 2 and the given task text appended."""
    w = Work(args)
    w.write_survey([SRC], [(200.0, 100.0, 40.0), (200.0, 100.0, 200.0)])
    ch = dict(ALL_ACTIVE)
    ch.update({("[modeling]", "Merge"): "0"})
    w.write_task(ch, extra=extra)
    return w, ch


def case_group_cube_failures(args):
    """A 3D snapshot that no process of a group can take fails the group's
    shot as it fails one process's, instead of leaving no file behind a
    success; a group's time field whose levels do not reach 3 is not
    written, and the leader says so."""
    # An acoustic run has no shear stress: its Tyz cannot be taken.
    snap = "[3DSnapshot]\nShots = 0\nTimes = 0.04\nComponents = Z%s\n" % STRESS["yz"]
    w, ch = group_work(args, snap)
    single = run_fresh(w, 1)
    check(single.status != 0, "one process: a snapshot it cannot take ended with status 0\n" + single.tail())
    check(single.has("Error! The 3D snapshot '") and single.has("%s(t=0.04)-1.sgy' is not written." % STRESS["yz"]),
          "one process: no message\n" + single.tail())
    ch[("[MPI]", "Group Size")] = "2"
    w.write_task(ch, extra=snap)
    group = run_fresh(w, 3)
    check(group.status != 0, "group: a snapshot no slab can take ended with status 0\n" + group.tail())
    check(not group.has("Simulation finished successfully."), "group: success line after a failed snapshot")
    lg = logs(w)
    check("Unable to acquire a cube from compute device (Node #2)" in lg.get(1, ""),
          "group: the leader did not name its member\n" + lg.get(1, "")[-2000:])
    for rank in (1, 2):
        check("Error! Unable to save 3D a snapshot." in lg.get(rank, ""),
              "group: rank %d did not fail its snapshot\n%s" % (rank, lg.get(rank, "")[-2000:]))
    check(not [n for n in w.results() if "3DSnap" in n and "5(" in n], "group: a shear snapshot was written")
    w.cleanup()

    # Time-field levels 200 m apart: two levels over the 250 m deep area.
    extra = "[Time]\nType = 1\ndx = 20\ndy = 20\ndz = 200\n"
    w, ch = group_work(args, extra)
    run_fresh(w, 1).expect_success()
    names = [n for n in w.results() if "Time" in n]
    check(len(names) == 1, "one process: time fields %s" % w.results())
    with segyio.open(w.path("results", names[0]), ignore_geometry=True) as f:
        check(len(f.samples) == 2, "one process: %d time-field levels, expected 2" % len(f.samples))
    ch[("[MPI]", "Group Size")] = "2"
    w.write_task(ch, extra=extra)
    os.rename(w.path("results"), w.path("single"))
    r = run_fresh(w, 3)
    r.expect_success()
    text = "Warning! The time field '"
    check(text in logs(w).get(1, "") and "fewer than 3 of its levels" in logs(w).get(1, ""),
          "group: the leader did not say why the time field is missing\n" + r.tail())
    check(not [n for n in w.results() if "Time" in n], "group: time fields %s" % w.results())
    w.cleanup()


def lift(w, names, elevation=50):
    """The cubes' traces stand at this receiver elevation (bytes 41-44)."""
    for name in names:
        with segyio.open(w.path(name), "r+", ignore_geometry=True) as f:
            for i in range(f.tracecount):
                f.header[i] = {TF.ReceiverGroupElevation: elevation, TF.ElevationScalar: 1}
        if os.path.exists(w.path(name + ".cr2")):
            os.remove(w.path(name + ".cr2"))


def case_snapshot_elevation(args):
    """A model whose traces stand 50 m high (receiver elevation 50, read with
    ModelUseElevation = 1) starts at depth -50 m, and so do its 3D snapshots:
    a reader that knows only the standard fields finds the first depth in
    every trace's delay recording time, and on that axis the wave in the
    column through the source lies symmetric about the source's depth. The
    elevation is read from each cube: a density, S-velocity or Q cube
    without it stands 50 m lower than the P-velocity cube."""
    w = Work(args, nz=36)
    lift(w, ("vp.sgy", "rho.sgy"))
    w.write_survey([SRC], [(200.0, 100.0, 40.0)])
    # A 40 Hz wavelet has ended by 0.05 s: at 0.07 s the wave is a shell
    # 140 m around the source, within the 350 m deep model.
    t = 0.07
    w.write_task({("[modeling]", "ModelUseElevation"): "1", ("[Survey]", "t1"): "%g" % t,
                  ("[Source]", "Frequency"): "40"},
                 extra="[3DSnapshot]\nShots = 0\nTimes = %g\nComponents = C\ndx = 10\ndy = 10\ndz = 10\n" % t)
    r = w.run()
    r.expect_success()
    check(r.has("OnOpen: Lifting model to -50"), "the model was not lifted\n" + r.tail())
    name = "vp+3DSnap3DAPUc(t=%g)-1.sgy" % t
    check(name in w.results(), "3D snapshot missing: %s" % w.results())
    with segyio.open(w.path("results", name), ignore_geometry=True) as f:
        depths = np.array(f.samples, dtype=float)
        want = -50.0 + STEP * np.arange(len(depths))
        check(np.allclose(depths, want), "3D snapshot depths %s, expected %s" % (depths[:4], want[:4]))
        column = None
        for i in range(f.tracecount):
            h = f.header[i]
            s = h[TF.SourceGroupScalar]
            scale = (lambda v: v / -s) if s < 0 else (lambda v: v * s) if s > 0 else (lambda v: v)
            if (scale(h[TF.GroupX]), scale(h[TF.GroupY])) == SRC[:2]:
                column = np.abs(np.array(f.trace[i], dtype=float))
    check(column is not None, "no trace through the source")
    above, below = depths < SRC[2], depths > SRC[2]
    up, down = depths[above][np.argmax(column[above])], depths[below][np.argmax(column[below])]
    mid = (up + down) / 2
    check(abs(mid - SRC[2]) < STEP, "wave peaks at %g and %g m: centre %g m, the source is at %g m" %
          (up, down, mid, SRC[2]))
    check(abs((down - up) / 2 - VP * t) < STEP, "wave peaks at %g and %g m: radius %g m, expected %g m" %
          (up, down, (down - up) / 2, VP * t))
    print("first depth %g m; peaks at %g and %g m about the source at %g m" % (depths[0], up, down, SRC[2]))

    # Each cube is placed by its own first trace's elevation. A density
    # cube left at 0 lacks the top 50 m of the lifted P-velocity cube: the
    # run is refused.
    lift(w, ("rho.sgy",), 0)
    w.run().expect_failure(-3, "Error! Density model file 'rho.sgy' has ",
                           " cells of material (P velocity above 0) without a density above 0 (values below 100 "
                           "are read as 0): the model is refused.")
    w.cleanup()

    # S-velocity and Q cubes left at 0 are not refused: the cells above
    # their top (the lifted model's top 50 m) get no S velocity, a fluid
    # layer, and Q 0, no attenuation. The model dumps of Debug = 1 show the
    # cells as the shot uses them.
    w = Work(args, kind="elastic", nz=36, extra_opts=("q=30",))
    lift(w, ("vp.sgy", "rho.sgy"))
    w.write_survey([SRC], [(200.0, 100.0, 40.0)])
    w.write_task({("[modeling]", "ModelUseElevation"): "1", ("[Survey]", "t1"): "0.01", ("[modeling]", "Debug"): "1",
                  ("[modeling]", "FileModelQ"): "q.sgy", ("[ViscoElastic]", "L"): "3"})
    w.run().expect_success()
    for what in ("S-Wave Velocity", "Attenuation(Q)"):
        with segyio.open(w.path("results", "DebugModel-1(%s)(0)-orig.sgy" % what), ignore_geometry=True) as f:
            depths = np.array(f.samples, dtype=float)
            column = np.array(f.trace[f.tracecount // 2], dtype=float)
        top = (depths >= -50) & (depths < 0)
        check(top.sum() == 5 and not column[top].any() and (column[depths >= 0] > 0).all(),
              "%s by depth: %s" % (what, list(zip(depths[depths >= -70][:10], column[depths >= -70][:10]))))
    w.cleanup()


CASES = {
    "snapshot_lattice": case_snapshot_lattice,
    "group_cube_failures": case_group_cube_failures,
    "snapshot_elevation": case_snapshot_elevation,
}

if __name__ == "__main__":
    sys.exit(kelvo_e2e.main(CASES))
