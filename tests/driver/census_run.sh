#!/bin/sh
# Three processes on one host with one process per node: rank 1 stays
# active, rank 2 becomes passive and is released at the end. The task is a
# merge of one shot's parts, so the run itself needs no model.
# Usage: census_run.sh <mpirun and its flags...> -- <program>
set -u
runner=""
while [ "$1" != "--" ]; do runner="$runner $1"; shift; done
shift
prog="$1"
dir=$(mktemp -d /tmp/kelvo-census-XXXXXX)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
cat > runtask.ini <<'TASK'
[TASK]
taskType = merge
[modeling]
Run Computation = 3D Acoustic
OutputDir = out
Model Name = vp.sgy
First Point = 1
Last Point = 2
[optimization]
threads per process = 0
[Survey]
t0 = 0
t1 = 0.1
dt = 0.004
[Mesh]
dx = 10
dt = 0.001
[Source]
Frequency = 20
TASK
# One trace per component of each shot of the range: a merge that misses a
# part fails.
mkdir out
"${KELVO_PYTHON:-python3}" - <<'PY' || exit 1
import numpy as np
import segyio
spec = segyio.spec()
spec.format, spec.samples, spec.tracecount = 1, list(range(0, 40, 4)), 1
for shot in (1, 2):
    for c in "xyzc":
        with segyio.create("out/vp+Gath3DAPU%s-%d.sgy" % (c, shot), spec) as f:
            f.trace[0] = np.arange(10, dtype=np.float32)
            f.bin.update(hdt=4000)
PY
# Processes share the terminal, so lines of two ranks may interleave:
# match without anchors.
# shellcheck disable=SC2086
$runner -np 3 "$prog" > out.txt 2>&1
rc=$?
cat out.txt
fail() { echo "FAIL: $1"; exit 1; }
[ "$rc" -eq 0 ] || fail "exit status $rc"
grep -q -- "--Node: rank 1, .*, Active" out.txt || fail "rank 1 not active"
grep -q -- "--Node: rank 2, .*, Passive" out.txt || fail "rank 2 not passive"
grep -q "Active process #1 has new rank #1!" out.txt || fail "no new rank line"
grep -q "Simulation finished successfully." out.txt || fail "no success line"
grep -q "The program has finised with result 0." out.txt || fail "no final line"
[ -f "out/vp+Gath3DAPUz.sgy" ] || fail "merged gather not written"
echo "census run: ok"
