# One entry point for set-up, build and tests. `make test` works on a fresh Debian machine as
# root: it installs the system libraries, makes .venv, installs the package and runs every test.

SHELL := /bin/bash
VENV := .venv
PY := $(VENV)/bin/python
PIP := $(VENV)/bin/pip
CMAKE := $(VENV)/bin/cmake
BUILD ?= build/cpp
JOBS ?= $(shell nproc)
# chromium and its driver drive the browser tests of the page (orvane-track --ui).
DEB_PACKAGES := libopencv-dev libgtest-dev libbenchmark-dev chromium chromium-driver
SOURCES := $(shell find src include tools -type f -not -name '*.pyc') CMakeLists.txt pyproject.toml

.PHONY: test deps cpp-build cpp-test py-test install demo bench bench-cpp test-sanitize fuzz

test: cpp-test py-test

deps: $(VENV)/.stamp-deb

# System libraries from Debian; apt runs only when one is missing (checked again when this file
# changes, so a package added here reaches existing trees too).
$(VENV)/.stamp-deb: Makefile
	@if ! dpkg -s $(DEB_PACKAGES) >/dev/null 2>&1; then \
	  echo "installing $(DEB_PACKAGES)"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $(DEB_PACKAGES) >/dev/null; \
	fi
	@mkdir -p $(VENV) && touch $@

$(VENV)/.stamp-venv: pyproject.toml | $(VENV)/.stamp-deb
	@test -x $(PY) || python3 -m venv $(VENV)
	$(PIP) install -q --upgrade pip
	$(PIP) install -q "scikit-build-core>=0.10" "pybind11>=2.12" "cmake>=3.24" ninja "numpy>=1.23"
	@touch $@

# The package with its test and tools extras; scikit-build-core keeps its build folder, so a rebuild is
# incremental.
$(VENV)/.stamp-install: $(VENV)/.stamp-venv $(SOURCES)
	$(PIP) install -q --no-build-isolation -C build-dir=build/py ".[test,tools]"
	@touch $@

install: $(VENV)/.stamp-install

cpp-build: $(VENV)/.stamp-venv
	$(CMAKE) -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=ON \
	  -DPython_EXECUTABLE=$(abspath $(PY)) \
	  -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir) >/dev/null
	$(CMAKE) --build $(BUILD) -j $(JOBS)

cpp-test: cpp-build
	cd $(BUILD) && $(abspath $(VENV))/bin/ctest --output-on-failure -j $(JOBS)

py-test: $(VENV)/.stamp-install
	$(PY) -m pytest -q

# The main job: a generated clip of two crossing birds and a drone, tracked by orvane-track.
demo: $(VENV)/.stamp-install
	$(PY) -m orvane_tools.demo --out out

# C++ micro-benchmarks: a Release build of their own, then every binary in turn. Extra arguments
# for Google Benchmark go in BENCH_ARGS (for example --benchmark_filter=Steady).
BENCH_BUILD := build/bench
BENCH_ARGS ?=
bench-cpp: $(VENV)/.stamp-venv
	$(CMAKE) -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_BENCH=ON \
	  -DORVANE_BUILD_MODULE=OFF -DORVANE_BUILD_LIBRARY=OFF >/dev/null
	$(CMAKE) --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/bench/*_bench; do echo "== $$b"; $$b $(BENCH_ARGS) || exit 1; done

# The evaluation against OpenCV's trackers, then the C++ micro-benchmarks. Options of the
# evaluation go through EVAL_ARGS, e.g. make bench EVAL_ARGS="--quick" or
# EVAL_ARGS="--real-only --cache bench/cache"; RESULTS is its output folder.
RESULTS ?= bench/results
EVAL_ARGS ?=

$(VENV)/.stamp-bench: $(VENV)/.stamp-install
	$(PIP) install -q --no-build-isolation -C build-dir=build/py ".[test,bench]"
	@touch $@

bench: $(VENV)/.stamp-bench
	$(PY) -m bench.eval --results $(RESULTS) $(EVAL_ARGS)
	$(MAKE) bench-cpp

# The C++ and Python tests against a build with AddressSanitizer and UndefinedBehaviorSanitizer.
# The interpreter is not instrumented, so the Python run preloads GCC's sanitizer runtimes; the
# leak suppressions in tests/sanitize/ cover the interpreter and the libraries it loads, not the
# module. Allocation stacks are kept short there so that a leak made by the module is reported even
# though every call into it comes from the interpreter.
# The leak check there does not follow __tls_get_addr: with this glibc the runtime misreads the
# dynamic TLS of some loaded library and its leak check then crashes at exit ("Tracer caught signal
# 11"), by chance of where the interpreter's files lie.
SAN_BUILD := build/sanitize
SAN_DIR := $(abspath tests/sanitize)
SAN_RUNTIME = $(shell g++ -print-file-name=libasan.so) $(shell g++ -print-file-name=libubsan.so)
SAN_COMMON := abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1
SAN_ENV := UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$(SAN_DIR)/ubsan.supp
PYTEST_ARGS ?=

test-sanitize: $(VENV)/.stamp-install
	$(CMAKE) -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_TESTS=ON \
	  -DORVANE_SANITIZE=ON -DORVANE_BUILD_LIBRARY=OFF -DPython_EXECUTABLE=$(abspath $(PY)) \
	  -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir) >/dev/null
	$(CMAKE) --build $(SAN_BUILD) -j $(JOBS)
	cp src/python/orvane.pyi $(SAN_BUILD)/
	cd $(SAN_BUILD) && $(SAN_ENV) ASAN_OPTIONS=$(SAN_COMMON):detect_leaks=1 \
	  $(abspath $(VENV))/bin/ctest --output-on-failure -j $(JOBS)
	@LD_PRELOAD="$(SAN_RUNTIME)" ASAN_OPTIONS=detect_leaks=0 PYTHONPATH=$(abspath $(SAN_BUILD)) \
	  $(PY) -c 'import orvane, sys; sys.exit(0 if orvane.__file__.startswith("$(abspath $(SAN_BUILD))") else "the sanitized module is not the one imported: " + orvane.__file__)'
	$(SAN_ENV) ASAN_OPTIONS=$(SAN_COMMON):detect_leaks=1:malloc_context_size=3:fast_unwind_on_malloc=0:intercept_tls_get_addr=0 \
	  LSAN_OPTIONS=suppressions=$(SAN_DIR)/lsan-python.supp:print_suppressions=0 \
	  LD_PRELOAD="$(SAN_RUNTIME)" PYTHONPATH=$(abspath $(SAN_BUILD)) \
	  $(PY) -m pytest -q -p no:cacheprovider $(PYTEST_ARGS)

# libFuzzer on the engine and on the multi-target coordinator, built with clang (installed from
# Debian when missing) under AddressSanitizer and UndefinedBehaviorSanitizer. FUZZ_TIME is the
# run time of each target in seconds; the corpus of each grows under build/fuzz/corpus/, and an
# input that breaks something is written to build/fuzz/artifacts/. Extra libFuzzer flags go in
# FUZZ_ARGS (for example -fork=4, or an artifact file to replay it).
FUZZ_BUILD := build/fuzz
FUZZ_TIME ?= 60
FUZZ_TARGETS ?= engine_fuzz multi_fuzz
FUZZ_ARGS ?=

fuzz: $(VENV)/.stamp-venv
	@if ! dpkg -s clang libclang-rt-dev >/dev/null 2>&1; then \
	  echo "installing clang libclang-rt-dev"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang libclang-rt-dev >/dev/null; \
	fi
	$(CMAKE) -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DORVANE_FUZZ=ON -DORVANE_BUILD_MODULE=OFF -DORVANE_BUILD_LIBRARY=OFF >/dev/null
	$(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS)
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/artifacts; \
	  echo "== $$t for $(FUZZ_TIME) s"; \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=$(SAN_COMMON) \
	  $(FUZZ_BUILD)/fuzz/$$t -max_total_time=$(FUZZ_TIME) -timeout=20 -rss_limit_mb=3072 \
	    -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/artifacts/$$t- $(FUZZ_ARGS) \
	    $(FUZZ_BUILD)/corpus/$$t fuzz/seeds || exit 1; \
	done
