# Thin front for the CMake build: `make run` and `make test` are all a newcomer needs.
BUILD := build
SANITIZE := build-sanitize
FUZZBUILD := build-fuzz
JOBS := $(shell nproc 2>/dev/null || echo 2)
CLANGXX := $(shell command -v clang++ 2>/dev/null)
# How long each fuzz target runs: within `make test`, and in `make fuzz` (FUZZ_SECONDS=3600 make fuzz).
FUZZ_TEST_SECONDS ?= 30
FUZZ_SECONDS ?= 600

BENCHBUILD := build-bench

.PHONY: all run test sanitized fuzzbuild fuzz bench clean

all:
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)

run: all
	./$(BUILD)/clothing

# Every test, then all of them again under AddressSanitizer and UndefinedBehaviorSanitizer, then
# each fuzz target for a bounded time when clang is at hand.
test: all sanitized
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(SANITIZE) && ctest --output-on-failure -j $(JOBS)
ifneq ($(CLANGXX),)
	$(MAKE) --no-print-directory fuzzbuild FUZZ_RUN_SECONDS=$(FUZZ_TEST_SECONDS)
	cd $(FUZZBUILD) && ctest --output-on-failure -j 2
else
	@echo "clang++ is not installed: the fuzz targets did not run; their corpus was replayed above"
endif

sanitized:
	@test -f $(SANITIZE)/CMakeCache.txt || cmake -S . -B $(SANITIZE) -DCLOTHING_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(SANITIZE) -j $(JOBS)

FUZZ_RUN_SECONDS ?= $(FUZZ_TEST_SECONDS)
fuzzbuild:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZBUILD) -DCLOTHING_FUZZ=ON -DCLOTHING_FUZZ_SECONDS=$(FUZZ_RUN_SECONDS) >/dev/null
	cmake --build $(FUZZBUILD) -j $(JOBS) --target fuzz_file fuzz_input

# Runs both fuzz targets side by side for FUZZ_SECONDS; new inputs gather in build-fuzz/tests/found-*.
fuzz:
	$(MAKE) --no-print-directory fuzzbuild FUZZ_RUN_SECONDS=$(FUZZ_SECONDS)
	cd $(FUZZBUILD) && ctest --output-on-failure -j 2 --timeout $$(( $(FUZZ_SECONDS) + 120 ))

# Times every operation on 10^3 to 10^6 records against the floors of reading and copying the file.
bench:
	@test -f $(BENCHBUILD)/CMakeCache.txt || cmake -S . -B $(BENCHBUILD) -DCMAKE_BUILD_TYPE=Release -DCLOTHING_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build $(BENCHBUILD) -j $(JOBS) --target clothing generate bench
	./$(BENCHBUILD)/bench/bench ./$(BENCHBUILD)/clothing ./$(BENCHBUILD)/bench/generate

clean:
	rm -rf $(BUILD) $(SANITIZE) $(FUZZBUILD) $(BENCHBUILD)
