# The front door. The real build is CMake; these targets install what is
# missing, configure, build and run.
#   make run    build and start the game
#   make test   build and run every test
BUILD   ?= build
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE   ?= cmake
ifeq ($(CI),true)
WERROR  := ON
else
WERROR  ?= OFF
endif
CONFIG_FLAGS ?=

.PHONY: all deps build-deps configure build run test clean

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

clean:
	rm -rf $(BUILD)
