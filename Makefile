# make demo   set up, build, run the demo on data it makes
# make test   set up, build, run every test (also under ASan and UBSan)
# make bench  set up, build, run the benchmarks
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)

.PHONY: all deps build demo test test-asan bench format-check clean

all: build

deps:
	@./scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	@$(BUILD)/kestrin demo demo

test: build test-asan format-check
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@./python/test.sh $(BUILD)

test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_SANITIZE=ON > /dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

format-check:
	@clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

bench: build
	@./scripts/deps.sh bench
	@cmake -S . -B $(BUILD) > /dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@./bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
