#!/bin/sh
# Builds the trace-file fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in its own small build and runs it for a
# bounded time, seeded with fixture files.
#   run-fuzz.sh [BUILD_DIR] [SECONDS]
set -e
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
OUT=${1:-$ROOT/build-fuzz}
SECONDS_TO_RUN=${2:-60}
CXX=${FUZZ_CXX:-clang++}
mkdir -p "$OUT/obj" "$OUT/corpus" "$OUT/seeds"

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
$CXX $FLAGS "$ROOT/tests/seisdata/fuzz/make_seeds.cpp" "$ROOT/tests/seisdata/TraceFixtures.cpp" \
    "$ROOT/tests/common/scratch_dir.cpp" -o "$OUT/make_seeds"
"$OUT/make_seeds" "$OUT/seeds"

# SEG-Y files from an independent library join the seeds when it is there.
if /usr/bin/python3 -c "import segyio" 2>/dev/null; then
    tmp=$(mktemp -d)
    /usr/bin/python3 "$ROOT/tools/make_segyio_fixtures.py" "$tmp"
    for f in "$tmp"/*.sgy; do
        { printf '\000\000'; cat "$f"; } > "$OUT/seeds/segyio-$(basename "$f").seed"
    done
    rm -rf "$tmp"
fi

cd "$OUT"
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    ./fuzz_tracefile -max_total_time="$SECONDS_TO_RUN" -max_len=16384 -rss_limit_mb=2048 \
    -timeout=10 -print_final_stats=1 corpus seeds
