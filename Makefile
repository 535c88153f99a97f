# The two commands of the README:
#   make demo  - installs what is missing, builds, and runs a full update
#                against the built-in simulated logger
#   make test  - installs what is missing, builds, and runs every test
.PHONY: setup build demo test package clean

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

package: build
	@cd build && cpack -G DEB

clean:
	rm -rf build build-asan build-tsan
