# Thin front for the CMake build: `make run` and `make test` are all a newcomer needs.
BUILD := build
JOBS := $(shell nproc 2>/dev/null || echo 2)

.PHONY: all run test clean

all:
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)

run: all
	./$(BUILD)/clothing

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
