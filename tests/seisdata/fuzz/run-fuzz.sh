#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in their own small build and runs them for a
# bounded time in all, seeded with fixture files: the trace-file reader for
# two thirds of it, the task-file and survey text readers for the rest.
#   run-fuzz.sh [BUILD_DIR] [SECONDS]
set -e
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
OUT=${1:-$ROOT/build-fuzz}
SECONDS_TO_RUN=${2:-60}
CXX=${FUZZ_CXX:-clang++}
mkdir -p "$OUT/obj" "$OUT/corpus" "$OUT/seeds" "$OUT/corpus-text" "$OUT/seeds-text"

SAN="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
FLAGS="-std=c++17 -O1 -g -Wall -Wextra -I$ROOT/src-kelvo -I$ROOT/tests/common"
SRC="$ROOT/src-kelvo/seisdata"
objs=""
for f in SdsPC SdsPC_Open SdsPC_OpenSegy SdsPC_OpenSds SdsPC_OpenQvg SdsPC_HeaderMap SdsPC_Cache \
         SdsPC_Read SdsPC_Resample SdsPC_Query SdsPC_Rotate SampleCodec SegyLayout SdsLayout; do
    $CXX $FLAGS $SAN -fsanitize=fuzzer-no-link -c "$SRC/$f.cpp" -o "$OUT/obj/$f.o"
    objs="$objs $OUT/obj/$f.o"
done
$CXX $FLAGS $SAN -fsanitize=fuzzer "$ROOT/tests/seisdata/fuzz/fuzz_tracefile.cpp" \
    "$ROOT/tests/seisdata/fuzz/quiet_console.cpp" "$ROOT/tests/common/scratch_dir.cpp" $objs \
    -o "$OUT/fuzz_tracefile"

# The text readers: task file (foundation) and survey (with the SEG-Y survey
# path it may hand over to).
textobjs="$objs"
for f in foundation/taskfile foundation/CString foundation/geometry seisdata/Survey3D seisdata/SurveyLoad \
         seisdata/SurveyLoadSgy seisdata/SurveySgyHeader seisdata/SurveyActivate seisdata/SurveyTextFile \
         seisdata/SurveyTraceOrder seisdata/SurveyXYQueries; do
    o="$OUT/obj/$(echo "$f" | tr / _).o"
    $CXX $FLAGS $SAN -fsanitize=fuzzer-no-link -c "$ROOT/src-kelvo/$f.cpp" -o "$o"
    textobjs="$textobjs $o"
done
$CXX $FLAGS $SAN -fsanitize=fuzzer "$ROOT/tests/seisdata/fuzz/fuzz_textinputs.cpp" \
    "$ROOT/tests/seisdata/fuzz/quiet_console.cpp" "$ROOT/tests/common/scratch_dir.cpp" $textobjs \
    -o "$OUT/fuzz_textinputs"

$CXX $FLAGS "$ROOT/tests/seisdata/fuzz/make_seeds.cpp" "$ROOT/tests/seisdata/TraceFixtures.cpp" \
    "$ROOT/tests/common/scratch_dir.cpp" -o "$OUT/make_seeds"
"$OUT/make_seeds" "$OUT/seeds" "$OUT/seeds-text"

# SEG-Y files from an independent library join the seeds when it is there.
if /usr/bin/python3 -c "import segyio" 2>/dev/null; then
    tmp=$(mktemp -d)
    /usr/bin/python3 "$ROOT/tools/make_segyio_fixtures.py" "$tmp"
    for f in "$tmp"/*.sgy; do
        { printf '\000\000'; cat "$f"; } > "$OUT/seeds/segyio-$(basename "$f").seed"
    done
    rm -rf "$tmp"
fi

TRACE_SECONDS=$((SECONDS_TO_RUN * 2 / 3))
TEXT_SECONDS=$((SECONDS_TO_RUN - TRACE_SECONDS))
[ "$TRACE_SECONDS" -ge 1 ] || TRACE_SECONDS=1
[ "$TEXT_SECONDS" -ge 1 ] || TEXT_SECONDS=1

cd "$OUT"
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    ./fuzz_tracefile -max_total_time="$TRACE_SECONDS" -max_len=16384 -rss_limit_mb=2048 \
    -timeout=10 -print_final_stats=1 corpus seeds
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    ./fuzz_textinputs -max_total_time="$TEXT_SECONDS" -max_len=4096 -rss_limit_mb=2048 \
    -timeout=10 -print_final_stats=1 corpus-text seeds-text
