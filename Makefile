# make run   installs what is missing, builds and starts the program
# make test  installs what is missing, builds and runs every test
# make bench builds and runs the benchmarks (on demand, not in CI)
BUILD ?= build
CMAKE_ARGS ?=
JOBS ?= $(shell nproc)

.PHONY: all deps build test test-core test-web test-pw test-e2e run bench fuzz clean

all: build

deps:
	@bash scripts/install-deps.sh
	@bash scripts/npm-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@$(MAKE) --no-print-directory test-core test-web test-pw test-e2e

test-core:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-web:
	cd web && npx vitest run

# The annotation editor in a real engine: Debian's Chromium under Playwright.
test-pw:
	cd web && npx playwright test

# The end-to-end tests' loopback servers listen on fixed ports, so end-to-end
# runs of several checkouts take turns.
test-e2e:
	@cmake --build $(BUILD) --target tovik-screenshot-loopback
	flock /tmp/tovik-e2e.lock node --test --test-concurrency=1 tests/e2e/

run: build
	@bash scripts/run.sh $(BUILD)/tovik-screenshot

bench: build
	@bash bench/run.sh $(BUILD)

# Fuzzes the command dispatcher for FUZZ_SECONDS (default 60).
FUZZ_SECONDS ?= 60
fuzz:
	@TOVIK_FUZZ_DEPS=1 bash scripts/install-deps.sh
	@bash scripts/npm-deps.sh
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTOVIK_FUZZ=ON >/dev/null
	@cmake --build build-fuzz --target dispatch_fuzz
	@mkdir -p build-fuzz/corpus && cp -n tests/fuzz/corpus/* build-fuzz/corpus/ 2>/dev/null || true
	build-fuzz/dispatch_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=4096 build-fuzz/corpus

clean:
	rm -rf $(BUILD)
