#!/usr/bin/python3
"""Whole-program runs of the recording settings, the 2D snapshot schedule
and a wavelet file, each compared with a run that is right by construction:
the fine recording (every step, from the first step), the snapshots of a
run that takes every shot's, the built-in wavelet.

Usage: e2e_recording.py --mpirun "<mpirun and flags>" --prog <program>
                        --maker <kelvo_make_model> <case>
"""
import os
import shutil
import sys

import numpy as np
import segyio

import kelvo_e2e as k
from kelvo_e2e import Gather, Work, check, gather_name

# The Ricker wavelet starts at -2 / f. The 3D loop gives the state after a
# step the time the step has advanced to, the 1D loop the time it started
# from: a recording from the first such time, every step, holds each step's
# state at its own time.
WAVELET_START = -2.0 / k.FREQ
FINE_T0_3D = WAVELET_START + k.MESH_DT
FINE_T0_1D = WAVELET_START

ONED_GATHERS = ["vp+Gath3DISU%s.sgy" % c for c in "zc"]


def oned_work(args):
    """A two-layer 1D column under one receiver at the surface."""
    w = Work(args, layout="layered", nx=3, ny=3, nz=41, step=5.0, interface=100.0)
    w.write_survey([(5.0, 5.0, 0.0)], [(5.0, 5.0, 0.0)])
    return w


ONED_TASK = {("[modeling]", "Run Computation"): "Vertical Incidence", ("[modeling]", "Margin"): None,
             ("[modeling]", "SurfType"): "1", ("[Mesh]", "dx"): "5", ("[Mesh]", "dt"): "0.001"}


def recorded(w, changes, names):
    """A run with the task changed: the gathers by name, as segyio reads
    them. The results folder is emptied first."""
    shutil.rmtree(w.path("results"), ignore_errors=True)
    w.write_task(changes)
    r = w.run()
    r.expect_success()
    return {n: Gather(w.path("results", n)) for n in names}


def sample_times_ms(g):
    return np.array(g.samples, dtype=float)


def compare_with_fine(what, coarse, fine, fine_t0, t0, dt, samples):
    """Every coarse sample, the last included, equals the fine sample of
    its time; segyio sees the coarse axis start at t0 (the delay recording
    time) in steps of dt."""
    check(len(coarse.samples) == samples, "%s: %d samples, expected %d" % (what, len(coarse.samples), samples))
    times = t0 + np.arange(samples) * dt
    check(np.allclose(sample_times_ms(coarse), times * 1000, atol=1e-6),
          "%s: segyio's times %s.. expected %s.." % (what, coarse.samples[:3], times[:3] * 1000))
    for i in range(coarse.count):
        check(coarse.headers[i][segyio.TraceField.DelayRecordingTime] == round(t0 * 1000),
              "%s trace %d: delay recording time %d" % (what, i, coarse.headers[i][segyio.TraceField.DelayRecordingTime]))
    idx = np.rint((times - fine_t0) / k.MESH_DT).astype(int)
    check(idx[-1] < len(fine.samples), "%s: the fine recording is too short" % what)
    # Before the fine recording's first time the wavelet has not started:
    # the field is at rest there.
    early = idx < 0
    idx = np.maximum(idx, 0)
    for i in range(coarse.count):
        want = np.where(early, 0.0, fine.data[i][idx])
        bad = np.nonzero(coarse.data[i] != want)[0]
        check(len(bad) == 0, "%s trace %d: sample %s is %g, the fine recording's %g" % (
            what, i, bad[:1], coarse.data[i][bad[0]] if len(bad) else 0, want[bad[0]] if len(bad) else 0))
    last = max(abs(coarse.data[i][-1]) for i in range(coarse.count))
    check(last > 0, "%s: the last samples are all 0" % what)


def case_recording_times(args):
    """Coarser recording intervals, starts other than 0 and a last recording
    time after t1 (3D, with the merge reading the parts back, and 1D) take
    the samples of the fine recording at their times."""
    # t0, dt, t1 -> samples. 0.003 puts the last recording time after t1.
    table = [
        (0.0, 0.002, 0.1, 51),
        (0.0, 0.003, 0.1, 34),
        (0.1, 0.004, 0.2, 26),
        (-0.3, 0.004, 0.1, 101),  # from well before the wavelet's start
    ]
    w = Work(args)
    # A receiver at the source too: its field moves from the first step.
    w.write_survey([k.SRC], k.line_receivers(step=80) + [k.SRC])
    names = [gather_name(c) for c in "zxyc"]
    fine = recorded(w, {("[Survey]", "t0"): "%g" % FINE_T0_3D, ("[Survey]", "t1"): "0.21",
                        ("[Survey]", "dt"): "%g" % k.MESH_DT}, names)
    for t0, dt, t1, n in table:
        got = recorded(w, {("[Survey]", "t0"): "%g" % t0, ("[Survey]", "t1"): "%g" % t1,
                           ("[Survey]", "dt"): "%g" % dt}, names)
        for name in names:
            compare_with_fine("3D %s t0 %g dt %g" % (name, t0, dt), got[name], fine[name], FINE_T0_3D, t0, dt, n)
        # Our reader takes the start from the file header's own field.
        with open(w.path("results", names[0]), "rb") as f:
            f.seek(3598)
            first = int.from_bytes(f.read(2), "big", signed=True)
        check(first == round(t0 * 1000), "3D t0 %g: the file header's first sample %d" % (t0, first))

    # A start between two steps: the headers give it in whole milliseconds,
    # 20, while each sample holds the first step at or after its time, from
    # 21 ms on.
    got = recorded(w, {("[Survey]", "t0"): "0.0205", ("[Survey]", "t1"): "0.1", ("[Survey]", "dt"): "0.002"},
                   names)
    for name in names:
        g = got[name]
        check(np.allclose(g.samples[:2], [20, 22]), "t0 0.0205 %s: segyio's times %s" % (name, g.samples[:2]))
        check(all(h[segyio.TraceField.DelayRecordingTime] == 20 for h in g.headers),
              "t0 0.0205 %s: delay recording time %d" % (name, g.headers[0][segyio.TraceField.DelayRecordingTime]))
        idx = np.rint((0.021 + 0.002 * np.arange(len(g.samples)) - FINE_T0_3D) / k.MESH_DT).astype(int)
        for i in range(g.count):
            check(np.array_equal(g.data[i], fine[name].data[i][idx]),
                  "t0 0.0205 %s trace %d: not the fine samples from 21 ms" % (name, i))
    w.cleanup()

    # 1D: two seconds, in which the sums of the two intervals drift apart.
    w = oned_work(args)
    fine = recorded(w, {**ONED_TASK, ("[Survey]", "t0"): "%g" % FINE_T0_1D, ("[Survey]", "t1"): "2.01",
                        ("[Survey]", "dt"): "%g" % k.MESH_DT}, ONED_GATHERS)
    for t0, dt, t1, n in [(0.0, 0.004, 2.0, 501), (0.0, 0.003, 2.0, 668), (0.1, 0.002, 2.0, 951),
                           (-0.3, 0.004, 2.0, 576)]:
        got = recorded(w, {**ONED_TASK, ("[Survey]", "t0"): "%g" % t0, ("[Survey]", "t1"): "%g" % t1,
                           ("[Survey]", "dt"): "%g" % dt}, ONED_GATHERS)
        for name in ONED_GATHERS:
            compare_with_fine("1D %s t0 %g dt %g" % (name, t0, dt), got[name], fine[name], FINE_T0_1D, t0, dt,
                              n)
    w.cleanup()


def case_recording_refused(args):
    """Recordings the program cannot make are refused when the task is
    read, before any model is loaded: nothing is computed or left behind."""
    finer = "Error! The recording interval [Survey] dt=0.0005 is finer than the time step [Mesh] dt=0.001"
    table = [
        # name, 1D, task changes, message
        ("finer interval", False, {("[Survey]", "dt"): "0.0005", ("[MPI]", "Big Seismogram"): "1"}, finer),
        ("finer interval, 1D", True, {("[Survey]", "dt"): "0.0005"}, finer),
        ("too many samples", False,
         {("[Survey]", "t1"): "8", ("[Survey]", "dt"): "0.0002", ("[Mesh]", "dt"): "0.0002"},
         "Error! [Survey] t0=0, t1=8 and dt=0.0002 give 40001 samples per trace, more than the SEG-Y header "
         "holds (at most 32767)."),
        ("too many samples, 1D", True, {("[Survey]", "t1"): "80", ("[Survey]", "dt"): "0.002"},
         "give 40001 samples per trace"),
    ]
    for name, oned, changes, message in table:
        w = oned_work(args) if oned else Work(args)
        if not oned:
            w.write_survey([k.SRC], k.line_receivers(step=80))
        w.write_task({**(ONED_TASK if oned else {}), **changes})
        r = w.run()
        try:
            r.expect_failure(-1, message)
            check(not r.has("Computation Grid Parameters"), "the grid was set up before the refusal")
            check(w.results() == [], "files written: %s" % w.results())
            left = [n for n in os.listdir(w.dir) if n.startswith("BigSeis")]
            check(not left, "files left: %s" % left)
        except k.Failure as e:
            raise k.Failure("%s: %s" % (name, e))
        w.cleanup()


SNAP = "[Snapshot]\nEvery = %d\nt0 = 0.03\ndt = 0.03\n"


def snap_name(shot=None):
    return "vp+Snap3DAPU%s.qvg" % ("" if shot is None else "-%d" % shot)


def case_snapshot_every(args):
    """[Snapshot] Every = 2 over three shots: shots 1 and 3 write the frames
    a run with Every = 1 writes for them, shot 2 none, and a stale file of
    an earlier run is replaced or removed; the merge joins shots 1 and 3."""
    w = Work(args)
    w.write_survey(k.SHOTS3, k.line_receivers(step=80))
    t = {("[Survey]", "t1"): "0.06", ("[modeling]", "Merge"): "0"}
    w.write_task(t, extra=SNAP % 1)
    w.run().expect_success()
    every = {s: open(w.path("results", snap_name(s)), "rb").read() for s in (1, 2, 3)}
    check(len({every[1], every[2], every[3]}) == 3, "the three shots' snapshots are not distinct")

    shutil.rmtree(w.path("results"))
    os.makedirs(w.path("results"))
    for s in (1, 2):    # stale files of an earlier run
        with open(w.path("results", snap_name(s)), "wb") as f:
            f.write(every[3])
    w.write_task(t, extra=SNAP % 2)
    w.run().expect_success()
    files = [n for n in w.results() if n.endswith(".qvg")]
    check(files == [snap_name(1), snap_name(3)], "snapshot files %s" % files)
    for s in (1, 3):
        with open(w.path("results", snap_name(s)), "rb") as f:
            check(f.read() == every[s], "shot %d's snapshot differs from the Every = 1 run's" % s)

    # Merged: the frames of shots 1 and 3, in shot order.
    shutil.rmtree(w.path("results"))
    w.write_task({("[Survey]", "t1"): "0.06"}, extra=SNAP % 2)
    w.run().expect_success()
    files = [n for n in w.results() if n.endswith(".qvg")]
    check(files == [snap_name()], "snapshot files after the merge %s" % files)
    merged = k.read_qvg(w.path("results", snap_name()))
    check(len(merged) == 2, "%d parts in the merged snapshot, expected 2" % len(merged))
    for part, s in zip(merged, (1, 3)):
        path = w.path("one.qvg")
        with open(path, "wb") as f:
            f.write(every[s])
        (one,) = k.read_qvg(path)
        check(np.array_equal(part["data"], one["data"]), "merged part of shot %d differs" % s)
        check(np.array_equal(part["axes"], one["axes"]), "merged part of shot %d has other axes" % s)
    w.cleanup()


def write_wavelet(path, samples, dt_us):
    """A SEG-Y wavelet file of three traces, the middle one the wavelet
    (the program takes the middle trace), in IEEE floats."""
    spec = segyio.spec()
    spec.format = 5
    spec.samples = np.arange(len(samples)) * dt_us / 1000.0
    spec.tracecount = 3
    with segyio.create(path, spec) as f:
        for i, tr in enumerate((-samples, samples, 2 * samples)):
            f.header[i] = {segyio.TraceField.TRACE_SAMPLE_INTERVAL: dt_us,
                           segyio.TraceField.TRACE_SAMPLE_COUNT: len(samples)}
            f.trace[i] = tr.astype(np.float32)
        f.bin.update(hdt=dt_us, hns=len(samples))


def case_wavelet_file(args):
    """A wavelet file holding the built-in Ricker pulse gives the gathers of
    the built-in pulse; one shorter than 50 ms is rescaled, which the run
    says, and refused."""
    w = Work(args)
    w.write_survey([k.SRC], k.line_receivers(step=40))
    t = {("[Survey]", "t1"): "0.15"}
    names = [gather_name(c) for c in "zxyc"]
    # Signal = 1 keeps the omnidirectional source a wavelet file has (the
    # built-in pulse alone would otherwise become the hard pressure source).
    builtin = recorded(w, {**t, ("[Source]", "Signal"): "1"}, names)

    times = WAVELET_START + np.arange(201) * k.MESH_DT
    write_wavelet(w.path("wavelet.sgy"), k.ricker(times, k.FREQ), int(k.MESH_DT * 1e6))
    r_changes = {**t, ("[Source]", "File"): "wavelet.sgy"}
    got = recorded(w, r_changes, names)
    for name in names:
        a, b = got[name].data, builtin[name].data
        peak = np.abs(b).max()
        check(peak > 0, "%s: the built-in wavelet's gather is empty" % name)
        diff = np.abs(a - b).max() / peak
        check(diff < 1e-4, "%s: the wavelet file's gather differs by %.2e of the peak" % (name, diff))

    # 40 ms of wavelet: its axis is taken as 40 s, and the run says so.
    write_wavelet(w.path("short.sgy"), k.ricker(np.arange(41) * k.MESH_DT - 0.02, 50.0), int(k.MESH_DT * 1e6))
    w.write_task({**t, ("[Source]", "File"): "short.sgy"})
    r = w.run()
    r.expect_failure(-105, "OnOpen: the trace axis of 'short.sgy' (0..40, step 1) is rescaled to 0..40000, "
                           "step 1000", "Error! Unexpected signal length 0..40.")
    w.cleanup()


CASES = {
    "recording_times": case_recording_times,
    "recording_refused": case_recording_refused,
    "snapshot_every": case_snapshot_every,
    "wavelet_file": case_wavelet_file,
}

if __name__ == "__main__":
    sys.exit(k.main(CASES))
