#!/usr/bin/python3
"""Bad model data, task values and failing disks run through the program:
the exit status, the message, and the folder left as it was.

Usage: e2e_bad_inputs.py --mpirun "<mpirun and flags>" --prog <program>
                         --maker <kelvo_make_model> <case>
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import time

import numpy as np
import segyio

import kelvo_e2e
from kelvo_e2e import (Failure, Gather, NX, NY, NZ, RUN_TIMEOUT, SHOTS3, SRC, VP, VS, Work, check, check_whole,
                        folder_state, gather_name, line_receivers, three_shot_work)


def folder_files(d):
    """The files of a folder with their bytes (empty when it is missing)."""
    if not os.path.isdir(d):
        return {}
    out = {}
    for n in sorted(os.listdir(d)):
        with open(os.path.join(d, n), "rb") as f:
            out[n] = f.read()
    return out


def set_model_cells(path, cells):
    """Writes values into model cube cells: {(trace, sample): value}."""
    with segyio.open(path, "r+", ignore_geometry=True) as f:
        for t in sorted({t for t, _ in cells}):
            data = np.array(f.trace[t], dtype=np.float32)
            for (tt, k), v in cells.items():
                if tt == t:
                    data[k] = v
            f.trace[t] = data


def scale_model(path, factor):
    with segyio.open(path, "r+", ignore_geometry=True) as f:
        for t in range(f.tracecount):
            f.trace[t] = np.array(f.trace[t], dtype=np.float32) * factor


def resize_file(path, delta):
    """Cuts delta bytes off a file (delta < 0) or appends them (delta > 0);
    returns the old and the new length."""
    old = os.path.getsize(path)
    if delta < 0:
        os.truncate(path, old + delta)
    else:
        with open(path, "ab") as f:
            f.write(b"\0" * delta)
    return old, old + delta


def copy_scaled(w, source, target, factor):
    """A model cube copied from another, every value multiplied."""
    shutil.copyfile(w.path(source), w.path(target))
    scale_model(w.path(target), factor)


def write_interval(path, interval):
    """The sample interval of a SEG-Y file's binary header (bytes 3217-3218)."""
    with open(path, "r+b") as f:
        f.seek(3216)
        f.write(int(interval).to_bytes(2, "big"))


def ieee_big_endian(path):
    """A SEG-Y file rewritten with IEEE big-endian samples (format 5)."""
    tmp = path + ".ieee"
    with segyio.open(path, ignore_geometry=True) as src:
        spec = segyio.tools.metadata(src)
        spec.format = 5
        with segyio.create(tmp, spec) as dst:
            dst.text[0] = src.text[0]
            dst.bin = src.bin
            dst.bin.update(format=5)
            dst.header = src.header
            dst.trace = src.trace
    os.replace(tmp, path)


def clear_intervals(path):
    """A SEG-Y cube without a sample interval: 0 in every trace header and
    in the binary header."""
    with segyio.open(path, "r+", ignore_geometry=True) as f:
        for t in range(f.tracecount):
            f.header[t][kelvo_e2e.TF.TRACE_SAMPLE_INTERVAL] = 0
    write_interval(path, 0)


def random_bytes_file(path, n, seed=30):
    with open(path, "wb") as f:
        f.write(np.random.default_rng(seed).integers(0, 256, n, dtype=np.uint8).tobytes())


# Projected coordinates: the model cubes' traces and the survey moved to
# x 500000.., y 6700000.. m, the cubes' source coordinates left at 0, as a
# cube written with its group coordinates only has them.
PROJECTED = (500000.0, 6700000.0)


def projected(w):
    for name in ("vp.sgy", "rho.sgy"):
        with segyio.open(w.path(name), "r+", ignore_geometry=True) as f:
            for i in range(f.tracecount):
                h = f.header[i]
                f.header[i] = {segyio.TraceField.GroupX: h[segyio.TraceField.GroupX] + int(PROJECTED[0]),
                               segyio.TraceField.GroupY: h[segyio.TraceField.GroupY] + int(PROJECTED[1]),
                               segyio.TraceField.SourceX: 0, segyio.TraceField.SourceY: 0,
                               segyio.TraceField.SourceGroupScalar: 1}
        if os.path.exists(w.path(name + ".cr2")):
            os.remove(w.path(name + ".cr2"))
    move = lambda p: (p[0] + PROJECTED[0], p[1] + PROJECTED[1], p[2])
    w.write_survey([move(SRC)], [move(r) for r in line_receivers(step=40)])


def editor_habits(w):
    """The task as another editor leaves it: a byte-order mark, every line
    indented, a comment after a value with blanks before it, and the model
    under a path longer than 255 characters."""
    long_dir = w.path(*(["d" * 60] * 5))
    os.makedirs(long_dir)
    long_model = os.path.join(os.path.relpath(long_dir, w.dir), "vp.sgy")
    check(len(long_model) > 255, "model path of only %d characters" % len(long_model))
    shutil.copyfile(w.path("vp.sgy"), os.path.join(long_dir, "vp.sgy"))
    lines = []
    with open(w.path("runtask.ini")) as f:
        for line in f.read().splitlines():
            if line.startswith("Model Name"):
                line = "Model Name = " + long_model
            elif line.startswith("OutputDir"):
                line += " \t; where the results go"
            lines.append("  " + line)
    with open(w.path("runtask.ini"), "wb") as f:
        f.write(b"\xef\xbb\xbf" + "\n".join(lines).encode() + b"\n")


def gather_traces(count):
    """A row check: every merged gather holds count traces."""
    def check_gathers(w):
        for c in "zxyc":
            g = Gather(w.path("results", gather_name(c)))
            check(g.count == count, "%s gather: %d traces, expected %d" % (c, g.count, count))
    return check_gathers


# Survey lines that do not begin with six numbers, after the header
# comment and the eleven receivers of the data cases (lines 13 and 14).
BAD_SURVEY_LINES = ["120 200 50 60 200", "200 100 120 abc 100 120"]


def append_survey_lines(lines):
    def change(w):
        with open(w.path("survey.txt"), "a") as f:
            f.write("".join(l + "\n" for l in lines))
    return change


def skipped_lines(head):
    """The message naming the skipped lines of BAD_SURVEY_LINES."""
    return head + "".join("\n  line %d: %s" % (13 + i, l) for i, l in enumerate(BAD_SURVEY_LINES))


def comment_with_numbers(w):
    """The first data line of the survey with a comment whose numbers lie
    past column 298: they are part of the comment, no line of their own."""
    with open(w.path("survey.txt")) as f:
        lines = f.read().splitlines()
    lines[1] = (lines[1] + " ; surveyed again at").ljust(298) + "280 100 120 300 100 120"
    with open(w.path("survey.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def case_bad_inputs_data(args):
    """Bad model data and task values run through the program: each row's
    exit status and message, and the output folder before and after: the
    finished results of an earlier run stay as they were, and nothing new is
    left with a final name. No colour code reaches the captured output."""
    recs = line_receivers(step=40)
    base = Work(args)
    base.write_survey([SRC], recs)
    base.write_task({("[Survey]", "t1"): "0.05"})
    base.run().expect_success()
    finished = folder_files(base.path("results"))
    check(any("Gath" in n for n in finished), "the earlier run left no gathers: %s" % sorted(finished))
    base.cleanup()

    cube = 3600 + NX * NY * (240 + 4 * NZ)     # bytes of a model cube
    trace = 240 + 4 * NZ

    def not_whole(name, length, promised):
        return ("Error! Trace file '%s' is %d bytes long, but its trace headers promise %d bytes: it does not "
                "hold a whole number of traces." % (name, length, promised))

    def bad_cells(component, name, count):
        return ("Error! %s model file '%s' has %d bad cells (NaN, infinite or negative values): the model is "
                "refused." % (component, name, count))

    def no_density(name, count):
        return ("Error! Density model file '%s' has %d cells of material (P velocity above 0) without a density above "
                "0 (values below 100 are read as 0): the model is refused." % (name, count))

    def no_interval(name):
        return ("Error! Model file '%s' gives no sample interval (0 in its binary header and in its trace headers): "
                "its depth step is unknown, the model is refused." % name)

    # The grid the shot covers: the whole model along x and in depth, the
    # receiver line widened by the 50 m margin (11 cells) along y.
    shot_cells = NX * 11 * NZ
    mid = 10 * NX + 20    # the model trace at (200, 100)

    def not_number(section, key, text):
        return "Error! Parameter '%s\\%s' in the 'runtask.ini' file is not a number: '%s'." % (section, key, text)

    def relaxed(L):
        return {("[modeling]", "Run Computation"): "3D Elastic", ("[modeling]", "FileModelQ"): "q.sgy",
                ("[ViscoElastic]", "L"): str(L)}

    def low_q_cells(w):
        copy_scaled(w, "vp.sgy", "q.sgy", 50.0 / VP)
        set_model_cells(w.path("q.sgy"), {(5, 3): 2.5, (400, 10): 3.0})

    def nan_q_cell(w):
        copy_scaled(w, "vp.sgy", "q.sgy", 50.0 / VP)
        ieee_big_endian(w.path("q.sgy"))
        set_model_cells(w.path("q.sgy"), {(5, 3): np.nan})

    def fast_low_q(w):
        copy_scaled(w, "vp.sgy", "q.sgy", 4.0 / VP)
        scale_model(w.path("vp.sgy"), 3000.0 / VP)

    acoustic_unused = "Warning! [modeling] FileModelQ and [ViscoElastic] L are not used by the acoustic method."

    table = [
        # name, change of the folder, task changes, the run's result, messages
        ("model cut inside a trace", lambda w: resize_file(w.path("vp.sgy"), -50), {}, -3,
         [not_whole("vp.sgy", cube - 50, cube), "Error! Unable to open model file 'vp.sgy'."]),
        ("density with bytes after its last trace", lambda w: resize_file(w.path("rho.sgy"), 100), {}, -3,
         [not_whole("rho.sgy", cube + 100, cube + trace), "Error! Unable to open Density model file 'rho.sgy'."]),
        ("NaN and infinite velocities",
         lambda w: set_model_cells(w.path("vp.sgy"), {(5, 3): np.nan, (400, 10): np.inf}), {}, -3,
         [bad_cells("P-Wave Velocity", "vp.sgy", 2)]),
        ("negative velocities", lambda w: scale_model(w.path("vp.sgy"), -1), {}, -3,
         [bad_cells("P-Wave Velocity", "vp.sgy", NX * NY * NZ)]),
        ("negative density", lambda w: set_model_cells(w.path("rho.sgy"), {(7, 0): -2100.0}), {}, -3,
         [bad_cells("Density", "rho.sgy", 1)]),
        ("Margin = fifty", None, {("[modeling]", "Margin"): "fifty"}, -1,
         [not_number("[modeling]", "Margin", "fifty"), "The computation is stopped."]),
        ("dx = ten", None, {("[Mesh]", "dx"): "ten"}, -1, [not_number("[Mesh]", "dx", "ten")]),
        ("t1 = 0,3", None, {("[Survey]", "t1"): "0,3"}, -1, [not_number("[Survey]", "t1", "0,3")]),
        ("t1 = 0.3s", None, {("[Survey]", "t1"): "0.3s"}, -1, [not_number("[Survey]", "t1", "0.3s")]),
        ("t1 missing", None, {("[Survey]", "t1"): None}, -1,
         ["Parameter '[Survey]\\t1' isn't found in the 'runtask.ini' file.",
          "Error! Required parameter '[Survey]\\t1' is missing in the 'runtask.ini' file."]),
        ("Q of 0", lambda w: copy_scaled(w, "vp.sgy", "q.sgy", 0), {("[modeling]", "FileModelQ"): "q.sgy"}, -3,
         ["Error! Attenuation(Q) model file 'q.sgy' has %d bad cells (NaN, infinite, zero or negative values; Q "
          "must be above 0): the model is refused." % (NX * NY * NZ)]),
        ("Q of -50", lambda w: copy_scaled(w, "vp.sgy", "q.sgy", -50.0 / VP), {("[modeling]", "FileModelQ"): "q.sgy"},
         -3, ["Error! Attenuation(Q) model file 'q.sgy' has %d bad cells" % (NX * NY * NZ)]),
        ("[ViscoElastic] L = 20", lambda w: copy_scaled(w, "vp.sgy", "q.sgy", 50.0 / VP),
         {("[modeling]", "Run Computation"): "3D Elastic", ("[modeling]", "FileModelQ"): "q.sgy",
          ("[ViscoElastic]", "L"): "20"}, -1,
         ["Error! [ViscoElastic] L = 20 is out of range: 0 (no relaxation mechanisms) to 10 are allowed."]),
        # Quality factors the relaxation cannot take, and those the method
        # does not use.
        ("Q at or below 3 with relaxation mechanisms", low_q_cells, relaxed(3), -3,
         ["Error! Attenuation(Q) model file 'q.sgy' has 2 cells with Q at or below 3: the relaxation mechanisms "
          "([ViscoElastic] L = 3) need Q above 3; the model is refused."]),
        ("NaN in a Q cube of IEEE samples", nan_q_cell, relaxed(3), -3,
         ["Error! Attenuation(Q) model file 'q.sgy' has 1 bad cells (NaN, infinite, zero or negative values; Q must "
          "be above 0): the model is refused."]),
        # Q = 4 in 3000 m/s at 10 m and 1 ms: three mechanisms make the
        # fastest velocity pass the step's limit, one does not.
        ("Q of 4, three mechanisms beyond the step limit", fast_low_q, relaxed(3), -150,
         ["Error! With the relaxation mechanisms ([ViscoElastic] L = 3) the fastest velocity of the model is ",
          " m/s, too fast for [Mesh] dt = 0.001 s with dx = 10 m: dt must be at most "]),
        # Just past the limit of 3000 m/s at 10 m (1.6497 ms) the field grows
        # without a NaN to the last step: refused before the loop.
        ("elastic 3000 m/s at 1.66 ms", fast_rock, {("[modeling]", "Run Computation"): "3D Elastic",
                                                    ("[Mesh]", "dt"): "0.00166", ("[Survey]", "dt"): "0.00166"}, -150,
         ["Error! The fastest velocity of the model is 3000 m/s, too fast for [Mesh] dt = 0.00166 s with dx = 10 m: "
          "dt must be at most 0.001649 s."]),
        ("acoustic 3000 m/s at 1.66 ms", fast_rock, {("[Mesh]", "dt"): "0.00166", ("[Survey]", "dt"): "0.00166"},
         -150, ["Error! The fastest velocity of the model is 3000 m/s, too fast for [Mesh] dt = 0.00166 s with "
                "dx = 10 m: dt must be at most 0.001649 s."]),
        # The tilted method with relaxation: its unrelaxed horizontal
        # stiffness, not the P velocity along its axis, sets the limit.
        ("tilted, epsilon 0.3, L = 3, Q = 5 at 0.95 ms", fast_rock,
         {**thomsen(0.3, 0.1, 0), **RELAXED_Q5, ("[Mesh]", "dt"): "0.00095", ("[Survey]", "dt"): "0.00095"}, -150,
         ["Error! With the relaxation mechanisms ([ViscoElastic] L = 3) the fastest velocity of the model is ",
          " m/s, too fast for [Mesh] dt = 0.00095 s with dx = 10 m: dt must be at most 0.000"]),
        ("acoustic with a Q file and mechanisms", lambda w: copy_scaled(w, "vp.sgy", "q.sgy", 50.0 / VP),
         {("[modeling]", "FileModelQ"): "q.sgy", ("[ViscoElastic]", "L"): "3", ("[Survey]", "t1"): "0.05"}, None,
         [acoustic_unused], gather_traces(len(recs))),
        ("acoustic with a Q file and mechanisms, Paranoid", lambda w: copy_scaled(w, "vp.sgy", "q.sgy", 50.0 / VP),
         {("[modeling]", "FileModelQ"): "q.sgy", ("[ViscoElastic]", "L"): "3", ("[modeling]", "Paranoid"): "1"}, -1,
         [acoustic_unused.replace("Warning!", "Error!")]),
        ("anisotropy file name with a typo", None,
         {("[modeling]", "Run Computation"): "3D Elastic Anisotropic", ("[modeling]", "FileAnisEpsilon"): "epsilom.sgy"},
         -1, ["Error! Parameter '[modeling]\\FileAnisEpsilon' in the 'runtask.ini' file names no readable file and is "
              "not a number: 'epsilom.sgy'.", "The computation is stopped."]),
        # Materials that cannot be, and sources that radiate nothing.
        ("density 0 in one cell", lambda w: set_model_cells(w.path("rho.sgy"), {(mid, 12): 0.0}), {}, -3,
         [no_density("rho.sgy", 1)]),
        ("density in g/cm3", lambda w: scale_model(w.path("rho.sgy"), 0.001), {}, -3,
         [no_density("rho.sgy", shot_cells)]),
        ("model cube without a sample interval", lambda w: clear_intervals(w.path("vp.sgy")), {}, -3,
         [no_interval("vp.sgy")]),
        ("density cube without a sample interval", lambda w: clear_intervals(w.path("rho.sgy")), {}, -3,
         [no_interval("rho.sgy")]),
        ("DoubleCoupleAxis = AB", None,
         {("[modeling]", "Run Computation"): "3D Elastic", ("[Source]", "Type"): "8",
          ("[Source]", "DoubleCoupleAxis"): "AB"}, -1,
         ["Error! [Source] DoubleCoupleAxis = 'AB' names no pair of axes: its first two letters must be XY, YX, XZ, "
          "ZX, YZ or ZY, all upper or all lower case."]),
        ("Type 9 without a moment", None,
         {("[modeling]", "Run Computation"): "3D Elastic", ("[Source]", "Type"): "9", ("[Source]", "K13"): "0"}, -1,
         ["Error! [Source] K11, K22, K33, K12, K13 and K23 are all 0: an arbitrary directed source (Type 9) would "
          "radiate nothing."]),
        ("density 0 under air", lambda w: [set_model_cells(w.path(n), {(mid, 2): 0.0}) for n in ("vp.sgy", "rho.sgy")],
         {}, None, [], gather_traces(len(recs))),
        # Rows that run: the result, and what the output folder holds after.
        ("receivers outside the grid and at nan",
         lambda w: w.write_survey([SRC], recs + [(-500.0, 100.0, 120.0), (5000.0, 100.0, 120.0), (200.0, 900.0, 120.0),
                                                 (float("nan"), 100.0, 120.0)]),
         {}, None,
         ["Warning! Shot #1: 4 of %d receivers dropped (3 outside the computation zone " % (len(recs) + 4),
          ", 1 with a coordinate that is not a number)."], gather_traces(len(recs))),
        ("damaged SEG-Y header cache", lambda w: random_bytes_file(w.path("vp.sgy.cr2"), 400), {}, None,
         ["vp.sgy.cr2 is not used"], gather_traces(len(recs))),
        ("binary header interval 0", lambda w: write_interval(w.path("vp.sgy"), 0), {}, None,
         ["Warning! The sample interval in the binary header of 'vp.sgy' (0) is not that of its traces (10000): "
          "10000 is used."], gather_traces(len(recs))),
        ("task file of another editor", editor_habits, {}, None, [], gather_traces(len(recs))),
        # Without X0..Y1 and a margin the model box reaches the cubes' sources
        # at 0, 0; set around the survey, it is the model.
        ("projected coordinates", projected, {("[modeling]", "Margin"): None}, -1,
         ["Model Cube       (X,Y,Z): {0..500400, 0..6700200, 0..250}",
          "Error! Not enough memory the on computer. Requested 9.2"]),
        ("projected coordinates, X0..Y1", projected,
         {("[modeling]", "Margin"): None, ("[modeling]", "X0"): "500000", ("[modeling]", "X1"): "500400",
          ("[modeling]", "Y0"): "6700000", ("[modeling]", "Y1"): "6700200"}, None,
         ["Model Cube       (X,Y,Z): {500000..500400, 6700000..6700200, 0..250}"], gather_traces(len(recs))),
        # Survey lines that are not data are named (line 1 is the header
        # comment); with Paranoid the survey is refused.
        ("survey lines without six numbers", append_survey_lines(BAD_SURVEY_LINES), {}, None,
         [skipped_lines("Warning! 2 line(s) of the survey geometry file 'survey.txt' do not begin with six numbers "
                        "and are skipped.")], gather_traces(len(recs))),
        ("survey lines without six numbers, Paranoid", append_survey_lines(BAD_SURVEY_LINES),
         {("[modeling]", "Paranoid"): "1"}, -1,
         [skipped_lines("Error! 2 line(s) of the survey geometry file 'survey.txt' do not begin with six numbers: "
                        "with [modeling] Paranoid = 1 the survey is refused."), "The computation is stopped."]),
        ("survey line with a long comment holding numbers", comment_with_numbers, {}, None, [],
         gather_traces(len(recs))),
        # The steps of 1 ms from -0.1 s (the wavelet's start) end at 0.101 s.
        ("3D snapshot times outside the recording", None,
         {("[Survey]", "t1"): "0.1", ("[3DSnapshot]", "Shots"): "0", ("[3DSnapshot]", "Components"): "Z",
          ("[3DSnapshot]", "Times"): "0.5 -0.01"}, None,
         ["Warning! No 3D snapshot is taken at [3DSnapshot] Times 0.5, -0.01: they lie outside the computed "
          "times (above 0 s, up to 0.101 s)."], gather_traces(len(recs))),
    ]
    for row in table:
        name, change, changes, result, messages = row[:5]
        after_check = row[5] if len(row) > 5 else None
        w = Work(args)
        w.write_survey([SRC], recs)
        w.write_task(changes)
        if change:
            change(w)
        os.makedirs(w.path("results"))
        for n, data in finished.items():
            with open(w.path("results", n), "wb") as f:
                f.write(data)
        r = w.run()
        try:
            r.expect(result, *messages)
            if result is None:
                # A run that goes on: its message, its own results under the
                # same names, and nothing partial or unread left.
                check("Redundant variable" not in r.out, "task lines left unread:\n" + r.tail())
            check("\x1b" not in r.out, "colour codes in the captured output")
            after = folder_files(w.path("results"))
            check(sorted(after) == sorted(finished), "output folder before %s, after %s" % (sorted(finished),
                                                                                           sorted(after)))
            if result is None:
                after_check(w)
            else:
                for n in finished:
                    check(after[n] == finished[n], "finished result %s changed" % n)
        except Failure as e:
            raise Failure("%s: %s" % (name, e))
        w.cleanup()

    # The fields refused with three mechanisms run with one, which stays
    # within the step's limit: the gathers are finite, and 120 m and more
    # from the source (a wavelength at 20 Hz) weaker than those of the same
    # model without Q.
    far = [k for k, r in enumerate(recs) if abs(r[0] - SRC[0]) >= 120]
    peaks = {}
    for name, changes in (("Q of 4, one mechanism", relaxed(1)), ("without Q", {("[modeling]", "Run Computation"):
                                                                               "3D Elastic"})):
        w = Work(args)
        w.write_survey([SRC], recs)
        w.write_task({**changes, ("[Survey]", "t1"): "0.05"})
        fast_low_q(w)
        r = w.run()
        try:
            r.expect_success()
            check("Redundant variable" not in r.out, "task lines left unread:\n" + r.tail())
            z = Gather(w.path("results", gather_name("z", method="E"))).data
            check(np.all(np.isfinite(z)), "samples that are not finite")
            peaks[name] = np.max(np.abs(z[far]))
        except Failure as e:
            raise Failure("%s: %s" % (name, e))
        w.cleanup()
    check(0 < peaks["Q of 4, one mechanism"] < 0.8 * peaks["without Q"], "far peaks with and without Q: %s" % peaks)

    # The last recording time after the last step of [Survey] t1: 0.0541 s in
    # samples of 4 ms rounds to 15 samples, the last due at 0.056 s, while
    # the steps of 1 ms from -0.1 s end at 0.055 s. Normal and Big
    # Seismogram runs write the same gathers, every sample computed.
    gathers = {}
    for big in (False, True):
        w = Work(args)
        w.write_survey([SRC], recs)
        w.write_task({("[Survey]", "t1"): "0.0541", ("[Survey]", "dt"): "0.004"},
                     "[MPI]\nBig Seismogram = %d\n" % big)
        r = w.run()
        try:
            r.expect_success()
            check("\x1b" not in r.out, "colour codes in the captured output")
            for c in "zxyc":
                g = Gather(w.path("results", gather_name(c)))
                check(len(g.samples) == 15, "%s: %d samples, expected 15" % (c, len(g.samples)))
                if c in "zc":
                    check(np.any(g.data[:, -1] != 0), "%s: the last sample was never computed" % c)
                gathers[(big, c)] = g.data
            check(not [n for n in os.listdir(w.dir) if n.startswith("BigSeis-")], "big-seismogram file left")
        except Failure as e:
            raise Failure("%s seismogram: %s" % ("Big" if big else "normal", e))
        w.cleanup()
    for c in "zxyc":
        check(np.array_equal(gathers[(False, c)], gathers[(True, c)]),
              "%s gather differs between normal and Big Seismogram modes" % c)


def mount_tmpfs(folder, size):
    """A small real filesystem on folder: None, or why it cannot be had."""
    if os.geteuid() != 0:
        return "not running as root"
    p = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s" % size, "tmpfs", folder],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if p.returncode != 0:
        return "mount refused: " + p.stdout.decode("utf-8", "replace").strip()
    return None


def read_only_mount(folder):
    """Makes folder a read-only filesystem holding what it holds now: None,
    or why it cannot be had."""
    saved = folder_state(folder)
    why = mount_tmpfs(folder, "1m")
    if why:
        return why
    for n, (kind, data) in saved.items():
        with open(os.path.join(folder, n), "wb") as f:
            f.write(data)
    p = subprocess.run(["mount", "-o", "remount,ro", folder], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if p.returncode != 0:
        subprocess.run(["umount", folder])
        return "remount refused: " + p.stdout.decode("utf-8", "replace").strip()
    return None


def own_memory_cgroup():
    """The folder of this process's memory cgroup and the name of its limit
    file (v2 memory.max or v1 memory.limit_in_bytes), or None and why."""
    with open("/proc/self/cgroup") as f:
        lines = [l.rstrip("\n").split(":", 2) for l in f if l.count(":") >= 2]
    mounts = []
    with open("/proc/self/mountinfo") as f:
        for l in f:
            a, b = l.split(" - ", 1)
            fa, fb = a.split(), b.split()
            mounts.append((fb[0], fb[2] if len(fb) > 2 else "", fa[3], fa[4]))
    tried = []
    for hid, controllers, path in lines:
        if hid == "0" and controllers == "":
            want, limit = ("cgroup2", None), "memory.max"
        elif "memory" in controllers.split(","):
            want, limit = ("cgroup", "memory"), "memory.limit_in_bytes"
        else:
            continue
        for kind, sup, top, mount in mounts:
            if kind != want[0] or (want[1] and want[1] not in sup.split(",")):
                continue
            rel = path[len(top):] if top != "/" and path.startswith(top) else path
            own = mount + rel
            if limit == "memory.max" and "memory" not in open_text(os.path.join(own, "cgroup.controllers")):
                tried.append("%s has no memory controller" % own)
            elif not os.path.isdir(own):
                tried.append("own cgroup %s is not visible" % own)
            else:
                return own, limit, None
    return None, None, "; ".join(tried) or "no memory cgroup"


def open_text(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def memory_cgroup(limit_mb):
    """A new memory cgroup below this process's own one, limited to
    limit_mb: its folder, or None and why it cannot be had."""
    if os.geteuid() != 0:
        return None, "not running as root"
    own, limit, why = own_memory_cgroup()
    if why:
        return None, why
    cg = os.path.join(own, "kelvo-e2e-%d" % os.getpid())
    try:
        if limit == "memory.max" and "memory" not in open_text(os.path.join(own, "cgroup.subtree_control")):
            with open(os.path.join(own, "cgroup.subtree_control"), "w") as f:
                f.write("+memory")
        os.mkdir(cg)
        with open(os.path.join(cg, limit), "w") as f:
            f.write("%d" % (limit_mb << 20))
    except OSError as e:
        if os.path.isdir(cg):
            os.rmdir(cg)
        return None, "cgroup below %s refused: %s" % (own, e)
    return cg, None


def enter_cgroup(cg):
    """For preexec: the launcher and all it starts run in the cgroup."""
    def enter():
        with open(os.path.join(cg, "cgroup.procs"), "w") as f:
            f.write(str(os.getpid()))
    return enter


def remove_cgroup(cg):
    for _ in range(20):
        try:
            os.rmdir(cg)
            return
        except OSError:
            time.sleep(0.5)
    os.rmdir(cg)


def case_bad_inputs_run(args):
    """Bad inputs and failing disks: the exit status, the message, and the
    output folder before and after: nothing finished is lost, and nothing
    empty or partial is left under a result's name."""
    merged = {gather_name(c) for c in "xyzc"}
    cpus = os.cpu_count()

    def threads_refused(n):
        return ("Error! [optimization] threads per process = %d is out of range: 0 (every processor) to %d (4 times "
                "the %d processors) are allowed." % (n, 4 * cpus, cpus))

    # Reference results: the parts of three shots, and their merge.
    # Short records keep the runs quick: what is checked is the files.
    short = {("[Survey]", "t1"): "0.03"}
    ref = three_shot_work(args, {**short, ("[modeling]", "Merge"): "0"})
    ref.run().expect_success()
    ref.write_task({**short, ("[TASK]", "taskType"): "merge", ("[modeling]", "First Point"): "1",
                    ("[modeling]", "Last Point"): "3"})
    ref.run().expect_success()
    ref_state = folder_state(ref.path("results"))
    parts = {n for n in ref_state if n not in merged}
    check(merged <= set(ref_state) and len(parts) == 12, "reference results: %s" % sorted(ref_state))

    merge_task = {("[modeling]", "Merge"): "0", ("[TASK]", "taskType"): "merge"}
    outside = [(9000.0, 200.0, 10.0)], [(50.0, 200.0, 10.0)]
    snap = "[Snapshot]\nEvery = %d\nt0 = %g\ndt = 0.05\n"
    no_frame = "No 2D snapshot frame was recorded: 'results/vp+Snap3DAPU.qvg' is not written."
    full = "No space left on device"
    snap3d = "vp+3DSnap3DAPUz(t=0.02)-1.sgy"
    table = [
        # name, results copied in (names from the reference), task changes,
        # extra task text, survey (None: three shots), shot args, links to
        # /dev/full, the run's result (None: success), messages, new files
        ("every shot outside the model", merged, {}, "", outside, None, [], 1,
         ["Error! No shot of the range 1..1 was computed: 1 outside the model, 0 not in the survey."], set()),
        ("merge task without a shot range", parts, merge_task, "", None, None, [], None,
         ["Merging component 'X'..."], merged),
        ("merge task finding every component merged", merged, merge_task, "", None, None, [], None,
         ["'results/vp+Gath3DAPUx.sgy' is already merged: no part of shots 1..3 is left."], set()),
        ("2D snapshots due after the last time", set(), {}, snap % (1, 0.5), [SRC], None, [], None,
         [no_frame], merged),
        ("2D snapshots of odd shots, shot 2 run", set(), {}, snap % (2, 0.01), None, (2, 2), [], None,
         [no_frame], merged),
        ("2D snapshot part of a shot outside the range", {"vp+Snap3DAPU-1.qvg"}, {}, snap % (2, 0.01), None,
         (2, 2), [], None, [no_frame], merged),
        ("gather on a full device", set(), {}, "", [SRC], None, [gather_name("z", shot=1)], 1,
         ["Error! Unable to write 'results/%s': %s" % (gather_name("z", shot=1), full)], set()),
        ("3D snapshot on a full device", set(), {},
         "[3DSnapshot]\nShots = 0\nTimes = 0.02\nComponents = Z\ndx = 10\ndy = 10\ndz = 10\n", [SRC], None,
         [snap3d], -1, ["Error! Unable to write 'results/%s': %s" % (snap3d, full),
                        "Error! Unable to create the 3D snapshot file 'results/%s'." % snap3d], set()),
        ("threads per process below 0", merged, {("[optimization]", "threads per process"): "-4"}, "", [SRC], None,
         [], -1, [threads_refused(-4)], set()),
        ("threads per process far above the processors", merged,
         {("[optimization]", "threads per process"): "100000"}, "", [SRC], None, [], -1, [threads_refused(100000)],
         set()),
        # 853 x 253 x 553 cells of 0.5 m need 3529 MB: refused before the
        # shot allocates anything.
        ("shot larger than HostMemoryGB", merged, {("[modeling]", "HostMemoryGB"): "1", ("[Mesh]", "dx"): "0.5"},
         "", [SRC], None, [], -1, ["Error! Not enough memory the on computer. Requested 3528.76 MB, but only 1024 MB "
                                   "is available."], set()),
    ]

    def run_row(name, w, shots, result, messages, before, new, preexec=None):
        r = w.run(shot_args=shots, preexec=preexec)
        try:
            r.expect(result, *messages)
            after = folder_state(w.path("results"))
            for n, v in before.items():
                check(after.get(n) == v, "%s was changed or lost" % n)
            added = set(after) - set(before)
            check(added == new, "new files %s, expected %s" % (sorted(added), sorted(new)))
            check_whole(w.path("results"), before)
        except Failure as e:
            raise Failure("%s: %s" % (name, e))
        return after

    for name, copied, changes, extra, survey, shots, links, result, messages, new in table:
        w = Work(args)
        if survey is None:
            w.write_survey(SHOTS3, line_receivers(step=40))
        elif isinstance(survey, tuple):
            w.write_survey(*survey)
        else:
            w.write_survey(survey, line_receivers(step=40))
        ch = dict(short)
        ch.update(changes)
        w.write_task(ch, extra)
        os.makedirs(w.path("results"))
        for n in copied:
            if n in ref_state:
                shutil.copy(ref.path("results", n), w.path("results", n))
            else:
                with open(w.path("results", n), "wb") as f:
                    f.write(b"not a snapshot part")
        for n in links:
            os.symlink("/dev/full", w.path("results", n))
        after = run_row(name, w, shots, result, messages, folder_state(w.path("results")), new)
        if name == "merge task without a shot range":
            for n in merged:
                check(after[n] == ref_state[n], "%s: %s differs from the ranged merge" % (name, n))
        w.cleanup()

    # A real filesystem that fills up during the run: a tmpfs holding an
    # earlier merged gather with too little room left for the shot's gathers.
    w = Work(args)
    w.write_survey([SRC], line_receivers(step=40))
    w.write_task(short)
    os.makedirs(w.path("results"))
    why = mount_tmpfs(w.path("results"), "20k")
    if why:
        print("bad_inputs_run: full filesystem case skipped: %s" % why)
    else:
        try:
            z = gather_name("z")
            shutil.copy(ref.path("results", z), w.path("results", z))
            run_row("full filesystem", w, None, 1,
                    ["Error! Unable to write 'results/%s': %s" % (gather_name("z", shot=1), full)],
                    folder_state(w.path("results")), set())
        finally:
            subprocess.run(["umount", w.path("results")], check=True)
    w.cleanup()

    # An output folder that cannot be written stops the run before the
    # shot, with the system's reason: a read-only filesystem as root (who
    # may write anywhere else), a folder without write permission otherwise.
    w = Work(args)
    w.write_survey([SRC], line_receivers(step=40))
    w.write_task(short)
    os.makedirs(w.path("results"))
    shutil.copy(ref.path("results", gather_name("z")), w.path("results", gather_name("z")))
    if os.geteuid() == 0:
        why = read_only_mount(w.path("results"))
        reason = "Read-only file system"
    else:
        os.chmod(w.path("results"), 0o555)
        why, reason = None, "Permission denied"
    if why:
        print("bad_inputs_run: read-only output folder case skipped: %s" % why)
    else:
        try:
            run_row("read-only output folder", w, None, -1,
                    ["Error! OutputDir directory 'results/' is not writable: %s" % reason],
                    folder_state(w.path("results")), set())
        finally:
            if os.geteuid() == 0:
                subprocess.run(["umount", w.path("results")], check=True)
            else:
                os.chmod(w.path("results"), 0o755)
    w.cleanup()

    # Inside a memory cgroup of 512 MB (as under a batch scheduler) the
    # same shot is refused against the cgroup's limit, not the machine's.
    cg, why = memory_cgroup(512)
    if why:
        print("bad_inputs_run: memory cgroup case skipped: %s" % why)
    else:
        w = Work(args)
        try:
            w.write_survey([SRC], line_receivers(step=40))
            w.write_task({**short, ("[Mesh]", "dx"): "0.5"})
            os.makedirs(w.path("results"))
            shutil.copy(ref.path("results", gather_name("z")), w.path("results", gather_name("z")))
            run_row("shot larger than the memory cgroup", w, None, -1,
                    ["Error! Not enough memory the on computer. Requested 3528.76 MB, but only 512 MB is available."],
                    folder_state(w.path("results")), set(), preexec=enter_cgroup(cg))
        finally:
            remove_cgroup(cg)
        w.cleanup()

    # A build started by the other MPI implementation's launcher stops
    # before it writes anything, naming the launcher that goes with it.
    if args.foreign_mpirun:
        w = Work(args)
        w.write_survey([SRC], line_receivers(step=40))
        w.write_task(short)
        cmd = shlex.split(args.foreign_mpirun) + ["-np", "2", args.prog]
        p = subprocess.run(cmd, cwd=w.dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           stdin=subprocess.DEVNULL, timeout=RUN_TIMEOUT)
        out = p.stdout.decode("utf-8", "replace")
        own = os.path.basename(shlex.split(args.mpirun)[0])
        try:
            check(p.returncode != 0, "exit status 0 under the other launcher\n" + out)
            check("but was started by" in out and "launcher: %s." % own in out,
                  "no launcher error naming %s\n%s" % (own, out))
            check(out.count("but was started by") == 1, "the launcher error is not printed once\n" + out)
            check(not os.path.exists(w.path("results")), "the output folder was made")
        except Failure as e:
            raise Failure("other launcher: %s" % e)
        w.cleanup()
    ref.cleanup()


ANISOTROPIC = {("[modeling]", "Run Computation"): "3D Elastic Anisotropic"}


def thomsen(eps, delta, tilt=None):
    """Task keys of an orthorhombic medium, or with a tilt of the tilted
    method (without PML: its sponge border is what the step limit guards)."""
    keys = {**ANISOTROPIC, ("[modeling]", "FileAnisEpsilon"): str(eps), ("[modeling]", "FileAnisDelta"): str(delta)}
    if tilt is not None:
        keys.update({("[modeling]", "TTI Anisotropy"): "1", ("[modeling]", "FileAnisAzimuth"): str(tilt),
                     ("[modeling]", "FileAnisPhi"): "30", ("[modeling]", "PML"): "0"})
    return keys


RELAXED_Q5 = {("[modeling]", "FileModelQ"): "q.sgy", ("[ViscoElastic]", "L"): "3"}
NAMED = re.compile(r"[Tt]he fastest velocity of the model is ([0-9.e+]+) m/s, too fast for \[Mesh\] dt = ([0-9.e-]+) s "
                   r"with dx = 10 m: dt must be at most ([0-9.e-]+) s\.")


def fast_rock(w):
    """vp 3000 m/s, vs 1500 m/s and Q 5 throughout (the Q cube is read only
    where the task names it)."""
    scale_model(w.path("vp.sgy"), 3000.0 / VP)
    if os.path.exists(w.path("vs.sgy")):
        scale_model(w.path("vs.sgy"), 1500.0 / VS)
    copy_scaled(w, "vp.sgy", "q.sgy", 5.0 / 3000)


def case_step_limit(args):
    """Every method refuses a step beyond its scheme's limit before the
    loop (-150, no gathers) with one message naming the fastest velocity and
    the largest step that works; just below the named step the shot runs and
    its gathers stay bounded."""
    recs = line_receivers(step=40)
    table = [
        # name, model kind, task changes, named velocity when isotropic
        ("acoustic", "acoustic", {}, 3000),
        ("elastic", "elastic", {("[modeling]", "Run Computation"): "3D Elastic"}, 3000),
        ("elastic, L = 3, Q = 5", "elastic", {("[modeling]", "Run Computation"): "3D Elastic", **RELAXED_Q5}, None),
        ("orthorhombic, epsilon above delta", "elastic", thomsen(0.3, 0.1), None),
        ("orthorhombic, epsilon below delta", "elastic", thomsen(0.1, 0.3), None),
        ("orthorhombic, L = 3, Q = 5", "elastic", {**thomsen(0.3, 0.1), **RELAXED_Q5}, None),
        ("tilted, tilt 0", "elastic", thomsen(0.3, 0.1, 0), None),
        ("tilted, tilt 45", "elastic", thomsen(0.3, 0.1, 45), None),
        ("tilted, tilt 90", "elastic", thomsen(0.3, 0.1, 90), None),
        ("tilted, epsilon below delta, tilt 45", "elastic", thomsen(0.1, 0.3, 45), None),
        ("tilted, tilt 45, L = 3, Q = 5", "elastic", {**thomsen(0.3, 0.1, 45), **RELAXED_Q5}, None),
    ]
    for name, kind, changes, isotropic in table:
        try:
            w = Work(args, kind=kind)
            w.write_survey([SRC], recs)
            fast_rock(w)
            named = None
            for factor, t1 in ((None, "0.02"), (1.02, "0.02"), (0.99, "0.2")):
                dt = "0.002" if factor is None else "%.6g" % (factor * named)
                w.write_task({**changes, ("[Mesh]", "dt"): dt, ("[Survey]", "dt"): dt, ("[Survey]", "t1"): t1})
                r = w.run()
                if factor is not None and factor < 1:
                    r.expect_success()
                    gathers = [n for n in w.results() if "Gath" in n]
                    check(gathers, "no gathers at %s s" % dt)
                    for g in gathers:
                        data = Gather(w.path("results", g)).data
                        check(np.all(np.isfinite(data)), "%s: samples that are not finite at %s s" % (g, dt))
                        late = np.max(np.abs(data[:, -data.shape[1] // 5:]))
                        check(late <= np.max(np.abs(data)) * 0.5, "%s: the last fifth holds the peak at %s s" % (g, dt))
                    continue
                r.expect_failure(-150)
                m = NAMED.search(r.out)
                check(m and m.group(2) == dt, "no refusal naming the step for %s s:\n%s" % (dt, r.tail()))
                check(not r.has("!!!WARNING") and not r.has("(Overall:"), "the loop ran at %s s" % dt)
                check(not [n for n in w.results() if "Gath" in n], "gathers written at %s s" % dt)
                if named is None:
                    named = float(m.group(3))
                    if isotropic:
                        check(abs(float(m.group(1)) - isotropic) < 0.5, "fastest velocity %s" % m.group(1))
                else:
                    check(float(m.group(3)) == named, "another step named: %s" % m.group(0))
            print("%s: %g s named" % (name, named))
            w.cleanup()
        except Failure as e:
            raise Failure("%s: %s" % (name, e))


CASES = {
    "step_limit": case_step_limit,
    "bad_inputs_data": case_bad_inputs_data,
    "bad_inputs_run": case_bad_inputs_run,
}

if __name__ == "__main__":
    sys.exit(kelvo_e2e.main(CASES))
