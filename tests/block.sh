#!/bin/sh
# Runs one block of `make test` with ctest and keeps what the summary needs in RESULTS-FOLDER: its
# lines, its log (where the tests' own words are), its status. A block that cannot run is noted
# with the reason instead.
# usage: block.sh ID "WHAT IT IS" BUILD-FOLDER RESULTS-FOLDER [CTEST-ARGUMENT...]
#        block.sh --not-run ID "WHAT IT IS" RESULTS-FOLDER "WHY"
if [ "$1" = --not-run ]; then
    mkdir -p "$4"
    printf '%s\n' "$3" >"$4/$2.name"
    printf '%s\n' "$5" >"$4/$2.notrun"
    echo "$3: not run: $5"
    exit 0
fi
id=$1 what=$2 build=$3 results=$4
shift 4
mkdir -p "$results"
printf '%s\n' "$what" >"$results/$id.name"
echo "== $what"
# The lines go to the screen as they come, and to a file.
{ (cd "$build" && ctest --output-on-failure --no-tests=error "$@"); echo $? >"$results/$id.status"; } 2>&1 |
    tee "$results/$id.out"
cp "$build/Testing/Temporary/LastTest.log" "$results/$id.log" 2>/dev/null || : >"$results/$id.log"
exit 0
