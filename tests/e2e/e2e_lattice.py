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
from kelvo_e2e import ALL_ACTIVE, SRC, STEP, TF, Work, check, logs, run_fresh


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


CASES = {
    "snapshot_lattice": case_snapshot_lattice,
}

if __name__ == "__main__":
    sys.exit(kelvo_e2e.main(CASES))
