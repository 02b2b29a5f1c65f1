# Top-level entry points. Each target first installs whatever the build
# needs and is missing (scripts/install-deps is quick when all is present).
# build and test cover both presets: linux-i386 and windows-i686 (mingw-w64,
# its tests under wine); build-PRESET and test-PRESET one of them.
MAKEFLAGS += --no-print-directory
PRESETS := linux-i386 windows-i686
PRESET ?= linux-i386
BUILD  := build/$(PRESET)

.PHONY: all deps build test test-sanitize test-vfio demo bench package fuzz soak format lint mutate record-diff clean

all: build

deps:
	@scripts/install-deps

build: $(PRESETS:%=build-%)

build-%: deps
	cmake --preset $* >/dev/null
	cmake --build --preset $*

test: $(PRESETS:%=test-%)

# The whole Linux suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer (-m32, every report fatal, leaks checked).
test-sanitize: test-linux-i386-sanitize

test-%: build-%
	ctest --preset $*

# The VFIO platform's generic layer against the real kernel: Debian's
# kernel booted under QEMU with an emulated IOMMU and PCI devices
# (scripts/test-vfio, docs/real-boards.md).
test-vfio:
	@scripts/install-deps vfio
	@scripts/test-vfio build/test-vfio

# The Windows zip: build/windows-i686/vxtb23-<version>-win32.zip
package: build-windows-i686
	cd build/windows-i686 && cpack

demo: build-$(PRESET)
	@scripts/demo $(BUILD)

# bench runs both presets' benchmarks (Windows: under the build's wine);
# bench-PRESET one of them.
bench: $(PRESETS:%=bench-%)

bench-%: build-%
	@run=$(if $(filter windows-%,$*),build/$*/wine-run); \
	for b in build/$*/bin/bench_*; do echo "== $$b"; $$run $$b || status=1; done; \
	[ -z "$$run" ] || $$run --stop; exit $${status:-0}

# The session fuzzer (clang -m32, libFuzzer, ASan and UBSan) for
# FUZZ_SECONDS seconds with FUZZ_WORKERS processes.
FUZZ_SECONDS ?= 60
FUZZ_WORKERS ?= 1
fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz
	@scripts/fuzz build/fuzz $(FUZZ_SECONDS) $(FUZZ_WORKERS)

# The soak, not part of test: both builds side by side (the Windows one under
# wine), SOAK_HOURS of simulated time a scenario, SOAK_CYCLES create/destroy
# cycles, SOAK_REAL_MINUTES on the real clock, resources sampled and held
# flat (tests/soak/soak.cpp, docs/performance.md); SOAK_LARGE=1 also writes
# and removes a 3 GiB stream per build. A short form:
#   make soak SOAK_HOURS=1 SOAK_REAL_MINUTES=0.5 SOAK_CYCLES=10000 SOAK_LARGE=0
SOAK_HOURS ?= 24
SOAK_REAL_MINUTES ?= 10
SOAK_CYCLES ?= 100000
SOAK_LARGE ?= 1
soak: build
	@scripts/soak $(SOAK_HOURS) $(SOAK_REAL_MINUTES) $(SOAK_CYCLES) $(SOAK_LARGE) $(PRESETS:%=build/%)

# clang-format over every tracked C++ source (the styles: scripts/format);
# lint fails on any file that format would change.
format: deps
	@scripts/format

lint: deps
	@scripts/format --check

# The mutation runner (docs/testing.md): MUTATE_ARGS='--sample 60 --seed 3'
# for a quick run. A developer's tool, not part of make test.
MUTATE_ARGS ?=
mutate: deps
	@scripts/mutate $(MUTATE_ARGS)

# The differential corpus's logs recorded anew (tests/diff/recorded), for
# a change of behaviour that is meant: diff.corpus_recorded compares with them.
record-diff: build-linux-i386
	rm -rf tests/diff/recorded
	build/linux-i386/bin/vxdiff run --module build/linux-i386/lib/libvxtb23.so \
	    --out tests/diff/recorded tests/diff/corpus/*.vxs
	rm -rf tests/diff/recorded/*.mem

# Stops the Windows build's wine first: its prefix is in the build tree.
clean:
	@[ ! -x build/windows-i686/wine-run ] || build/windows-i686/wine-run --stop
	rm -rf build
