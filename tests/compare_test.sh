#!/usr/bin/env bash
# Runs bench/compare.sh on small scripts that stand in for the programs it compares: it must
# reject a bad MINUTES or RUNS, read them in base 10, say that GNU time is missing when the
# PATH has none, stop at a failed run, timed or of memory, without reporting it, pin the
# timed runs to the first core it may run on, and report the right medians, ratios and peak
# memory. Nothing here depends on speed or memory: compare.sh's clock, `date +%s%N`, and its
# memory gauge, GNU `time -f %M`, are stand-ins too, which show the time that the stand-ins
# say they took and a size made from MINUTES.
# Usage: compare_test.sh COMPARE SCRATCH; exits with 77 (skipped) without taskset or timeout.
set -euo pipefail
compare=$1
scratch=$2
# Seconds that one run of compare.sh may take; its runs here take milliseconds.
deadline=20

for tool in taskset timeout; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is missing"
        exit 77
    fi
done
rm -rf "$scratch"
mkdir -p "$scratch/bin"
log=$scratch/log

# The stand-in clock: nanoseconds from an arbitrary start, which each stand-in run advances
# by the time it says it took.
clock=$scratch/clock
cat >"$scratch/bin/date" <<EOF
#!/bin/sh
[ "\$*" = '+%s%N' ] || { echo "date stand-in: unexpected arguments '\$*'" >&2; exit 1; }
cat '$clock'
EOF
chmod +x "$scratch/bin/date"

# The stand-in memory gauge: runs the program as GNU `time -f %M` does, with its output as
# given, and writes on standard error, as its peak in KiB, 2000 and a tenth of the MINUTES it
# was given; when the program fails, first the line GNU time writes then, and it exits with
# the program's status.
cat >"$scratch/bin/time" <<'EOF'
#!/bin/sh
[ "$1 $2" = '-f %M' ] || { echo "time stand-in: unexpected arguments '$*'" >&2; exit 1; }
shift 2
status=0
"$@" || status=$?
[ "$status" = 0 ] || echo "Command exited with non-zero status $status" >&2
echo $((2000 + $2 / 10)) >&2
exit "$status"
EOF
chmod +x "$scratch/bin/time"

# Writes the stand-in program NAME: it notes "NAME MINUTES CORES" in the log, CORES being the
# cores it may run on as /proc shows them, takes the next of its DURATIONS on the clock
# (whole seconds, one a run, the last again once they are used up) and exits with STATUS
# when given MINUTES FAILING (every time when FAILING is empty), with 0 otherwise.
standIn() {
    local name=$1 status=$2 failing=$3 durations=$4
    cat >"$scratch/$name" <<EOF
#!/bin/sh
echo "$name \$1 \$(awk '/^Cpus_allowed_list:/ {print \$2}' /proc/self/status)" >>'$log'
echo "$name" >>'$scratch/calls'
run=\$(grep -cx '$name' '$scratch/calls')
seconds=\$(echo '$durations' | awk -v run="\$run" '{ print (run <= NF) ? \$run : \$NF }')
echo \$((\$(cat '$clock') + seconds * 1000000000)) >'$clock'
if [ -z '$failing' ] || [ "\$1" = '$failing' ]; then
    exit $status
fi
EOF
    chmod +x "$scratch/$name"
}
# The good one and the other take known and different times, so that a ratio turned over, the
# ratio of the medians given for the median of the ratios, or the upper or the lower of the
# two middle values given for the median of an even count each shows other figures.
standIn good 0 '' '3 1'
standIn other 0 '' '1 2'
standIn failing 3 '' 1
standIn memoryFails 4 1000 1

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
# shellcheck disable=SC2016 # awk's own field
coreList=$(taskset -c "$cores" awk '/^Cpus_allowed_list:/ {print $2}' /proc/self/status)

failures=0
failure() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The PATH of compare.sh's runs: the stand-ins first, then the tools of this machine.
toolPath=$scratch/bin:$PATH

# Runs compare.sh with "$@" on `cores`, under the deadline, with the stand-in clock, the
# stand-ins' runs counted afresh and `toolPath` for PATH; sets out, err, status and calls.
runCompare() {
    : >"$log"
    : >"$scratch/calls"
    echo 1000000000000000000 >"$clock"
    status=0
    PATH=$toolPath timeout -k 5 "$deadline" taskset -c "$cores" "$compare" "$@" \
        >"$scratch/out" 2>"$scratch/err" || status=$?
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
    [[ -z $out ]] || failure "$*: standard output '$out'"
    [[ $calls == "$expectedCalls" ]] || failure "$*: runs '$calls', not '$expectedCalls'"
}

good=$scratch/good other=$scratch/other failing=$scratch/failing memoryFails=$scratch/memoryFails
# Outside 30 to 2147483647 minutes the program only prints its rejection: 08 is eight (read
# in base 10, not refused as a bad octal number), and 2^64 + 100 does not wrap to 100.
for minutes in 29 08 -30 abc 2147483648 18446744073709551716; do
    expectFailure "compare.sh: MINUTES must be a whole number from 30 to 2147483647, not '$minutes': the program rejects any other" \
        "" "$good" "$other" "$minutes" 1
done
# 2^64 + 1 does not wrap to 1.
for runs in 0 -1 x 18446744073709551617; do
    expectFailure "compare.sh: RUNS must be a whole number from 1 to 2147483647, not '$runs'" "" "$good" "$other" 30 "$runs"
done
expectFailure "compare.sh: cannot run '$scratch/missing': no such program (build it with 'cmake --workflow --preset bench')" \
    "" "$scratch/missing" "$other" 30 1
# A failed run is not timed: the first stops compare.sh before it reports anything.
expectFailure "compare.sh: '$failing 30' failed with status 3" "failing 30 $first" "$failing" "$other" 30 2
expectFailure "compare.sh: '$failing 30' failed with status 3" "good 30 $first"$'\n'"failing 30 $first" \
    "$good" "$failing" 30 2

# Without GNU time on the PATH, compare.sh says so before it runs anything: its PATH here has
# the stand-in clock and, as links, every other tool that it and the stand-ins use, but no
# `time`, so that neither the stand-in nor this machine's is found.
mkdir "$scratch/noTime"
ln -s "$scratch/bin/date" "$scratch/noTime/date"
for tool in bash sh dirname timeout taskset awk sort tail grep cat; do
    ln -s "$(type -P "$tool")" "$scratch/noTime/$tool"
done
if PATH=$scratch/noTime type -P time >/dev/null; then
    failure "a 'time' is found on the PATH without it"
fi
toolPath=$scratch/noTime
expectFailure "compare.sh: cannot measure peak memory: no program 'time' on the PATH (Debian's package 'time')" \
    "" "$good" "$other" 30 1
toolPath=$scratch/bin:$PATH

runCompare "$memoryFails" "$other" 30 1
[[ $status == 1 ]] || failure "failed memory run: status $status, not 1"
expected="compare.sh: '$memoryFails 1000' failed: Command exited with non-zero status 4"$'\n'2100
[[ $err == "$expected" ]] || failure "failed memory run: standard error '$err', not '$expected'"
[[ $out != *"peak memory"* ]] || failure "failed memory run reported: $out"

# A good run: the timed runs alternate on the first core, the memory runs are not pinned.
runCompare "$good" "$other" 30 2
[[ $status == 0 && -z $err ]] || failure "good run: status $status, standard error '$err'"
expectedCalls=$(printf '%s\n' "good 30 $first" "other 30 $first" "good 30 $first" "other 30 $first" \
    "good 1000 $coreList" "good 30 $coreList")
[[ $calls == "$expectedCalls" ]] || failure "good run: runs '$calls', not '$expectedCalls'"
# The good one takes 3 s and 1 s, the other 1 s and 2 s: medians of 2 s and 1.5 s, and the
# ratios 3 and 0.5, whose median is 1.75.
expectedReport=$(printf '%s\n' \
    "run 1: queuesim 3.000 s, other 1.000 s, ratio 3.000" \
    "run 2: queuesim 1.000 s, other 2.000 s, ratio 0.500" \
    "median over 2 runs of 30 minutes:" \
    "  queuesim 2.000 s (66666666.7 ns per minute)" \
    "  other    1.500 s (50000000.0 ns per minute): $other" \
    "  ratio    1.750 (median of the per-run ratios)" \
    "peak memory: 2100 KiB at 1000 minutes, 2003 KiB at 30 minutes (difference -97 KiB)")
[[ $out == "$expectedReport" ]] ||
    failure "good run: the report is"$'\n'"$out"$'\n'"not"$'\n'"$expectedReport"

# MINUTES is read in base 10, leading zeros and all, and the largest the program takes is
# taken; each pair is GIVEN:RUN, what compare.sh is given and what the programs are given.
for minutes in 099:99 2147483647:2147483647; do
    given=${minutes%:*} run=${minutes#*:}
    runCompare "$good" "$other" "$given" 1
    [[ $status == 0 && -z $err ]] || failure "MINUTES $given: status $status, standard error '$err'"
    [[ $calls == "good $run $first"$'\n'"other $run $first"$'\n'* ]] || failure "MINUTES $given: runs '$calls'"
    [[ $out == *$'\n'"median over 1 runs of $run minutes:"$'\n'* ]] || failure "MINUTES $given: the report is '$out'"
done

((failures == 0)) || exit 1
echo "compare.sh passed every check"
