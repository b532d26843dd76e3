# Convenience wrapper around CMake/CTest. `make test` takes a fresh Debian 12
# machine to a passing test run.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test run clean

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

# Starts the program; without a display it runs the interface check instead.
run: deps
	$(MAKE) build
	@if [ -n "$$DISPLAY" ] || [ -n "$$WAYLAND_DISPLAY" ]; then \
		./$(BUILD_DIR)/bin/TobrinQt; \
	else \
		echo "No display: running the interface check into $(BUILD_DIR)/ui-check"; \
		QT_QPA_PLATFORM=offscreen ./$(BUILD_DIR)/bin/TobrinQt --check-ui --check-ui-output $(BUILD_DIR)/ui-check \
			&& echo "Screenshot: $(abspath $(BUILD_DIR))/ui-check/farm-offscreen.png"; \
	fi

clean:
	rm -rf $(BUILD_DIR)
