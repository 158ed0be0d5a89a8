# The two commands of the README, and a few helpers. The real work is in scripts/.
PRESET ?= debug
BUILD_DIR := build/$(PRESET)

.PHONY: run test build setup demo bench fuzz clean dashboard

run:
	@scripts/setup
	@scripts/build $(PRESET)
	@scripts/run $(BUILD_DIR)

test:
	@scripts/setup
	@scripts/build $(PRESET)
	@scripts/test $(BUILD_DIR)

build:
	@scripts/setup
	@scripts/build $(PRESET)

setup:
	@scripts/setup

demo:
	@scripts/setup
	@scripts/build $(PRESET)
	@scripts/demo $(BUILD_DIR)

fuzz:
	@scripts/setup
	@scripts/fuzz --long

bench:
	@scripts/setup
	@scripts/build release
	@bench/run

clean:
	rm -rf build src-shell/bin dashboard/.output
