# Runs one program for the test scripts of the targets that have no queuesim_bounded_run (the
# Windows targets, whose toolchain makes Windows programs only), bounded as that runner
# bounds it, with the tools of this machine:
#
#     setsid -w sh bounded_run.sh SECONDS BYTES OUT ERR PROGRAM [ARGUMENT...]
#
# runs PROGRAM with the arguments and this shell's standard input, its standard output to the
# file OUT and its standard error to the file ERR, which it may fill up to BYTES bytes (and one
# block of `ulimit -f` more, which shows that it wrote more); GNU timeout kills it and its
# process group with SIGKILL when SECONDS have passed (a number above 0, with at most three
# decimal places: 0.25). This shell leads a session of its own
# (setsid), which the program and what it starts stay in unless they make sessions of their
# own: once the program has ended, every process of the session still alive is named and
# killed. When the program exited by itself, wrote no more than BYTES bytes to each file and
# left nothing behind, its status is this one's (a status above 128 is taken, as the shell
# takes it, for a signal that ended it); otherwise what stopped the run is said on standard
# error, a line for each thing, and the status is 125, also for a wrong usage.

# The status of a run stopped, and of a wrong usage.
failedRun=125
# The bytes of a block of `ulimit -f`.
block=512
# The status of a process that SIGKILL ended, which timeout's own end at the deadline is.
killed=137
# How long wine's helpers that the program started may take to end after it, in looks at the
# session 0.05 s apart; and how many rounds of killing may pass before what is left is given up.
settleLooks=40
killRounds=100

stopped=""
# Says on standard error what stopped the run.
say() {
    printf 'bounded_run.sh: %s\n' "$1" >&2
    stopped=yes
}

# Prints the arguments quoted, as the runner names a command: 'a' 'b c'.
quoted() {
    separator=""
    for argument in "$@"; do
        printf "%s'%s'" "$separator" "$argument"
        separator=" "
    done
}

# Sets `state` and `session` to those of process $1 from /proc/$1/status, a line for each
# field ("State:\tS (sleeping)"), where the name is escaped and holds no line break; the
# session is the first number of NSsid, its number as this /proc shows it. Fails when the
# process is gone.
look() {
    state=""
    session=""
    {
        while read -r key value rest; do
            case $key in
            State:) state=$value ;;
            NSsid:)
                session=$value
                break
                ;;
            esac
        done <"/proc/$1/status"
    } 2>/dev/null
    [ -n "$session" ]
}

# Sets `left` to the processes of this session that are alive (a zombie is not), other than
# this shell. It starts no process, which would be one of them.
survey() {
    left=""
    for entry in /proc/[0-9]*/status; do
        pid=${entry#/proc/}
        pid=${pid%/status}
        if [ "$pid" != "$$" ] && look "$pid" && [ "$session" = "$$" ] && [ "$state" != Z ] && [ "$state" != X ]; then
            left="$left $pid"
        fi
    done
}

# Prints process $1 as the runner names it: its number and its command line, each argument
# quoted, or its name in brackets when it shows none.
process() {
    text=$(xargs -0 -r printf " '%s'" <"/proc/$1/cmdline" 2>/dev/null)
    if [ -z "$text" ]; then
        read -r name <"/proc/$1/comm" 2>/dev/null
        text=" [$name]"
    fi
    printf '%s (%s)' "$1" "${text# }"
}

if [ $# -lt 5 ]; then
    echo "usage: setsid -w sh bounded_run.sh SECONDS BYTES OUT ERR PROGRAM [ARGUMENT...]" >&2
    exit $failedRun
fi
seconds=$1
bytes=$2
out=$3
err=$4
shift 4
case "$bytes" in
"" | *[!0-9]*)
    echo "bounded_run.sh: BYTES is a number, not '$bytes'" >&2
    exit $failedRun
    ;;
esac
# SECONDS in milliseconds: a whole number, or one with one to three decimal places.
case "$seconds" in
*[!0-9.]* | .* | *. | *.*.* | *.????*)
    milliseconds=""
    ;;
*.*)
    thousandths=${seconds#*.}000
    thousandths=${thousandths%"${thousandths#???}"}
    whole=${seconds%.*}
    milliseconds=$whole$thousandths
    ;;
*)
    milliseconds=${seconds}000
    ;;
esac
# Without leading zeros, which arithmetic would read as octal.
while [ "${milliseconds#0}" != "$milliseconds" ]; do
    milliseconds=${milliseconds#0}
done
if [ -z "$milliseconds" ]; then
    echo "bounded_run.sh: SECONDS is a number of seconds above 0, with at most three decimal places, not '$seconds'" >&2
    exit $failedRun
fi
if ! look $$ || [ "$session" != $$ ]; then
    echo "bounded_run.sh: this shell leads no session of its own: run it through setsid -w" >&2
    exit $failedRun
fi
command=$(quoted "$@")

# The program, its files and time bounded in a subshell, so that this shell can write on. The
# shell's own notice of a signal that ended it, which it gives at the next command, goes
# nowhere: the report names the signal.
if ! true >"$out" || ! true >"$err"; then
    exit $failedRun
fi
started=$(date +%s%N)
{
    (ulimit -f $((bytes / block + 1)) && exec timeout -s KILL "$seconds" "$@") >"$out" 2>"$err"
    status=$?
} 2>/dev/null
took=$((($(date +%s%N) - started) / 1000000))

beyond=""
for file in "standard output:$out" "standard error:$err"; do
    if [ -f "${file#*:}" ] && [ "$(wc -c <"${file#*:}")" -gt "$bytes" ]; then
        say "$command wrote more than $bytes bytes to its ${file%%:*} and was stopped"
        beyond=yes
    fi
done
if [ $status -eq $killed ] && [ $took -ge "$milliseconds" ]; then
    say "$command did not end within its deadline of $milliseconds ms and was killed"
elif [ $status -gt 128 ] && [ -z "$beyond" ]; then
    say "the program was ended by signal $((status - 128)) (SIG$(kill -l $status))"
fi

# What the program left in the session, given a moment to end by itself first; then named and
# killed, round after round, since what it kills may have started more.
survey
looks=0
while [ -n "$left" ] && [ $looks -lt $settleLooks ]; do
    sleep 0.05
    looks=$((looks + 1))
    survey
done
named=" "
rounds=0
while [ -n "$left" ]; do
    if [ $rounds -eq $killRounds ]; then
        say "processes$left of the run would not end"
        break
    fi
    for pid in $left; do
        case "$named" in
        *" $pid "*) ;;
        *)
            named="$named$pid "
            say "$command left behind process $(process "$pid"), killed when its run ended"
            ;;
        esac
        kill -KILL "$pid" 2>/dev/null
    done
    rounds=$((rounds + 1))
    sleep 0.05
    survey
done

if [ -n "$stopped" ]; then
    exit $failedRun
fi
exit $status
