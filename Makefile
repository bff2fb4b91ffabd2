# make demo   set up, build, run the demo on data it makes
# make test   set up, build, run every test (also under ASan and UBSan, the threaded ones
#             under TSan)
# make fuzz   build the fuzz targets with clang and run each for FUZZ_SECONDS (default 60)
# make bench  set up, build, run the benchmarks
# make mutants  rebuild the unit tests with one-line changes to the tools and report those
#             the tests miss (slow; not part of make test or CI)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

.PHONY: all deps build demo test test-asan test-tsan fuzz bench mutants format-check clean

all: build

deps:
	@./scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	@$(BUILD)/kestrin demo demo

test: build test-asan test-tsan format-check
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@./python/test.sh $(BUILD)

# Every sanitizer run takes the leak suppressions of fuzz/lsan.supp: leaks inside third-party
# readers that this project cannot mend, each named there.
test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_SANITIZE=ON > /dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/fuzz/lsan.supp \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

test-tsan: deps
	@JOBS=$(JOBS) ./tests/reliability/tsan.sh $(TSAN_BUILD)

fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKESTRIN_SANITIZE=ON -DKESTRIN_FUZZ=ON -DKESTRIN_TESTS=OFF -DKESTRIN_BENCH=OFF > /dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@./fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

mutants: deps
	@JOBS=$(JOBS) ./scripts/mutants.sh

format-check:
	@clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

bench: build
	@./scripts/deps.sh bench
	@cmake -S . -B $(BUILD) > /dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@./bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
