#!/usr/bin/env python3
"""The GPU builds as a cluster node meets them: the deliverable starts
without the CUDA toolkit, the start-up refuses a device the build has no
code for, and every device failure of a shot ends in its error box with its
code and leaves no device memory behind (through the emulated device)."""
import argparse
import os
import re
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kelvo_e2e  # noqa: E402
from kelvo_e2e import SHORT, SRC, Gather, Run, Work, check, density_jump, gather_name, line_receivers  # noqa: E402

GPU_TASK = "[GPU]\nUse CUDA = 1\nDevice = 0\n"
RULE = "-" * 71


def elf_dynamic(prog):
    """NEEDED libraries and RUNPATH/RPATH entries of a program."""
    out = subprocess.run(["readelf", "-d", prog], stdout=subprocess.PIPE, check=True).stdout.decode()
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)
    paths = []
    for m in re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[([^\]]*)\]", out):
        paths += [p for p in m.split(":") if p]
    return needed, paths


def interpreter(prog):
    out = subprocess.run(["readelf", "-l", prog], stdout=subprocess.PIPE, check=True).stdout.decode()
    m = re.search(r"Requesting program interpreter: ([^\]]+)\]", out)
    check(m, "no program interpreter in %s" % prog)
    return m.group(1)


def case_gpu_static(args):
    """The GPU deliverable needs no library of the toolkit: it names none,
    and with the toolkit's folder out of the environment, the library path
    and the loader's cache it starts, finds no GPU, computes on the CPU
    back-end and writes the CPU build's gathers."""
    check(args.ref, "--ref (the CPU build) is needed")
    toolkit = os.path.realpath(os.environ.get("KELVO_CUDA_TOOLKIT", "/usr/local/cuda"))
    needed, paths = elf_dynamic(args.prog)
    check(not [n for n in needed if "cudart" in n], "links the CUDA runtime dynamically: %s" % needed)
    check(not [p for p in paths if os.path.realpath(p).startswith(toolkit)],
          "run path into the toolkit: %s" % paths)

    # The run: mpirun without the toolkit in its environment starts the
    # program through the loader with its cache off, so that only the
    # system folders and the program's own run path are searched; the
    # loader's log shows every file the process opened.
    env = {k: v for k, v in os.environ.items() if toolkit not in os.path.realpath(v) and "cuda" not in v.lower()}
    env.pop("LD_LIBRARY_PATH", None)
    env["PATH"] = "/usr/local/bin:/usr/bin:/bin"
    works = []
    for prog, extra in ((args.prog, GPU_TASK), (args.ref, "")):
        w = Work(argparse.Namespace(**dict(vars(args), prog=prog)))
        w.write_survey([SRC], line_receivers(step=40))
        w.write_task(dict(SHORT), extra=extra)
        works.append(w)
    gw, cw = works
    log = gw.path("loader.log")
    cmd = kelvo_e2e.shlex.split(args.mpirun) + [
        "-np", "1", "env", "LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + log,
        interpreter(args.prog), "--inhibit-cache", args.prog]
    p = subprocess.run(cmd, cwd=gw.dir, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       stdin=subprocess.DEVNULL, timeout=kelvo_e2e.RUN_TIMEOUT)
    r = Run(p.stdout.decode("utf-8", "replace"), p.returncode)
    r.expect_success()
    check(r.has("CUDA: disabled, 0 GPU cards found"), "no fall-back line:\n" + r.tail())
    opened = ""
    for name in os.listdir(gw.dir):
        if name.startswith("loader.log"):
            with open(gw.path(name)) as f:
                opened += f.read()
    check("file=" in opened, "the loader wrote no log")
    check(toolkit not in opened and "libcudart" not in opened,
          "a file of the toolkit was opened:\n" + "\n".join(
              line for line in opened.splitlines() if toolkit in line or "libcudart" in line)[:2000])
    cr = cw.run()
    cr.expect_success()
    for c in "zxyc":
        name = gather_name(c)
        g, ref = Gather(gw.path("results", name)), Gather(cw.path("results", name))
        check(np.array_equal(g.data, ref.data), "%s gather differs from the CPU build's" % c)
    gw.cleanup()
    cw.cleanup()


def run_emulated(args, env, changes=None, extra="", kind="acoustic", opts=(), prepare=None):
    """A short shot of the emulated-device build with extra environment;
    opts go to the model writer, prepare(w) changes the model files."""
    old = {k: os.environ.get(k) for k in env}
    os.environ.update(env)
    try:
        w = Work(args, kind=kind, extra_opts=opts)
        if prepare:
            prepare(w)
        w.write_survey([SRC], line_receivers(step=40))
        w.write_task({**SHORT, **(changes or {})}, extra=extra + GPU_TASK)
        return w, w.run()
    finally:
        for k, v in old.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v


def case_gpu_capability(args):
    """A device below the build's lowest target stops the run with one line
    naming the device, its capability and the build's lowest, before the
    test calculation; one at the lowest passes. The 2.0 check stays."""
    rows = [
        # capability, result, line expected, line not expected
        ("6.1", -1, "CUDA: Device #0 (Emulated GPU) has compute capability 6.1; this build carries code for 7.5 "
                    "and later only.", "CUDA: Test calculation on GPU"),
        ("1.3", -1, "CUDA: GPU compute capability 1.3 is not supported! Minimum 2.0 required.",
         "this build carries code for"),
        ("7.5", 0, "CUDA: Compute capability 7.5 - OK", "this build carries code for"),
    ]
    for cap, result, line, absent in rows:
        w, r = run_emulated(args, {"KELVO_EMULATED_CAPABILITY": cap})
        if result == 0:
            r.expect_success()
        else:
            r.expect_failure(result, line)
        check(r.has(line), "capability %s: %r missing\n%s" % (cap, line, r.tail()))
        check(not r.has(absent), "capability %s: %r printed" % (cap, absent))
        w.cleanup()


# Device failures injected into a short shot of the emulated-device build:
# (name, fault, key changes, extra task text, box line, DETAILS line start,
# result). The fault fails the call after n successful ones of its kind
# (launches: of any block, or of blocks that many threads wide); the box
# line shows which operation it hit.
TIME = "[Time]\nType = 1\nMerge = 0\ndx = 10\ndy = 10\ndz = 10\n"
NO_PML = {("[modeling]", "PML"): "0"}
ORTHO = {("[modeling]", "Run Computation"): "3D Elastic Anisotropic", ("[modeling]", "FileAnisEpsilon"): "0.2",
         ("[modeling]", "FileAnisDelta"): "0.1", ("[modeling]", "FileAnisGamma"): "0.15"}
ALLOC = "DETAILS: Error 2: cudaErrorMemoryAllocation:"
UPLOAD = "DETAILS: Error 11: cudaErrorInvalidValue:"
LAUNCH = "DETAILS: Error 4: cudaErrorLaunchFailure:"
FAULTS = [
    ("device allocation", "alloc:2", {}, "", "Error! CUDA: Unable to allocate memory on GPU device!", ALLOC, -1),
    ("seismogram allocation", "alloc:6", NO_PML, "",
     "Error! CUDA: Unable to allocate memory for seismogram on GPU device!", ALLOC, -1),
    # The allocations of an orthorhombic shot upload its table of arrays and
    # the seismogram record.
    ("stiffness upload", "upload:2", ORTHO, "",
     "Error! CUDA: Unable to copy stiffness coefficients from HOST to DEVICE memory!", UPLOAD, -5),
    # The seismogram record is the first upload of the others.
    ("PML upload", "upload:1", {}, "", "Error! CUDA: Unable to copy PML profiles from HOST to DEVICE memory!",
     UPLOAD, -5),
    ("model upload", "upload:1", NO_PML, "", "Error! CUDA: Unable to copy model from HOST to DEVICE memory!",
     UPLOAD, -5),
    ("time-field init", "alloc:13", NO_PML, TIME, "Error! CUDA: Unable to init Time Field Cube (", ALLOC, -5),
    ("model step (U)", "launch:1", {}, "", "Error! CUDA: Unable to run simulation step (U).", LAUNCH, 4),
    ("model step (Tau)", "launch:2", {}, "", "Error! CUDA: Unable to run simulation step (Tau).", LAUNCH, 4),
    # The recording kernel is the one of blocks 256 threads wide.
    ("recording", "launch:0:256", NO_PML, "", "Error! CUDA: Unable to record seismogram.", LAUNCH, 4),
    ("time-field propagation", "launch:3", NO_PML, TIME, "Error! CUDA: Unable to propagate Time Field.", LAUNCH, 4),
]


def box_lines(out, line):
    """The error box around a message line: the ruled line before, the
    DETAILS line after it (its first line) and the ruled line that closes
    the box after the explanation."""
    lines = out.splitlines()
    at = [i for i, s in enumerate(lines) if line in s]
    check(at, "message %r missing" % line)
    i = at[0]
    check(i > 0 and lines[i - 1].endswith(RULE), "no ruled line before %r" % line)
    rest = lines[i + 1:]
    check(rest, "nothing after %r" % line)
    close = [k for k, s in enumerate(rest) if s.endswith(RULE)]
    check(close, "the box of %r is not closed" % line)
    return rest[0], rest[:close[0]]


def case_gpu_faults(args):
    """Each device failure of a shot: the error box with the operation's
    line and the explanation of the code, the run's result, no device
    memory left at exit."""
    for name, fault, changes, extra, line, details, result in FAULTS:
        kind = "elastic" if changes is ORTHO else "acoustic"
        w, r = run_emulated(args, {"KELVO_EMULATED_FAULT": fault}, changes, extra, kind)
        r.expect_failure(result, line)
        first, box = box_lines(r.out, line)
        check(first.startswith(details), "%s: details %r, expected %r\n%s" % (name, first, details, r.tail()))
        check(len(box) >= 2, "%s: the explanation has no description: %s" % (name, box))
        check(r.has("Emulated device: 0 allocations left at exit"),
              "%s: device memory left behind\n%s" % (name, r.tail()))
        print("%s: box and result %d" % (name, result))
        w.cleanup()


UNSTABLE = "!!!WARNING: The calculation scheme is unstable: further calculations are impossible! Please decrease dt."


def case_gpu_unstable(args):
    """An unstable shot on the GPU back-end ends as on the CPU: -150 and the
    instability warning. The GPU finds the NaN only in what it reads back:
    the gathers after the loop, or during the loop the 2D snapshot sections
    that fall due, where the shot then stops. The model's density jump makes
    it unstable at a step the check before the loop lets pass."""
    check(args.ref, "--ref (the CPU build) is needed")
    dt = {("[Mesh]", "dt"): "0.0024", ("[Survey]", "dt"): "0.0024", ("[Survey]", "t1"): "0.2"}
    snap = "[Snapshot]\nEvery = 1\nt0 = 0.01\ndt = 0.01\n"
    # name, extra task text, whether the loop runs to its last step
    for name, extra, whole in (("gathers", "", True), ("sections", snap, False)):
        w, r = run_emulated(args, {}, dt, extra, prepare=density_jump)
        r.expect_failure(-150, UNSTABLE)
        check(r.has("100% (Overall: 100%)") == whole,
              "%s: the loop %s its last step" % (name, "did not reach" if whole else "reached"))
        check(not r.has("Unable to acquire"), "%s: the failed read-back is reported as an error:\n%s" %
              (name, r.tail()))
        check(r.out.count(UNSTABLE) == 1, "%s: the warning %d times" % (name, r.out.count(UNSTABLE)))
        check(not any(f.startswith("Gath") or "Gath" in f for f in w.results()),
              "%s: gathers written: %s" % (name, w.results()))
        print("%s: -150 and the warning" % name)
        w.cleanup()

    # A relaxed shot beyond its step's limit is refused before its loop, on
    # the device as on the CPU: Q = 4 with three mechanisms in 2000 m/s at
    # 10 m needs a step below 1.47 ms (2.47 ms without Q).
    relaxed = {("[modeling]", "FileModelQ"): "q.sgy", ("[Mesh]", "dt"): "0.002", ("[Survey]", "dt"): "0.002"}
    w, r = run_emulated(args, {}, relaxed, "[ViscoElastic]\nL = 3\n", kind="elastic", opts=("q=4",))
    r.expect_failure(-150, "Error! With the relaxation mechanisms ([ViscoElastic] L = 3) the fastest velocity of the model "
                     "is ")
    named = re.search(r"too fast for \[Mesh\] dt = 0\.002 s with dx = 10 m: dt must be at most ([0-9.e-]+) s\.", r.out)
    check(named and 0 < float(named.group(1)) < 0.002, "relaxed: no smaller step named\n" + r.tail())
    check(not r.has(UNSTABLE) and not r.has("100% (Overall"), "relaxed: the loop ran\n" + r.tail())
    check(not any("Gath" in f for f in w.results()), "relaxed: gathers written: %s" % w.results())
    print("relaxed step beyond the limit: refused before the loop")
    w.cleanup()


CASES = {
    "gpu_unstable": case_gpu_unstable,
    "gpu_static": case_gpu_static,
    "gpu_capability": case_gpu_capability,
    "gpu_faults": case_gpu_faults,
}

if __name__ == "__main__":
    sys.exit(kelvo_e2e.main(CASES))
