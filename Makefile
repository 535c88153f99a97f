# The two commands of the README:
#   make demo  - installs what is missing, builds, and runs a full update
#                against the built-in simulated logger
#   make test  - installs what is missing, builds, and runs every test
#   make bench - builds, then runs the codec micro-benchmarks and a full
#                update against the simulator on a paced 9600 baud line
.PHONY: setup build demo test bench package clean

JOBS ?= 2

setup:
	@bash scripts/setup.sh

build: setup
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)

demo: build
	@bash scripts/demo.sh

test: build
	@bash scripts/test.sh

bench: build
	@build/bin/codec_bench
	@python3 bench/update_bench.py --bin build/bin

package: setup
	@bash packaging/build-deb.sh

clean:
	rm -rf build build-asan build-tsan
