# Dates the manual page in trees whose dates are known: clones of a scratch repository and an unpacked archive.
#
# The scratch repository holds the sources in a first commit, with author and committer
# dates of their own, and a second commit on top that leaves the page alone. The page
# configured from a full clone carries the first commit's author date; from a clone of depth
# 1, which lacks that commit, the date of its source file, never the second commit's; from
# an archive unpacked with known file times, that date; and from each, with
# SOURCE_DATE_EPOCH set, the variable's date. Each tree is configured (which writes the
# page) for the outer build's target: its GENERATOR, COMPILER and, when given, its
# TOOLCHAIN_FILE. GIT is the git to make the repository with; without one, the clones'
# cases are skipped, with a message. SCRATCH is removed first, and at the end when every
# case passed.
cmake_minimum_required(VERSION 3.25)
foreach(variable SOURCE_DIR SCRATCH GENERATOR COMPILER)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "manual_page_date_test.cmake needs -D${variable}=...")
    endif()
endforeach()
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")

# The dates of the trees: the page's commit (authored one day, committed the next), the
# commit on top, the archive's file times and SOURCE_DATE_EPOCH, each on a day of its own.
set(pageAuthorDate "2001-02-03T10:00:00Z")
set(pageCommitDate "2001-02-04T10:00:00Z")
set(laterDate "2002-06-07T10:00:00Z")
set(archiveTime "2003-08-09 10:00:00 UTC")
set(epoch 1234567890)
set(epochDay 2009-02-13)

# The sources that a build of the program reads.
set(sources CMakeLists.txt app simulation report cmake)

set(failures "")
# Configures the tree `tree` into `build` with SOURCE_DATE_EPOCH set to `epoch` (unset when
# ""), and sets `result` and `out` to the status and the output.
function(configure tree build epoch)
    if(epoch STREQUAL "")
        unset(ENV{SOURCE_DATE_EPOCH})
    else()
        set(ENV{SOURCE_DATE_EPOCH} ${epoch})
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" -S "${tree}" -B "${build}" -G "${GENERATOR}"
                            "-DCMAKE_CXX_COMPILER=${COMPILER}" "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}"
                            -DQUEUESIM_HARDENING=OFF
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    set(result "${result}" PARENT_SCOPE)
    set(out "${out}" PARENT_SCOPE)
endfunction()

# Configures the tree `tree` into its `name` directory, with SOURCE_DATE_EPOCH set to `epoch`
# (unset when ""), and checks that the page's title line carries `expected`.
function(check_date tree name epoch expected)
    set(build "${tree}-${name}")
    configure("${tree}" "${build}" "${epoch}")
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "configuring ${build} failed (${result}):\n${out}")
    endif()
    file(STRINGS "${build}/app/queuesim.1" title REGEX "^\\.TH ")
    if(NOT title MATCHES "^\\.TH QUEUESIM 1 ${expected} ")
        list(APPEND failures "${name}: the title line is '${title}', not dated ${expected}")
        set(failures "${failures}" PARENT_SCOPE)
    endif()
endfunction()

# An archive of the sources whose files all carry the time archiveTime, unpacked.
set(unpacked "${SCRATCH}/unpacked")
file(MAKE_DIRECTORY "${unpacked}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${SCRATCH}/sources.tar" "--mtime=${archiveTime}" ${sources}
                WORKING_DIRECTORY "${SOURCE_DIR}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${SCRATCH}/sources.tar"
                WORKING_DIRECTORY "${unpacked}" COMMAND_ERROR_IS_FATAL ANY)
string(SUBSTRING "${archiveTime}" 0 10 archiveDay)
check_date("${unpacked}" archive "" ${archiveDay})
check_date("${unpacked}" archiveWithEpoch ${epoch} ${epochDay})
# A SOURCE_DATE_EPOCH that is no number of seconds stops configure, rather than leave the
# page to the clock's date.
configure("${unpacked}" "${unpacked}-badEpoch" ${epochDay})
if(result EQUAL 0 OR NOT out MATCHES "SOURCE_DATE_EPOCH must be a number of seconds")
    list(APPEND failures "badEpoch: SOURCE_DATE_EPOCH=${epochDay} did not stop configure (${result}):\n${out}")
endif()

if(GIT)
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
    file(COPY "${unpacked}/" DESTINATION "${repository}")
    git("${repository}" init --quiet)
    git("${repository}" add ${sources})
    set(ENV{GIT_AUTHOR_DATE} ${pageAuthorDate})
    set(ENV{GIT_COMMITTER_DATE} ${pageCommitDate})
    git("${repository}" commit --quiet -m "The sources")
    file(WRITE "${repository}/NEWS" "A change after the page's.\n")
    git("${repository}" add NEWS)
    set(ENV{GIT_AUTHOR_DATE} ${laterDate})
    set(ENV{GIT_COMMITTER_DATE} ${laterDate})
    git("${repository}" commit --quiet -m "A later change")
    git("${SCRATCH}" clone --quiet "file://${repository}" full)
    git("${SCRATCH}" clone --quiet --depth 1 "file://${repository}" shallow)
    string(SUBSTRING "${pageAuthorDate}" 0 10 pageDay)
    check_date("${SCRATCH}/full" full "" ${pageDay})
    check_date("${SCRATCH}/full" fullWithEpoch ${epoch} ${epochDay})
    # The shallow clone's files carry the time of the clone.
    file(TIMESTAMP "${SCRATCH}/shallow/app/queuesim.1.in" checkoutDay "%Y-%m-%d" UTC)
    check_date("${SCRATCH}/shallow" shallow "" ${checkoutDay})
    check_date("${SCRATCH}/shallow" shallowWithEpoch ${epoch} ${epochDay})
endif()

if(NOT failures STREQUAL "")
    list(JOIN failures "\n  " failures)
    message(FATAL_ERROR "the manual page is misdated:\n  ${failures}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
if(NOT GIT)
    message(NOTICE "The clones' cases skipped: no git")
endif()
