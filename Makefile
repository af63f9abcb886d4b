# The two commands of the README: `make run` and `make test` do all set-up themselves.
PROFILES := mainnet local
BUILD := build

.PHONY: all setup build run test bench clean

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

clean:
	rm -rf $(BUILD)
