# Two commands take a fresh Debian 12 machine from clone to result:
#   make demo   build, then render a real sample through the plugin
#   make test   check the format, build and run every test (plus a sanitizer build, a short
#               fuzz run, the thread tests under TSan, the Windows DLL
#               under Wine, the engine built for AArch64 under QEMU and the release
#               archives as a user unpacks them)
# Everything else here is a step of those two; make windows builds the
# Windows DLL alone, make arm the engine for AArch64 alone, and make dist the
# release archives in dist/ (named by the version in VERSION); make
# test-under-load runs make test's ctest suites with one core kept busy.

JOBS       ?= $(shell nproc)
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
WINDOWS_BUILD ?= build-windows
ARM_BUILD  ?= build-aarch64
CMAKE_ARGS ?=
# The plugMain fuzzer's run in `make test` (seconds); `make fuzz` runs FUZZ_RUNS inputs.
FUZZ_TIME  ?= 30
FUZZ_RUNS  ?= 1000000
SOAK_FRAMES ?= 100000
# What the ThreadSanitizer build runs: the short soak and the tests of our threads (the
# concurrent-calls test loads the plugin module itself, built with ThreadSanitizer too).
TSAN_TESTS := robust_soak robust_gl_thread_move robust_faults subject_thread_test log_channel \
  robust_concurrent_calls shell_instance_registry worker_test
# LeakSanitizer does not follow dynamic TLS (intercept_tls_get_addr=0): on
# Debian 12 its record of the blocks that Mesa's libraries get from
# __tls_get_addr can read garbage, and its tracer then dies at exit (seen
# depending on the build's memory layout). Static TLS is still scanned.
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0

.PHONY: all deps build build-asan windows arm test test-fast test-asan test-windows test-arm demo clean format-check
.PHONY: dist test-dist
.PHONY: build-fuzz test-fuzz fuzz build-tsan test-tsan soak test-under-load

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

$(ASAN_BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOQ_SANITIZE=ON -DZOQ_BUILD_BENCH=OFF $(CMAKE_ARGS)

build-asan: deps $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-fast: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) -L sanitize

$(FUZZ_BUILD)/CMakeCache.txt: | deps
	CC=clang-14 CXX=clang++-14 cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build-fuzz: deps $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target zoq_fuzz_plugmain zoq_fuzz_seeds

$(FUZZ_BUILD)/seeds: build-fuzz
	rm -rf $@ && mkdir -p $@ $(FUZZ_BUILD)/corpus
	$(FUZZ_BUILD)/zoq_fuzz_seeds $@

test-fuzz: $(FUZZ_BUILD)/seeds
	$(SANITIZER_ENV) $(FUZZ_BUILD)/zoq_fuzz_plugmain -max_total_time=$(FUZZ_TIME) -timeout=60 -max_len=512 \
	  -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/seeds

fuzz: $(FUZZ_BUILD)/seeds
	$(SANITIZER_ENV) $(FUZZ_BUILD)/zoq_fuzz_plugmain -runs=$(FUZZ_RUNS) -timeout=60 -max_len=512 -detect_leaks=0 \
	  -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/seeds

$(TSAN_BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOQ_TSAN=ON -DZOQ_BUILD_BENCH=OFF $(CMAKE_ARGS)

# Configured again first: a target added since the last configuration is not
# known to an old build tree, and building it by name would fail.
build-tsan: deps $(TSAN_BUILD)/CMakeCache.txt
	cmake -S . -B $(TSAN_BUILD) >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS)

test-tsan: build-tsan
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest --output-on-failure -j $(JOBS) -R '^($(subst $(eval) ,|,$(TSAN_TESTS)))$$'

# The long soak (SOAK_FRAMES frames) in the sanitizer build: LeakSanitizer checks at exit.
soak: deps $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target robust_soak
	ZOQ_SOAK_FRAMES=$(SOAK_FRAMES) $(SANITIZER_ENV) $(ASAN_BUILD)/tests/robust/robust_soak

# Skips (and says so) when it cannot install the cross compiler and Wine.
test-windows: build
	scripts/windows-test.sh $(BUILD) $(WINDOWS_BUILD) $(JOBS)

# The engine cross-built for AArch64, its tests under qemu-aarch64 and every
# model's outputs against this build's, bit for bit. Skips (and says so) when
# it cannot install the cross compiler.
test-arm: build
	scripts/arm-test.sh $(BUILD) $(ARM_BUILD) $(JOBS)

# The archives and their checksums; builds only the plugin and ffgl-host on the
# Linux side, and the Windows tree.
dist: deps $(BUILD)/CMakeCache.txt
	scripts/dist.sh $(BUILD) $(WINDOWS_BUILD) $(JOBS)

# After test-windows, whose trees it packs (nothing is built again), the
# archives unpacked and checked as a user receives them.
test-dist: test-windows
	scripts/dist-test.sh $(BUILD) $(WINDOWS_BUILD) $(JOBS)

# Every C and C++ source as .clang-format lays it out (scripts/format-check.sh --fix formats).
format-check: deps
	scripts/format-check.sh

test: format-check test-fast test-asan test-fuzz test-tsan test-windows test-dist test-arm

# make test's ctest suites (the tests, then under ASan/UBSan, then the thread
# tests under TSan) while another process keeps one core busy, as on a shared
# CI machine: their verdicts must not depend on it. Built first, without the
# load. Not part of make test.
test-under-load: build build-asan build-tsan
	scripts/under-load.sh $(MAKE) --no-print-directory test-fast test-asan test-tsan

windows:
	scripts/windows-build.sh $(WINDOWS_BUILD) $(JOBS) $(CMAKE_ARGS)

arm:
	scripts/arm-build.sh $(ARM_BUILD) $(JOBS) $(CMAKE_ARGS)

demo: build
	scripts/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(TSAN_BUILD) $(WINDOWS_BUILD) $(ARM_BUILD) dist
