#!/usr/bin/env bash
# Whole-process cost of queuesim against a floor of one rand() per minute, and its peak memory.
# Usage: bench/compare.sh [QUEUESIM [OTHER [MINUTES [RUNS]]]]; OTHER is the floor program by
# default, or another build of queuesim to compare with.
set -euo pipefail
# Command substitutions keep -e, so a failed run stops the script rather than being timed.
shopt -s inherit_errexit
cd "$(dirname "$0")/.."

program=${1:-build/bench/queuesim}
other=${2:-build/bench/bench/rand_floor}
minutes=${3:-100000000}
runs=${4:-9}

fail() {
    echo "compare.sh: $*" >&2
    exit 1
}
# The durations the program accepts, in minutes; outside them it only prints its rejection.
minimumMinutes=30 maximumMinutes=2147483647
# A bound on RUNS that keeps its count within shell arithmetic.
maximumRuns=2147483647
# Prints the whole number $1, read in base 10 (leading zeros allowed), when it lies from $2
# to $3, at most ten digits long; prints nothing otherwise.
wholeNumber() {
    local digits=$1
    [[ $digits =~ ^[0-9]+$ ]] || return 0
    digits=${digits#"${digits%%[!0]*}"}
    digits=${digits:-0}
    # Longer than ten digits it is above every bound here, and beyond shell arithmetic.
    ((${#digits} <= 10 && digits >= $2 && digits <= $3)) || return 0
    echo "$digits"
}
given=$minutes
minutes=$(wholeNumber "$minutes" "$minimumMinutes" "$maximumMinutes")
[[ -n $minutes ]] ||
    fail "MINUTES must be a whole number from $minimumMinutes to $maximumMinutes, not '$given': the program rejects any other"
given=$runs
runs=$(wholeNumber "$runs" 1 "$maximumRuns")
[[ -n $runs ]] || fail "RUNS must be a whole number from 1 to $maximumRuns, not '$given'"
for candidate in "$program" "$other"; do
    [[ -x $candidate ]] || fail "cannot run '$candidate': no such program (build it with 'cmake --workflow --preset bench')"
done
# GNU time, which measures the peak memory: the program on the PATH, not the shell's keyword.
gnuTime=$(type -P time) || fail "cannot measure peak memory: no program 'time' on the PATH (Debian's package 'time')"

# Both programs run pinned to the same core, where taskset exists, so that moves between
# cores do not add to the noise: the first core of those this script may run on.
pin=()
if command -v taskset >/dev/null; then
    allowed=$(taskset -pc $$)  # "pid 123's current affinity list: 2-5,7"
    allowed=${allowed##*: }
    pin=(taskset -c "${allowed%%[-,]*}")
fi

nanoseconds() {  # wall-clock nanoseconds of one run of "$@", output discarded; stops when it fails
    local start end status=0
    start=$(date +%s%N)
    "${pin[@]}" "$@" >/dev/null || status=$?
    end=$(date +%s%N)
    ((status == 0)) || fail "'$*' failed with status $status"
    echo $((end - start))
}

seconds() { awk -v ns="$1" 'BEGIN {printf "%.3f\n", ns / 1e9}'; }

median() {  # of the numbers on standard input, printed with the format "$1"
    sort -n | awk -v format="$1\n" '{v[NR] = $1} END {printf format, (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

peakKib() {  # peak resident memory of one run, in KiB
    local report
    report=$("$gnuTime" -f '%M' "$@" 2>&1 >/dev/null) || fail "'$*' failed: $report"
    printf '%s\n' "$report" | tail -n 1
}

# Times are kept in nanoseconds, so that a ratio of two short runs is not one of rounded
# figures (or a division by zero).
ratios=() programTimes=() otherTimes=()
for ((run = 1; run <= runs; ++run)); do
    p=$(nanoseconds "$program" "$minutes")
    f=$(nanoseconds "$other" "$minutes")
    programTimes+=("$p") otherTimes+=("$f")
    ratios+=("$(awk -v p="$p" -v f="$f" 'BEGIN {printf "%.3f\n", p / f}')")
    echo "run $run: queuesim $(seconds "$p") s, other $(seconds "$f") s, ratio ${ratios[-1]}"
done

programMedian=$(printf '%s\n' "${programTimes[@]}" | median %.0f)
otherMedian=$(printf '%s\n' "${otherTimes[@]}" | median %.0f)
echo "median over $runs runs of $minutes minutes:"
perMinute() { awk -v ns="$1" -v n="$minutes" 'BEGIN {printf "%.1f\n", ns / n}'; }
echo "  queuesim $(seconds "$programMedian") s ($(perMinute "$programMedian") ns per minute)"
echo "  other    $(seconds "$otherMedian") s ($(perMinute "$otherMedian") ns per minute): $other"
echo "  ratio    $(printf '%s\n' "${ratios[@]}" | median %.3f) (median of the per-run ratios)"

small=$(peakKib "$program" 1000)
large=$(peakKib "$program" "$minutes")
echo "peak memory: $small KiB at 1000 minutes, $large KiB at $minutes minutes (difference $((large - small)) KiB)"
