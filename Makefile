# Build front door. Every target installs missing Debian packages first.
JOBS    ?= $(shell nproc)
TYPE    ?= RelWithDebInfo
WERROR  := $(if $(filter true,$(CI)),ON,OFF)
# ccache when the machine has it: worktrees of one repository share the cache.
LAUNCH  := $(if $(shell command -v ccache),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all deps build test test-asan run demo fuzz bench screenshots windows test-windows deb clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=$(TYPE) -DRASTELLO_WERROR=$(WERROR) $(LAUNCH) >/dev/null
	@cmake --build build -j $(JOBS)

test: build
	@cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory test-asan

# The engine tests again, under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DRASTELLO_SANITIZE=ON \
	  -DRASTELLO_WERROR=$(WERROR) $(LAUNCH) >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  ctest --output-on-failure -j $(JOBS) -L engine

# build/rastello_<version>_<arch>.deb from the Linux build (make test checks one).
deb: build
	@scripts/make-deb build

demo: build
	@scripts/demo

# The window opens a copy of the samples in build/, so converting them next to
# their sources never writes into the checkout.
run: build
	@mkdir -p build/samples && cp -u samples/* build/samples/
	@if [ -x build/bin/rastello ]; then build/bin/rastello build/samples; else scripts/demo; fi

screenshots: build
	@scripts/install-deps screens
	@cmake --build build -j $(JOBS) --target rastello_screenshots
	@scripts/screenshots build

fuzz:
	@scripts/install-deps fuzz
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DRASTELLO_FUZZ=ON -DRASTELLO_BUILD_GUI=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@scripts/run-fuzzers build-fuzz/fuzz $(or $(FUZZ_SECONDS),30)

bench:
	@scripts/install-deps bench
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DRASTELLO_BENCH=ON -DRASTELLO_BUILD_GUI=OFF >/dev/null
	@cmake --build build-bench -j $(JOBS)

# The Windows x64 build: MinGW-w64 cross build against the kit of libraries
# built from Debian's sources (cached outside the checkout), run under Wine.
# Signed when given a certificate: make windows SIGN_PFX=cert.pfx SIGN_PASS_FILE=file
# (the pass phrase is read from the file) [SIGN_TIMESTAMP=RFC 3161 URL, needs the network].
windows:
	@scripts/install-deps windows
	@scripts/build-windows-kit >&2
	@kit=$$(scripts/build-windows-kit --print) && \
	  cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=$$kit/toolchain.cmake \
	    -DCMAKE_CROSSCOMPILING_EMULATOR="$(CURDIR)/scripts/wine-run;$$kit" -DCMAKE_PREFIX_PATH=$$kit \
	    -DCMAKE_BUILD_TYPE=$(TYPE) -DRASTELLO_WERROR=$(WERROR) -DRASTELLO_LINUX_CLI=$(CURDIR)/build/bin/rastello-convert \
	    $(LAUNCH) >/dev/null && \
	  nice -n 5 cmake --build build-windows -j $(JOBS) && \
	  SIGN_PFX="$(if $(SIGN_PFX),$(abspath $(SIGN_PFX)))" SIGN_PASS_FILE="$(if $(SIGN_PASS_FILE),$(abspath $(SIGN_PASS_FILE)))" \
	  SIGN_TIMESTAMP="$(SIGN_TIMESTAMP)" scripts/package-windows build-windows $$kit

# Every test program under Wine, and the samples converted byte for byte as
# the Linux build converts them.
test-windows: build windows
	@kit=$$(scripts/build-windows-kit --print) && scripts/wine-run $$kit wineboot -i >/dev/null 2>&1 || true
	@cd build-windows && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf build build-asan build-fuzz build-bench build-windows
