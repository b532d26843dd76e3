# Convenience wrapper around CMake/CTest. `make test` takes a fresh Debian 12
# machine to a passing test run; `make test-sanitize` then runs the same suite
# under AddressSanitizer (with leak checks) and UndefinedBehaviorSanitizer.
BUILD_DIR ?= build
SANITIZE_DIR ?= build-asan
CLANG_DIR ?= build-clang
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# What `make run` needs: the program, the update helper it copies beside it,
# and (through TobrinQt) the built-in content. Tests are left to `make test`.
PROGRAM_TARGETS = TobrinQt TobrinUpdateHelper

# ccache hits across checkouts in other folders (CI clones afresh).
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: all deps bench-deps configure build test run test-sanitize check-clang bench clean

all: build

deps:
	./scripts/deps.sh

# The benchmark also wants perf, to look into a figure that misses its goal.
bench-deps:
	./scripts/deps.sh --bench

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

configure: $(BUILD_DIR)/CMakeCache.txt

build: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS)

test: deps
	$(MAKE) build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --parallel $(JOBS) --timeout 300

# Starts the program; without a display it runs the interface check instead.
run: deps configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target $(PROGRAM_TARGETS)
	@if [ -n "$$DISPLAY" ] || [ -n "$$WAYLAND_DISPLAY" ]; then \
		./$(BUILD_DIR)/bin/TobrinQt; \
	else \
		echo "No display: running the interface check into $(BUILD_DIR)/ui-check"; \
		QT_QPA_PLATFORM=offscreen ./$(BUILD_DIR)/bin/TobrinQt --check-ui --check-ui-output $(BUILD_DIR)/ui-check \
			&& echo "Picture of the check (no built-in art, no pet): $(abspath $(BUILD_DIR))/ui-check/farm-offscreen.png"; \
	fi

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

# The program alone under Clang, a warning of ours an error. Warnings come from
# the front end, so it compiles without optimisation or debug information, and
# copies the built-in content from $(BUILD_DIR).
$(CLANG_DIR)/CMakeCache.txt:
	cmake -S . -B $(CLANG_DIR) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -DNDEBUG" -DTOBRIN_WERROR=ON \
		-DTOBRIN_PREBUILT_CONTENT=$(abspath $(BUILD_DIR)) $(CMAKE_FLAGS)

check-clang: deps configure $(CLANG_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) --target tobrin_bundle --parallel $(JOBS)
	cmake --build $(CLANG_DIR) --target TobrinQt --parallel $(JOBS)

# Release tree build-release/, every scenario; the table on stdout and the
# JSON in build/bench/results.json (see README, Performance).
bench: deps bench-deps
	JOBS=$(JOBS) BENCH_RELEASE_DIR=$(abspath build-release) ./bench/run --output $(abspath $(BUILD_DIR))/bench/results.json $(BENCH_FLAGS)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(CLANG_DIR) build-release
