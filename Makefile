# The two commands of the README, and a few helpers. The real work is in scripts/.
PRESET ?= debug
BUILD_DIR := build/$(PRESET)

.PHONY: run test build setup demo bench fuzz clean dashboard install-services install package

run:
	@scripts/setup
	@scripts/build $(PRESET) programs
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

# A release build installed under PREFIX (default ~/.local), or made into a Debian package.
PREFIX ?= $(HOME)/.local
install:
	@scripts/setup
	@scripts/build release
	@scripts/install build/release "$(PREFIX)"

package:
	@scripts/setup
	@scripts/build release
	@scripts/package build/release

fuzz:
	@scripts/setup
	@scripts/fuzz --long

bench:
	@scripts/setup
	@scripts/build release
	@bench/run

# The router and the watcher as systemd user services of the built programs.
install-services:
	@scripts/setup
	@scripts/build $(PRESET)
	@scripts/manage-service.sh install

clean:
	rm -rf build src-shell/bin dashboard/.output
