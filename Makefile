# The front door. The real build is CMake; these targets install what is
# missing, configure, build and run.
#   make run    build and start the game
#   make test   build and run every test
#   make e2e    build and run only the end-to-end scenarios (the real window)
#   make perf   the game side by side with the bare SDL floors, under Xvfb
#               (PERF_ARGS="--before DIR" adds another build of the game to the runs)
#   make bench  build and run the benchmarks
#   make asan   every unit test under AddressSanitizer and UBSan (build-asan)
#   make fuzz   the fuzz targets (the two file readers, recorded rounds, the server's requests), FUZZ_SECONDS each, side by side (build-fuzz)
#   make soak   SOAK_ROUNDS whole rounds by a headless player, with figures
#   make package  the .debs kelpin and kelpin-server (with the page), built with Debian's hardening flags
#                 and checked by lintian (build-deb)
#   make web    the game as a web page in build-web (emscripten in build-wasm, host tools from $(BUILD))
#   make web-serve  build it and serve it on http://127.0.0.1:8000/ (WEB_PORT)
#   make web-perf   the page side by side with a bare web floor in headless Chromium (build-web-floor)
#   make server-run   the page with the world Top Ten on http://127.0.0.1:8080/ (SERVER_PORT, SERVER_DB)
#   make server-perf  kelpin-server under wrk, SQLite and PostgreSQL, beside its HTTP floor
#   make server-soak  kelpin-server at a steady load for SOAK_SECONDS, its resident size at start and end
#   (make test builds the page first: the browser tests play it)
# The build's own progress lines, without a line for every folder its makes enter.
MAKEFLAGS += --no-print-directory
BUILD   ?= build
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE   ?= cmake
ifeq ($(CI),true)
WERROR  := ON
else
WERROR  ?= OFF
endif
CONFIG_FLAGS ?=
ASAN_BUILD   ?= build-asan
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_CC      ?= clang-14
FUZZ_CXX     ?= clang++-14
SOAK_ROUNDS  ?= 10000
PKG_BUILD    ?= build-deb
WEB_BUILD    ?= build-web
WASM_BUILD   ?= build-wasm
WEB_PORT     ?= 8000
SERVER_PORT  ?= 8080
SERVER_DB    ?= sqlite:$(abspath $(BUILD))/world.db
SOAK_SECONDS ?= 600
EMCMAKE      ?= emcmake
# Emscripten's own scripts need Debian's node modules when the node on PATH is
# not Debian's.
WEB_ENV      := NODE_PATH=/usr/share/nodejs$${NODE_PATH:+:$$NODE_PATH}
# Debian's compiler and linker flags, hardening included, as its own packages get them.
DEB_FLAGS    := DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get

.PHONY: all deps build-deps configure build run test perf bench asan fuzz soak package web-deps web web-serve web-perf \
  server-run server-perf server-soak clean

.NOTPARALLEL:

all: build

deps:
	@scripts/install-deps

build-deps:
	@scripts/install-deps --build

# Configuring again is cheap and picks up packages installed since the last
# time (`make run` needs no test libraries; `make test` installs them first).
# Its messages go to standard error; the progress lines are dropped.
configure:
	@$(CMAKE) -S . -B $(BUILD) -DKELPIN_WERROR=$(WERROR) -DKELPIN_WEB_DIR=$(abspath $(WEB_BUILD)) $(CONFIG_FLAGS) \
	  --log-level=WARNING >/dev/null

build: build-deps configure
	$(CMAKE) --build $(BUILD) -j $(JOBS)

# The game and what `cmake --install` puts beside it (the launcher, the sheet,
# icons and texts), with the build's progress on the terminal.
run: build-deps configure
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target kelpin kelpin_sheet kelpin_launcher kelpin_desktop_files
	cd $(BUILD) && ./kelpin

# The page is built first, and the build configured again after it, so that
# the browser tests are registered (they are only where the page is).
test: deps web
	@$(MAKE) --no-print-directory configure
	$(CMAKE) --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

perf: deps configure
	$(CMAKE) --build $(BUILD) -j $(JOBS)
	scripts/perf --build $(BUILD) $(PERF_ARGS)

bench: deps configure
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target kelpin_benchmarks
	@for b in $(BUILD)/bench/bench-*; do echo "== $$b"; $$b || exit 1; done

asan: deps
	test -f $(ASAN_BUILD)/CMakeCache.txt || $(CMAKE) --preset asan
	$(CMAKE) --build $(ASAN_BUILD) -j $(JOBS)
	UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -LE 'e2e|install|web'

# libFuzzer comes with clang; the game's libraries are built again with it,
# with coverage and the sanitizers, in a build folder of their own.
fuzz: deps
	test -f $(FUZZ_BUILD)/CMakeCache.txt || CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) $(CMAKE) -S . -B $(FUZZ_BUILD) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELPIN_FUZZ=ON -DKELPIN_SANITIZE=ON -DKELPIN_WERROR=ON \
	  -DKELPIN_TESTS=OFF -DKELPIN_BENCH=OFF
	$(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_pictures fuzz_scores fuzz_recordings fuzz_requests fuzz_http
	fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

soak: deps configure
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target kelpin_soak
	$(BUILD)/tests/soak/kelpin_soak --rounds $(SOAK_ROUNDS)

e2e: deps configure
	$(CMAKE) --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest -L e2e --output-on-failure -j $(JOBS)

# As dpkg-buildpackage does, the packages' files carry the newest changelog
# entry's date (SOURCE_DATE_EPOCH, unless given), so that the same tree packs
# into the same bytes wherever and whenever it is built.
PKG_DATE := $(shell date -d "$$(sed -n 's/^ -- .*  //p' packaging/changelog.in | head -n 1)" +%s 2>/dev/null)

package: deps web
	test -f $(PKG_BUILD)/CMakeCache.txt || $(CMAKE) -S . -B $(PKG_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_INSTALL_PREFIX=/usr -DKELPIN_WERROR=$(WERROR) -DKELPIN_TESTS=OFF -DKELPIN_BENCH=OFF \
	  -DKELPIN_WEB_DIR=$(abspath $(WEB_BUILD)) \
	  -DCMAKE_C_FLAGS="$$($(DEB_FLAGS) CFLAGS) $$($(DEB_FLAGS) CPPFLAGS)" \
	  -DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CXXFLAGS) $$($(DEB_FLAGS) CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)"
	SOURCE_DATE_EPOCH=$${SOURCE_DATE_EPOCH:-$(PKG_DATE)} $(CMAKE) --build $(PKG_BUILD) -j $(JOBS) --target package
	lintian --fail-on error,warning $(PKG_BUILD)/kelpin_*.deb $(PKG_BUILD)/kelpin-server_*.deb

# The web build takes the font table, the chip sheet and the icons from the
# native build, whose host tools make them; its JavaScript minifier is
# Debian's terser.
web-deps:
	@scripts/install-deps --web

web: web-deps configure
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target kelpin_pc kelpin_sheet kelpin_desktop_files
	$(WEB_ENV) $(EMCMAKE) $(CMAKE) -S . -B $(WASM_BUILD) -DCMAKE_BUILD_TYPE=MinSizeRel \
	  -DKELPIN_HOST_BUILD=$(abspath $(BUILD)) -DKELPIN_WEB_DIR=$(abspath $(WEB_BUILD)) \
	  -DKELPIN_WERROR=$(WERROR) --log-level=WARNING >/dev/null
	$(WEB_ENV) $(CMAKE) --build $(WASM_BUILD) -j $(JOBS)

web-serve: web
	scripts/web-serve --dir $(WEB_BUILD) --port $(WEB_PORT)

web-perf: deps web
	$(WEB_ENV) scripts/web-perf --web-root $(WEB_BUILD)

server-run: web
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target kelpin-server
	$(BUILD)/kelpin-server --listen 127.0.0.1 --port $(SERVER_PORT) --web $(WEB_BUILD) --db $(SERVER_DB)

server-perf: deps configure
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target kelpin-server server-floor kelpin_make_rounds
	scripts/server-perf --build $(BUILD)

server-soak: deps configure
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target kelpin-server kelpin_make_rounds
	scripts/server-perf --build $(BUILD) --soak $(SOAK_SECONDS)

clean:
	rm -rf $(BUILD)
