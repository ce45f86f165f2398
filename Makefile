# One entry point for set-up, build and tests. `make test` works on a fresh Debian machine as
# root: it installs the system libraries, makes .venv, installs the package and runs every test.

SHELL := /bin/bash
VENV := .venv
PY := $(VENV)/bin/python
PIP := $(VENV)/bin/pip
CMAKE := $(VENV)/bin/cmake
BUILD ?= build/cpp
JOBS ?= $(shell nproc)
DEB_PACKAGES := libopencv-dev libgtest-dev libbenchmark-dev
SOURCES := $(shell find src include tools -type f -not -name '*.pyc') CMakeLists.txt pyproject.toml

.PHONY: test deps cpp-build cpp-test py-test install demo bench bench-cpp

test: cpp-test py-test

deps: $(VENV)/.stamp-deb

# System libraries from Debian; apt runs only when one is missing.
$(VENV)/.stamp-deb:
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
	  -DORVANE_BUILD_MODULE=OFF >/dev/null
	$(CMAKE) --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/bench/*_bench; do echo "== $$b"; $$b $(BENCH_ARGS) || exit 1; done

# The evaluation against OpenCV's trackers, then the C++ micro-benchmarks. Options of the
# evaluation go through EVAL_ARGS, e.g. make bench EVAL_ARGS="--quick" or
# EVAL_ARGS="--real-data DIR"; RESULTS is its output folder.
RESULTS ?= bench/results
EVAL_ARGS ?=

$(VENV)/.stamp-bench: $(VENV)/.stamp-install
	$(PIP) install -q --no-build-isolation -C build-dir=build/py ".[test,bench]"
	@touch $@

bench: $(VENV)/.stamp-bench
	$(PY) -m bench.eval --results $(RESULTS) $(EVAL_ARGS)
	$(MAKE) bench-cpp
