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
	recipe-check cross-ptest-time32 test-sysroot-libc yocto-check buildroot-check help clean

all: build ## the same as build

deps: ## install the Debian packages the build and the tests need
	@sh scripts/install-deps.sh

build: deps ## configure (preset dev) and build in BUILD_DIR
	cmake --preset dev -B $(BUILD_DIR)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build ## the whole suite in BUILD_DIR
	ctest --test-dir $(BUILD_DIR) $(CTEST_ARGS)

# AddressSanitizer and UndefinedBehaviorSanitizer; any report fails the run
# (the test preset holds the sanitizer and GLib settings).
test-sanitize: deps ## the suite with ASan and UBSan in ASAN_DIR
	cmake --preset asan -B $(ASAN_DIR)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	ctest --preset asan --test-dir $(ASAN_DIR) $(CTEST_ARGS)

# The suite built for a camera's architecture (CROSS_ARCH: arm64, armhf) and
# run under qemu-user; CTest puts the emulator in front of every test program.
CROSS_ARCHES = arm64 armhf

cross-deps: deps ## install the cross compiler and target packages of CROSS_ARCH
	@case " $(CROSS_ARCHES) " in *" $(CROSS_ARCH) "*) ;; \
		*) echo "CROSS_ARCH is arm64 or armhf"; exit 2;; esac
	@sh scripts/install-cross-deps.sh $(CROSS_ARCH)

cross-build: cross-deps ## build everything for CROSS_ARCH (arm64, armhf) in CROSS_DIR
	cmake --preset cross-$(CROSS_ARCH) -B $(CROSS_DIR)
	cmake --build $(CROSS_DIR) -j $(JOBS)

cross-test: cross-build ## the suite for CROSS_ARCH under qemu-user
	ctest --preset cross-$(CROSS_ARCH) --test-dir $(CROSS_DIR) $(CTEST_ARGS)

# The ptest component of the cross build installed into a stage as a recipe
# does, and its run-ptest run there under qemu-user.
cross-ptest: cross-build ## the ptest component of CROSS_ARCH staged and run under qemu-user
	sh scripts/cross-ptest.sh $(CROSS_DIR)

# The whole tree in Release with COMPILER (gcc, clang) and Debian's hardened
# distribution flags through CFLAGS, CXXFLAGS and LDFLAGS, as a package build
# passes them, then its suite. The preset holds the flags; the configured
# build is checked against what dpkg-buildflags gives here.
COMPILERS = gcc clang

release-deps: deps ## install clang and dpkg-dev
	@sh scripts/install-deps.sh $(RELEASE_PACKAGES)

test-release: release-deps ## Release with COMPILER (gcc, clang) and Debian's hardened flags, then the suite
	@case " $(COMPILERS) " in *" $(COMPILER) "*) ;; \
		*) echo "COMPILER is gcc or clang"; exit 2;; esac
	cmake --preset release-$(COMPILER) -B $(RELEASE_DIR)
	sh scripts/check-distro-flags.sh $(RELEASE_DIR)
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	ctest --preset release-$(COMPILER) --test-dir $(RELEASE_DIR) $(CTEST_ARGS)

# Release build; prints each figure next to its floor or target. Never fails
# on a figure: only a benchmark that cannot run fails.
bench: deps ## the benchmarks, each figure beside its target
	cmake --preset bench -B $(BENCH_DIR)
	cmake --build $(BENCH_DIR) -j $(JOBS) --target poe_bench
	$(BENCH_DIR)/bench/poe_bench

# Every libFuzzer target for FUZZ_SECONDS, with ASan and UBSan; any crash,
# leak or sanitizer report fails.
fuzz-deps: deps ## install clang and its fuzzer runtime
	@sh scripts/install-deps.sh $(FUZZ_PACKAGES)

fuzz: fuzz-deps ## every libFuzzer target for FUZZ_SECONDS
	cmake --preset fuzz -B $(FUZZ_DIR)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers
	sh scripts/fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

# Every test program once under valgrind's memcheck, with the programs it
# starts.
memcheck-deps: deps ## install valgrind and jq
	@sh scripts/install-deps.sh $(MEMCHECK_PACKAGES)

memcheck: memcheck-deps build ## every test program under valgrind's memcheck
	sh scripts/memcheck.sh $(BUILD_DIR) $(JOBS)

# The whole tree configured, built and tested with Debian 11's CMake 3.18
# (and pkg-config 0.29 beside pkgconf), unpacked under CMAKE_FLOOR_DIR and
# never installed; then the plugin alone. CMake 3.18 reads no presets, so
# this build alone configures by hand, and it has no
# CMAKE_COMPILE_WARNING_AS_ERROR: warnings stay warnings here.
test-cmake-floor: deps ## the tree with Debian 11's CMake 3.18, and the compile counts
	sh scripts/cmake-floor.sh $(CMAKE_FLOOR_DIR) $(JOBS)

# The Yocto and Buildroot recipes' file split against the build's install,
# and the ptest programs' independence of the trees.
recipe-check: build ## the Yocto and Buildroot recipes against the build's install
	ctest --test-dir $(BUILD_DIR) $(CTEST_ARGS) -R '^(recipe_split|ptest_programs_need_no_tree)$$'

# The armhf ptest with a 32-bit time_t, accepted by POE_ALLOW_32BIT_TIME:
# the flags undo _TIME_BITS=64, as an older C library ignores it.
TIME32_DIR ?= build-armhf-time32
TIME32_FLAGS = -U_TIME_BITS -U_FILE_OFFSET_BITS

cross-ptest-time32: CROSS_ARCH = armhf
cross-ptest-time32: cross-deps ## the armhf ptest with a 32-bit time_t (POE_ALLOW_32BIT_TIME) in TIME32_DIR
	CFLAGS="$(TIME32_FLAGS)" CXXFLAGS="$(TIME32_FLAGS)" \
		cmake --preset cross-armhf -B $(TIME32_DIR) -DPOE_ALLOW_32BIT_TIME=ON
	cmake --build $(TIME32_DIR) -j $(JOBS)
	sh scripts/cross-ptest.sh $(TIME32_DIR)

# A Debian 11 arm64 sysroot (unpacked under SYSROOT_DIR, never installed):
# Debian 12's cross gcc, which takes its own glibc first, is refused at
# configure; clang with --target and the sysroot builds the plugin.
SYSROOT_DIR ?= build-sysroot-libc
SYSROOT_PACKAGES = clang lld g++-aarch64-linux-gnu binutils-aarch64-linux-gnu

test-sysroot-libc: deps ## a compiler that ignores CMAKE_SYSROOT's C library refused, one that uses it accepted
	@sh scripts/install-deps.sh $(SYSROOT_PACKAGES)
	sh scripts/sysroot-libc.sh $(SYSROOT_DIR) $(JOBS)

# The Yocto layer parsed by bitbake with no network, with ptest on and off,
# and with meta-oe (scripts/yocto-parse.sh): checkouts of one release in
# YOCTO_OE_CORE, YOCTO_BITBAKE and (optional) YOCTO_META_OE; not as root.
YOCTO_DIR ?= build-yocto

yocto-check: ## bitbake -p and -g of packaging/yocto (YOCTO_OE_CORE, YOCTO_BITBAKE, YOCTO_META_OE)
	@if [ -z "$(YOCTO_OE_CORE)" ] || [ -z "$(YOCTO_BITBAKE)" ]; then \
		echo "give YOCTO_OE_CORE=<openembedded-core> YOCTO_BITBAKE=<bitbake> [YOCTO_META_OE=<meta-openembedded>]"; \
		exit 2; fi
	JOBS=$(JOBS) sh scripts/yocto-parse.sh $(YOCTO_DIR) $(YOCTO_OE_CORE) $(YOCTO_BITBAKE) $(YOCTO_META_OE)

# Buildroot's own checker on packaging/buildroot (BUILDROOT: a checkout).
# It runs on Debian's Python, where its modules are installed.
BUILDROOT_PACKAGES = python3-magic flake8 shellcheck
PYTHON ?= /usr/bin/python3

buildroot-check: ## Buildroot's utils/check-package on packaging/buildroot (BUILDROOT)
	@if [ -z "$(BUILDROOT)" ]; then echo "give BUILDROOT=<buildroot checkout>"; exit 2; fi
	@sh scripts/install-deps.sh $(BUILDROOT_PACKAGES)
	$(PYTHON) $(BUILDROOT)/utils/check-package -b packaging/buildroot/*/*

# Every target with the text after its "##", then the variables.
help: ## this list
	@echo "make TARGET [VARIABLE=value ...]; targets:"
	@sed -n 's/^\([a-z0-9-]*\):.*## \(.*\)/\1\t\2/p' $(firstword $(MAKEFILE_LIST)) | \
		awk -F '\t' '{ printf "  %-19s %s\n", $$1, $$2 }'
	@echo "variables: BUILD_DIR ASAN_DIR CROSS_ARCH CROSS_DIR BENCH_DIR FUZZ_DIR" \
		"FUZZ_SECONDS RELEASE_DIR COMPILER CMAKE_FLOOR_DIR TIME32_DIR SYSROOT_DIR" \
		"YOCTO_DIR YOCTO_OE_CORE YOCTO_BITBAKE YOCTO_META_OE BUILDROOT JOBS CTEST_ARGS"

# A simulated camera negotiating its power over LLDP, told as a timeline.
demo: build ## a simulated camera negotiating its power over LLDP
	$(BUILD_DIR)/demo/run-demo

# Every folder a preset makes (PRESET_DIRS; the test presets_cleaned keeps
# it whole), wherever a *_DIR override moved it, and the CMake 3.18 build.
PRESET_DIRS = build build-asan build-arm64 build-armhf build-release-gcc build-release-clang \
	build-bench build-fuzz build-device

clean: ## remove every build folder
	rm -rf $(PRESET_DIRS) $(BUILD_DIR) $(ASAN_DIR) $(CROSS_DIR) $(RELEASE_DIR) $(BENCH_DIR) \
		$(FUZZ_DIR) $(CMAKE_FLOOR_DIR) $(TIME32_DIR) $(SYSROOT_DIR) $(YOCTO_DIR)
