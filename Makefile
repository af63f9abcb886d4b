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

run: build-mainnet
	$(BUILD)/mainnet/bin/vorn info

test: build
	@set -e; for profile in $(PROFILES); do \
	  echo "== $$profile"; \
	  ctest --test-dir $(BUILD)/$$profile --output-on-failure -j2; \
	done

bench: build-mainnet
	$(BUILD)/mainnet/bin/vorn-bench

clean:
	rm -rf $(BUILD)
