#!/usr/bin/env bash
# Runs bench/compare.sh on small scripts that stand in for the programs it compares: it must
# reject a bad MINUTES or RUNS, stop at a failed run, timed or of memory, without reporting
# it, and pin the timed runs to the first core it may run on. Nothing here depends on speed.
# Usage: compare_test.sh COMPARE SCRATCH; exits with 77 (skipped) without /usr/bin/time or
# taskset, which compare.sh needs.
set -euo pipefail
compare=$1
scratch=$2
# Seconds that one run of compare.sh may take; its runs here take milliseconds.
deadline=20

for tool in /usr/bin/time taskset timeout; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is missing"
        exit 77
    fi
done
rm -rf "$scratch"
mkdir -p "$scratch"
log=$scratch/log

# Writes the stand-in program NAME: it notes "NAME MINUTES CORES" in the log, CORES being the
# cores it may run on as /proc shows them, and exits with STATUS when given MINUTES FAILING
# (every time when FAILING is empty), with 0 otherwise.
standIn() {
    local name=$1 status=$2 failing=${3:-}
    cat >"$scratch/$name" <<EOF
#!/bin/sh
echo "$name \$1 \$(awk '/^Cpus_allowed_list:/ {print \$2}' /proc/self/status)" >>'$log'
if [ -z '$failing' ] || [ "\$1" = '$failing' ]; then
    exit $status
fi
EOF
    chmod +x "$scratch/$name"
}
standIn good 0
standIn other 0
standIn failing 3
standIn memoryFails 4 1000

# Two of the cores this test may run on, the lower first; it is never core 1 when there are
# two, so that it differs from the last core of a two-core machine that `nproc - 1` names.
read -r -a ranges <<<"$(taskset -pc $$ | sed 's/.*: //; s/,/ /g')"
allowed=()
for range in "${ranges[@]}"; do
    for ((core = ${range%-*}; core <= ${range#*-}; ++core)); do
        allowed+=("$core")
    done
done
cores=${allowed[-1]}
first=$cores
if ((${#allowed[@]} >= 2)); then
    first=${allowed[-2]}
    if ((first == 1)); then
        first=${allowed[0]}
    fi
    cores=$first,${allowed[-1]}
fi
coreList=$(taskset -c "$cores" awk '/^Cpus_allowed_list:/ {print $2}' /proc/self/status)

failures=0
failure() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Runs compare.sh with "$@" on `cores`, under the deadline; sets out, err, status and calls.
runCompare() {
    : >"$log"
    status=0
    timeout -k 5 "$deadline" taskset -c "$cores" "$compare" "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
    out=$(<"$scratch/out")
    err=$(<"$scratch/err")
    calls=$(<"$log")
}

# Checks that compare.sh given "$@" fails with the line EXPECTED on standard error, nothing
# on standard output and no more runs than the log holds in CALLS.
expectFailure() {
    local expected=$1 expectedCalls=$2
    shift 2
    runCompare "$@"
    [[ $status == 1 ]] || failure "$*: status $status, not 1"
    [[ $err == "$expected" ]] || failure "$*: standard error '$err', not '$expected'"
    [[ $calls == "$expectedCalls" ]] || failure "$*: runs '$calls', not '$expectedCalls'"
}

good=$scratch/good other=$scratch/other failing=$scratch/failing memoryFails=$scratch/memoryFails
for minutes in 29 -30 abc; do
    expectFailure "compare.sh: MINUTES must be a whole number of at least 30, not '$minutes': below 30 the program only prints its rejection" \
        "" "$good" "$other" "$minutes" 1
done
expectFailure "compare.sh: RUNS must be a whole number of at least 1, not '0'" "" "$good" "$other" 30 0
expectFailure "compare.sh: cannot run '$scratch/missing': no such program (build it with 'cmake --workflow --preset bench')" \
    "" "$scratch/missing" "$other" 30 1
# A failed run is not timed: the first stops compare.sh before it reports anything.
expectFailure "compare.sh: '$failing 30' failed with status 3" "failing 30 $first" "$failing" "$other" 30 2
expectFailure "compare.sh: '$failing 30' failed with status 3" "good 30 $first"$'\n'"failing 30 $first" \
    "$good" "$failing" 30 2

runCompare "$memoryFails" "$other" 30 1
[[ $status == 1 ]] || failure "failed memory run: status $status, not 1"
[[ $err == "compare.sh: '$memoryFails 1000' failed: Command exited with non-zero status 4"* ]] ||
    failure "failed memory run: standard error '$err'"
[[ $out != *"peak memory"* ]] || failure "failed memory run reported: $out"

# A good run: the timed runs alternate on the first core, the memory runs are not pinned.
runCompare "$good" "$other" 30 2
[[ $status == 0 && -z $err ]] || failure "good run: status $status, standard error '$err'"
expectedCalls=$(printf '%s\n' "good 30 $first" "other 30 $first" "good 30 $first" "other 30 $first" \
    "good 1000 $coreList" "good 30 $coreList")
[[ $calls == "$expectedCalls" ]] || failure "good run: runs '$calls', not '$expectedCalls'"
time='[0-9]+\.[0-9]{3}'
patterns=(
    "run 1: queuesim $time s, other $time s, ratio $time"
    "run 2: queuesim $time s, other $time s, ratio $time"
    "median over 2 runs of 30 minutes:"
    "  queuesim $time s \([0-9]+\.[0-9] ns per minute\)"
    "  other    $time s \([0-9]+\.[0-9] ns per minute\): .*"
    "  ratio    $time \(median of the per-run ratios\)"
    "peak memory: [0-9]+ KiB at 1000 minutes, [0-9]+ KiB at 30 minutes \(difference -?[0-9]+ KiB\)"
)
mapfile -t lines <<<"$out"
((${#lines[@]} == ${#patterns[@]})) || failure "good run: ${#lines[@]} lines, not ${#patterns[@]}: $out"
for i in "${!patterns[@]}"; do
    [[ ${lines[i]:-} =~ ^${patterns[i]}$ ]] || failure "good run: line '${lines[i]:-}' is not '${patterns[i]}'"
done
[[ ${lines[4]:-} == *"): $other" ]] || failure "good run: the other program is not named in '${lines[4]:-}'"

((failures == 0)) || exit 1
echo "compare.sh passed every check"
