# The two commands of the README: `make run` and `make test` do all set-up themselves.
BUILD := build

.PHONY: all setup configure build run test bench clean devnet devnet-clean windows test-windows

all: build

setup:
	@scripts/setup.sh

# Every tree compiles through ccache (installed by setup; looked up when a tree is
# configured, after setup has run), with paths taken relative to the checkout and the build
# directory left out of the hash, so a fresh clone and a rebuild reuse what was compiled
# before (their debug information may then name the directory that compiled it first).
CCACHE_LAUNCHER = $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

# One Ninja tree compiles every source once and links each program for both networks, into
# build/mainnet/bin and build/local/bin; configuring also bootstraps OpenSSL on first use.
configure: setup
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja $(CCACHE_LAUNCHER)

build: configure
	@cmake --build $(BUILD)

# A mainnet node on its defaults, in the foreground; its files live in data/mainnet/.
run: build
	@mkdir -p data/mainnet
	$(BUILD)/mainnet/bin/vorn-peer serve data/mainnet/chain 9333 --control-port 9334

# Three development-network nodes on loopback, the first mining to a devnet wallet, with a
# status table every few seconds; Ctrl-C stops them and keeps their data in data/devnet/.
devnet: build
	@python3 tools/devnet.py --bin-dir $(BUILD)/local/bin --data data/devnet

# The nodes' chains and logs go; wallets and payment files in data/devnet/ stay.
devnet-clean:
	@echo "devnet-clean: removing the devnet's chains and logs (data/devnet/node1, node2, node3);" \
	  "wallets and payment files in data/devnet/ stay"
	@rm -rf data/devnet/node1 data/devnet/node2 data/devnet/node3

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j2
	@if command -v wine >/dev/null 2>&1 && command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 \
	  && command -v xvfb-run >/dev/null 2>&1; then \
	  $(MAKE) --no-print-directory test-windows; \
	else \
	  echo "Windows suite SKIPPED: Wine, Xvfb or the MinGW-w64 compiler is not installed" \
	    "(make windows or scripts/setup.sh windows installs them)"; \
	fi

# The micro benchmarks, the paired journal replay (one worker against all), the catch-up of a
# fresh node from one peer against a local replay, the status round trip of a real node,
# idle and under a bounded flood, and a node start and a balance query from the state store
# against a full replay; one summary table at the end. The signed journals the end-to-end
# figures use are written once, into $(BUILD)/bench-data.
bench: build
	@scripts/setup.sh bench
	python3 bench/summary.py $(BUILD)

clean:
	rm -rf $(BUILD)

# ---------------------------------------------------------------------------------------
# Reliability: fuzzing, sanitizers, crash soak and load. `make test` already replays every
# fuzz corpus and runs short crash, fault and load tests; these targets go further.
.PHONY: fuzz sanitize tsan soak load

FUZZ_SECONDS ?= 30
FUZZ_RUNS ?= -1
SOAK_ROUNDS ?= 200
LOAD_SECONDS ?= 30

# Each decoder harness runs FUZZ_SECONDS (or FUZZ_RUNS executions, if sooner) with libFuzzer,
# address and undefined-behaviour sanitizers over the whole library, in a clang tree of its
# own under build/fuzz.
fuzz:
	@scripts/setup.sh fuzz
	@test -f $(BUILD)/fuzz/build.ninja || CXX=clang++-14 cmake -S . -B $(BUILD)/fuzz -G Ninja \
	  -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCH=OFF -DVORN_BUILD_FUZZ=ON \
	  -DVORN_WERROR=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fsanitize=fuzzer-no-link -fno-omit-frame-pointer"
	@cmake --build $(BUILD)/fuzz --parallel 2 --target fuzz_harnesses
	@FUZZ_RUNS=$(FUZZ_RUNS) tests/fuzz/run_fuzz.sh $(abspath $(BUILD))/fuzz $(FUZZ_SECONDS)

# Configures the sanitizer tree $(1) once, with $(2) as compiler and linker flags, linked with
# the development network's profile only (the mainnet link differs by one constant object).
configure_sanitizer_tree = test -f $(1)/build.ninja || cmake -S . -B $(1) -G Ninja \
	  -DVORN_BUILD_BENCH=OFF -DVORN_WERROR=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVORN_PROFILES=local \
	  $(CCACHE_LAUNCHER) "-DCMAKE_CXX_FLAGS=$(2)" "-DCMAKE_EXE_LINKER_FLAGS=$(2)"

# The unit tests, the decoder replays and the functional suite once more, every program
# built with address and undefined-behaviour sanitizers (gcc) in build/sanitize. Any report
# fails the run. Freed memory sits in quarantine there, so the load test's memory
# bound is wider.
SANITIZE_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
sanitize: setup
	@$(call configure_sanitizer_tree,$(BUILD)/sanitize,$(SANITIZE_FLAGS))
	@cmake --build $(BUILD)/sanitize --parallel 2
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  VORN_LOAD_RSS_GROWTH_MIB=768 ctest --test-dir $(BUILD)/sanitize --output-on-failure -j2

# The thread sanitizer (gcc) over what runs on more than one thread: every unit test (the
# mining workers, the signature pool, the serve loop's tasks) and the functional tests of
# mining, sync between nodes and the short flood against programs built the same way, in
# build/tsan. Any report fails the run.
TSAN_FLAGS := -fsanitize=thread -fno-omit-frame-pointer
TSAN_PROGRAMS := vorn_unit_tests-local vorn-peer-local vorn-local vorn-devtx-local vorn-wallet-local \
  vorn-devbranch-local
tsan: setup
	@$(call configure_sanitizer_tree,$(BUILD)/tsan,$(TSAN_FLAGS))
	@cmake --build $(BUILD)/tsan --parallel 2 --target $(TSAN_PROGRAMS)
	@TSAN_OPTIONS=halt_on_error=1:exitcode=66 $(BUILD)/tsan/local/bin/vorn_unit_tests \
	  --gtest_brief=1
	@cd $(BUILD)/tsan/local && TSAN_OPTIONS=halt_on_error=1:exitcode=66 \
	  VORN_BIN_DIR=$$PWD/bin VORN_NETWORK=local /usr/bin/python3 -m pytest -q -p no:cacheprovider \
	  $(CURDIR)/tests/functional/test_mining.py $(CURDIR)/tests/functional/test_network_sync.py \
	  $(CURDIR)/tests/functional/test_load_short.py

# Many rounds of kill -9 while the node mines and takes payments, then restart and check;
# prints the rounds, blocks acknowledged and blocks lost.
soak: build
	@VORN_BIN_DIR=$(BUILD)/local/bin python3 tests/load/crash_soak.py --rounds $(SOAK_ROUNDS)

# A bounded flood from several client processes against one node; prints requests served and
# refused, latency percentiles and the node's peak memory.
load: build
	@VORN_BIN_DIR=$(BUILD)/local/bin python3 tests/load/flood.py --seconds $(LOAD_SECONDS)

# ---- Windows: cross-built with MinGW-w64 into build/windows, tested under Wine ----
WINDOWS_BUILD := $(BUILD)/windows
WINDOWS_ZIP := dist/VORN-0.9.0-win64.zip

windows:
	@scripts/setup.sh windows
	@test -f $(WINDOWS_BUILD)/build.ninja || cmake -S . -B $(WINDOWS_BUILD) -G Ninja \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake -DVORN_BUILD_BENCH=OFF $(CCACHE_LAUNCHER)
	@cmake --build $(WINDOWS_BUILD) -j2
	@python3 scripts/windows-zip.py $(WINDOWS_BUILD) $(WINDOWS_ZIP)

# The Windows unit tests, console programs, launcher and panel under Wine (with Xvfb).
test-windows: windows
	@VORN_WINDOWS_BUILD=$(CURDIR)/$(WINDOWS_BUILD) VORN_LINUX_BUILD=$(CURDIR)/$(BUILD) \
	  /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/windows
# ---- end of Windows ----
