# The two commands of the README: `make run` and `make test`; `make bench` for the benchmarks.
# A plain `make` builds the program alone. Each installs what is missing first.
BUILD := build
BUILD_ASAN := build-asan
BUILD_TSAN := build-tsan
JOBS := $(shell nproc)

# The Node.js that tools/setup.sh brings into the project when the system's is too old for the
# web build; while that folder does not exist, the system's is used.
export PATH := $(CURDIR)/.tools/node/bin:$(PATH)

.DEFAULT_GOAL := program
.PHONY: program run test tsan tsan-run bench soak fuzz build setup-run setup-test format

# Running needs none of the test tools, so the tests are left out of this configuration.
program: setup-run
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=OFF
	ninja -C $(BUILD) -j $(JOBS) velmora

run: program
	$(BUILD)/velmora

test: setup-test build
	cmake -S . -B $(BUILD_ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON
	ninja -C $(BUILD_ASAN) -j $(JOBS) unit_tests p2p_tests p2p_host
	tools/check-format.sh
	node --test tools/*.test.mjs
	cd web && npm run --silent check && npm test --silent && npm run --silent build:harness
	node --test tests/web/*.test.mjs
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS)
	@if [ $(JOBS) -ge 4 ]; then $(MAKE) --no-print-directory tsan-run; \
	else echo "make test: the thread-sanitizer run is left to 'make tsan' on fewer than 4 cores"; fi
	tests/fuzz/run.sh $(BUILD) 30
	tests/e2e/run.sh $(BUILD)
	tests/convert/run.sh $(BUILD)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The peer link's tests under the thread sanitizer; its build alone takes about ten minutes on
# two cores, so `make test` runs it on larger machines only.
tsan: setup-test tsan-run

tsan-run:
	cmake -S . -B $(BUILD_TSAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_TSAN=ON
	ninja -C $(BUILD_TSAN) -j $(JOBS) p2p_tests p2p_host
	ctest --test-dir $(BUILD_TSAN) -L p2p --output-on-failure -j $(JOBS)

bench: setup-test build
	bench/run.sh $(BUILD)
	bench/convert/run.sh $(BUILD)
	bench/p2p/run.sh $(BUILD)
	bench/call-parse/run.sh $(BUILD)
	bench/server-sync/run.sh
	bench/lan-sync/run.sh $(BUILD)
	bench/lan-desktops/run.sh $(BUILD)

# Long end-to-end runs that CI leaves out: churn between two programs, a peer that never answers.
soak: setup-test build
	tests/e2e/run.sh $(BUILD) tests/soak/*.test.mjs

# The fuzzers, each for FUZZ_SECONDS (make test gives them 30 s).
FUZZ_SECONDS := 600
fuzz: setup-test
	tests/fuzz/run.sh $(BUILD) $(FUZZ_SECONDS)

build:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=ON
	ninja -C $(BUILD) -j $(JOBS)

setup-run:
	tools/setup.sh run

setup-test:
	tools/setup.sh test

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp')
