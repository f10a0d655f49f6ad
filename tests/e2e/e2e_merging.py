#!/usr/bin/python3
"""Merges that keep every finished result, and runs that name the shots
they did not compute. Each row checks the exit status, the messages and the
output folder before and after: nothing finished is lost, nothing partial
is left under a result's name."""
import os
import shutil
import sys

import segyio

import kelvo_e2e
from kelvo_e2e import Failure, check, check_whole, folder_state, gather_name, line_receivers

SHOTS4 = [(120.0, 100.0, 120.0), (170.0, 100.0, 120.0), (230.0, 100.0, 120.0), (280.0, 100.0, 120.0)]
SHORT = {("[Survey]", "t1"): "0.03"}
MERGED = {gather_name(c) for c in "xyzc"}
SNAP = "vp+Snap3DAPU.qvg"
SNAPSHOTS = {("[Snapshot]", "Every"): "1", ("[Snapshot]", "t0"): "0.01", ("[Snapshot]", "dt"): "0.01"}


def four_shot_work(args, changes=None, shots=SHOTS4):
    return kelvo_e2e.shot_work(args, shots, SHORT, changes)


def reference(args, changes=None, merged=MERGED):
    """The parts of the four shots, and one merge task over all of them."""
    changes = changes or {}
    ref = four_shot_work(args, {("[modeling]", "Merge"): "0", **changes})
    ref.run().expect_success()
    parts = folder_state(ref.path("results"))
    ref.write_task({**SHORT, **changes, ("[TASK]", "taskType"): "merge", ("[modeling]", "First Point"): "1",
                    ("[modeling]", "Last Point"): "4"})
    ref.run().expect_success()
    state = folder_state(ref.path("results"))
    check(merged <= set(state) and len([n for n in parts if n.endswith(".sgy")]) == 16,
          "reference results: %s" % sorted(state))
    return ref, parts, {n: state[n] for n in merged}


def lengthened(data, ns, interval):
    """A SEG-Y part of the program with every trace lengthened to ns samples
    of interval us, zeros appended."""
    old = int.from_bytes(data[3220:3222], "big")
    head = bytearray(data[:3600])
    for at, v in ((3216, interval), (3218, interval), (3220, ns), (3222, ns)):
        head[at:at + 2] = v.to_bytes(2, "big")
    out = [bytes(head)]
    size = 240 + 4 * old
    for k in range(3600, len(data), size):
        th = bytearray(data[k:k + 240])
        th[114:116] = ns.to_bytes(2, "big")
        th[116:118] = interval.to_bytes(2, "big")
        out += [bytes(th), data[k + 240:k + size], bytes(4 * (ns - old))]
    return b"".join(out)


def row(name, w, result, messages, np_=1, shot_args=None, lost_ok=(), inputs=()):
    """One run: its status and messages, then the folder: every file that
    was there is still there unchanged (but those named in lost_ok, which
    a merge takes in), and every file is whole."""
    before = folder_state(w.path("results"))
    r = w.run(np_, shot_args)
    try:
        r.expect(result, *messages)
        after = folder_state(w.path("results"))
        for n, v in before.items():
            if n not in lost_ok:
                check(after.get(n) == v, "%s was changed or lost" % n)
        check_whole(w.path("results"), inputs)
    except Failure as e:
        raise Failure("%s: %s" % (name, e))
    return after


def case_merge_ranges(args):
    """x 1 2 then x 3 4 with Merge = 1, each a process of its own: the
    merged gathers and 2D snapshots equal one merge of all four shots, in
    either order."""
    merged = MERGED | {SNAP}
    ref, _, merged_ref = reference(args, SNAPSHOTS, merged)
    results = merged | {SNAP + ".cr2"}  # the joined snapshots' header cache
    for ranges in (((1, 2), (3, 4)), ((3, 4), (1, 2))):
        w = four_shot_work(args, SNAPSHOTS)
        for k, (first, last) in enumerate(ranges):
            # The second range names the shots the first one merged.
            kept = ["Warning! 2 shot(s) of the earlier merged file 'results/%s' are kept: %d..%d." %
                    (gather_name(c), ranges[0][0], ranges[0][1]) for c in "xyzc"] if k else []
            row("range %d..%d" % (first, last), w, None, ["Merging component 'X'...", "Merging Snapshots..."] + kept,
                shot_args=(first, last), lost_ok=results)
        after = folder_state(w.path("results"))
        check(set(after) == results, "ranges %s leave %s" % (ranges, sorted(after)))
        for n in merged:
            check(after[n] == merged_ref[n], "ranges %s: %s differs from one merge of all shots" % (ranges, n))
        w.cleanup()
    ref.cleanup()


def case_merge_parts(args):
    """A merge task with an X part unreadable or cut short names it, keeps
    the earlier merged X file and every part, merges the other components
    and fails, its last lines naming the component not merged and why; one
    with a part missing merges the other shots, names it and fails, and
    merges it once it is there; a task whose earlier run merged some
    components already finishes the others; parts of another length are
    merged onto the first one's axis with a warning; merged records longer
    than 100 s keep their parts' sample interval; a merged time field
    states its axis as its parts do."""
    ref, parts, merged_ref = reference(args)
    merge_task = {("[modeling]", "Merge"): "0", ("[TASK]", "taskType"): "merge"}
    x3, z3 = gather_name("x", shot=3), gather_name("z", shot=3)

    def damage_garbage(w):
        with open(w.path("results", x3), "wb") as f:
            f.write(os.urandom(3000))

    def damage_cut(w):
        with open(w.path("results", x3), "r+b") as f:
            f.truncate(os.path.getsize(w.path("results", x3)) - 50)

    earlier = {gather_name("x"): merged_ref[gather_name("x")]}
    for name, damage in (("garbage part", damage_garbage), ("part cut short", damage_cut)):
        w = four_shot_work(args, merge_task)
        os.makedirs(w.path("results"))
        for n, data in list(parts.items()) + list(earlier.items()):
            with open(w.path("results", n), "wb") as f:
                f.write(data[1])
        damage(w)
        why = "the part 'results/%s' of shot 3 cannot be read whole" % x3
        messages = ["Error! T%s." % why[1:],
                    "Error! The results have not been merged into 'results/%s'" % gather_name("x"),
                    "Component 'X' is not merged: %s." % why]
        after = row(name, w, -1, messages, inputs={x3})
        for n in MERGED - set(earlier):
            check(after.get(n) == merged_ref[n], "%s: %s is not merged as the reference" % (name, n))
        w.cleanup()

    # Shot 3's Z part missing: the other shots and components are merged,
    # every part stays; with the part back, the merge completes.
    w = four_shot_work(args, merge_task)
    os.makedirs(w.path("results"))
    for n, data in parts.items():
        if n != z3:
            with open(w.path("results", n), "wb") as f:
                f.write(data[1])
    after = row("missing part", w, -1, ["Error! Unable to open the part 'results/%s' of shot 3" % z3,
                                        "Error! 'results/%s' is merged without shot(s) 3: every part is kept." %
                                        gather_name("z"), "Merging component 'C'..."], lost_ok=MERGED)
    for n in MERGED - {gather_name("z")}:
        check(after.get(n) == merged_ref[n], "missing part: %s differs from the reference" % n)
    z = kelvo_e2e.Gather(w.path("results", gather_name("z")))
    check(z.count == 3 * len(line_receivers(step=40)) and
          [z.field(i, kelvo_e2e.TF.EnergySourcePoint) for i in range(0, z.count, z.count // 3)] == [1, 2, 4],
          "missing part: the merged Z gather does not hold shots 1, 2 and 4")
    with open(w.path("results", z3), "wb") as f:
        f.write(parts[z3][1])
    after = row("missing part back", w, None, ["Merging component 'Z'..."], lost_ok=MERGED)
    for n in MERGED:
        check(after.get(n) == merged_ref[n], "missing part back: %s differs from the reference" % n)
    w.cleanup()

    # Shots 3 and 4 recorded 20 ms, shots 1 and 2 30 ms: padded, with a word.
    w = four_shot_work(args, {("[Survey]", "t1"): "0.02", ("[modeling]", "Merge"): "0"})
    w.run(shot_args=(3, 4)).expect_success()
    for n, data in parts.items():
        if n.endswith("-1.sgy") or n.endswith("-2.sgy"):
            with open(w.path("results", n), "wb") as f:
                f.write(data[1])
    w.write_task({**SHORT, **merge_task})
    after = row("shorter parts", w, None, [
        "Warning! The traces of 'results/%s' follow the time axis of shot 1 (0..30 ms, step 2 ms): shot(s) 3..4 "
        "padded." % gather_name("z")], lost_ok=MERGED)
    z = kelvo_e2e.Gather(w.path("results", gather_name("z")))
    short = kelvo_e2e.Gather(w.path("results", gather_name("z", shot=4)))
    check(len(z.samples) == 16 and z.count == 4 * short.count, "shorter parts: %d samples, %d traces" %
          (len(z.samples), z.count))
    check((z.data[-1][:len(short.samples)] == short.data[-1]).all() and not z.data[-1][len(short.samples):].any(),
          "shorter parts: shot 4's last trace is not its part padded with zeros")
    w.cleanup()

    # Records of 101 s at 8 ms (the parts lengthened with zeros): the merged
    # gathers keep the parts' interval, as an independent reader sees it.
    w = four_shot_work(args, merge_task)
    os.makedirs(w.path("results"))
    for n, data in parts.items():
        with open(w.path("results", n), "wb") as f:
            f.write(lengthened(data[1], 12626, 8000) if n.endswith(".sgy") else data[1])
    after = row("101 s records", w, None, ["Merging component 'C'..."], lost_ok=MERGED)
    for c in "xyzc":
        g = kelvo_e2e.Gather(w.path("results", gather_name(c)))
        check(g.interval == 8000 and len(g.samples) == 12626 and g.samples[-1] == 101000 and
              g.count == 4 * len(line_receivers(step=40)),
              "101 s records: %s reads %g us, %d samples to %g ms" % (c, g.interval, len(g.samples), g.samples[-1]))
    w.cleanup()

    # X and Y merged with their parts gone, Z and C still in parts.
    w = four_shot_work(args, merge_task)
    os.makedirs(w.path("results"))
    for n, data in parts.items():
        if "APUx-" not in n and "APUy-" not in n:
            with open(w.path("results", n), "wb") as f:
                f.write(data[1])
    for c in "xy":
        with open(w.path("results", gather_name(c)), "wb") as f:
            f.write(merged_ref[gather_name(c)][1])
    after = row("partly merged run", w, None, ["'results/%s' is already merged" % gather_name("x"),
                                               "Merging component 'C'..."])
    for n in MERGED:
        check(after.get(n) == merged_ref[n], "partly merged run: %s differs from the reference" % n)
    w.cleanup()
    ref.cleanup()

    # Time fields 40 m deep: a step too coarse for microseconds, which the
    # writer states in its own coarser unit. The merged text header states
    # the axis in the parts' figures and unit, as an independent reader
    # sees it.
    time = {("[Time]", "Type"): "1", ("[Time]", "Merge"): "1", ("[Time]", "dx"): "40", ("[Time]", "dy"): "40",
            ("[Time]", "dz"): "40"}
    w = four_shot_work(args, {("[modeling]", "Merge"): "0", **time})
    w.run(shot_args=(1, 2)).expect_success()

    def axis_cards(name):
        with segyio.open(w.path("results", name), ignore_geometry=True) as f:
            return f.text[0].decode("ascii", "replace")[160:400]

    field = "vp+Time3DAPU(MaxEnergy)%s.sgy"
    part = axis_cards(field % "-1")
    check("Sampling Step:     40.00sec" in part, "time field part's axis: %s" % part)
    w.write_task({**SHORT, **merge_task, **time})
    w.run(shot_args=(1, 2)).expect(None, "Merging Time Field...max energy")
    merged = axis_cards(field % "")
    check(merged == part, "the merged time field states its axis as\n%s\nits parts as\n%s" % (merged, part))
    w.cleanup()


def case_missed_shots(args):
    """A shot outside the model, and a worker's failed shot: the final lines
    name each shot not computed and why, the status is not 0, and the
    computed shots are merged or kept."""
    shots = SHOTS4[:1] + [(5000.0, 100.0, 10.0)] + SHOTS4[2:]
    for np_ in (1, 3):
        w = four_shot_work(args, shots=shots)
        after = row("shot outside the model on %d process(es)" % np_, w, 1,
                    ["Shot #2 was not computed: the shot lies outside the model.",
                     "Error! 1 shot(s) of the range 1..4 were not computed."], np_=np_)
        check(set(after) == MERGED, "outside shot, %d: files %s" % (np_, sorted(after)))
        check(kelvo_e2e.Gather(w.path("results", gather_name("z"))).count == 3 * len(line_receivers(step=40)),
              "outside shot: the merged gather does not hold the three computed shots")
        w.cleanup()

    # A worker cannot write shot 2's gather: its reason reaches rank 0.
    w = four_shot_work(args)
    os.makedirs(w.path("results"))
    os.symlink("/dev/full", w.path("results", gather_name("z", shot=2)))
    r = w.run(3)
    try:
        # The launcher's status is that of the worker that failed (-1) or
        # of the master (-2): either way not 0.
        check(r.status != 0 and r.has("The program has finised with result -2."),
              "status %d\n%s" % (r.status, r.tail()))
        check(r.has("Error occurred on node") and not r.has("Simulation finished successfully."),
              "no failure line\n" + r.tail())
        check("Shot #2 was not computed: it failed on node" in r.out and
              "No space left on device" in r.out.split("Shot #2 was not computed")[1].splitlines()[0],
              "no line naming shot 2 with the worker's reason\n" + r.tail())
        check_whole(w.path("results"), {gather_name("z", shot=2)})
        check(not (set(folder_state(w.path("results"))) & MERGED), "a failed run merged")
    except Failure as e:
        raise Failure("worker failure: %s" % e)
    w.cleanup()


def case_merge_recovery(args):
    """A run whose Z merge fails has merged X and Y: every part stays, so
    that the next run with Recovery computes no shot again and its merged
    files equal those of a run that was never stopped; the temporary file a
    killed merge leaves is replaced."""
    ref = four_shot_work(args)
    ref.run().expect_success()
    merged_ref = {n: v for n, v in folder_state(ref.path("results")).items()}
    check(set(merged_ref) == MERGED, "reference run leaves %s" % sorted(merged_ref))
    ref.cleanup()

    w = four_shot_work(args, {("[modeling]", "Recovery"): "1"})
    z = w.path("results", gather_name("z"))
    os.makedirs(z)  # the merged Z gather cannot be written
    r = w.run()
    try:
        r.expect(-1, "Unable to open file 'results/%s' for writing!" % gather_name("z"))
        for c in "xy":
            with open(w.path("results", gather_name(c)), "rb") as f:
                check(f.read() == merged_ref[gather_name(c)][1], "%s not merged" % gather_name(c))
        for s in range(1, 5):
            for c in "xyzc":
                check(os.path.isfile(w.path("results", gather_name(c, shot=s))),
                      "part %s removed by a failed merge" % gather_name(c, shot=s))
    except Failure as e:
        raise Failure("failed Z merge: %s" % e)
    os.rmdir(z)
    with open(z + ".tmp", "wb") as f:  # what a merge killed while writing leaves
        f.write(b"\0" * 5000)
    r = w.run()
    try:
        r.expect(None, *["Shot Point #%d is already calculated - skipped." % s for s in range(1, 5)])
        after = folder_state(w.path("results"))
        check(set(after) == MERGED, "the recovered run leaves %s" % sorted(after))
        for n in MERGED:
            check(after[n] == merged_ref[n], "%s differs from the uninterrupted run's" % n)
    except Failure as e:
        raise Failure("recovered run: %s" % e)
    w.cleanup()


CASES = {
    "merge_ranges": case_merge_ranges,
    "merge_parts": case_merge_parts,
    "missed_shots": case_missed_shots,
    "merge_recovery": case_merge_recovery,
}

if __name__ == "__main__":
    sys.exit(kelvo_e2e.main(CASES))
