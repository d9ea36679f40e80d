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
[[ $minutes =~ ^[0-9]+$ ]] && ((minutes >= 30)) ||
    fail "MINUTES must be a whole number of at least 30, not '$minutes': below 30 the program only prints its rejection"
[[ $runs =~ ^[0-9]+$ ]] && ((runs >= 1)) || fail "RUNS must be a whole number of at least 1, not '$runs'"
for candidate in "$program" "$other"; do
    [[ -x $candidate ]] || fail "cannot run '$candidate': no such program (build it with 'cmake --workflow --preset bench')"
done

# Both programs run pinned to the same core, where taskset exists, so that moves between
# cores do not add to the noise.
pin=()
if command -v taskset >/dev/null; then
    pin=(taskset -c "$(($(nproc) - 1))")
fi

seconds() {  # wall-clock seconds of one run of "$@", output discarded; stops when it fails
    local start end status=0
    start=$(date +%s%N)
    "${pin[@]}" "$@" >/dev/null || status=$?
    end=$(date +%s%N)
    ((status == 0)) || fail "'$*' failed with status $status"
    awk -v ns=$((end - start)) 'BEGIN {printf "%.3f\n", ns / 1e9}'
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

peakKib() {  # peak resident memory of one run, in KiB
    local report
    report=$(/usr/bin/time -f '%M' "$@" 2>&1 >/dev/null) || fail "'$*' failed: $report"
    printf '%s\n' "$report" | tail -n 1
}

ratios=() programTimes=() otherTimes=()
for ((run = 1; run <= runs; ++run)); do
    p=$(seconds "$program" "$minutes")
    f=$(seconds "$other" "$minutes")
    programTimes+=("$p") otherTimes+=("$f")
    ratios+=("$(awk -v p="$p" -v f="$f" 'BEGIN {printf "%.3f\n", p / f}')")
    echo "run $run: queuesim ${p} s, other ${f} s, ratio ${ratios[-1]}"
done

programMedian=$(printf '%s\n' "${programTimes[@]}" | median)
otherMedian=$(printf '%s\n' "${otherTimes[@]}" | median)
echo "median over $runs runs of $minutes minutes:"
perMinute() { awk -v s="$1" -v n="$minutes" 'BEGIN {printf "%.1f\n", s * 1e9 / n}'; }
echo "  queuesim $programMedian s ($(perMinute "$programMedian") ns per minute)"
echo "  other    $otherMedian s ($(perMinute "$otherMedian") ns per minute): $other"
echo "  ratio    $(printf '%s\n' "${ratios[@]}" | median) (median of the per-run ratios)"

small=$(peakKib "$program" 1000)
large=$(peakKib "$program" "$minutes")
echo "peak memory: $small KiB at 1000 minutes, $large KiB at $minutes minutes (difference $((large - small)) KiB)"
