#!/bin/sh
# Says, a line each, which tests of the last ctest run in BUILD-FOLDER were skipped and why:
# ctest --output-on-failure shows a test's own words only when it fails.
# usage: skipped.sh BUILD-FOLDER
log=$1/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
    /^[0-9]+\/[0-9]+ Test: / { test = $3; next }
    reason { print "skipped: " test ": " $0; reason = 0; next }
    /: Skipped$/ { reason = 1; next }
    /^skipped: / { sub(/^skipped: /, ""); print "skipped: " test ": " $0 }
' "$log" | sort -u
exit 0
