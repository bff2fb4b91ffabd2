# make demo   set up, build, run the demo on data it makes
# make test   set up, build, run every test (also under ASan and UBSan, the threaded ones
#             under TSan)
# make fuzz   build the fuzz targets with clang and run each for FUZZ_SECONDS (default 60)
# make bench  set up, build, run the benchmarks
# make mutants  rebuild the unit tests with one-line changes to the tools and report those
#             the tests miss (slow; not part of make test or CI)
# make install [PREFIX=/usr/local]   install the command, libraries, headers, Python package
# make package                       build the Debian package build/kestrin-tools_VERSION_ARCH.deb
# make clang  build everything with clang as well, in build-clang, and run its tests
# make fresh-check  the README's two commands on a minimal Debian 12 made with debootstrap,
#             then the Debian package installed, used and purged in another (root; slow)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
CLANG_BUILD ?= build-clang
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

.PHONY: all deps build demo test test-asan test-tsan test-package test-pip fuzz bench mutants install package clang \
        format-check fresh-check clean

all: build

deps:
	@./scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DKESTRIN_PYTHON=ON \
	  -DKESTRIN_OPENIMAGEIO=ON -DKESTRIN_WERROR=$(or $(WERROR),ON) > /dev/null
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	@mkdir -p $(BUILD)/run && cd $(BUILD)/run && ../kestrin demo demo

test: build test-asan test-tsan test-package test-pip format-check
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@./python/test.sh $(BUILD)

# The Debian package: built, checked with lintian, unpacked and run.
test-package: package
	@./tests/install/package.sh $(BUILD)

# pip install . into a fresh virtual environment, then the package from another folder.
test-pip: deps
	@CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) ./tests/install/pip.sh

# Every sanitizer run takes the leak suppressions of fuzz/lsan.supp: leaks inside third-party
# readers that this project cannot mend, each named there. intercept_tls_get_addr=0: GCC 12's
# LeakSanitizer sizes the dynamic TLS blocks of dlopen'ed libraries (OpenImageIO's) by a header
# layout of older glibc and, depending on where the block lands in the heap, reads a wild range
# and crashes its own tracer at exit (about one run in four of a command that loads the
# OpenImageIO module, under load). Nothing of ours lives in dynamic TLS.
test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_SANITIZE=ON \
	  -DKESTRIN_WERROR=$(or $(WERROR),ON) > /dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/fuzz/lsan.supp \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

test-tsan: deps
	@JOBS=$(JOBS) ./tests/reliability/tsan.sh $(TSAN_BUILD)

fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKESTRIN_SANITIZE=ON -DKESTRIN_FUZZ=ON -DBUILD_TESTING=OFF -DKESTRIN_BENCH=OFF \
	  -DKESTRIN_OFX=OFF -DKESTRIN_WERROR=$(or $(WERROR),ON) > /dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@./fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

mutants: deps
	@JOBS=$(JOBS) ./scripts/mutants.sh

format-check:
	@clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

bench: build
	@./scripts/deps.sh bench
	@cmake -S . -B $(BUILD) -DKESTRIN_BENCH=ON > /dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@./bench/run.sh $(BUILD)

install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

package: build
	@cmake --no-warn-unused-cli -S . -B $(BUILD) -DKESTRIN_OFX=ON > /dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@cd $(BUILD) && { cpack -G DEB > cpack.log 2>&1 || { cat cpack.log; exit 1; }; } && \
	  grep '^CPack: - package:' cpack.log

# The whole project with clang, the Python module and the benchmarks included.
clang: deps
	@CC=clang CXX=clang++ cmake -S . -B $(CLANG_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DKESTRIN_BENCH=ON -DKESTRIN_WERROR=$(or $(WERROR),ON) > /dev/null
	@cmake --build $(CLANG_BUILD) -j $(JOBS)
	@ctest --test-dir $(CLANG_BUILD) --output-on-failure -j $(JOBS)

fresh-check:
	@./tests/install/fresh.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(CLANG_BUILD) build-python
