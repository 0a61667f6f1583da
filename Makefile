# Thin front for the CMake build: `make run` and `make test` are all a newcomer needs.
# No make here, nor the ones CMake's build runs, says which folder it enters and leaves.
MAKEFLAGS += --no-print-directory
BUILD := build
SANITIZE := build-sanitize
FUZZBUILD := build-fuzz
JOBS := $(shell nproc 2>/dev/null || echo 2)
CLANGXX := $(shell command -v clang++ 2>/dev/null)
MINGW := $(shell command -v x86_64-w64-mingw32-g++-posix 2>/dev/null)
WINE := $(shell command -v wine 2>/dev/null)
# How long each fuzz target runs: within `make test`, and in `make fuzz` (FUZZ_SECONDS=3600 make fuzz).
FUZZ_TEST_SECONDS ?= 5
FUZZ_SECONDS ?= 600

# The version, as the CMake project has it.
VERSION := $(shell grep -m1 -o 'clothing VERSION [0-9.]*' CMakeLists.txt | cut -d' ' -f3)

BENCHBUILD := build-bench
WINBUILD := build-windows
PACKAGEBUILD := build-package
# Where `make install` puts the program and its manual page; DESTDIR is honoured too.
PREFIX ?= /usr/local

.PHONY: all program run test testtree-build testtree-sanitized testtree-windows testtree-fuzz sanitized fuzzbuild fuzz bench windows windows-package install uninstall package clean

# How many jobs a build runs; `make test` empties it, so that its builds share one pool of jobs.
BUILDJOBS := -j $(JOBS)

# The program and every test.
all:
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD)
	+cmake --build $(BUILD) $(BUILDJOBS)

# The program alone, which needs a compiler, make and cmake only, started in this folder. What the
# build prints goes to build/build.log; what went wrong, when something did, to the screen.
program:
	@mkdir -p $(BUILD)
	@echo "building $(BUILD)/clothing (the build's output goes to $(BUILD)/build.log)"
	@{ test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD); } >$(BUILD)/build.log 2>&1 && \
	  cmake --build $(BUILD) -j $(JOBS) --target clothing >>$(BUILD)/build.log 2>&1 || \
	  { sh tests/block.sh --errors $(BUILD)/build.log; echo "the build failed; its whole output is in $(BUILD)/build.log"; exit 1; }

run: program
	@./$(BUILD)/clothing

# Every test, then all of them again under AddressSanitizer and UndefinedBehaviorSanitizer, then
# the pipe tests and the console test against the Windows build under Wine, then each fuzz
# target for a few seconds: the last two where their tools are installed. The trees are built
# side by side first; then every block runs, and the last line says how the whole run went; the
# status is not 0 when anything failed. The screen has a line or so a block; the rest goes to
# build/test-results/make-test.log.
RESULTS := $(BUILD)/test-results
WINEENV := WINEPREFIX=$(CURDIR)/$(WINBUILD)/wineprefix WINEDEBUG=-all
WINDOWS := $(and $(MINGW),$(WINE))
TESTTREES := build sanitized $(if $(WINDOWS),windows) $(if $(CLANGXX),fuzz)
test:
	@sh tests/block.sh --start $(RESULTS)
	+@sh tests/block.sh --build $(RESULTS) "$(TESTTREES)" $(MAKE) -j $(JOBS) BUILDJOBS= $(TESTTREES:%=testtree-%)
	@sh tests/block.sh build "the build" $(BUILD) $(RESULTS) -j $(JOBS)
	@sh tests/block.sh sanitized "the sanitized build" $(SANITIZE) $(RESULTS) -j $(JOBS)
ifneq ($(WINDOWS),)
# One Wine server for the whole block, its own processes started here with no test's pipes: a
# server each program starts takes that program's output pipes into its own processes, and a
# test then waits for an end of output that comes only when they go. Stopped at the end; should
# the block be cut short, it ends itself a minute after the last program.
	@$(WINEENV) wineserver -p60 </dev/null >/dev/null 2>&1; $(WINEENV) wineboot </dev/null >/dev/null 2>&1; \
	  $(WINEENV) CLOTHING_EXE=$(CURDIR)/$(WINBUILD)/clothing.exe \
	  sh tests/block.sh --needs build windows "the Windows build under Wine" $(BUILD) $(RESULTS) -L 'pipe|wine' -j $(JOBS); \
	  status=$$?; $(WINEENV) wineserver -k >/dev/null 2>&1; exit $$status
else
	@sh tests/block.sh --not-run windows "the Windows build under Wine" $(RESULTS) "MinGW-w64 or Wine is not installed"
endif
ifneq ($(CLANGXX),)
	@sh tests/block.sh fuzz "the fuzz targets" $(FUZZBUILD) $(RESULTS) -j 3
else
	@sh tests/block.sh --not-run fuzz "the fuzz targets" $(RESULTS) "clang++ is not installed (the build replayed their corpus)"
endif
	@sh tests/summary.sh $(RESULTS) build sanitized windows fuzz

# The trees `make test` runs, each with its output in a file of its own.
testtree-build:
	+@sh tests/block.sh --tree build $(RESULTS) $(MAKE) all
testtree-sanitized:
	+@sh tests/block.sh --tree sanitized $(RESULTS) $(MAKE) sanitized
# The tests under Wine run side by side: the Wine prefix is made once before them, not by each.
testtree-windows:
	+@sh tests/block.sh --tree windows $(RESULTS) sh -c '$(MAKE) windows && $(WINEENV) wineboot --init'
testtree-fuzz:
	+@sh tests/block.sh --tree fuzz $(RESULTS) $(MAKE) fuzzbuild FUZZ_RUN_SECONDS=$(FUZZ_TEST_SECONDS)

sanitized:
	@test -f $(SANITIZE)/CMakeCache.txt || cmake -S . -B $(SANITIZE) -DCLOTHING_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	+cmake --build $(SANITIZE) $(BUILDJOBS)

FUZZ_RUN_SECONDS ?= $(FUZZ_TEST_SECONDS)
fuzzbuild:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZBUILD) -DCLOTHING_FUZZ=ON -DCLOTHING_FUZZ_SECONDS=$(FUZZ_RUN_SECONDS) >/dev/null
	+cmake --build $(FUZZBUILD) $(BUILDJOBS) --target fuzz_file fuzz_input fuzz_csv

# Runs the three fuzz targets side by side for FUZZ_SECONDS; new inputs gather in build-fuzz/tests/found-*.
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
	+cmake --build $(WINBUILD) $(BUILDJOBS) --target clothing

# The download for Windows: build-windows/clothing-<version>-win64.zip, the same bytes every build.
windows-package: windows
	@sh packaging/windows-package.sh $(CURDIR) $(WINBUILD) $(VERSION) $(EPOCH)

# bin/clothing and share/man/man1/clothing.1 under PREFIX (under DESTDIR, when given).
install: program
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Removes what the last `make install` from this build put there.
uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "nothing was installed from $(BUILD)"; exit 1; }
	@while read -r f || [ -n "$$f" ]; do rm -fv "$(DESTDIR)$$f"; done < $(BUILD)/install_manifest.txt
	rm -f $(BUILD)/install_manifest.txt

# The time every file of a package is dated: SOURCE_DATE_EPOCH when it is set, the last commit's
# time otherwise, or the newest changelog entry's outside a git checkout.
EPOCH := $(or $(SOURCE_DATE_EPOCH),$(shell git log -1 --format=%ct 2>/dev/null),$(shell date -d "$$(sed -n 's/^ -- .*>  //p' packaging/changelog.in | head -1)" +%s 2>/dev/null))

# A Debian package of an optimised build with Debian's flags: build-package/clothing_<version>_<arch>.deb,
# the same bytes from one commit wherever and whenever it is built.
package:
	@test -f $(PACKAGEBUILD)/CMakeCache.txt || cmake -S . -B $(PACKAGEBUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCLOTHING_DEBIAN_FLAGS=ON
	cmake --build $(PACKAGEBUILD) -j $(JOBS) --target clothing
	cd $(PACKAGEBUILD) && SOURCE_DATE_EPOCH=$(EPOCH) cpack

clean:
	rm -rf $(BUILD) $(SANITIZE) $(FUZZBUILD) $(BENCHBUILD) $(WINBUILD) $(PACKAGEBUILD)
