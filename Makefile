# The two commands of the README: `make run` and `make test` do all set-up themselves.
BUILD := build

FUZZ_SECONDS ?= 30

.PHONY: all setup configure build run test bench fuzz clean windows test-windows

all: build

setup:
	@scripts/setup.sh

# One Ninja tree compiles every source once and links each program for both networks, into
# build/mainnet/bin and build/local/bin; configuring also bootstraps OpenSSL on first use.
# Checkouts from before kept one whole tree per network there: those trees go first.
configure: setup
	@for profile in mainnet local; do \
	  if [ -f $(BUILD)/$$profile/CMakeCache.txt ]; then rm -rf $(BUILD)/$$profile; fi; \
	done
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja

build: configure
	@cmake --build $(BUILD)

# A mainnet node on its defaults, in the foreground; its files live in data/mainnet/.
run: build
	@mkdir -p data/mainnet
	$(BUILD)/mainnet/bin/vorn-peer serve data/mainnet/chain 9333 --control-port 9334

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j2
	@if command -v wine >/dev/null 2>&1 && command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 \
	  && command -v xvfb-run >/dev/null 2>&1; then \
	  $(MAKE) --no-print-directory test-windows; \
	else \
	  echo "Windows suite SKIPPED: Wine, Xvfb or the MinGW-w64 compiler is not installed" \
	    "(make windows or scripts/setup.sh windows installs them)"; \
	fi

# The benchmarks, then the status round trip of a real idle node (median, 99th percentile).
bench: build
	$(BUILD)/mainnet/bin/vorn-bench
	python3 bench/status_latency.py $(BUILD)/mainnet/bin

# Each decoder harness runs FUZZ_SECONDS on the development network build, with address and
# undefined-behaviour sanitizers over the whole library. Its clang tree sits apart from the
# main one, under build/fuzz.
fuzz:
	@scripts/setup.sh fuzz
	@test -f $(BUILD)/fuzz/build.ninja || CXX=clang++-14 cmake -S . -B $(BUILD)/fuzz -G Ninja \
	  -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCH=OFF -DVORN_BUILD_FUZZ=ON \
	  -DVORN_WERROR=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fsanitize=fuzzer-no-link -fno-omit-frame-pointer"
	@cmake --build $(BUILD)/fuzz
	@set -e; for harness in $(BUILD)/fuzz/bin/fuzz_*; do \
	  echo "== $$harness"; mkdir -p $(BUILD)/fuzz/corpus/$$(basename $$harness); \
	  $$harness -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 -print_final_stats=1 \
	    $(BUILD)/fuzz/corpus/$$(basename $$harness); \
	done

# ---- Windows: cross-built with MinGW-w64 into build/windows, tested under Wine ----
WINDOWS_BUILD := $(BUILD)/windows
WINDOWS_ZIP := dist/VORN-0.9.0-win64.zip

windows:
	@scripts/setup.sh windows
	@test -f $(WINDOWS_BUILD)/build.ninja || cmake -S . -B $(WINDOWS_BUILD) -G Ninja \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake -DVORN_BUILD_BENCH=OFF
	@cmake --build $(WINDOWS_BUILD) -j2
	@python3 scripts/windows-zip.py $(WINDOWS_BUILD) $(WINDOWS_ZIP)

# The Windows unit tests, console programs, launcher and panel under Wine (with Xvfb).
test-windows: windows
	@VORN_WINDOWS_BUILD=$(CURDIR)/$(WINDOWS_BUILD) VORN_LINUX_BUILD=$(CURDIR)/$(BUILD) \
	  /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/windows
# ---- end of Windows ----

clean:
	rm -rf $(BUILD)
