# quorvane — the commands the README gives. `make demo` and `make test` work on a fresh machine.
SHELL := /bin/bash
.DEFAULT_GOAL := build

PYTHON ?= python3
VENV := .venv
VPY := $(VENV)/bin/python
BUILD := build/release
ASAN_BUILD := build/asan
BENCH_BUILD := build/bench
JOBS ?= $(shell nproc)
APT_PACKAGES := build-essential cmake ninja-build pkg-config zlib1g-dev libdeflate-dev libssl-dev \
  libtbb-dev libspdlog-dev libfmt-dev libutf8proc-dev libspng-dev libgtest-dev libbenchmark-dev \
  libidn-dev qpdf ccache
PIP_PACKAGES := scikit-build-core pytest pypdfium2
CMAKE_COMMON := -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
# The folder holding libpdfium from the pypdfium2 wheel of the virtualenv.
PDFIUM_DIR = $(shell $(VPY) -c 'import pypdfium2_raw, os; print(os.path.dirname(pypdfium2_raw.__file__))' 2>/dev/null)

.PHONY: setup setup-apt setup-venv build build-asan test test-core test-asan test-python python-tests install-wheel demo bench wheel clean \
  fidelity fidelity-setup

setup: setup-apt setup-venv

setup-apt:
	@missing=""; for p in $(APT_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  SUDO=""; [ "$$(id -u)" = 0 ] || SUDO=sudo; \
	  $$SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq $$missing >/dev/null; \
	fi

setup-venv:
	@[ -x $(VPY) ] || $(PYTHON) -m venv $(VENV)
	@$(VPY) -c 'import scikit_build_core, pytest, pypdfium2' 2>/dev/null || \
	  $(VPY) -m pip install -q --disable-pip-version-check $(PIP_PACKAGES)

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS="-O1" -DQV_BUILD_TOOLS=OFF

build-asan: setup $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-core: build
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure --no-tests=error -j $(JOBS)

# The Python suite: builds the wheel, installs it and runs pytest (defined with the Python package).
test-python:
	@if [ -f pyproject.toml ] && [ -d tests ] && ls tests/test_*.py >/dev/null 2>&1; then \
	  $(MAKE) --no-print-directory python-tests; else echo "no Python tests yet"; fi

test: test-core test-asan test-python

# The abi3 wheel, built by the .venv's scikit-build-core without an isolated build environment;
# its CMake build lives in build/wheel, so a rebuild is incremental (and ccache shares objects with
# build/release).
wheel: setup
	@rm -f dist/quorvane-*.whl
	$(VPY) -m pip wheel . -w dist --no-build-isolation --no-deps --disable-pip-version-check

install-wheel: wheel
	$(VPY) -m pip install -q --disable-pip-version-check --no-deps --force-reinstall dist/quorvane-*.whl

# pytest against the installed wheel (rendering through the pypdfium2 wheel's libpdfium), then the
# same wheel under the oldest and the newest other CPython found.
python-tests: install-wheel
	PDFIUM_PATH="$(PDFIUM_DIR)" $(VPY) -m pytest -q -p no:cacheprovider tests
	$(VPY) tests/smoke_wheel.py dist/quorvane-*.whl

# Text and outline of the bundled sample, and its first page as build/demo-page1.png.
demo: install-wheel
	@mkdir -p build
	PDFIUM_PATH="$(PDFIUM_DIR)" $(VPY) -m quorvane examples/sample.pdf --render 1 --dpi 100 \
	  -o build/demo-page1.png

$(BENCH_BUILD)/build.ninja:
	cmake -S . -B $(BENCH_BUILD) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON \
	  -DQV_BUILD_TESTS=OFF

bench: setup $(BENCH_BUILD)/build.ninja
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/core/*_bench; do echo "== $$b"; $$b --benchmark_min_time=0.2 || exit 1; done
	@if [ -f bench/e2e.py ]; then $(VPY) bench/e2e.py --build $(BUILD); fi
	@if [ -f bench/python_bench.py ]; then $(VPY) bench/python_bench.py; fi

# Text fidelity (not part of `make test`): known texts rendered by real PDF producers and scored for
# quorvane, PyMuPDF and pdftotext (bench/fidelity/run.py). Each group of Debian packages and each
# Python package is installed on its own, so one that cannot be had only skips its producer.
FIDELITY_APT := "poppler-utils" "ghostscript fonts-urw-base35" "groff" "mupdf-tools" "fonts-dejavu-core" \
  "chromium" "libreoffice-writer-nogui" \
  "texlive-latex-base texlive-latex-recommended texlive-fonts-recommended lmodern" "texlive-xetex" \
  "texlive-lang-cyrillic texlive-lang-greek cm-super" "fonts-wqy-microhei" \
  "libcairo2-dev pkg-config" "libpango-1.0-0 libpangoft2-1.0-0"
FIDELITY_PIP := pymupdf:pymupdf reportlab:reportlab fonttools:fontTools pycairo:cairo weasyprint:weasyprint
FIDELITY_ARGS ?=

fidelity-setup: setup
	@SUDO=""; [ "$$(id -u)" = 0 ] || SUDO=sudo; updated=""; \
	for group in $(FIDELITY_APT); do \
	  missing=""; for p in $$group; do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	  [ -z "$$missing" ] && continue; \
	  if [ -z "$$updated" ]; then $$SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq || true; updated=1; fi; \
	  echo "fidelity: installing$$missing"; \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
	    --no-install-recommends $$missing >/dev/null || echo "fidelity: could not install$$missing; its producer is skipped"; \
	done
	@for spec in $(FIDELITY_PIP); do \
	  pkg=$${spec%%:*}; mod=$${spec##*:}; \
	  $(VPY) -c "import $$mod" 2>/dev/null && continue; \
	  echo "fidelity: pip install $$pkg"; \
	  $(VPY) -m pip install -q --disable-pip-version-check $$pkg || echo "fidelity: could not install $$pkg; its producer is skipped"; \
	done

fidelity: fidelity-setup install-wheel
	$(VPY) bench/fidelity/run.py $(FIDELITY_ARGS)

clean:
	rm -rf build dist
