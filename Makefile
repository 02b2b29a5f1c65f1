# Top-level entry points. Each target first installs whatever the build
# needs and is missing (scripts/install-deps is quick when all is present).
MAKEFLAGS += --no-print-directory
PRESET ?= linux-i386
BUILD  := build/$(PRESET)

.PHONY: all deps build test demo bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET)

test: build
	ctest --preset $(PRESET)

demo: build
	@scripts/demo $(BUILD)

bench: build
	@for b in $(BUILD)/bin/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf build
