# Kelvo top-level entry points.
#   make check   install what is missing, build every deliverable, run every test
#   make demo    install, build, make a small model and run a real shot
#   make build   configure and build (release build in build/)
#   make bench   build and run the benchmarks

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
CMAKE      ?= cmake
CTEST      ?= ctest

.PHONY: all deps configure configure-asan build asan check test test-asan fuzz demo bench clean

all: build

deps:
	sh scripts/install-deps

# Configuring every time is cheap and picks up new subsystem folders.
configure: deps
	$(CMAKE) -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure-asan: deps
	$(CMAKE) -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	    -DKELVO_SANITIZE=ON -DKELVO_BENCH=OFF

build: configure
	$(CMAKE) --build $(BUILD) -j $(JOBS)

asan: configure-asan
	$(CMAKE) --build $(ASAN_BUILD) -j $(JOBS)

# Tests run side by side: each gets a small OpenMP team that sleeps when
# idle, so parallel test processes do not starve each other. Tests that are
# about thread counts set their teams themselves.
TEST_ENV = OMP_NUM_THREADS=2 OMP_WAIT_POLICY=passive

test: build
	$(TEST_ENV) $(CTEST) --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The sanitizer build runs the same suite; MPI libraries keep some memory
# until exit, so leak reports are off there.
test-asan: asan
	$(TEST_ENV) ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	    $(CTEST) --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -LE no-asan

# The trace-file, task-file and survey text readers under libFuzzer (clang,
# ASan, UBSan) for a bounded time in all.
fuzz: deps
	sh tests/seisdata/fuzz/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

check: test test-asan fuzz

demo: build
	sh tools/run-demo $(BUILD)

bench: build
	sh bench/run $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
