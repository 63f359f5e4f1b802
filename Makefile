# Thin wrapper over CMake. Every target installs what it needs first.
BUILD_DIR ?= build
ASAN_DIR  ?= build-asan
CROSS_DIR ?= build-arm64
BENCH_DIR ?= build-bench
FUZZ_DIR  ?= build-fuzz
# Seconds each fuzz target runs (all targets run at the same time).
FUZZ_SECONDS ?= 60
FUZZ_PACKAGES = clang libclang-rt-14-dev
MEMCHECK_PACKAGES = valgrind jq
JOBS      ?= $(shell nproc)
CTEST_ARGS ?= --output-on-failure -j $(JOBS)

.PHONY: all deps build test test-sanitize demo cross-deps cross-test bench fuzz-deps fuzz \
	memcheck-deps memcheck clean

all: build

deps:
	@sh scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) $(CTEST_ARGS)

# AddressSanitizer and UndefinedBehaviorSanitizer; any report fails the run.
# GLib's slice allocator off, so that a leaked GVariant or GError is seen.
test-sanitize: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DPOE_SANITIZE=ON
	cmake --build $(ASAN_DIR) -j $(JOBS)
	G_SLICE=always-malloc G_DEBUG=gc-friendly \
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	ctest --test-dir $(ASAN_DIR) $(CTEST_ARGS)

# The suite built for the camera's architecture (arm64) and run under
# qemu-user; CTest puts the emulator in front of every test program.
cross-deps: deps
	@sh scripts/install-cross-deps.sh

cross-test: cross-deps
	cmake -S . -B $(CROSS_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake
	cmake --build $(CROSS_DIR) -j $(JOBS)
	ctest --test-dir $(CROSS_DIR) $(CTEST_ARGS)

# Release build; prints each figure next to its floor or target. Never fails
# on a figure: only a benchmark that cannot run fails.
bench: deps
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_DIR) -j $(JOBS) --target poe_bench
	$(BENCH_DIR)/bench/poe_bench

# Every libFuzzer target for FUZZ_SECONDS, with ASan and UBSan; any crash,
# leak or sanitizer report fails.
fuzz-deps: deps
	@sh scripts/install-deps.sh $(FUZZ_PACKAGES)

fuzz: fuzz-deps
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DPOE_FUZZ=ON -DBUILD_TESTING=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers
	sh scripts/fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

# Every test program once under valgrind's memcheck, with the programs it
# starts.
memcheck-deps: deps
	@sh scripts/install-deps.sh $(MEMCHECK_PACKAGES)

memcheck: memcheck-deps build
	sh scripts/memcheck.sh $(BUILD_DIR) $(JOBS)

# A simulated camera negotiating its power over LLDP, told as a timeline.
demo: build
	$(BUILD_DIR)/demo/run-demo

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(CROSS_DIR) $(BENCH_DIR) $(FUZZ_DIR)
