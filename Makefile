# Thin wrapper over CMake. Every target installs what it needs first.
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
# Where we develop, a warning fails the build; a packager's plain cmake run
# only warns (CMakeLists.txt never sets it).
WERROR    = -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
CTEST_ARGS ?= --output-on-failure -j $(JOBS)

.PHONY: all deps build test test-sanitize demo cross-deps cross-build cross-test cross-ptest \
	bench fuzz-deps fuzz memcheck-deps memcheck release-deps test-release test-cmake-floor \
	recipe-check clean

all: build

deps:
	@sh scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WERROR)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) $(CTEST_ARGS)

# AddressSanitizer and UndefinedBehaviorSanitizer; any report fails the run.
# GLib's slice allocator off, so that a leaked GVariant or GError is seen.
test-sanitize: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DPOE_SANITIZE=ON $(WERROR)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	G_SLICE=always-malloc G_DEBUG=gc-friendly \
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	ctest --test-dir $(ASAN_DIR) $(CTEST_ARGS)

# The suite built for a camera's architecture (CROSS_ARCH: arm64, armhf) and
# run under qemu-user; CTest puts the emulator in front of every test program.
CROSS_TOOLCHAIN_arm64 = aarch64-linux-gnu
CROSS_TOOLCHAIN_armhf = arm-linux-gnueabihf
CROSS_TOOLCHAIN = $(CROSS_TOOLCHAIN_$(CROSS_ARCH))

cross-deps: deps
	@sh scripts/install-cross-deps.sh $(CROSS_ARCH)

cross-build: cross-deps
	@test -n "$(CROSS_TOOLCHAIN)" || { echo "CROSS_ARCH is arm64 or armhf"; exit 2; }
	cmake -S . -B $(CROSS_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WERROR) \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/$(CROSS_TOOLCHAIN).cmake
	cmake --build $(CROSS_DIR) -j $(JOBS)

cross-test: cross-build
	ctest --test-dir $(CROSS_DIR) $(CTEST_ARGS)

# The ptest component of the cross build installed into a stage as a recipe
# does, and its run-ptest run there under qemu-user.
cross-ptest: cross-build
	sh scripts/cross-ptest.sh $(CROSS_DIR)

# The whole tree in Release with COMPILER (gcc, clang) and Debian's hardened
# distribution flags through CFLAGS, CXXFLAGS and LDFLAGS, as a package build
# passes them, then its suite.
DISTRO_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
RELEASE_CC_gcc = gcc
RELEASE_CXX_gcc = g++
RELEASE_CC_clang = clang
RELEASE_CXX_clang = clang++

release-deps: deps
	@sh scripts/install-deps.sh $(RELEASE_PACKAGES)

test-release: release-deps
	@test -n "$(RELEASE_CC_$(COMPILER))" || { echo "COMPILER is gcc or clang"; exit 2; }
	CFLAGS="$$($(DISTRO_FLAGS) CFLAGS) $$($(DISTRO_FLAGS) CPPFLAGS)" \
	CXXFLAGS="$$($(DISTRO_FLAGS) CXXFLAGS) $$($(DISTRO_FLAGS) CPPFLAGS)" \
	LDFLAGS="$$($(DISTRO_FLAGS) LDFLAGS)" \
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release $(WERROR) \
		-DCMAKE_C_COMPILER=$(RELEASE_CC_$(COMPILER)) \
		-DCMAKE_CXX_COMPILER=$(RELEASE_CXX_$(COMPILER))
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	ctest --test-dir $(RELEASE_DIR) $(CTEST_ARGS)

# Release build; prints each figure next to its floor or target. Never fails
# on a figure: only a benchmark that cannot run fails.
bench: deps
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release $(WERROR)
	cmake --build $(BENCH_DIR) -j $(JOBS) --target poe_bench
	$(BENCH_DIR)/bench/poe_bench

# Every libFuzzer target for FUZZ_SECONDS, with ASan and UBSan; any crash,
# leak or sanitizer report fails.
fuzz-deps: deps
	@sh scripts/install-deps.sh $(FUZZ_PACKAGES)

fuzz: fuzz-deps
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DPOE_FUZZ=ON -DBUILD_TESTING=OFF $(WERROR)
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
# never installed; then the plugin alone. CMake 3.18 has no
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

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) build-arm64 build-armhf $(BENCH_DIR) $(FUZZ_DIR) \
		build-release-gcc build-release-clang $(CMAKE_FLOOR_DIR)
