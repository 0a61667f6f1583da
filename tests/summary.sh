#!/bin/sh
# Ends `make test`: every test skipped and why, a test skipped in one block but run in another
# said as such, each block that did not run, where the whole output is, and one line for the whole
# run. Its status is 1 when a test failed, or a block could not be built or could not finish.
# usage: summary.sh RESULTS-FOLDER ID...
results=$1
shift
# One line a test run: ID, name, result; and one a skip: ID, name, reason.
for id in "$@"; do
    [ -f "$results/$id.out" ] || continue
    awk -v id="$id" '
        / Test +#[0-9]+: / {
            name = $0; sub(/.* Test +#[0-9]+: /, "", name); sub(/ .*/, "", name)
            result = $0; sub(/.*\.\.\.+ */, "", result); sub(/^\*+/, "", result); sub(/ .*/, "", result)
            print "run\t" id "\t" name "\t" result
        }' "$results/$id.out"
    awk -v id="$id" '
        /^[0-9]+\/[0-9]+ Test: / { test = $3; next }
        reason { print "why\t" id "\t" test "\t" $0; reason = 0; next }
        /: Skipped$/ { reason = 1; next }
        /^skipped: / { sub(/^skipped: /, ""); print "why\t" id "\t" test "\t" $0 }
    ' "$results/$id.log"
done >"$results/all.tsv"

names="$results/names.tsv"
: >"$names"
for id in "$@"; do [ -f "$results/$id.name" ] && printf '%s\t%s\n' "$id" "$(cat "$results/$id.name")" >>"$names"; done

# The summary's lines for the blocks ID...; its status is the run's.
report() {
    awk -F '\t' -v names="$names" -v results="$results" '
        BEGIN { while ((getline line < names) > 0) { split(line, f, "\t"); what[f[1]] = f[2] } }
        # Why a test failed, from its output in ctest log FILE: ten lines from its first failure,
        # or its last six lines when it shows none (a time-out, a crash).
        function excerpt(file, test,    line, intest, inoutput, n, from, j) {
            n = 0; from = 0
            while ((getline line < file) > 0) {
                if (line ~ /^[0-9]+\/[0-9]+ Test: /) { split(line, t, " "); intest = t[3] == test; inoutput = 0; continue }
                if (!intest) continue
                if (line == "Output:") { inoutput = 1; continue }
                if (line == "<end of output>") { inoutput = 0; continue }
                if (!inoutput || line ~ /^-+$/) continue
                out[++n] = line
                if (!from && line ~ /Failure$|Failure:|^Expected|^Value of:/) from = n
            }
            close(file)
            if (!from) from = n > 6 ? n - 5 : 1
            for (j = from; j <= n && j < from + 10; j++) print "    " out[j]
        }
        $1 == "run" {
            key = $2 SUBSEP $3
            if ($4 == "Passed") { passed++; ran[$3] = ran[$3] ? ran[$3] : $2 }
            else if ($4 == "Skipped") { skipped++; skips[++nskips] = key }
            else { failed++; failures[++nfailed] = what[$2] ": " $3 " (" $4 ")"; failedid[nfailed] = $2; failedname[nfailed] = $3 }
        }
        $1 == "why" && !(($2 SUBSEP $3) in why) { why[$2 SUBSEP $3] = $4 }
        END {
            for (i = 1; i <= nskips; i++) {
                split(skips[i], k, SUBSEP)
                reason = ((skips[i]) in why) ? why[skips[i]] : "no reason given"
                line = "skipped in " what[k[1]] ": " k[2] ": " reason
                if (k[2] in ran) line = line "; it ran in " what[ran[k[2]]]
                print line
            }
            for (i = 1; i <= nfailed; i++) {
                print "FAILED in " failures[i]
                if (i <= 4) excerpt(results "/" failedid[i] ".log", failedname[i])
            }
            printf "%d %d %d\n", passed, failed, skipped > "/dev/stderr"
        }
    ' "$results/all.tsv" 2>"$results/counts"
    read -r passed failed skipped <"$results/counts"
    status=0
    [ "$failed" = 0 ] || status=1
    for id in "$@"; do
        if [ -f "$results/$id.notrun" ]; then
            echo "not run: $(cat "$results/$id.name"): $(cat "$results/$id.notrun")"
        elif [ -f "$results/$id.notbuilt" ]; then
            echo "FAILED: $(cat "$results/$id.name") did not run: $(cat "$results/$id.notbuilt")"
            status=1
        elif [ "$(cat "$results/$id.status" 2>/dev/null)" != 0 ] && [ $status = 0 ]; then
            echo "FAILED: $(cat "$results/$id.name") did not finish (ctest status $(cat "$results/$id.status" 2>/dev/null))"
            status=1
        fi
    done
    echo "the whole output is in $results/make-test.log"
    echo "make test: $passed passed, $failed failed, $skipped skipped"
    return $status
}

# On the screen, and at the end of the log; straight to the screen when it cannot be kept.
report "$@" >"$results/summary.txt"
status=$?
if [ -s "$results/summary.txt" ]; then
    # Skip reasons come from the tests' output: no control character of theirs reaches the terminal.
    tr '\001-\010\013-\037\177' '?' <"$results/summary.txt"
    cat "$results/summary.txt" >>"$results/make-test.log"
else
    report "$@"
    status=1
fi
exit $status
