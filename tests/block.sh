#!/bin/sh
# The parts of `make test`, each quiet on the screen: a line as it starts, a line of progress at
# least every 10 seconds while it runs, a line as it ends. Everything the builds and the tests print
# goes to one log, RESULTS-FOLDER/make-test.log; what the summary needs stays in RESULTS-FOLDER too:
# each block's ctest lines, its ctest log, its status.
# usage: block.sh --start RESULTS-FOLDER
#        block.sh --build RESULTS-FOLDER "ID..." COMMAND...   (COMMAND builds each tree with --tree)
#        block.sh --tree ID RESULTS-FOLDER COMMAND...
#        block.sh [--needs ID] ID "WHAT IT IS" BUILD-FOLDER RESULTS-FOLDER [CTEST-ARGUMENT...]
#        block.sh --not-run ID "WHAT IT IS" RESULTS-FOLDER "WHY"
#        block.sh --errors FILE
# A tree that did not build leaves RESULTS-FOLDER/ID.notbuilt, and its block does not run.

# Seconds as a person reads them: 45s, 1m10s.
duration() {
    if [ "$1" -ge 60 ]; then printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); else printf '%ds' "$1"; fi
}

# The time since START (seconds since the epoch), as duration gives it.
since() {
    duration $(($(date +%s) - $1))
}

# Prints a line on the screen and in the log.
say() {
    printf '%s\n' "$1"
    printf '%s\n' "$1" >>"$log"
}

# What a build's output says went wrong: the output without its progress and its configure notes,
# at most 60 lines, its control characters shown as "?".
errors() {
    grep -v -E '^\[ *[0-9]+%\] |^-- |^Scanning dependencies of |^Consolidate compiler generated |Entering directory|Leaving directory' "$1" |
        head -n 60 | tr '\001-\010\013-\037\177' '?'
}

# Runs COMMAND with its output in FILE, and every 10 seconds prints "  " and what the function
# PROGRESS says of FILE, with the time since START.
# usage: watched FILE PROGRESS START COMMAND...
watched() {
    file=$1 progress=$2 start=$3
    shift 3
    # The ticker sleeps a second at a time, so that it is gone as soon as the command is; its sleep
    # holds none of the screen's descriptors open.
    (
        last=$start
        while sleep 1 >/dev/null 2>&1; do
            now=$(date +%s)
            [ $((now - last)) -ge 10 ] || continue
            last=$now
            printf '  %s, %s\n' "$($progress "$file")" "$(duration $((now - start)))" | tr '\001-\010\013-\037\177' '?'
        done
    ) &
    ticker=$!
    "$@" >"$file" 2>&1
    status=$?
    kill "$ticker" 2>/dev/null
    wait "$ticker" 2>/dev/null
    return $status
}

# How far the builds of the trees ($ids) are, by the last percentage each has shown.
buildprogress() {
    line="building:"
    for id in $ids; do
        percent=$(grep -o '^\[ *[0-9]*%\]' "$results/$id.build" 2>/dev/null | tail -n 1 | tr -d '[] ')
        line="$line $id ${percent:-0%},"
    done
    printf '%s' "${line%,}"
}

# How far the ctest run whose lines are in FILE is: tests done of all, failed, and the ones still
# running when there are few.
testprogress() {
    awk -v what="$what" -v total="$total" '
        /^ *Start +[0-9]+: / { name = $0; sub(/^ *Start +[0-9]+: /, "", name); sub(/ .*/, "", name); running[name] = 1 }
        / Test +#[0-9]+: / {
            name = $0; sub(/.* Test +#[0-9]+: /, "", name); sub(/ .*/, "", name)
            delete running[name]
            done++
            '"$result"'
            if (result != "Passed" && result != "Skipped") failed++
        }
        END {
            line = sprintf("%s: %d/%d tests, %d failed", what, done, total, failed)
            n = 0
            for (name in running) { n++; names = names (n > 1 ? ", " : "") name }
            if (n > 0 && n <= 3) line = line "; running " names
            printf "%s", line
        }' "$1"
}

# ctest in the build tree FOLDER, with ARGUMENTS.
# usage: ctestin FOLDER ARGUMENT...
ctestin() {
    (cd "$1" && shift && ctest "$@")
}

# The result of one of ctest's lines of a test, as "Passed", "Skipped", "Failed", "Timeout"...
# (the summary reads them alike).
result='result = $0; sub(/.*\.\.\.+ */, "", result); sub(/^\*+/, "", result); sub(/ .*/, "", result)'

case $1 in
--start)
    results=$2 log=$2/make-test.log
    rm -rf "$results"
    mkdir -p "$results" || exit 1
    : >"$log" || exit 1
    echo "make test: the whole output goes to $log"
    exit 0
    ;;
--tree)
    id=$2 results=$3
    shift 3
    "$@" >"$results/$id.build" 2>&1 || : >"$results/$id.notbuilt"
    exit 0
    ;;
--build)
    results=$2 ids=$3 log=$2/make-test.log
    shift 3
    start=$(date +%s)
    say "building $(echo $ids | sed 's/ /, /g'), side by side"
    watched "$results/builds.out" buildprogress "$start" "$@"
    status=$?
    failed=
    for id in $ids; do
        { echo "==== building $id"; cat "$results/$id.build" 2>/dev/null; } >>"$log"
        [ -f "$results/$id.notbuilt" ] && failed="$failed $id"
    done
    cat "$results/builds.out" >>"$log"
    for id in $failed; do
        say "building $id failed:"
        errors "$results/$id.build"
    done
    if [ -n "$failed" ] || [ $status != 0 ]; then
        [ $status = 0 ] || errors "$results/builds.out"
        say "building failed after $(since "$start"); the whole output is in $log"
        # A tree whose build never started did not build either.
        for id in $ids; do [ -f "$results/$id.build" ] || : >"$results/$id.notbuilt"; done
    else
        say "built in $(since "$start")"
    fi
    exit 0
    ;;
--not-run)
    mkdir -p "$4"
    log=$4/make-test.log
    printf '%s\n' "$3" >"$4/$2.name"
    printf '%s\n' "$5" >"$4/$2.notrun"
    say "$3: not run: $5"
    exit 0
    ;;
--errors)
    errors "$2"
    exit 0
    ;;
esac

needs=
if [ "$1" = --needs ]; then
    needs=$2
    shift 2
fi
id=$1 what=$2 build=$3 results=$4 log=$4/make-test.log
shift 4
mkdir -p "$results"
printf '%s\n' "$what" >"$results/$id.name"
if [ -f "$results/$id.notbuilt" ]; then
    echo "it could not be built" >"$results/$id.notbuilt"
    say "$what: not run, for it could not be built"
    exit 0
fi
for tree in $needs; do
    if [ -f "$results/$tree.notbuilt" ]; then
        echo "$(cat "$results/$tree.name" 2>/dev/null || echo "$tree") could not be built" >"$results/$id.notbuilt"
        say "$what: not run, for $(cat "$results/$id.notbuilt")"
        exit 0
    fi
done
start=$(date +%s)
total=$(cd "$build" && ctest -N "$@" 2>/dev/null | sed -n 's/^Total Tests: //p')
say "$what: running ${total:-its} tests"
echo "==== $what: ctest $*" >>"$log"
watched "$results/$id.out" testprogress "$start" ctestin "$build" --output-on-failure --no-tests=error "$@"
status=$?
echo $status >"$results/$id.status"
cat "$results/$id.out" >>"$log"
cp "$build/Testing/Temporary/LastTest.log" "$results/$id.log" 2>/dev/null || : >"$results/$id.log"
# The block's end: its counts, by the same reading of ctest's lines as the summary's.
awk -v what="$what" -v took="$(since "$start")" -v status=$status '
    / Test +#[0-9]+: / {
        name = $0; sub(/.* Test +#[0-9]+: /, "", name); sub(/ .*/, "", name)
        '"$result"'
        if (result == "Passed") passed++
        else if (result == "Skipped") skipped++
        else { failed++; names = names (failed > 1 ? ", " : "") name }
    }
    END {
        printf "%s: done in %s: %d passed, %d failed%s, %d skipped", what, took, passed, failed,
               failed ? " (" names ")" : "", skipped
        if (status && !failed) printf "; ctest ended with status %d", status
        printf "\n"
    }' "$results/$id.out" | tr '\001-\010\013-\037\177' '?' | tee -a "$log"
exit 0
