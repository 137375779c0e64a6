# Set-up and everyday commands. On a fresh Debian machine with a compiler,
# CMake and make, `make demo` builds and tries the programs, and `make test`
# installs what the tests need (tools/install-deps.sh) and runs them.
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
# More arguments for ctest in make test, make check and make test-asan,
# e.g. CTEST_ARGS="-L unit" or CTEST_ARGS="-R Kernel".
CTEST_ARGS ?=

PREFIX ?= /usr/local

# No "Entering directory" lines from the makes below this one (CMake's).
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build programs test check test-asan fuzz demo examples install package
.PHONY: bench bench-kernels clean

all: build

# The Debian packages of the build and the tests, as far as they are missing.
deps:
	@tools/install-deps.sh

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j $(JOBS)

programs: configure
	cmake --build $(BUILD) -j $(JOBS) --target bpslope bpbatch bponline bpreport

# Every test (tools/run-tests.sh: a short report; each failing test with
# its output).
test: deps
	@$(MAKE) build
	@tools/run-tests.sh $(BUILD) -j $(JOBS) $(CTEST_ARGS)

# The quick loop while working: every test but the long ones (label long).
check: deps
	@$(MAKE) build
	@tools/run-tests.sh $(BUILD) -j $(JOBS) -LE long $(CTEST_ARGS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DBP_SANITIZE=ON -DBP_BUILD_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=0 tools/run-tests.sh $(ASAN_BUILD) -j $(JOBS) $(CTEST_ARGS)

# The fuzz targets (tests/fuzz/), built with clang for libFuzzer with
# AddressSanitizer and UndefinedBehaviorSanitizer, each run for
# FUZZ_SECONDS seconds.
fuzz:
	@tools/install-deps.sh --fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ -DBP_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	tests/fuzz/run_fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Trains the bundled example with bpslope (key "N") in a fresh scratch
# folder outside the tree, shows what happened and names the folder. The
# screen goes to $(BUILD)/demo-screen.txt and is shown in UTF-8, every CR
# (the cursor's move to the progress line) as a new line.
demo: programs
	@set -e; dir=$$(mktemp -d "$${TMPDIR:-/tmp}/bp-demo.XXXXXX"); \
	cp examples/xor/*.txt "$$dir"; \
	(cd "$$dir" && printf N | $(abspath $(BUILD))/bpslope >$(abspath $(BUILD))/demo-screen.txt); \
	echo "--- the screen (first and last lines) ---"; \
	tr '\r' '\n' <$(BUILD)/demo-screen.txt | iconv -f CP852 -t UTF-8 | grep -v '^$$' | \
	  awk '{ line[NR] = $$0 } END { for (n = 1; n <= 10 && n <= NR; n++) print line[n]; \
	    if (NR > 13) print "..."; for (n = (NR > 13 ? NR - 2 : 11); n <= NR; n++) print line[n] }'; \
	echo "--- perform.txt (last lines) ---"; tail -n 3 "$$dir/perform.txt"; \
	echo "--- vysledek.txt ---"; iconv -f CP852 -t UTF-8 "$$dir/vysledek.txt"; \
	echo "--- bpreport ---"; (cd "$$dir" && $(abspath $(BUILD))/bpreport); \
	echo "--- the run's files are in $$dir ---"; ls -l "$$dir"

# Trains the four bundled examples, each with its program, in a fresh
# scratch folder outside the tree and prints bpreport's summary of each
# (examples/run.sh; the test examples checks the results).
examples: programs
	@examples/run.sh $(BUILD)

# Installs the four programs, their man pages, the README and the examples
# under $(PREFIX) (bin, share/man, share/doc/backprop).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, in $(BUILD) (needs dpkg-dev for dpkg-shlibdeps).
package: build
	cd $(BUILD) && cpack -G DEB

# The benchmark: the three programs against the plain reference loop, FANN
# and PyTorch on four generated cases (bench/compare.py; a missing peer is a
# note in its table). BENCH_ARGS=--quick for a short run, or e.g.
# BENCH_ARGS="--cases wide --rounds 3".
bench: build
	/usr/bin/python3 bench/compare.py --build $(BUILD) $(BENCH_ARGS)

# The kernels' micro-benchmark (needs Google Benchmark, Debian libbenchmark-dev).
bench-kernels: build
	@test -x $(BUILD)/bench/bp_bench || { echo "$(BUILD)/bench/bp_bench was not built: install libbenchmark-dev and run make bench-kernels again" >&2; exit 1; }
	$(BUILD)/bench/bp_bench
	$(BUILD)/bench/bp_text_bench

# The differential campaign (tests/campaign/) at length: COUNT drawn runs of
# seed SEED, each in-process with every instruction set; REAL and EMULATED
# runs of the real programs, natively and under qemu-x86_64 -cpu Nehalem.
# (`make test` runs a short pass of seed 1.)
SEED ?= 1
COUNT ?= 1000
REAL ?= 200
EMULATED ?= 20
.PHONY: campaign
campaign: build
	$(BUILD)/tests/bp_campaign --seed=$(SEED) --count=$(COUNT) --real=$(REAL) --emulated=$(EMULATED)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
