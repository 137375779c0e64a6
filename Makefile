# Set-up and everyday commands. `make demo` and `make test` are all a fresh
# machine needs (after .ci/run has installed the packages, or with them).
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)

.PHONY: all build test test-asan demo bench clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DBP_SANITIZE=ON -DBP_BUILD_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS)

# Trains the bundled example with bpslope in a scratch folder (key "N").
demo: build
	rm -rf demo && mkdir demo && cp examples/xor/*.txt demo/
	cd demo && printf N | ../$(BUILD)/bpslope | tr '\r' '\n' | iconv -f CP852 -t UTF-8 | tail -n 3
	@echo "--- demo/perform.txt (last lines) ---"
	@tail -n 3 demo/perform.txt
	@echo "--- demo/vysledek.txt ---"
	@iconv -f CP852 -t UTF-8 demo/vysledek.txt

bench: build
	$(BUILD)/bench/bp_bench

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) demo
