#!/usr/bin/env bash
# Runs .ci/fresh-machine on a scratch root made from this machine's own programs, with no
# download: its /dev, its one shell for a section's commands, its signals, its removal of a
# killed run's directory and its cache of installed roots. Needs root, unshare and mount.
# Usage: tests/fresh_machine_test.sh SCRATCH   (SCRATCH: a directory this test may replace)
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
[[ $# -eq 1 ]] || { echo "usage: tests/fresh_machine_test.sh SCRATCH" >&2; exit 2; }
[[ $(id -u) -eq 0 ]] || { echo "fresh_machine_test: needs root" >&2; exit 2; }
scratch=$(realpath -m "$1")
# Seconds that one run may take (it takes a few), and that a command in the root may take
# to start.
deadline=120
# The programs of the scratch root, copied from this machine with their libraries.
rootPrograms=(bash sh env cat find ls mkdir sleep touch)
# The nodes of the scratch root's /dev, as mmdebstrap makes them: name, major, minor.
devNodes=("null 1 3" "zero 1 5" "full 1 7" "random 1 8" "urandom 1 9" "tty 5 0" "ptmx 5 2")

rm -rf --one-file-system "$scratch"
mkdir -p "$scratch/bin" "$scratch/cache"

failures=0
# Standard error as the test was given it, where failures are said even while the
# shell's own report of a run killed on purpose is silenced.
exec {report}>&2
failure() {
    echo "FAIL: $*" >&"$report"
    failures=$((failures + 1))
}

# The scratch root: the programs above, an apt-get that only says what it was asked, and
# the bare root's /dev.
rootfs=$scratch/rootfs
mkdir -p "$rootfs"/{usr/bin,usr/lib,usr/lib64,usr/sbin,proc,root,etc,dev/pts,dev/shm,var/cache/apt/archives}
mkdir -m 1777 "$rootfs/tmp"
for link in bin lib lib64 sbin; do
    ln -s "usr/$link" "$rootfs/$link"
done
for program in "${rootPrograms[@]}"; do
    path=$(command -v "$program")
    cp -L "$path" "$rootfs/usr/bin/$program"
    # The libraries and the loader, each at its own path.
    for library in $(ldd "$path" | grep -oE '/[^ ]+'); do
        mkdir -p "$rootfs/usr$(dirname "${library#/usr}")"
        cp -L "$library" "$rootfs/usr${library#/usr}"
    done
done
printf '#!/bin/sh\necho "apt-get $*"\n' >"$rootfs/usr/bin/apt-get"
chmod +x "$rootfs/usr/bin/apt-get"
for node in "${devNodes[@]}"; do
    read -r name major minor <<<"$node"
    mknod -m 666 "$rootfs/dev/$name" c "$major" "$minor"
done
ln -s /proc/self/fd "$rootfs/dev/fd"
tar --numeric-owner -cf "$scratch/base.tar" -C "$rootfs" .

# mmdebstrap as the script calls it, which writes the scratch root as the bare root and
# counts its runs.
cat >"$scratch/bin/mmdebstrap" <<EOF
#!/bin/sh
# Stands in for mmdebstrap: copies the scratch root to the tar file named among its arguments.
echo run >>"$scratch/mmdebstrap-runs"
for argument; do
    case "\$argument" in *.tar) cp "$scratch/base.tar" "\$argument" ;; esac
done
EOF
chmod +x "$scratch/bin/mmdebstrap"

# A clone of the scripts whose README's Install section is given by the test (a section with
# no checks of its own output, as the Quick start has).
repo=$scratch/repo
mkdir -p "$repo/.ci"
cp "$source/.ci/fresh-machine" "$source/.ci/guide-section" "$repo/.ci/"
git -C "$repo" init --quiet
# shellcheck disable=SC2016 # a fence of the guide
# Commits a README whose Install section installs the packages $1 and runs the commands that
# follow, one a line.
guide() {
    local packages=$1
    shift
    printf '# Scratch\n\n## Install\n\n```\napt-get install %s\n```\n\n```\n' "$packages" >"$repo/README.md"
    printf '%s\n' "$@" >>"$repo/README.md"
    printf '```\n' >>"$repo/README.md"
    git -C "$repo" add -A
    git -C "$repo" -c user.name=test -c user.email=test@example.invalid commit --quiet -m guide
}

# Starts a run of the scratch clone's script in the background, working in $tmp; sets run
# (its process) and runOut and runErr (its output files).
runs=0
startRun() {
    runs=$((runs + 1))
    runOut=$scratch/run$runs.out runErr=$scratch/run$runs.err
    # With SIGINT handled by default, which a command started in the background ignores.
    PATH=$scratch/bin:$PATH QUEUESIM_FRESH_CACHE=$scratch/cache TMPDIR=$tmp \
        env --default-signal=INT "$repo/.ci/fresh-machine" install </dev/null >"$runOut" 2>"$runErr" &
    run=$!
}
# Waits for the run $run until the deadline, which kills it (and with it all that it
# started); sets status, out and err.
finishRun() {
    local tries
    for ((tries = 0; tries < deadline * 10; ++tries)); do
        kill -0 "$run" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$run" 2>/dev/null; then
        failure "run $runs still running after $deadline s; killed"
        kill -KILL "$run"
    fi
    status=0
    wait "$run" || status=$?
    out=$(<"$runOut") err=$(<"$runErr")
}
# A run to its end.
runFresh() {
    startRun
    finishRun
}
# Waits until the file $1 (a glob) exists, for at most the deadline; sets found.
awaitFile() {
    local tries
    for ((tries = 0; tries < deadline * 10; ++tries)); do
        found=$(compgen -G "$1" | head -n 1) && return 0
        sleep 0.1
    done
    failure "nothing matches $1 after $deadline s"
    return 1
}
# The processes whose root is the directory $1; none after a run ends.
processesIn() {
    local link
    for link in /proc/[0-9]*/root; do
        [[ $(readlink "$link" 2>/dev/null) != "$1" ]] || echo "${link//[!0-9]/}"
    done
}
expectPassed() {
    ((status == 0)) || failure "$1: status $status, standard error: $err"
}
expectIn() {
    [[ $2 == *"$3"* ]] || failure "$1: '$3' is not in: $2"
}
expectNotIn() {
    [[ $2 != *"$3"* ]] || failure "$1: '$3' is in: $2"
}

tmp=$scratch/tmp
mkdir "$tmp"
# shellcheck disable=SC2016 # expanded in the root
# One shell for the section, and the root's own /dev: the base's nodes, a devpts whose
# first terminal is the root's own, a tmpfs, and no block device.
guide probe \
    'mkdir -p probe && cd probe' \
    'export PROBE=carried' \
    'test "$PWD" = /root/queuesim/probe && test "$PROBE" = carried' \
    'test -z "$(find /dev -type b)" && test -c /dev/null && test -d /dev/shm' \
    'exec 3<>/dev/ptmx && test "$(echo /dev/pts/*)" = "/dev/pts/0 /dev/pts/ptmx"'
runFresh
expectPassed "one shell"
expectIn "one shell" "$out" "'test \"\$PWD\" = /root/queuesim/probe && test \"\$PROBE\" = carried' passed"
expectIn "one shell" "$out" "the root's /dev holds only its own: fd full null ptmx pts random shm tty urandom zero"
expectIn "one shell" "$out" "'apt-get update' passed"
expectIn "one shell" "$out" "kept the Debian 13 root with the packages installed"

# The first command that fails ends the section.
guide probe 'true' 'false' 'echo never'
runFresh
expectIn "stop" "$err" "'false' failed with status 1"
expectNotIn "stop" "$out" "'echo never'"
((status == 1)) || failure "stop: status $status, not 1"

# The same package line reuses the installed root, without apt; another line installs
# afresh, and so does a day later, when the bare root is made again.
guide probe 'true'
runFresh
expectPassed "cached"
expectIn "cached" "$out" "unpacking a copy of that root"
expectNotIn "cached" "$out" "apt-get"
guide 'probe other' 'true'
runFresh
expectPassed "other packages"
expectIn "other packages" "$out" "'apt-get install --no-install-recommends probe other git' passed"
bases=$(wc -l <"$scratch/mmdebstrap-runs")
((bases == 1)) || failure "the bare root was made $bases times in a day, not once"
touch -d '25 hours ago' "$scratch"/cache/trixie-installed-*.tar "$scratch/cache/trixie-minbase.tar"
runFresh
expectPassed "a day later"
expectIn "a day later" "$out" "'apt-get update' passed"
bases=$(wc -l <"$scratch/mmdebstrap-runs")
((bases == 2)) || failure "the bare root was made $bases times in two days, not twice"

# A signal to the script ends the run that it started, and that run alone: it says so and
# removes its directory, and nothing is left in its root. A run started meanwhile leaves
# the live run's directory alone.
signals=("INT 130 interrupted" "TERM 143 terminated")
for row in "${signals[@]}"; do
    read -r signal expected message <<<"$row"
    # A directory of their own, where no earlier run's is found.
    tmp=$scratch/tmp-$signal
    mkdir "$tmp"
    guide probe 'touch /root/started && sleep 600'
    startRun
    live=$run liveOut=$runOut liveErr=$runErr
    awaitFile "$tmp/fresh-machine.*/root/root/started" || { kill -KILL "$live"; wait "$live" || true; continue; }
    liveRoot=${found%/root/started}
    guide probe 'true'
    runFresh
    expectPassed "$signal: a run beside a live one"
    [[ -d $liveRoot/root ]] || failure "$signal: a run beside a live one removed its directory"
    run=$live runOut=$liveOut runErr=$liveErr
    kill -"$signal" "$live"
    finishRun
    ((status == expected)) || failure "$signal: status $status, not $expected; standard error: $err"
    expectIn "$signal" "$err" "fresh-machine: $message"
    [[ ! -e ${liveRoot%/root} ]] || failure "$signal: the run left ${liveRoot%/root}"
    [[ -z $(processesIn "$liveRoot") ]] || failure "$signal: processes left in the root: $(processesIn "$liveRoot")"
done

# A run killed with SIGKILL leaves its directory, with nothing running in it, and the next
# run removes it.
tmp=$scratch/tmp-KILL
mkdir "$tmp"
guide probe 'touch /root/started && sleep 600'
startRun
killed=$run
if awaitFile "$tmp/fresh-machine.*/root/root/started"; then
    killedRoot=${found%/root/started}
    # Quiet about the run killed on purpose, which its shell would report.
    { kill -KILL "$killed"; finishRun; } 2>/dev/null
    for ((tries = 0; tries < deadline * 10; ++tries)); do
        [[ -n $(processesIn "$killedRoot") ]] || break
        sleep 0.1
    done
    [[ -z $(processesIn "$killedRoot") ]] || failure "killed: processes left in the root: $(processesIn "$killedRoot")"
    [[ -d $killedRoot ]] || failure "killed: the directory is gone before the next run"
    guide probe 'true'
    runFresh
    expectPassed "after a killed run"
    expectIn "after a killed run" "$out" "cleaning up ${killedRoot%/root}, left by run $killed, which was killed"
    [[ ! -e ${killedRoot%/root} ]] || failure "after a killed run: ${killedRoot%/root} is left"
else
    kill -KILL "$killed"
    wait "$killed" || true
fi

if ((failures > 0)); then
    echo "fresh_machine_test: $failures failures (runs' output in $scratch)" >&2
    exit 1
fi
rm -rf --one-file-system "$scratch"
echo "fresh_machine_test: passed"
