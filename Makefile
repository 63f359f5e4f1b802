# Thin wrapper over CMake. Every target installs what it needs first, then
# configures through a preset of CMakePresets.json (the one definition of
# each build: type, compiler, flags, warnings as errors); the *_DIR
# variables only move a build's folder (cmake --preset X -B DIR).
BUILD_DIR ?= build
ASAN_DIR  ?= build-asan
# Target of cross-test: arm64 or armhf.
CROSS_ARCH ?= arm64
CROSS_DIR ?= build-$(CROSS_ARCH)
BENCH_DIR ?= build-bench
FUZZ_DIR  ?= build-fuzz
# Seconds each fuzz target runs (all targets run at the same time).
FUZZ_SECONDS ?= 60
FUZZ_PACKAGES = clang libclang-rt-14-dev
MEMCHECK_PACKAGES = valgrind jq
RELEASE_DIR ?= build-release-$(COMPILER)
# The oldest CMake (Debian 11's 3.18), unpacked under this folder.
CMAKE_FLOOR_DIR ?= build-cmake318
# Compiler of test-release: gcc or clang.
COMPILER  ?= gcc
RELEASE_PACKAGES = clang dpkg-dev
JOBS      ?= $(shell nproc)
CTEST_ARGS ?= --output-on-failure -j $(JOBS)

.PHONY: all deps build test test-sanitize demo cross-deps cross-build cross-test cross-ptest \
	bench fuzz-deps fuzz memcheck-deps memcheck release-deps test-release test-cmake-floor \
	recipe-check clean

all: build

deps:
	@sh scripts/install-deps.sh

build: deps
	cmake --preset dev -B $(BUILD_DIR)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) $(CTEST_ARGS)

# AddressSanitizer and UndefinedBehaviorSanitizer; any report fails the run
# (the test preset holds the sanitizer and GLib settings).
test-sanitize: deps
	cmake --preset asan -B $(ASAN_DIR)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	ctest --preset asan --test-dir $(ASAN_DIR) $(CTEST_ARGS)

# The suite built for a camera's architecture (CROSS_ARCH: arm64, armhf) and
# run under qemu-user; CTest puts the emulator in front of every test program.
CROSS_ARCHES = arm64 armhf

cross-deps: deps
	@case " $(CROSS_ARCHES) " in *" $(CROSS_ARCH) "*) ;; \
		*) echo "CROSS_ARCH is arm64 or armhf"; exit 2;; esac
	@sh scripts/install-cross-deps.sh $(CROSS_ARCH)

cross-build: cross-deps
	cmake --preset cross-$(CROSS_ARCH) -B $(CROSS_DIR)
	cmake --build $(CROSS_DIR) -j $(JOBS)

cross-test: cross-build
	ctest --preset cross-$(CROSS_ARCH) --test-dir $(CROSS_DIR) $(CTEST_ARGS)

# The ptest component of the cross build installed into a stage as a recipe
# does, and its run-ptest run there under qemu-user.
cross-ptest: cross-build
	sh scripts/cross-ptest.sh $(CROSS_DIR)

# The whole tree in Release with COMPILER (gcc, clang) and Debian's hardened
# distribution flags through CFLAGS, CXXFLAGS and LDFLAGS, as a package build
# passes them, then its suite. The preset holds the flags; the configured
# build is checked against what dpkg-buildflags gives here.
COMPILERS = gcc clang

release-deps: deps
	@sh scripts/install-deps.sh $(RELEASE_PACKAGES)

test-release: release-deps
	@case " $(COMPILERS) " in *" $(COMPILER) "*) ;; \
		*) echo "COMPILER is gcc or clang"; exit 2;; esac
	cmake --preset release-$(COMPILER) -B $(RELEASE_DIR)
	sh scripts/check-distro-flags.sh $(RELEASE_DIR)
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	ctest --preset release-$(COMPILER) --test-dir $(RELEASE_DIR) $(CTEST_ARGS)

# Release build; prints each figure next to its floor or target. Never fails
# on a figure: only a benchmark that cannot run fails.
bench: deps
	cmake --preset bench -B $(BENCH_DIR)
	cmake --build $(BENCH_DIR) -j $(JOBS) --target poe_bench
	$(BENCH_DIR)/bench/poe_bench

# Every libFuzzer target for FUZZ_SECONDS, with ASan and UBSan; any crash,
# leak or sanitizer report fails.
fuzz-deps: deps
	@sh scripts/install-deps.sh $(FUZZ_PACKAGES)

fuzz: fuzz-deps
	cmake --preset fuzz -B $(FUZZ_DIR)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers
	sh scripts/fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

# Every test program once under valgrind's memcheck, with the programs it
# starts.
memcheck-deps: deps
	@sh scripts/install-deps.sh $(MEMCHECK_PACKAGES)

memcheck: memcheck-deps build
	sh scripts/memcheck.sh $(BUILD_DIR) $(JOBS)

# The whole tree configured, built and tested with Debian 11's CMake 3.18
# (and pkg-config 0.29 beside pkgconf), unpacked under CMAKE_FLOOR_DIR and
# never installed; then the plugin alone. CMake 3.18 reads no presets, so
# this build alone configures by hand, and it has no
# CMAKE_COMPILE_WARNING_AS_ERROR: warnings stay warnings here.
test-cmake-floor: deps
	sh scripts/cmake-floor.sh $(CMAKE_FLOOR_DIR) $(JOBS)

# The Yocto and Buildroot recipes' file split against the build's install,
# and the ptest programs' independence of the trees.
recipe-check: build
	ctest --test-dir $(BUILD_DIR) $(CTEST_ARGS) -R '^(recipe_split|ptest_programs_need_no_tree)$$'

# A simulated camera negotiating its power over LLDP, told as a timeline.
demo: build
	$(BUILD_DIR)/demo/run-demo

# Every folder a preset makes (PRESET_DIRS; the test presets_cleaned keeps
# it whole), wherever a *_DIR override moved it, and the CMake 3.18 build.
PRESET_DIRS = build build-asan build-arm64 build-armhf build-release-gcc build-release-clang \
	build-bench build-fuzz build-device

clean:
	rm -rf $(PRESET_DIRS) $(BUILD_DIR) $(ASAN_DIR) $(CROSS_DIR) $(RELEASE_DIR) $(BENCH_DIR) \
		$(FUZZ_DIR) $(CMAKE_FLOOR_DIR)
