# Convenience wrapper around CMake/CTest. `make test` takes a fresh Debian 12
# machine to a passing test run; `make test-sanitize` then runs the same suite
# under AddressSanitizer (with leak checks) and UndefinedBehaviorSanitizer.
BUILD_DIR ?= build
SANITIZE_DIR ?= build-asan
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# ccache hits across checkouts in other folders (CI clones afresh).
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: all deps configure build test test-sanitize clean

all: build

deps:
	./scripts/deps.sh

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

configure: $(BUILD_DIR)/CMakeCache.txt

build: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS)

test: deps
	$(MAKE) build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --parallel $(JOBS) --timeout 300

# The sanitizer tree builds only what the tests need, at -O1 with line tables,
# and copies the built-in content from $(BUILD_DIR) instead of drawing it again.
# Its tests carry the sanitizer options themselves (see cmake/TobrinTesting.cmake).
$(SANITIZE_DIR)/CMakeCache.txt:
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DTOBRIN_SANITIZE=ON \
		-DTOBRIN_PREBUILT_CONTENT=$(abspath $(BUILD_DIR)) $(CMAKE_FLAGS)

test-sanitize: deps configure $(SANITIZE_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) --target tobrin_bundle --parallel $(JOBS)
	cmake --build $(SANITIZE_DIR) --parallel $(JOBS)
	ctest --test-dir $(SANITIZE_DIR) --output-on-failure --parallel $(JOBS) --timeout 600

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR)
