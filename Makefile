# The two commands of the README: `make run` and `make test` do all set-up themselves.
PROFILES := mainnet local
BUILD := build

FUZZ_SECONDS ?= 30

.PHONY: all setup build run test bench fuzz clean

all: build

setup:
	@scripts/setup.sh

# One Ninja tree per network profile; configuring also bootstraps OpenSSL on first use.
build-%: setup
	@test -f $(BUILD)/$*/build.ninja || cmake -S . -B $(BUILD)/$* -G Ninja -DVORN_NETWORK=$*
	@cmake --build $(BUILD)/$*

build: $(addprefix build-,$(PROFILES))

# A mainnet node on its defaults, in the foreground; its files live in data/mainnet/.
run: build-mainnet
	@mkdir -p data/mainnet
	$(BUILD)/mainnet/bin/vorn-peer serve data/mainnet/chain 9333 --control-port 9334

test: build
	@set -e; for profile in $(PROFILES); do \
	  echo "== $$profile"; \
	  ctest --test-dir $(BUILD)/$$profile --output-on-failure -j2; \
	done

bench: build-mainnet
	$(BUILD)/mainnet/bin/vorn-bench

# Each decoder harness runs FUZZ_SECONDS on the development network build, with address and
# undefined-behaviour sanitizers over the whole library.
fuzz:
	@scripts/setup.sh fuzz
	@test -f $(BUILD)/fuzz/build.ninja || CXX=clang++-14 cmake -S . -B $(BUILD)/fuzz -G Ninja \
	  -DVORN_NETWORK=local -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCH=OFF -DVORN_BUILD_FUZZ=ON \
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
