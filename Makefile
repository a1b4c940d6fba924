# Two commands do everything on a fresh Debian 12 machine:
#   make test   installs what is missing, builds, runs every test
#   make run    installs what is missing, builds, starts RetroArch with the core
#               (CONTENT=path/to/set.zip to load a set, ARGS="..." for more of
#               RetroArch's options)
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ARGS ?=

.PHONY: all deps configure build test run clean

all: build

deps:
	@bash tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@bash tools/run-retroarch.sh $(BUILD)/vesk_libretro.so "$(CONTENT)" $(ARGS)

clean:
	rm -rf $(BUILD)
