# Entry points: make run, make test, make bench. Each installs what is missing first.

# Every Debian package the build, the tests and the benchmarks need.
PACKAGES := cmake ninja-build g++ ccache pkg-config lld \
            libgtest-dev libgmock-dev libbenchmark-dev \
            libmatio-dev rapidjson-dev libconcurrentqueue-dev libboost-dev \
            liblapack-dev libblas-dev libeigen3-dev libtcmalloc-minimal4 libjemalloc2 zlib1g-dev \
            python3 python3-numpy python3-scipy libxml2-utils jq curl rt-tests strace sockperf ngspice \
            python3-requests chromium chromium-driver wrk nginx apache2-utils iproute2 stress-ng
# Node and npm for the browser judge, Debian's pair only where no npm is installed: another
# build of node brings its own npm and conflicts with Debian's.
NODE_PACKAGES := nodejs npm

JOBS ?= $(shell nproc)
# Most tests spend their time waiting for processes they start (start-ups, time-outs, paced
# steps), so two more run at once than compile; many more would starve the processes each e2e
# test starts on a machine with many CPUs (ctest -j26 on 13 CPUs missed start-up bounds).
TEST_JOBS ?= $(shell echo $$(( $(JOBS) + 2 )))
# The race-test tree's entries run beside the Debug tree's: half as many at once.
TSAN_TEST_JOBS ?= $(shell echo $$(( ($(TEST_JOBS) + 1) / 2 )))
# A compiler cache of its own (CI's fresh CCACHE_DIR) has no settings: paths are taken relative to
# the clone and the working directory is left out, so that a clone at another place reuses the
# objects of the first.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
# A miss (every unit of a fresh clone) then costs one compile and no extra preprocessor run: the
# cache keys on the compiler's own list of included files.
export CCACHE_DEPEND ?= 1
CMAKE_COMMON := -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

.PHONY: all deps run test test-asan test-tsan build-asan build-tsan bench release clean

all: release

# Packaged services (nginx) must not start on install: the benchmark runs its own nginx. A
# policy that refuses every service start is in place for the install, unless one already is.
deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	command -v npm >/dev/null 2>&1 || missing="$$missing $(NODE_PACKAGES)"; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  SUDO=""; [ "$$(id -u)" -eq 0 ] || SUDO=sudo; \
	  policy=/usr/sbin/policy-rc.d; own=""; \
	  if [ ! -e $$policy ]; then \
	    printf '#!/bin/sh\nexit 101\n' | $$SUDO tee $$policy >/dev/null && $$SUDO chmod 755 $$policy && own=1; \
	  fi; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; rc=$$?; \
	  [ -z "$$own" ] || $$SUDO rm -f $$policy; \
	  exit $$rc; \
	fi

release: deps
	cmake -S . -B build/release $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=OFF -DVX_BUILD_BENCH=ON
	cmake --build build/release -j $(JOBS)

run: release
	@./scripts/run.sh build/release

# Both trees are built, then their tests run side by side (scripts/test_trees.sh). Building the
# race-test tree beside the Debug tree's tests took longer on two cores than one after the
# other: those tests keep both cores busy. The benchmark programs the command-line test needs
# are built by an entry of the Debug tree's tests, beside the others. The race-test tree's
# entries that spin take turns, and beside other load on two cores they take half an hour one
# after another, about what the Debug tree's tests take there. Every tree's tests run and are
# reported even when another tree's failed (or did not build); the exit status is still
# non-zero when any did.
test:
	@failed=""; trees=""; \
	if $(MAKE) --no-print-directory build-asan; then trees="build/test:$(TEST_JOBS)"; else failed=" build/test"; fi; \
	if $(MAKE) --no-print-directory build-tsan; then trees="$$trees build/tsan:$(TSAN_TEST_JOBS)"; else failed="$$failed build/tsan"; fi; \
	if [ -n "$$trees" ]; then ./scripts/test_trees.sh $$trees || status=1; fi; \
	if [ -n "$$failed" ]; then echo "make test: did not build$$failed" >&2; exit 1; fi; \
	exit $${status:-0}

# The Release tree comes first: the test of the README's commands runs its programs, and the
# test of the command-line conventions its benchmark programs (which that test builds first).
build-asan: release
	cmake -S . -B build/test $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DVX_SANITIZE=address,undefined
	cmake --build build/test -j $(JOBS)

build-tsan: deps
	cmake -S . -B build/tsan $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_SANITIZE=thread -DVX_TSAN_ONLY=ON
	cmake --build build/tsan -j $(JOBS) --target vx_tsan_tests

test-asan: build-asan
	cd build/test && ctest --output-on-failure -j $(TEST_JOBS)

test-tsan: build-tsan
	cd build/tsan && ctest --output-on-failure -j $(TEST_JOBS)

# BENCH=name (or bench_name) runs that one benchmark program. Three repetitions of each
# benchmark, so that every ratio comes with its spread; BENCH_ARGS= gives the library's own flags.
BENCH_ARGS ?= --benchmark_repetitions=3
bench: release
	cmake --build build/release -j $(JOBS) --target vx_benchmarks
	@if [ -n "$(BENCH)" ]; then progs="build/release/bin/bench_$(patsubst bench_%,%,$(BENCH))"; \
	  if [ ! -x "$$progs" ]; then \
	    echo "make bench: no benchmark \"$(BENCH)\"; there are: $$(cd build/release/bin && ls bench_* | sed 's/^bench_//' | tr '\n' ' ')" >&2; \
	    exit 2; \
	  fi; \
	else progs=$$(ls build/release/bin/bench_*); fi; \
	failed=""; for b in $$progs; do [ -x "$$b" ] || continue; \
	  "$$b" --benchmark_min_time=0.2 $(BENCH_ARGS) || failed="$$failed $$(basename $$b)"; done; \
	if [ -n "$$failed" ]; then echo "make bench: failed:$$failed" >&2; exit 1; fi

clean:
	rm -rf build
