# Set-up and everyday commands. `make run` and `make test` work on a fresh Debian 12 machine.
JOBS ?= $(shell nproc)
RELEASE_DIR ?= build/release
TEST_DIR ?= build/asan
TSAN_DIR ?= build/tsan
RELEASE_TEST_DIR ?= build/release-tests

.PHONY: deps run test test-threads test-release build build-test build-tsan build-release-tests bench clean

deps:
	./scripts/install-deps.sh

$(RELEASE_DIR)/build.ninja:
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DGSR_BUILD_TESTS=OFF

# The test trees carry line tables only (-g1): the sanitizer reports still name file and line in
# every frame, and the build is cheaper than with full debug information. `make test DEBUG_INFO=-g
# SANITIZE_OPT=-O0` (in a fresh build folder) gives a tree to step through in a debugger.
DEBUG_INFO ?= -g1
# The test programs' own files carry no debug information: a failure names its file and line by
# itself, the sanitizer reports keep file and line in the code under test, and those files compile a
# fifth faster. `make test TEST_FILES_DEBUG_INFO=-g1` (in a fresh build folder) gives them line tables.
TEST_FILES_DEBUG_INFO ?= -g0
# The AddressSanitizer tree's libraries are optimised for debugging (-Og): every access the code
# makes is still checked, the reports keep their stacks (frame pointers kept), and the tests take a sixth
# less processor time than unoptimised, for about the same build time. The test programs' own files
# stay unoptimised (-O0), which compiles them faster than -Og.
SANITIZE_OPT ?= -Og
TEST_FILES_FLAGS ?= $(TEST_FILES_DEBUG_INFO) -O0

# The benchmarks are built there (not run): the link-layering test checks their link lines too.
$(TEST_DIR)/build.ninja:
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="$(DEBUG_INFO) $(SANITIZE_OPT)" \
		-DCMAKE_CXX_FLAGS_DEBUG="$(DEBUG_INFO) $(SANITIZE_OPT)" -DGSR_SANITIZE=ON -DGSR_BUILD_BENCH=ON \
		-DGSR_TEST_FILES_FLAGS="$(TEST_FILES_FLAGS)"

build: deps $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) -j $(JOBS)

build-test: deps $(TEST_DIR)/build.ninja
	cmake --build $(TEST_DIR) -j $(JOBS)

# The ThreadSanitizer tree builds only the tests labelled "threads" (the GS ring, the software
# rasteriser's workers, thread pinning, the program end to end) and what they need, at -O1. It
# leaves both GPU back ends out (GSR_VULKAN=OFF, GSR_OPENGL=OFF): every renderer opens the headless
# device there, so the threads under test are our own and not a software driver's, which runs
# several times slower under the sanitizer. The GPU devices are tested in the AddressSanitizer tree.
# There too the test programs' own files are unoptimised (TEST_FILES_FLAGS).
$(TSAN_DIR)/build.ninja:
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="$(DEBUG_INFO) -O1" \
		-DCMAKE_CXX_FLAGS_DEBUG="$(DEBUG_INFO) -O1" -DGSR_TSAN=ON -DGSR_VULKAN=OFF -DGSR_OPENGL=OFF -DGSR_BUILD_BENCH=OFF \
		-DGSR_TEST_FILES_FLAGS="$(TEST_FILES_FLAGS)"

# Only what the threaded tests use (the target threads_tests), not every tool of the tree.
build-tsan: deps $(TSAN_DIR)/build.ninja
	cmake --build $(TSAN_DIR) --target threads_tests -j $(JOBS)

# The test programs that watch the calls a component makes through an interface the tests put in
# place also run optimised, so that they see the calls of an optimised build too (inlined code
# among them): an optimised tree with the tests, of which only these programs are built and run.
# What runs optimised there is the code under test, the libraries; the test programs' own files are
# compiled unoptimised (RELEASE_TEST_FILES_FLAGS), which takes a third of the time and changes nothing
# in the product's code. The IOP's tests run there too, so that its optimised code (the bounds of
# the guest's host descriptors among it) is checked as well.
RELEASE_TESTS ?= vm_tests usb_tests spu2_tests fullscreenui_tests achievements_tests gs_tests common_tests iop_tests
RELEASE_TEST_FILES_FLAGS ?= -O0
$(RELEASE_TEST_DIR)/build.ninja:
	cmake -S . -B $(RELEASE_TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DGSR_BUILD_TESTS=ON -DGSR_BUILD_BENCH=OFF \
		-DGSR_TEST_FILES_FLAGS="$(RELEASE_TEST_FILES_FLAGS)"

build-release-tests: deps $(RELEASE_TEST_DIR)/build.ninja
	cmake --build $(RELEASE_TEST_DIR) --target $(RELEASE_TESTS) -j $(JOBS)

empty :=
space := $(empty) $(empty)
RELEASE_CTEST = cd $(RELEASE_TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600 \
	-R '^($(subst $(space),|,$(strip $(RELEASE_TESTS))))\.'

# Only the programs of RELEASE_TESTS, optimised.
test-release: build-release-tests
	$(RELEASE_CTEST)

# Builds an optimised program and runs the main job on the bundled sample.
run: build
	./scripts/run-sample.sh $(RELEASE_DIR)/bin/gsrunner

# Builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test; then runs the
# threaded tests under ThreadSanitizer.
TSAN_CTEST = cd $(TSAN_DIR) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp \
	ctest -L threads --output-on-failure -j $(JOBS) --timeout 600

# The software GL driver keeps the shaders it compiled in one folder of the test tree, shared by every
# test and every program a test starts (each with a home folder of its own, where the driver would
# otherwise keep them), so that a shader is compiled once per test run instead of once per program.
# The leak checker does not follow the blocks of thread-local data that libraries loaded at run time
# (the GL drivers) take (intercept_tls_get_addr=0): this compiler's sanitizer guesses such a block's
# bounds from the words in front of it, and now and then it reads a heap block's contents as bounds
# and the leak check at exit dies ("Tracer caught signal 11"). Our own thread-local data is in the
# programs' static block, which it still scans.
ASAN_OPTIONS_TESTS = detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0
ASAN_CTEST = cd $(TEST_DIR) && MESA_SHADER_CACHE_DIR=$(abspath $(TEST_DIR))/mesa-shader-cache ASAN_OPTIONS=$(ASAN_OPTIONS_TESTS) UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	ctest --output-on-failure -j $(JOBS) --timeout 600

# The ThreadSanitizer tree and the optimised programs of RELEASE_TESTS are built at the lowest
# priority beside the AddressSanitizer build and its tests: they take only the processor time it
# leaves idle (links, the end of a build, tests that wait), and their output goes to
# $(TSAN_DIR)/build.log and $(RELEASE_TEST_DIR)/build.log, shown when one fails. The threaded tests
# and the optimised programs' tests then run side by side, each filling the time the other leaves
# idle (threads that wait on each other, the last entries of a run); the threaded tests' output goes
# to $(TSAN_DIR)/ctest.log and is shown when they end. Every test run reports.
test: deps $(TEST_DIR)/build.ninja $(TSAN_DIR)/build.ninja $(RELEASE_TEST_DIR)/build.ninja
	@nice -n 19 cmake --build $(TSAN_DIR) --target threads_tests -j $(JOBS) >$(TSAN_DIR)/build.log 2>&1 & tsan_build=$$!; \
	nice -n 19 cmake --build $(RELEASE_TEST_DIR) --target $(RELEASE_TESTS) -j $(JOBS) >$(RELEASE_TEST_DIR)/build.log 2>&1 & release_build=$$!; \
	status=0; \
	cmake --build $(TEST_DIR) -j $(JOBS) && ( $(ASAN_CTEST) ) || status=1; \
	tsan_tests=; \
	if wait $$tsan_build; then \
		echo "ThreadSanitizer tree built ($(TSAN_DIR)/build.log); its tests run beside the optimised ones ($(TSAN_DIR)/ctest.log)"; \
		( $(TSAN_CTEST) ) >$(TSAN_DIR)/ctest.log 2>&1 & tsan_tests=$$!; \
	else \
		cat $(TSAN_DIR)/build.log; echo "The ThreadSanitizer tree failed to build" >&2; status=1; \
	fi; \
	if wait $$release_build; then \
		echo "Optimised test programs built ($(RELEASE_TEST_DIR)/build.log)"; \
		( $(RELEASE_CTEST) ) || status=1; \
	else \
		cat $(RELEASE_TEST_DIR)/build.log; echo "The optimised test programs failed to build" >&2; status=1; \
	fi; \
	if [ -n "$$tsan_tests" ]; then \
		tsan_status=0; wait $$tsan_tests || tsan_status=1; \
		echo "ThreadSanitizer tests ($(TSAN_DIR)/ctest.log):"; cat $(TSAN_DIR)/ctest.log; \
		[ $$tsan_status -eq 0 ] || status=1; \
	fi; \
	exit $$status

# Only the threaded tests, under ThreadSanitizer.
test-threads: build-tsan
	$(TSAN_CTEST)

bench: build
	for b in $(RELEASE_DIR)/bench/bench_*; do $$b; done

clean:
	rm -rf build
