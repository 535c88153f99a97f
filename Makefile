# sdcard_up_date: `make` lists the targets. Each target installs the Debian
# packages it needs (scripts/setup.sh) and builds only what it uses.
.PHONY: help setup build demo test bench package windows clean

JOBS ?= 2
# cmake --build runs make below this one; its directory lines are noise.
MAKEFLAGS += --no-print-directory

# The parts a target configures: the demo needs neither Qt nor the test
# libraries, so it configures without them (same build tree, same objects).
DEMO_PARTS := -DSDCARD_BUILD_APP=OFF -DSDCARD_BUILD_TESTS=OFF -DSDCARD_PACKAGING=OFF
ALL_PARTS := -DSDCARD_BUILD_APP=ON -DSDCARD_BUILD_TESTS=ON -DSDCARD_PACKAGING=ON

help:
	@echo "make demo     install what the demo needs, build the simulator and the command line,"
	@echo "              run a full update against the simulated logger (DEMO_BAUD=9600 paces it)"
	@echo "make build    install the build packages, build every program, test and man page"
	@echo "make test     build, then run every test (SDCARD_QUICK=1: the default suite only)"
	@echo "make bench    build, then run the benchmarks (docs/performance.md)"
	@echo "make package  build and check the Debian packages (docs/install.md)"
	@echo "make windows  cross-build build-windows/bin/: sdcard_up_date.exe, sdcard-update.exe, the installer, the tests (docs/windows.md)"
	@echo "make setup    install the packages of every target"
	@echo "make clean    remove the build trees"

setup:
	@bash scripts/setup.sh build test bench

build:
	@bash scripts/setup.sh build
	@cmake --preset default $(ALL_PARTS) >/dev/null
	@cmake --build --preset default -j $(JOBS)

demo:
	@bash scripts/setup.sh demo
	@cmake --preset default $(DEMO_PARTS) >/dev/null
	@cmake --build --preset default -j $(JOBS) --target tarvo-sim sdcard-update
	@bash scripts/demo.sh

# The set-up and default build are timed too: scripts/test.sh prints every
# stage's duration at the end.
test:
	@start=$$(date +%s) && bash scripts/setup.sh build test && \
	  cmake --preset default $(ALL_PARTS) >/dev/null && \
	  cmake --build --preset default -j $(JOBS) && \
	  SDCARD_BUILD_SECONDS=$$(($$(date +%s) - start)) bash scripts/test.sh

bench:
	@bash scripts/setup.sh build bench
	@cmake --preset default $(ALL_PARTS) >/dev/null
	@cmake --build --preset default -j $(JOBS)
	@build/bin/codec_bench
	@python3 bench/update_bench.py --bin build/bin
	@python3 bench/shared_history_bench.py --bin build/bin

windows:
	@bash scripts/setup.sh demo test
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows -j $(JOBS)

package:
	@bash scripts/setup.sh build package
	@bash packaging/build-deb.sh

clean:
	rm -rf build build-asan build-tsan build-fuzz build-windows
