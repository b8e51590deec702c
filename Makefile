# Two commands take a fresh Debian 12 machine from clone to result:
#   make demo   build, then render a real sample through the plugin
#   make test   build and run every test (plus a sanitizer build and the
#               Windows DLL under Wine)
# Everything else here is a step of those two, and make windows builds the
# Windows DLL alone.

JOBS       ?= $(shell nproc)
BUILD      ?= build
ASAN_BUILD ?= build-asan
WINDOWS_BUILD ?= build-windows
CMAKE_ARGS ?=

.PHONY: all deps build build-asan windows test test-fast test-asan test-windows demo clean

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
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  ctest --output-on-failure -j $(JOBS) -L sanitize

# Skips (and says so) when it cannot install the cross compiler and Wine.
test-windows: build
	scripts/windows-test.sh $(BUILD) $(WINDOWS_BUILD) $(JOBS)

test: test-fast test-asan test-windows

windows:
	scripts/windows-build.sh $(WINDOWS_BUILD) $(JOBS) $(CMAKE_ARGS)

demo: build
	scripts/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WINDOWS_BUILD)
