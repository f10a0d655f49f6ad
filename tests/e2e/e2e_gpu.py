#!/usr/bin/python3
"""The GPU builds against the CPU build: the fall-back without a GPU, the
start-up of several processes on emulated devices, every method and output
through the GPU back-end, and a depth-partitioned group on two devices.
--ref names the CPU build the comparisons run against.

Usage: e2e_gpu.py --mpirun "<mpirun and flags>" --prog <program>
                  --ref <CPU build> --maker <kelvo_make_model> <case>
"""
import argparse
import os
import shutil
import sys
import time

import numpy as np
import segyio

import kelvo_e2e
from kelvo_e2e import (ALL_ACTIVE, GROUP_RECEIVERS, Gather, SHORT, SHOTS3, SRC, Work, check, compare_by_receiver,
                        compare_cube_files, cube_steps, gather_name, line_receivers, logs, read_qvg, run_fresh)


def run_gpu_and_cpu(args, kind, changes=None):
    """The same shot through the GPU build (Use CUDA = 1) and the CPU build;
    returns the GPU build's run and both folders."""
    works = []
    for prog, extra in ((args.prog, "[GPU]\nUse CUDA = 1\nDevice = 0\n"), (args.ref, "")):
        w = Work(argparse.Namespace(**dict(vars(args), prog=prog)), kind=kind)
        w.write_survey([SRC], line_receivers())
        w.write_task(changes, extra=extra)
        works.append((w, w.run()))
    (gw, gr), (cw, cr) = works
    gr.expect_success()
    cr.expect_success()
    return gr, gw, cw


def case_gpu(args):
    """A GPU build asked for the GPU on a machine without one says why,
    computes on the CPU back-end and writes the CPU build's gathers."""
    check(args.ref, "--ref (the CPU build) is needed")
    for kind in ("acoustic",):
        r, gw, cw = run_gpu_and_cpu(args, kind)
        check(r.has("CUDA: disabled, 0 GPU cards found ("), "no-GPU line missing:\n" + r.tail())
        check(not r.has("This version will run on CPU only"), "GPU build prints the CPU-only line")
        check(r.has("CPU: Threads = 2"), "the CPU fall-back does not set its threads")
        check(not r.has("Redundant variable: [GPU]"), "[GPU] keys left unread")
        method = "E" if kind == "elastic" else "A"
        for c in "zxyc":
            name = gather_name(c, method=method)
            g, ref = Gather(gw.path("results", name)), Gather(cw.path("results", name))
            check(np.array_equal(g.data, ref.data), "%s %s gather differs from the CPU build's" % (kind, c))
            check(np.abs(ref.data).max() > 0, "%s %s gather is empty" % (kind, c))
        gw.cleanup()
        cw.cleanup()


def relative_difference(a, b):
    """Largest |a - b| over the largest |b|."""
    scale = np.abs(b).max()
    return np.abs(a - b).max() / scale if scale > 0 else np.abs(a).max()


def write_q(w, value):
    """q.sgy: the P-velocity cube's grid with every sample set to Q."""
    shutil.copyfile(w.path("vp.sgy"), w.path("q.sgy"))
    with segyio.open(w.path("q.sgy"), "r+", ignore_geometry=True) as f:
        for i in range(f.tracecount):
            f.trace[i] = np.full(len(f.samples), value, dtype=np.float32)


# Whole shots through the GPU back-end on the emulated device against the
# CPU build: (name, model kind, key changes, extra task text).
ANISO = {("[modeling]", "Run Computation"): "3D Elastic Anisotropic",
         ("[modeling]", "FileAnisEpsilon"): "0.2", ("[modeling]", "FileAnisDelta"): "0.1",
         ("[modeling]", "FileAnisGamma"): "0.15"}
EMULATED_SHOTS = [
    ("acoustic with every output", "acoustic", {("[MPI]", "Big Seismogram"): "1"},
     "[Time]\nType = 3\nMerge = 1\ndx = 10\ndy = 10\ndz = 10\n"
     "[Snapshot]\nEvery = 1\nt0 = 0.02\ndt = 0.02\n"
     "[3DSnapshot]\nShots = 0\nTimes = 0.03\nComponents = ZC\ndx = 10\ndy = 10\ndz = 10\n"),
    ("elastic", "elastic", {}, ""),
    ("visco-elastic", "elastic", {("[modeling]", "FileModelQ"): "q.sgy"}, "[ViscoElastic]\nL = 2\n"),
    ("orthorhombic", "elastic", ANISO, ""),
    # The device's CPML of the tilted method lies one cell nearer the edge
    # than the CPU's: the sponge border compares the stencils themselves.
    ("tilted", "elastic", {**ANISO, ("[modeling]", "TTI Anisotropy"): "1", ("[modeling]", "PML"): "0",
                           ("[modeling]", "FileAnisAzimuth"): "30", ("[modeling]", "FileAnisPhi"): "20"}, ""),
]
EMULATED_BOUND = 1e-5  # the device kernels' bound per half-step against the CPU


def case_gpu_emulated(args):
    """The emulated-device build runs every method and output through the
    GPU back-end and writes what the CPU build writes, to rounding."""
    check(args.ref, "--ref (the CPU build) is needed")
    for name, kind, changes, extra in EMULATED_SHOTS:
        changes = {**SHORT, **changes}
        works = []
        for prog, gpu in ((args.prog, "[GPU]\nUse CUDA = 1\n"), (args.ref, "")):
            w = Work(argparse.Namespace(**dict(vars(args), prog=prog)), kind=kind, layout="layered",
                     interface=150)
            w.write_survey([SRC], line_receivers(step=40))
            if ("[modeling]", "FileModelQ") in changes:
                write_q(w, 30)
            w.write_task(changes, extra=extra + gpu)
            r = w.run()
            r.expect_success()
            works.append((w, r))
        (gw, gr), (cw, _) = works
        for line in ("CUDA: Test calculation on GPU - OK", "  Single process uses GPU CUDA device."):
            check(gr.has(line), "%s: %r missing" % (name, line))
        files = gw.results()
        check(files == cw.results(), "%s: files %s, CPU build %s" % (name, files, cw.results()))
        check(any(f.endswith(".sgy") and "Gath" in f for f in files), "%s: no gathers: %s" % (name, files))
        for f in files:
            if f.endswith(".sgy"):
                a, b = Gather(gw.path("results", f)).data, Gather(cw.path("results", f)).data
            elif f.endswith(".qvg"):
                a = np.concatenate([p["data"].ravel() for p in read_qvg(gw.path("results", f))])
                b = np.concatenate([p["data"].ravel() for p in read_qvg(cw.path("results", f))])
            else:
                continue
            check(a.shape == b.shape, "%s %s: shape %s, CPU build %s" % (name, f, a.shape, b.shape))
            check(np.abs(b).max() > 0, "%s %s: empty" % (name, f))
            d = relative_difference(a, b)
            print("%s %s: relative difference %.2e" % (name, f, d))
            check(d <= EMULATED_BOUND, "%s %s differs from the CPU build's by %.2e" % (name, f, d))
        gw.cleanup()
        cw.cleanup()


def case_gpu_groups(args):
    """A group of 2 computing through the GPU back-end's plane access on two
    emulated devices gives the single process's gathers, time fields and 3D
    snapshots of the same build, bit for bit, and the CPU build's gathers
    within the device bound."""
    check(args.ref, "--ref (the CPU build) is needed")
    os.environ["KELVO_EMULATED_GPUS"] = "2"
    for kind in ("acoustic", "elastic"):
        folders = {}
        for label, prog, np_, extra in (("one GPU process", args.prog, 1, "[GPU]\nUse CUDA = 1\n"),
                                        ("GPU group", args.prog, 3, "[GPU]\nUse CUDA = 1\n"),
                                        ("CPU build", args.ref, 1, "")):
            w = Work(argparse.Namespace(**dict(vars(args), prog=prog)), kind=kind, layout="layered",
                     interface=150)
            w.write_survey([SRC], GROUP_RECEIVERS)
            ch = dict(ALL_ACTIVE)
            ch.update(SHORT)
            ch.update({("[modeling]", "Merge"): "0", ("[Survey]", "t1"): "0.06"})
            ch.update(cube_steps((20, 20, 15), (20, 20, 15)))
            if np_ > 1:
                ch[("[MPI]", "Group Size")] = "2"
            w.write_task(ch, extra=extra)
            start = time.time()
            r = run_fresh(w, np_)
            print("%s %s: %.1f s" % (kind, label, time.time() - start))
            r.expect_success()
            if prog == args.prog:
                for rank, log in logs(w).items():
                    if rank > 0 or np_ == 1:
                        check("CUDA: Test calculation on GPU - OK" in log, "%s %s: rank %d not on the device" %
                              (kind, label, rank))
            if np_ > 1:
                check(r.rank0_has(w, "MPI Nodes Per Group           = 2"), "%s: no group of 2\n%s" % (kind, r.tail()))
            folders[label] = w
        method = "E" if kind == "elastic" else "A"
        one, grp, cpu = (folders[k].path("results") for k in ("one GPU process", "GPU group", "CPU build"))
        compare_by_receiver(one, grp, method, 1, "%s GPU group" % kind)
        compare_cube_files(one, grp, "%s GPU group" % kind)
        d = compare_by_receiver(cpu, grp, method, 1, "%s GPU group against the CPU build" % kind, exact=False,
                                bound=EMULATED_BOUND)
        print("%s: GPU group equals one GPU process; against the CPU build %.2e" % (kind, d))
        for w in folders.values():
            w.cleanup()


def case_gpu_ranks(args):
    """A master and two workers on a node of two emulated GPUs: the census
    counts the GPUs, rank 0 and the first worker take device 0, the second
    worker device 1, and each passes its checks. A device out of range
    stops the run."""
    os.environ["KELVO_EMULATED_GPUS"] = "2"
    w = Work(args)
    w.write_survey(SHOTS3[:2], line_receivers(step=40))
    w.write_task(dict(SHORT), extra="[GPU]\nUse CUDA = 1\nDevice = 0\n")
    r = w.run(np_=3)
    check(r.has("...2 GPUs per node"), "census without the GPU count:\n" + r.tail())
    for rank, device in ((0, 0), (1, 0), (2, 1)):
        with open(w.path("Kelvo-%d.log" % rank)) as f:
            log = f.read()
        for line in ("CUDA: Found 2 GPU cards!", "CUDA: Using GPU Device #%d: Emulated GPU %d" % (device, device),
                     "CUDA: Test calculation on GPU - OK"):
            check(line in log, "rank %d: %r missing" % (rank, line))
    # A device the node does not have stops the run with -1.
    w.write_task(dict(SHORT), extra="[GPU]\nUse CUDA = 1\nDevice = 2\n")
    r = w.run()
    r.expect_failure(-1, "CUDA: Requested device #2 is out of range. CUDA devices available in range 0..1.")
    check(not r.has("CUDA: Using GPU"), "a device out of range was selected")
    w.cleanup()


CASES = {
    "gpu": case_gpu,
    "gpu_emulated": case_gpu_emulated,
    "gpu_groups": case_gpu_groups,
    "gpu_ranks": case_gpu_ranks,
}

if __name__ == "__main__":
    sys.exit(kelvo_e2e.main(CASES))
