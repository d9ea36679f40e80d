# Dates the manual page in the four ways of getting one commit and in checkouts where git asked as by default fails, and refuses a SOURCE_DATE_EPOCH that no date can be made of.
#
# A scratch repository holds the sources in a first commit and, on top, a commit that leaves
# the page alone, made at 23:30 on 2001-02-03 five hours west of UTC, 2001-02-04 in UTC, by
# an author who wrote it on 2001-02-01. Its full clone, its clone of depth 1, its `git
# archive` unpacked, and the archive configured with SOURCE_DATE_EPOCH set to the commit's
# time, must write the same page bytes, dated 2001-02-04; so must the full clone with
# SOURCE_DATE_EPOCH set empty, which counts as unset, and three checkouts in which git,
# asked as it is by default, fails or prints more than the time (each case first shows that
# it does): a clone owned by another user (chowned when the test may, else taken as such by
# git's GIT_TEST_ASSUME_DIFFERENT_OWNER), which git refuses as of dubious ownership; a clone
# whose commit carries a signature and whose settings ask git log to show signatures, which
# then prints "No signature" before the time; and the full clone under a user's and a
# system's settings that git cannot read. The full clone with SOURCE_DATE_EPOCH set to
# another day is dated that day. A checkout without a commit stops configure with git's own
# message, and writes no page. The archive is unpacked inside the checkout of another
# project, whose commit it must not take. Every date is taken in a time zone twelve hours
# west of UTC, whatever the caller's, where the commit's time falls on 2001-02-03. A
# SOURCE_DATE_EPOCH that is no number of seconds, or one past 9999-12-31, stops configure
# with a message naming it, before the compiler is looked for; the last second of 9999 is
# taken; dating a second leaves SOURCE_DATE_EPOCH as it was. Each tree is configured (which
# writes the page) for the outer build's target: its GENERATOR, COMPILER and, when given, its
# TOOLCHAIN_FILE. GIT is the git to make the repository with; without one, the four ways are
# skipped, with a message. SCRATCH is removed first, and at the end when every case passed.
cmake_minimum_required(VERSION 3.25)
foreach(variable SOURCE_DIR SCRATCH GENERATOR COMPILER)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "manual_page_date_test.cmake needs -D${variable}=...")
    endif()
endforeach()
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
# Twelve hours west of UTC (POSIX's spelling, which needs no time zone database): a date taken
# in local time rather than in UTC is a day early.
set(ENV{TZ} "<-12>12")

# The first commit's time, and the second's, the one built, in its committer's time zone, and
# the time its author wrote it.
set(firstDate "1999-05-06T07:08:09Z")
set(headDate "2001-02-03T23:30:00-05:00")
set(headAuthorDate "2001-02-01T12:00:00Z")
set(headSeconds 981261000)
set(headDay 2001-02-04)
# Another day, given as SOURCE_DATE_EPOCH in a checkout.
set(otherSeconds 1234567890)
set(otherDay 2009-02-13)

# The sources that a build of the program reads.
set(sources CMakeLists.txt app simulation report cmake)

set(failures "")
# Configures the tree `tree` into `build` with SOURCE_DATE_EPOCH set to `epoch` (empty
# included), unset when UNSET, and the further settings of `cmake -E env` in ARGN, and sets
# `result` and `out` to the status and the output.
function(configure tree build epoch)
    if(epoch STREQUAL "UNSET")
        set(environment --unset=SOURCE_DATE_EPOCH)
    else()
        set(environment "SOURCE_DATE_EPOCH=${epoch}")
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${environment} ${ARGN}
                            "${CMAKE_COMMAND}" -S "${tree}" -B "${build}" -G "${GENERATOR}"
                            "-DCMAKE_CXX_COMPILER=${COMPILER}" "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    set(result "${result}" PARENT_SCOPE)
    set(out "${out}" PARENT_SCOPE)
endfunction()

# Configures the tree `tree` into `build` with SOURCE_DATE_EPOCH `epoch` (UNSET for none) and
# the settings of `cmake -E env` in ARGN, checks that the page's title line carries
# `expected`, and sets `page` to the page's bytes.
function(check_date name tree build epoch expected)
    configure("${tree}" "${build}" "${epoch}" ${ARGN})
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${name}: configuring ${build} failed (${result}):\n${out}")
    endif()
    file(READ "${build}/app/queuesim.1" bytes HEX)
    set(page "${bytes}" PARENT_SCOPE)
    file(STRINGS "${build}/app/queuesim.1" title REGEX "^\\.TH ")
    if(NOT title MATCHES "^\\.TH QUEUESIM 1 ${expected} \"queuesim [0-9.]+\" \"User Commands\"$")
        list(APPEND failures "${name}: the title line is '${title}', not dated ${expected}")
        set(failures "${failures}" PARENT_SCOPE)
    endif()
endfunction()

# The sources as they are, unpacked from an archive whose files carry one time.
set(plain "${SCRATCH}/plain")
file(MAKE_DIRECTORY "${plain}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${SCRATCH}/sources.tar" "--mtime=2003-08-09 10:00:00 UTC" ${sources}
                WORKING_DIRECTORY "${SOURCE_DIR}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${SCRATCH}/sources.tar"
                WORKING_DIRECTORY "${plain}" COMMAND_ERROR_IS_FATAL ANY)

# Dating a second leaves SOURCE_DATE_EPOCH as it was, unset or set: set and empty, clang
# would refuse every compile of the configure after it.
include("${SOURCE_DIR}/cmake/last_change_date.cmake")
foreach(before UNSET 1234567890)
    if(before STREQUAL "UNSET")
        unset(ENV{SOURCE_DATE_EPOCH})
    else()
        set(ENV{SOURCE_DATE_EPOCH} ${before})
    endif()
    queuesim_utc_date(day ${headSeconds})
    set(after UNSET)
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(after "'$ENV{SOURCE_DATE_EPOCH}'")
    endif()
    if(NOT day STREQUAL headDay OR NOT after MATCHES "^'?${before}'?$")
        list(APPEND failures "dating ${headSeconds} gave ${day} and left SOURCE_DATE_EPOCH ${after}, which was ${before}")
    endif()
endforeach()
unset(ENV{SOURCE_DATE_EPOCH})

# What stops configure before the compiler is looked for, and the last date there is.
foreach(epoch 2009-02-13 1e9 -1 253402300800 9223372036854775807 99999999999999999999999)
    configure("${plain}" "${plain}-refused" "${epoch}")
    if(result EQUAL 0 OR NOT out MATCHES "SOURCE_DATE_EPOCH must be a number of seconds up to 253402300799"
       OR NOT out MATCHES "'${epoch}'" OR out MATCHES "compiler identification")
        list(APPEND failures "SOURCE_DATE_EPOCH='${epoch}' did not stop configure before the compiler was looked for (${result}):\n${out}")
    endif()
    file(REMOVE_RECURSE "${plain}-refused")
endforeach()
check_date(lastSecond "${plain}" "${plain}-last" 253402300799 9999-12-31)
check_date(leadingZeros "${plain}" "${plain}-zeros" 000981261000 ${headDay})

if(NOT GIT)
    if(NOT failures STREQUAL "")
        list(JOIN failures "\n  " failures)
        message(FATAL_ERROR "the manual page is misdated:\n  ${failures}")
    endif()
    file(REMOVE_RECURSE "${SCRATCH}")
    message(NOTICE "The four ways of getting a commit skipped: no git")
    return()
endif()

# git reads neither the user's nor the system's settings here.
set(ENV{GIT_CONFIG_GLOBAL} /dev/null)
set(ENV{GIT_CONFIG_NOSYSTEM} 1)
set(repository "${SCRATCH}/repository")
# Runs git with the arguments in ARGN in `directory`, as the repository's author.
function(git directory)
    execute_process(COMMAND "${GIT}" -c user.name=queuesim -c user.email=queuesim@localhost
                            -c init.defaultBranch=main ${ARGN}
                    WORKING_DIRECTORY "${directory}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()
# Commits the files in ARGN to the repository in `directory` with `message`, written at
# `authorDate` and committed at `date`.
function(commit directory authorDate date message)
    set(ENV{GIT_AUTHOR_DATE} ${authorDate})
    set(ENV{GIT_COMMITTER_DATE} ${date})
    git("${directory}" add ${ARGN})
    git("${directory}" commit --quiet -m "${message}")
    unset(ENV{GIT_AUTHOR_DATE})
    unset(ENV{GIT_COMMITTER_DATE})
endfunction()
file(COPY "${plain}/" DESTINATION "${repository}")
git("${repository}" init --quiet)
commit("${repository}" ${firstDate} ${firstDate} "The sources" ${sources})
file(WRITE "${repository}/NEWS" "A change after the page's.\n")
commit("${repository}" ${headAuthorDate} ${headDate} "A later change" NEWS)
git("${SCRATCH}" clone --quiet "file://${repository}" full)
git("${SCRATCH}" clone --quiet --depth 1 "file://${repository}" shallow)
git("${repository}" archive --format=tar -o "${SCRATCH}/archive.tar" HEAD)
# The archive unpacked in the checkout of another project, made on another day.
set(outer "${SCRATCH}/outer")
file(WRITE "${outer}/README" "Another project.\n")
git("${outer}" init --quiet)
commit("${outer}" ${firstDate} ${firstDate} "Another project" README)
set(archive "${outer}/queuesim")
file(MAKE_DIRECTORY "${archive}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${SCRATCH}/archive.tar"
                WORKING_DIRECTORY "${archive}" COMMAND_ERROR_IS_FATAL ANY)

check_date(full "${SCRATCH}/full" "${SCRATCH}/full-build" UNSET ${headDay})
set(fullPage "${page}")
foreach(way "shallow|${SCRATCH}/shallow|UNSET" "archive|${archive}|UNSET" "epoch|${archive}|${headSeconds}"
            "emptyEpoch|${SCRATCH}/full|")
    string(REPLACE "|" ";" way "${way}")
    list(GET way 0 name)
    list(GET way 1 tree)
    list(LENGTH way fields)
    set(epoch "")
    if(fields EQUAL 3)
        list(GET way 2 epoch)
    endif()
    check_date(${name} "${tree}" "${tree}-${name}" "${epoch}" ${headDay})
    if(NOT page STREQUAL fullPage)
        list(APPEND failures "${name}: the page's bytes differ from the full clone's")
    endif()
endforeach()
# SOURCE_DATE_EPOCH comes before the commit in a checkout too.
check_date(epochInCheckout "${SCRATCH}/full" "${SCRATCH}/full-epochInCheckout" ${otherSeconds} ${otherDay})

# Sets `result` and `out` to the status and the output (both streams) of git log asked for the
# time of HEAD in `tree` as the build would ask it by default, with the settings of
# `cmake -E env` in ARGN.
function(default_git_log tree)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${ARGN} "${GIT}" -C "${tree}" log -1 --format=%ct HEAD
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(result "${result}" PARENT_SCOPE)
    set(out "${out}" PARENT_SCOPE)
endfunction()

# A clone owned by another user, which git refuses.
set(foreign "${SCRATCH}/foreign")
git("${SCRATCH}" clone --quiet "file://${repository}" foreign)
set(foreignEnvironment "")
execute_process(COMMAND id -u OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
set(otherUser 65534)
if(user STREQUAL otherUser)
    set(otherUser 65533)
endif()
execute_process(COMMAND chown -R ${otherUser}:${otherUser} "${foreign}" RESULT_VARIABLE chowned OUTPUT_QUIET ERROR_QUIET)
if(NOT chowned EQUAL 0)
    set(foreignEnvironment GIT_TEST_ASSUME_DIFFERENT_OWNER=1)
endif()
# A clone whose commit carries a signature, one that no key verifies, and whose settings ask
# git log to show signatures: the verification of a signature of SSH's kind needs an
# allowed-signers file, which there is not, and git log then prints "No signature" first.
set(signed "${SCRATCH}/signed")
git("${SCRATCH}" clone --quiet "file://${repository}" signed)
execute_process(COMMAND "${GIT}" -C "${signed}" cat-file commit HEAD OUTPUT_VARIABLE object COMMAND_ERROR_IS_FATAL ANY)
string(FIND "${object}" "\n\n" headerEnd)
string(SUBSTRING "${object}" 0 ${headerEnd} header)
string(SUBSTRING "${object}" ${headerEnd} -1 body)
file(WRITE "${SCRATCH}/signed-commit"
     "${header}\ngpgsig -----BEGIN SSH SIGNATURE-----\n U1NIU0lHAAAAAQ==\n -----END SSH SIGNATURE-----${body}")
execute_process(COMMAND "${GIT}" -C "${signed}" hash-object -t commit -w "${SCRATCH}/signed-commit"
                OUTPUT_VARIABLE signedCommit OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
git("${signed}" update-ref HEAD ${signedCommit})
git("${signed}" config log.showSignature true)
# A user's and a system's settings that git cannot read.
set(unreadable "${SCRATCH}/unreadable-settings")
file(WRITE "${unreadable}" "[log\n")
set(unreadableEnvironment "GIT_CONFIG_GLOBAL=${unreadable}" --unset=GIT_CONFIG_NOSYSTEM "GIT_CONFIG_SYSTEM=${unreadable}")
foreach(way "otherOwner|${foreign}|foreignEnvironment" "signed|${signed}|" "userSettings|${SCRATCH}/full|unreadableEnvironment")
    string(REPLACE "|" ";" way "${way}")
    list(GET way 0 name)
    list(GET way 1 tree)
    list(GET way 2 environmentName)
    set(environment "")
    if(environmentName)
        set(environment ${${environmentName}})
    endif()
    default_git_log("${tree}" ${environment})
    if(result EQUAL 0 AND out STREQUAL "${headSeconds}")
        list(APPEND failures "${name}: git log, asked by default, gives the time as it is; the case tests nothing")
        continue()
    endif()
    check_date(${name} "${tree}" "${tree}-${name}" UNSET ${headDay} ${environment})
    if(NOT page STREQUAL fullPage)
        list(APPEND failures "${name}: the page's bytes differ from the full clone's")
    endif()
endforeach()

# A checkout whose date git cannot give, since it has no commit, stops configure with git's
# message, and no page is written.
set(uncommitted "${SCRATCH}/uncommitted")
file(COPY "${plain}/" DESTINATION "${uncommitted}")
git("${uncommitted}" init --quiet)
default_git_log("${uncommitted}")
string(REGEX REPLACE "\n.*" "" gitMessage "${out}")
configure("${uncommitted}" "${uncommitted}-build" UNSET)
string(FIND "${out}" "${gitMessage}" named)
if(result EQUAL 0 OR gitMessage STREQUAL "" OR named EQUAL -1 OR EXISTS "${uncommitted}-build/app/queuesim.1")
    list(APPEND failures "noCommit: configure did not stop naming git's message '${gitMessage}' (${result}):\n${out}")
endif()

if(NOT failures STREQUAL "")
    list(JOIN failures "\n  " failures)
    message(FATAL_ERROR "the manual page is misdated:\n  ${failures}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
