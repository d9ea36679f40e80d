#!/usr/bin/env bash
# Runs .ci/fresh-machine on a scratch root made from this machine's own programs, with no
# download: its sandbox, its one shell for a section's commands, its limits, its signals,
# its removal of a killed run's directory, its cache of installed roots and locks, and its
# compile cache. Needs root, bwrap, perl (whose perl-base Debian always installs) and script
# (bsdutils).
# Usage: tests/fresh_machine_test.sh SCRATCH   (SCRATCH: a directory this test may replace)
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
[[ $# -eq 1 ]] || { echo "usage: tests/fresh_machine_test.sh SCRATCH" >&2; exit 2; }
[[ $(id -u) -eq 0 ]] || { echo "fresh_machine_test: needs root" >&2; exit 2; }
scratch=$(realpath -m "$1")
# The runs' limits are the script's own unless a row sets one.
unset QUEUESIM_FRESH_STEP_LIMIT QUEUESIM_FRESH_PROOF_LIMIT QUEUESIM_FRESH_OUTPUT_LIMIT
# Seconds that one run may take (it takes a few), and that a command in the root may take
# to start.
deadline=120
# The programs of the scratch root, copied from this machine with their libraries.
rootPrograms=(bash sh env cat find grep head ln ls mkdir mknod perl rm sleep tail touch ccache)
# The nodes of the scratch root's /dev, as mmdebstrap makes them: name, major, minor.
devNodes=("null 1 3" "zero 1 5" "full 1 7" "random 1 8" "urandom 1 9" "tty 5 0" "ptmx 5 2")
# The capabilities that the root's commands may have: CHOWN, DAC_OVERRIDE, FOWNER, FSETID,
# SETGID and SETUID (bits 0, 1, 3, 4, 6 and 7), as /proc/PID/status writes them.
capabilities=00000000000000db
# The argument of the test's sleeps, by which the processes of this test are found.
marker=600.$$
# The name of the abstract socket of this machine's network that the test listens on.
socketName=queuesim-fresh-machine-test.$$

rm -rf --one-file-system "$scratch"
mkdir -p "$scratch/bin" "$scratch/cache"

failures=0
# The processes that the test started and has not waited for end with it, however it ends
# (a run killed with SIGKILL ends all that it started).
trap 'kill -KILL $(jobs -p) 2>/dev/null || true' EXIT
# Standard error as the test was given it, where failures are said even while the
# shell's own report of a run killed on purpose is silenced.
exec {report}>&2
failure() {
    echo "FAIL: $*" >&"$report"
    failures=$((failures + 1))
}

# A listener on this machine's loopback and on an abstract socket, which apt's steps reach
# and the section's commands must not; it writes its port to $scratch/port, and ends with
# the test, when its input closes.
# shellcheck disable=SC2034 # held open
exec {listener}> >(exec perl -e '
    use IO::Socket::INET;
    use IO::Socket::UNIX;
    my $tcp = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 5) or die "tcp: $!";
    my $unix = IO::Socket::UNIX->new(Local => "\0$ARGV[0]", Listen => 5) or die "unix: $!";
    open(my $port, ">", $ARGV[1]) or die; print $port $tcp->sockport, "\n"; close($port);
    1 while <STDIN>;' "$socketName" "$scratch/port")
for ((tries = 0; tries < deadline * 10; ++tries)); do
    [[ ! -s $scratch/port ]] || break
    sleep 0.1
done
port=$(<"$scratch/port")

# The scratch root: the programs above, an apt-get that only says what it was asked (and
# hangs when asked for the package "hang", and fails unless it reaches the listener when
# asked for "reach"), a command "reach" that says whether it reaches the listener's "tcp"
# or "unix" socket, ccache's masquerade directory as its package leaves it where no
# compiler of its is installed, a stand-in for MinGW's compiler, the bare root's /dev, and
# an etc/resolv.conf that links to a file of this machine, which no run may write.
rootfs=$scratch/rootfs
mkdir -p "$rootfs"/{usr/bin,usr/lib,usr/lib/ccache,usr/lib64,usr/sbin,proc,root,etc,dev/pts,dev/shm,var/cache/apt/archives}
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
cat >"$rootfs/usr/bin/apt-get" <<EOF
#!/bin/sh
echo "apt-get \$*"
case " \$* " in
    *" hang "*) exec sleep $marker ;;
    *" reach "*) test "\$(reach tcp)" = reached && test "\$(reach unix)" = reached ;;
esac
EOF
chmod +x "$rootfs/usr/bin/apt-get"
# Writes its arguments as a line of /root/queuesim/compiles, and "object" to the file named
# after -o.
compiler=$rootfs/usr/bin/x86_64-w64-mingw32-g++-posix
# shellcheck disable=SC2016 # expanded by the stand-in
printf '#!/bin/sh\necho "$*" >>/root/queuesim/compiles\nwhile [ $# -gt 0 ]; do [ "$1" != -o ] || echo object >"$2"; shift; done\n' >"$compiler"
chmod +x "$compiler"
# Perl without modules, with the numbers of AF_INET, AF_UNIX and SOCK_STREAM on Linux's
# common architectures.
cat >"$rootfs/usr/bin/reach" <<EOF
#!/usr/bin/perl
if (\$ARGV[0] eq "unix") {
    socket(S, 1, 1, 0) or die;
    \$address = pack("S", 1) . "\\0$socketName";
} else {
    socket(S, 2, 1, 0) or die;
    \$address = pack("S n C4 x8", 2, $port, 127, 0, 0, 1);
}
print connect(S, \$address) ? "reached" : "not reached: \$!";
EOF
chmod +x "$rootfs/usr/bin/reach"
# A command that types a command line into the terminal that it can open (TIOCSTI, 0x5412
# on Linux's common architectures) and says "typed", or says why it could not.
cat >"$rootfs/usr/bin/type-into-terminal" <<'EOF'
#!/usr/bin/perl
open(T, "+<", "/dev/tty") or die "no terminal: $!\n";
ioctl(T, 0x5412, $_) or die "cannot type: $!\n" for split //, "echo typed-by-" . "the-root\n";
print "typed\n";
EOF
chmod +x "$rootfs/usr/bin/type-into-terminal"
for node in "${devNodes[@]}"; do
    read -r name major minor <<<"$node"
    mknod -m 666 "$rootfs/dev/$name" c "$major" "$minor"
done
ln -s /proc/self/fd "$rootfs/dev/fd"
hostFile=$scratch/host-resolv.conf
echo untouched >"$hostFile"
ln -s "$hostFile" "$rootfs/etc/resolv.conf"
# A device node outside /dev, which the sandbox makes unusable.
mknod -m 666 "$rootfs/root/null" c 1 3
# The bare root of each release: Debian 13's as above, and Debian 12's with a block device.
tar --numeric-owner -cf "$scratch/trixie.tar" -C "$rootfs" .
mknod "$rootfs/root/disk" b 7 0
tar --numeric-owner -cf "$scratch/bookworm.tar" -C "$rootfs" .
rm "$rootfs/root/disk"

# mmdebstrap as the script calls it, which writes the release's scratch root as the bare
# root and counts its runs; it waits while the file $scratch/hold-mmdebstrap exists.
cat >"$scratch/bin/mmdebstrap" <<EOF
#!/bin/sh
# Stands in for mmdebstrap: copies the scratch root of the release named among its
# arguments to the tar file named among them.
echo run >>"$scratch/mmdebstrap-runs"
tries=0
while [ -e "$scratch/hold-mmdebstrap" ] && [ \$tries -lt $((deadline * 10)) ]; do
    sleep 0.1
    tries=\$((tries + 1))
done
for argument; do
    case "\$argument" in
        bookworm | trixie) release=\$argument ;;
        *.tar) cp "$scratch/\$release.tar" "\$argument" ;;
    esac
done
EOF
chmod +x "$scratch/bin/mmdebstrap"
# tar, which sleeps first while the file $scratch/hold-tar exists.
cat >"$scratch/bin/tar" <<EOF
#!/bin/sh
[ ! -e "$scratch/hold-tar" ] || sleep $marker
exec $(command -v tar) "\$@"
EOF
chmod +x "$scratch/bin/tar"

# A clone of the scripts whose README's Install section is given by the test (a section with
# no checks of its own output, as the Quick start has).
repo=$scratch/repo
mkdir -p "$repo/.ci"
cp "$source/.ci/fresh-machine" "$source/.ci/guide-section" "$repo/.ci/"
git -C "$repo" init --quiet
# shellcheck disable=SC2016 # a fence of the guide
# Writes a README whose Install section installs the packages $1 and runs the commands that
# follow, one a line.
writeGuide() {
    local packages=$1
    shift
    printf '# Scratch\n\n## Install\n\n```\napt-get install %s\n```\n\n```\n' "$packages" >"$repo/README.md"
    printf '%s\n' "$@" >>"$repo/README.md"
    printf '```\n' >>"$repo/README.md"
}
# The same, committed.
guide() {
    writeGuide "$@"
    git -C "$repo" add -A
    git -C "$repo" -c user.name=test -c user.email=test@example.invalid commit --quiet --allow-empty -m guide
}

# Starts a run of the scratch clone's script in the background, working in $tmp, with the
# settings of runSettings and the arguments given (the Install section by default), and a
# descriptor 3 of its caller's; sets run (its process) and runOut and runErr (its output
# files).
runs=0 runSettings=()
startRun() {
    runs=$((runs + 1))
    runOut=$scratch/run$runs.out runErr=$scratch/run$runs.err
    (($# > 0)) || set -- install
    # With SIGINT handled by default, which a command started in the background ignores.
    PATH=$scratch/bin:$PATH QUEUESIM_FRESH_CACHE=$scratch/cache TMPDIR=$tmp \
        env --default-signal=INT "${runSettings[@]}" "$repo/.ci/fresh-machine" "$@" </dev/null >"$runOut" 2>"$runErr" 3>"$scratch/given" &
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
    startRun "$@"
    finishRun
}
# Waits until the condition $1, shell code, holds, for at most the deadline.
awaitTrue() {
    local tries
    for ((tries = 0; tries < deadline * 10; ++tries)); do
        eval "$1" && return 0
        sleep 0.1
    done
    failure "'$1' still does not hold after $deadline s"
    return 1
}
# The number of runs of the test's mmdebstrap.
mmdebstrapRuns() {
    wc -l <"$scratch/mmdebstrap-runs"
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
# The processes of the test's sleeps and of its mmdebstrap, which none of its runs leaves
# behind.
leftovers() {
    local file arguments
    for file in /proc/[0-9]*/cmdline; do
        mapfile -d "" -t arguments 2>/dev/null <"$file" || continue
        [[ "${arguments[*]}" != "sleep $marker" && "${arguments[*]}" != *"$scratch/bin/mmdebstrap "* ]] ||
            echo "${file//[!0-9]/}"
    done
}
# Fails for the row $1 when a process of leftovers or a mount under the scratch directory is
# left; a process that a run killed may take a moment to end. What is left is killed, so
# that the test goes on.
expectNothingLeft() {
    local tries left
    for ((tries = 0; tries < 50; ++tries)); do
        [[ -n $(leftovers) ]] || break
        sleep 0.1
    done
    left=$(leftovers)
    if [[ -n $left ]]; then
        failure "$1: processes left, killed: ${left//$'\n'/ }"
        # shellcheck disable=SC2086 # process numbers
        kill -KILL $left 2>/dev/null || true
    fi
    ! grep -qF " $scratch" /proc/self/mountinfo || failure "$1: mounts left under $scratch"
}
# Fails for the row $1 when a run wrote through the root's link to this machine's file.
expectHostFileUntouched() {
    [[ $(<"$hostFile") == untouched ]] || failure "$1: a run wrote to $hostFile through the root's etc/resolv.conf"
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
# One shell for the section, and the sandbox: no descriptor but the standard ones in the
# root's shell, nor in the sandbox's first process but bwrap's own (the run is given
# another, 3), no network but its own (the listener unreached, which apt's step reaches in
# the row "other packages"), its own /dev (the usual nodes, a devpts whose first terminal
# is the sandbox's own, a directory for shared memory, no block device), no use of a
# device node elsewhere in the root, this machine's name servers, read-only, and only the
# capabilities of apt-get, which no program that it runs can add to.
guide probe \
    'mkdir -p probe && cd probe' \
    'export PROBE=carried' \
    'test "$PWD" = /root/queuesim/probe && test "$PROBE" = carried' \
    'ls /proc/$$/fd >/tmp/fds && test "$(cat /tmp/fds)" = "$(printf "%s\n" 0 1 2)" && test -z "$(find /proc/1/fd -mindepth 1 ! -name "[012]" ! -lname "anon_inode:*")"' \
    'test "$(reach tcp)" = "not reached: Connection refused" && test "$(reach unix)" = "not reached: Connection refused"' \
    'test -z "$(find /dev -type b)" && test -c /dev/null && test -d /dev/shm' \
    'exec 3<>/dev/ptmx && test "$(echo /dev/pts/*)" = "/dev/pts/0 /dev/pts/ptmx"' \
    'test -c /root/null && ! (echo refused >/root/null) 2>/dev/null' \
    "test \"\$(cat /etc/resolv.conf)\" = $(printf %q "$(cat /etc/resolv.conf)") && ! (: >>/etc/resolv.conf) 2>/dev/null" \
    "grep -qE '^CapEff:\\s+$capabilities\$' /proc/self/status && grep -qE '^CapPrm:\\s+$capabilities\$' /proc/self/status" \
    "grep -qE '^NoNewPrivs:\\s+1\$' /proc/self/status"
runFresh
expectPassed "one shell"
expectIn "one shell" "$out" "'test \"\$PWD\" = /root/queuesim/probe && test \"\$PROBE\" = carried' passed"
expectIn "one shell" "$out" "'apt-get update' passed"
expectIn "one shell" "$out" "kept the Debian 13 root with the packages installed"
expectHostFileUntouched "one shell"

# The first command that fails ends the section; so does a device node that a command
# makes, which the sandbox refuses.
failing=("false" "mknod /root/zero c 1 5" "mknod /root/disk b 7 0")
for command in "${failing[@]}"; do
    guide probe 'true' "$command" 'echo never'
    runFresh
    expectIn "$command" "$err" "'$command' failed with status 1"
    expectNotIn "$command" "$out" "'echo never'"
    ((status == 1)) || failure "$command: status $status, not 1"
done

# The same package line reuses the installed root, without apt; another line installs
# afresh, and so does a day later, when the bare root is made again.
guide probe 'true'
runFresh
expectPassed "cached"
expectIn "cached" "$out" "using that root below a layer of this run's own"
expectNotIn "cached" "$out" "apt-get"
guide 'probe reach' 'true'
runFresh
expectPassed "other packages"
expectIn "other packages" "$out" "'apt-get install --no-install-recommends probe reach git' passed"
bases=$(wc -l <"$scratch/mmdebstrap-runs")
((bases == 1)) || failure "the bare root was made $bases times in a day, not once"
olderRoots=("$scratch"/cache/trixie-installed-*.key)
touch -d '25 hours ago' "${olderRoots[@]}" "$scratch/cache/trixie-minbase.tar"
runFresh
expectPassed "a day later"
expectIn "a day later" "$out" "'apt-get update' passed"
bases=$(wc -l <"$scratch/mmdebstrap-runs")
((bases == 2)) || failure "the bare root was made $bases times in two days, not twice"
# The roots made from the older bare root are removed, which no run would use again.
for key in "${olderRoots[@]}"; do
    [[ ! -e $key && ! -e ${key%.key} ]] || failure "a day later: ${key%.key}, made from the older bare root, is left"
done

# The root is used in place, below a layer of the run's own: what a run writes or removes
# in it never reaches the cached root, and the next run finds it as it was made. The
# compilers go through ccache, MinGW's among them: a second compile of the same source is
# taken from the cache, which the next run finds too; under CCACHE_DISABLE the compiler
# itself runs, with the arguments given.
# shellcheck disable=SC2016 # expanded in the root
guide probe \
    'echo "int x;" >a.c' \
    'test "$(command -v x86_64-w64-mingw32-g++-posix)" = /usr/lib/ccache/x86_64-w64-mingw32-g++-posix' \
    'x86_64-w64-mingw32-g++-posix -c a.c -o a.o && x86_64-w64-mingw32-g++-posix -c a.c -o b.o' \
    'grep -q -- "-o a.o" compiles && ! grep -q -- "-o b.o" compiles && test "$(cat b.o)" = object' \
    'CCACHE_DISABLE=1 x86_64-w64-mingw32-g++-posix -c a.c -o c.o' \
    'test "$(tail -n 1 compiles)" = "-c a.c -o c.o"' \
    'touch /usr/bin/written && rm /usr/bin/sleep'
runFresh
expectPassed "writes and compiles"
expectIn "writes and compiles" "$out" "'test \"\$(tail -n 1 compiles)\" = \"-c a.c -o c.o\"' passed"
[[ -z $(find "$scratch/cache" -name written) ]] || failure "writes and compiles: a run's file reached the cache"
# shellcheck disable=SC2016 # expanded in the root
guide probe \
    'test ! -e /usr/bin/written && test -x /usr/bin/sleep' \
    'echo "int x;" >a.c' \
    'x86_64-w64-mingw32-g++-posix -c a.c -o a.o' \
    'test ! -e compiles && test "$(cat a.o)" = object'
runFresh
expectPassed "the next run"
expectIn "the next run" "$out" "'test ! -e compiles && test \"\$(cat a.o)\" = object' passed"

# A run proves the commit, and says so when the checkout has changes of its own.
guide probe 'true'
writeGuide probe 'false'
runFresh
expectPassed "uncommitted"
expectIn "uncommitted" "$out" "has changes that are not committed; this proves the commit"
git -C "$repo" checkout --quiet README.md

# A run waits for the installed root that another run holds, and goes on once it is free.
key=$(grep -lx 'packages git probe' "$scratch"/cache/trixie-installed-*.key || true)
if [[ -n $key ]]; then
    (flock 9 && exec sleep "$marker") 9>"${key%.key}.lock" &
    holder=$!
    # shellcheck disable=SC2016 # evaluated by awaitTrue
    awaitTrue '! flock -n "${key%.key}.lock" true'
    startRun
    for ((tries = 0; tries < deadline * 10; ++tries)); do
        kill -0 "$run" 2>/dev/null || break
        ! grep -qF "waiting for another run, which holds ${key%.key}.lock" "$runOut" 2>/dev/null || break
        sleep 0.1
    done
    sleep 1
    kill -0 "$run" 2>/dev/null || failure "lock: the run did not wait for the installed root's lock"
    kill "$holder"
    wait "$holder" || true
    finishRun
    expectPassed "lock"
    expectIn "lock" "$out" "waiting for another run, which holds ${key%.key}.lock"
    expectIn "lock" "$out" "using that root below a layer of this run's own"
else
    failure "lock: no installed root of the packages 'probe' and 'git' in the cache"
fi

# A root with a block device fails the run.
guide probe 'true'
runFresh --release bookworm install
expectIn "block device" "$err" "the root holds a block device, /root/disk"
((status == 1)) || failure "block device: status $status, not 1"

# A step or a command that takes longer than its limit, a proof that takes longer than its
# own, and a command whose output grows without end are stopped with the reason; nothing
# that they started is left. Each row: the limit set, the packages, the command, and what
# is said.
limitRows=(
    "QUEUESIM_FRESH_STEP_LIMIT=5|probe|sleep $marker|'sleep $marker' took more than 5 s, the limit of a step"
    "QUEUESIM_FRESH_STEP_LIMIT=5|hang|true|'apt-get install --no-install-recommends hang git' took more than 5 s"
    "QUEUESIM_FRESH_PROOF_LIMIT=8|probe|sleep $marker|the proof took more than its limit of 8 s"
    "QUEUESIM_FRESH_OUTPUT_LIMIT=100000|probe|while :; do echo xxx; done|'while :; do echo xxx; done' printed more than 100000 bytes"
    # One byte more than the limit, with the line that the root's shell prints after it
    # (the mark, " 0 0" and a line break).
    "QUEUESIM_FRESH_OUTPUT_LIMIT=100000|probe|printf \"%\$((100000 - \${#__freshMark} - 4))s\" ''|printed more than 100000 bytes (QUEUESIM_FRESH_OUTPUT_LIMIT)"
    # A line of 2 GB, in a run whose files the kernel stops at the output's limit: a file
    # past it would fail the run otherwise.
    "QUEUESIM_FRESH_OUTPUT_LIMIT=67108864 prlimit --fsize=67108864 --core=0 --|probe|head -c 2000000000 /dev/zero|'head -c 2000000000 /dev/zero' printed more than 67108864 bytes"
)
for row in "${limitRows[@]}"; do
    IFS='|' read -r setting packages command message <<<"$row"
    guide "$packages" "$command"
    read -ra runSettings <<<"$setting"
    runFresh
    runSettings=()
    expectIn "$setting" "$err" "$message"
    ((status == 1)) || failure "$setting: status $status, not 1"
    expectNothingLeft "$setting"
done
# Output of exactly the limit is kept, and the proof goes on.
# shellcheck disable=SC2016 # expanded in the root
guide probe 'printf "%$((100000 - ${#__freshMark} - 5))s" ""'
runSettings=(QUEUESIM_FRESH_OUTPUT_LIMIT=100000)
runFresh
runSettings=()
expectPassed "output of exactly its limit"

# A line like the one that the root's shell prints after each command, printed by a
# command, stops the proof; such a line whose index is an expression is never evaluated.
# shellcheck disable=SC2016 # expanded in the root
guide probe 'echo "$__freshMark 5 0"'
runFresh
expectIn "a line like the root shell's" "$err" "'echo \"\$__freshMark 5 0\"' printed a line like the one that the root's shell prints after each command"
((status == 1)) || failure "a line like the root shell's: status $status, not 1"
guide probe "echo \"\$__freshMark x[\\\$(touch $scratch/evaluated)] 0\""
runFresh
[[ ! -e $scratch/evaluated ]] || failure "a line like the root shell's: its index was evaluated"

# The root has no terminal: under one of its own (script), a command that would type into
# it finds none.
# shellcheck disable=SC2016 # expanded in the root
guide probe 'test "$(type-into-terminal 2>&1)" = "no terminal: No such device or address"'
runs=$((runs + 1))
runOut=$scratch/run$runs.out runErr=$scratch/run$runs.err
PATH=$scratch/bin:$PATH QUEUESIM_FRESH_CACHE=$scratch/cache TMPDIR=$tmp \
    script -qec "$(printf '%q ' "$repo/.ci/fresh-machine" install)" /dev/null </dev/null >"$runOut" 2>"$runErr" &
run=$!
finishRun
expectPassed "terminal"
expectNotIn "terminal" "$out" "typed-by-the-root"

# The bare root, made under its lock: of two runs at once with no bare root, the second
# waits for the first, which alone runs mmdebstrap.
guide probe 'true'
made=$(mmdebstrapRuns)
touch "$scratch/hold-mmdebstrap"
runSettings=("QUEUESIM_FRESH_CACHE=$scratch/cache-at-once")
startRun
first=$run firstOut=$runOut firstErr=$runErr
# shellcheck disable=SC2016 # evaluated by awaitTrue
if awaitTrue '(($(mmdebstrapRuns) > made))'; then
    startRun
    awaitTrue '(($(mmdebstrapRuns) > made + 1)) || grep -qF "waiting for another run, which holds $scratch/cache-at-once/trixie-minbase.tar.lock" "$runOut"' || true
fi
rm "$scratch/hold-mmdebstrap"
finishRun
expectPassed "the bare root's lock: second run"
run=$first runOut=$firstOut runErr=$firstErr
finishRun
expectPassed "the bare root's lock: first run"
runSettings=()
made=$(($(mmdebstrapRuns) - made))
((made == 1)) || failure "the bare root's lock: two runs at once made it $made times"

# What mmdebstrap and tar started ends with a run killed with SIGKILL meanwhile: each in a
# cache of its own, so that the run makes the bare root and unpacks it.
holdRows=("mmdebstrap|QUEUESIM_FRESH_CACHE=$scratch/cache-killed" "tar|QUEUESIM_FRESH_CACHE=$scratch/cache-killed-tar")
for row in "${holdRows[@]}"; do
    IFS='|' read -r held setting <<<"$row"
    touch "$scratch/hold-$held"
    read -ra runSettings <<<"$setting"
    startRun
    runSettings=()
    # shellcheck disable=SC2016 # evaluated by awaitTrue
    if awaitTrue '[[ -n $(leftovers) ]]'; then
        { kill -KILL "$run"; finishRun; } 2>/dev/null
        expectNothingLeft "killed during $held"
    fi
    rm "$scratch/hold-$held"
    { kill -KILL "$run"; wait "$run"; } 2>/dev/null || true
done

# A signal to the script ends the run, which says so and removes its directory, and
# nothing that it started is left. A run started meanwhile leaves the live run's directory
# alone.
signals=("INT 130 interrupted" "TERM 143 terminated")
for row in "${signals[@]}"; do
    read -r signal expected message <<<"$row"
    # A directory of their own, where no earlier run's is found.
    tmp=$scratch/tmp-$signal
    mkdir "$tmp"
    guide probe "touch /root/started && sleep $marker"
    startRun
    other=$run otherOut=$runOut otherErr=$runErr
    awaitFile "$tmp/fresh-machine.*/root/root/started" || { kill -KILL "$other"; wait "$other" || true; continue; }
    liveRoot=${found%/root/started}
    guide probe 'true'
    runFresh
    expectPassed "$signal: a run beside a live one"
    [[ -d $liveRoot/root ]] || failure "$signal: a run beside a live one removed its directory"
    run=$other runOut=$otherOut runErr=$otherErr
    kill -"$signal" "$other"
    finishRun
    ((status == expected)) || failure "$signal: status $status, not $expected; standard error: $err"
    expectIn "$signal" "$err" "fresh-machine: $message"
    [[ ! -e ${liveRoot%/root} ]] || failure "$signal: the run left ${liveRoot%/root}"
    expectNothingLeft "$signal"
done

# A run killed with SIGKILL leaves its directory, with nothing running and nothing mounted,
# and the next run removes it.
tmp=$scratch/tmp-KILL
mkdir "$tmp"
guide probe "touch /root/started && sleep $marker"
startRun
killed=$run
if awaitFile "$tmp/fresh-machine.*/root/root/started"; then
    killedWork=${found%/root/root/started}
    # Quiet about the run killed on purpose, which its shell would report.
    { kill -KILL "$killed"; finishRun; } 2>/dev/null
    expectNothingLeft "killed"
    [[ -d $killedWork ]] || failure "killed: the directory is gone before the next run"
    guide probe 'true'
    runFresh
    expectPassed "after a killed run"
    expectIn "after a killed run" "$out" "cleaning up $killedWork, left by a run that was killed"
    [[ ! -e $killedWork ]] || failure "after a killed run: $killedWork is left"
else
    kill -KILL "$killed"
    wait "$killed" || true
fi

expectHostFileUntouched "all runs"

if ((failures > 0)); then
    echo "fresh_machine_test: $failures failures (runs' output in $scratch)" >&2
    exit 1
fi
rm -rf --one-file-system "$scratch"
echo "fresh_machine_test: passed"
