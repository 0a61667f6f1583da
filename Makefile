# Thin front for the CMake build: `make run` and `make test` are all a newcomer needs.
BUILD := build
SANITIZE := build-sanitize
FUZZBUILD := build-fuzz
JOBS := $(shell nproc 2>/dev/null || echo 2)
CLANGXX := $(shell command -v clang++ 2>/dev/null)
MINGW := $(shell command -v x86_64-w64-mingw32-g++-posix 2>/dev/null)
WINE := $(shell command -v wine 2>/dev/null)
# How long each fuzz target runs: within `make test`, and in `make fuzz` (FUZZ_SECONDS=3600 make fuzz).
FUZZ_TEST_SECONDS ?= 30
FUZZ_SECONDS ?= 600

BENCHBUILD := build-bench
WINBUILD := build-windows
PACKAGEBUILD := build-package
# Where `make install` puts the program and its manual page; DESTDIR is honoured too.
PREFIX ?= /usr/local

.PHONY: all run test sanitized fuzzbuild fuzz bench windows install uninstall package clean

all:
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)

run: all
	./$(BUILD)/clothing

# Every test, then all of them again under AddressSanitizer and UndefinedBehaviorSanitizer, then
# the pipe tests and the console test against the Windows build under Wine, then each fuzz
# target for a bounded time: the last two where their tools are installed.
test: all sanitized
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@sh tests/skipped.sh $(BUILD)
	cd $(SANITIZE) && ctest --output-on-failure -j $(JOBS)
	@sh tests/skipped.sh $(SANITIZE)
ifneq ($(and $(MINGW),$(WINE)),)
	$(MAKE) --no-print-directory windows
	@# The tests run side by side: the Wine prefix is made once before them, not by each.
	WINEPREFIX=$(CURDIR)/$(WINBUILD)/wineprefix WINEDEBUG=-all wineboot --init >/dev/null 2>&1
	cd $(BUILD) && WINEPREFIX=$(CURDIR)/$(WINBUILD)/wineprefix WINEDEBUG=-all \
	  CLOTHING_EXE=$(CURDIR)/$(WINBUILD)/clothing.exe ctest -L 'pipe|wine' --output-on-failure -j $(JOBS)
	@sh tests/skipped.sh $(BUILD)
else
	@echo "MinGW-w64 or Wine is not installed: the Windows build was not tested"
endif
ifneq ($(CLANGXX),)
	$(MAKE) --no-print-directory fuzzbuild FUZZ_RUN_SECONDS=$(FUZZ_TEST_SECONDS)
	cd $(FUZZBUILD) && ctest --output-on-failure -j 3
else
	@echo "clang++ is not installed: the fuzz targets did not run; their corpus was replayed above"
endif

sanitized:
	@test -f $(SANITIZE)/CMakeCache.txt || cmake -S . -B $(SANITIZE) -DCLOTHING_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(SANITIZE) -j $(JOBS)

FUZZ_RUN_SECONDS ?= $(FUZZ_TEST_SECONDS)
fuzzbuild:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZBUILD) -DCLOTHING_FUZZ=ON -DCLOTHING_FUZZ_SECONDS=$(FUZZ_RUN_SECONDS) >/dev/null
	cmake --build $(FUZZBUILD) -j $(JOBS) --target fuzz_file fuzz_input fuzz_csv

# Runs both fuzz targets side by side for FUZZ_SECONDS; new inputs gather in build-fuzz/tests/found-*.
fuzz:
	$(MAKE) --no-print-directory fuzzbuild FUZZ_RUN_SECONDS=$(FUZZ_SECONDS)
	cd $(FUZZBUILD) && ctest --output-on-failure -j 3 --timeout $$(( $(FUZZ_SECONDS) + 120 ))

# Times every operation on 10^3 to 10^6 records against the floors of reading and copying the file.
bench:
	@test -f $(BENCHBUILD)/CMakeCache.txt || cmake -S . -B $(BENCHBUILD) -DCMAKE_BUILD_TYPE=Release -DCLOTHING_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build $(BENCHBUILD) -j $(JOBS) --target clothing generate bench
	./$(BENCHBUILD)/bench/bench ./$(BENCHBUILD)/clothing ./$(BENCHBUILD)/bench/generate

# clothing.exe for Windows, cross-built with MinGW-w64.
windows:
	@test -f $(WINBUILD)/CMakeCache.txt || cmake -S . -B $(WINBUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(WINBUILD) -j $(JOBS) --target clothing

# bin/clothing and share/man/man1/clothing.1 under PREFIX (under DESTDIR, when given).
install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Removes what the last `make install` from this build put there.
uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "nothing was installed from $(BUILD)"; exit 1; }
	@while read -r f || [ -n "$$f" ]; do rm -fv "$(DESTDIR)$$f"; done < $(BUILD)/install_manifest.txt
	rm -f $(BUILD)/install_manifest.txt

# A Debian package of an optimised build with Debian's flags: build-package/clothing_<version>_<arch>.deb.
package:
	@test -f $(PACKAGEBUILD)/CMakeCache.txt || cmake -S . -B $(PACKAGEBUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCLOTHING_DEBIAN_FLAGS=ON
	cmake --build $(PACKAGEBUILD) -j $(JOBS) --target clothing
	cd $(PACKAGEBUILD) && cpack

clean:
	rm -rf $(BUILD) $(SANITIZE) $(FUZZBUILD) $(BENCHBUILD) $(WINBUILD) $(PACKAGEBUILD)
