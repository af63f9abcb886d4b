# The two commands of the README: `make run` and `make test` do all set-up themselves.
BUILD := build

FUZZ_SECONDS ?= 30

.PHONY: all setup configure build run test bench fuzz clean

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

# The micro benchmarks, the paired journal replay (one worker against all), the catch-up of a
# fresh node from one peer against a local replay, and the status round trip of a real node,
# idle and under a bounded flood; one summary table at the end. The signed journal the
# end-to-end figures use is written once, into $(BUILD)/bench-data.
bench: build
	python3 bench/summary.py $(BUILD)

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

clean:
	rm -rf $(BUILD)
