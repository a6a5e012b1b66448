# The front door. The real build is CMake; these targets install what is
# missing, configure, build and run.
#   make run    build and start the game
#   make test   build and run every test
#   make perf   the game side by side with the bare SDL floors, under Xvfb
#   make bench  build and run the benchmarks
BUILD   ?= build
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE   ?= cmake
ifeq ($(CI),true)
WERROR  := ON
else
WERROR  ?= OFF
endif
CONFIG_FLAGS ?=

.PHONY: all deps build-deps configure build run test perf bench clean

all: build

deps:
	@scripts/install-deps

build-deps:
	@scripts/install-deps --build

$(BUILD)/CMakeCache.txt:
	$(CMAKE) -S . -B $(BUILD) -DKELPIN_WERROR=$(WERROR) $(CONFIG_FLAGS)

configure: $(BUILD)/CMakeCache.txt

build: build-deps configure
	$(CMAKE) --build $(BUILD) -j $(JOBS)

run: build
	cd $(BUILD) && ./kelpin

test: deps configure
	$(CMAKE) --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

perf: deps configure
	$(CMAKE) --build $(BUILD) -j $(JOBS)
	scripts/perf --build $(BUILD)

bench: deps configure
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target kelpin_benchmarks
	@for b in $(BUILD)/bench/bench-*; do echo "== $$b"; $$b || exit 1; done

clean:
	rm -rf $(BUILD)
