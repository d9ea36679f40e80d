#!/usr/bin/env bash
# Runs .ci/guide-section on the guides and on scratch guides: every section that .ci/run
# proves is found in exactly one guide, with a package line and commands; and a table of
# scratch guides shows how a section is found, where it ends and when finding it fails.
# Usage: guide_section_test.sh SOURCE_DIR SCRATCH
set -euo pipefail
source=$1
scratch=$2
guideSection=$source/.ci/guide-section
# Seconds that one run of guide-section may take; it takes milliseconds.
deadline=20

rm -rf "$scratch"
mkdir -p "$scratch"

failures=0
failure() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Runs guide-section with "$@" under the deadline; sets out, err and status.
runGuideSection() {
    status=0
    timeout -k 5 "$deadline" "$guideSection" "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
    out=$(<"$scratch/out")
    err=$(<"$scratch/err")
}

# The sections that .ci/run proves, from its lines "RELEASE SECTION".
mapfile -t proved < <(sed -nE 's/^ *"(bookworm|trixie) ([a-z]+)"$/\2/p' "$source/.ci/run" | sort -u)
((${#proved[@]} > 0)) || failure ".ci/run lists no proof"
for section in "${proved[@]}"; do
    runGuideSection -C "$source" "$section"
    if [[ $status != 0 || -n $err ]]; then
        failure "$section: status $status, standard error '$err'"
        continue
    fi
    declare -A count=([guide]=0 [heading]=0 [package]=0 [command]=0)
    guide='' heading=''
    while IFS=$'\t' read -r kind text; do
        if [[ -z ${count[$kind]+set} || -z $text ]]; then
            failure "$section: the line '$kind'$'\t''$text' is not a kind and a text"
            continue
        fi
        count[$kind]=$((count[$kind] + 1))
        case "$kind" in
            guide) guide=$text ;;
            heading) heading=$text ;;
        esac
    done <<<"$out"
    ((count[guide] == 1 && count[heading] == 1)) ||
        failure "$section: ${count[guide]} guides and ${count[heading]} headings, not one of each"
    ((count[package] > 0 && count[command] > 0)) ||
        failure "$section: ${count[package]} packages and ${count[command]} commands"
    grep -qxF -- "$heading" "$source/$guide" 2>/dev/null || failure "$section: '$heading' is not a line of '$guide'"
    unset count
done

# The scratch cases, each a title ("=== TITLE"), its guides ("--- FILE", then the lines of
# the file) and what guide-section prints given a section ("--- SECTION STATUS", then its
# standard output when STATUS is 0, else its standard error; a tab shown as one space, and
# @DIR@ for the case's directory).
fence='```'
cases=$(cat <<EOF
=== a section, its package line without options and its commands without blank lines
--- README.md
# queuesim
## Quick start
Install what the build needs (\`apt-get install cmake\` in prose is no package line):
$fence
apt-get install --no-install-recommends -y g++ cmake
$fence
Then:
$fence
cmake --workflow --preset release

build/release/queuesim 60
$fence
$fence
not a command: a later block
$fence
## Usage
--- quickstart 0
guide README.md
heading ## Quick start
package g++
package cmake
command cmake --workflow --preset release
command build/release/queuesim 60
=== a heading in two guides fails
--- README.md
## Install
$fence
apt-get install g++
$fence
$fence
make
$fence
--- HACKING.md
### Install
--- install 1
guide-section: the heading 'Install' is in more than one place: '## Install' in README.md, '### Install' in HACKING.md
=== only a heading of level 1 to 3 with exactly the section's title counts
--- BUILDING.md
## Installing
#### Install
##Install
## Install it
--- install 1
guide-section: no heading 'Install' in README.md, BUILDING.md or HACKING.md
=== a line in a fence is not a heading: neither a second heading nor the end of the section
--- BUILDING.md
$fence
### Fuzzing
$fence
--- HACKING.md
### Fuzzing
$fence
# a comment, not a heading
## nor this
$fence
$fence
apt-get install clang
$fence
$fence
cmake --workflow --preset fuzz
$fence
--- fuzz 0
guide HACKING.md
heading ### Fuzzing
package clang
command cmake --workflow --preset fuzz
=== a deeper heading stays in the section
--- README.md
## Install
### What it needs
$fence
apt-get install g++
$fence
#### And then
$fence
cmake --install build/release
$fence
--- install 0
guide README.md
heading ## Install
package g++
command cmake --install build/release
=== the section ends at the next heading of the same level
--- HACKING.md
### Fuzzing
### Portability
$fence
apt-get install clang
$fence
$fence
cmake --workflow --preset fuzz
$fence
--- fuzz 1
guide-section: HACKING.md has no 'apt-get install' line under '### Fuzzing'
=== the section ends at the next heading of a higher level
--- HACKING.md
### Fuzzing
## Performance
$fence
apt-get install clang
$fence
$fence
cmake --workflow --preset fuzz
$fence
--- fuzz 1
guide-section: HACKING.md has no 'apt-get install' line under '### Fuzzing'
=== a package line without commands after it fails
--- README.md
## Install
$fence
apt-get install g++
$fence
## Usage
$fence
cmake --install build/release
$fence
--- install 1
guide-section: README.md has no commands after the package line under '## Install'
=== an unknown section fails
--- README.md
## Install
--- nope 1
guide-section: unknown section 'nope': quickstart, install, fuzz, tidy, bench, portability or debian
=== a directory without guides fails
--- install 1
guide-section: none of README.md, BUILDING.md or HACKING.md is in @DIR@
EOF
)

# Checks the case numbered $1, titled $2, in the directory $3 given section $4: status $5
# and the expected lines $6.
checkCase() {
    local title=$2 dir=$3 section=$4 expectedStatus=$5 expected=${6//@DIR@/$3}
    runGuideSection -C "$dir" "$section"
    if [[ $status != "$expectedStatus" ]]; then
        failure "case $1, $title: status $status, not $expectedStatus (standard error '$err')"
    elif ((expectedStatus == 0)); then
        [[ -z $err ]] || failure "case $1, $title: standard error '$err'"
        [[ ${out//$'\t'/ } == "$expected" ]] ||
            failure "case $1, $title: printed"$'\n'"$out"$'\n'"not"$'\n'"$expected"
    else
        [[ -z $out ]] || failure "case $1, $title: standard output '$out'"
        [[ $err == "$expected" ]] || failure "case $1, $title: standard error '$err', not '$expected'"
    fi
}

# Checks the case read so far, if any.
checkRead() {
    if [[ -n $title ]]; then
        checkCase "$number" "$title" "$dir" "$section" "$expectedStatus" "${expected%$'\n'}"
        checked=$((checked + 1))
    fi
}
number=0 checked=0 title='' dir='' file='' section='' expectedStatus='' expected=''
while IFS= read -r line; do
    if [[ $line == '=== '* ]]; then
        checkRead
        number=$((number + 1)) title=${line#=== } dir=$scratch/case-$number file='' section='' expected=''
        mkdir -p "$dir"
    elif [[ $line =~ ^---\ ([a-z]+)\ ([0-9]+)$ ]]; then
        section=${BASH_REMATCH[1]} expectedStatus=${BASH_REMATCH[2]}
    elif [[ $line == '--- '* ]]; then
        file=$dir/${line#--- }
        : >"$file"
    elif [[ -n $section ]]; then
        expected+=$line$'\n'
    else
        printf '%s\n' "$line" >>"$file"
    fi
done <<<"$cases"
checkRead
# Every case of the table was read and checked.
((checked == $(grep -c '^=== ' <<<"$cases"))) || failure "only $checked cases of the table were checked"

((failures == 0)) || exit 1
echo "guide-section passed every check: ${#proved[@]} proved sections, $checked scratch cases"
