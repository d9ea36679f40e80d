// The processes of one run besides its child: found through /proc, this process their child
// subreaper while the run lasts, and killed and reaped with the child when the run ends.
#pragma once

#include <optional>
#include <string>
#include <vector>

/// How the end of a run went.
struct RunEnd {
    int status = 0;       ///< the child's wait status, when `reaped`
    bool reaped = false;  ///< false when waitpid failed
    /// Each process of the run other than the child that was alive when the run ended, as
    /// "1234 ('sleep' '30')": its number and its command line.
    std::vector<std::string> leftovers{};  // NOLINT(readability-redundant-member-init)
    /// Each process of the run left alive that could not be killed, as "1234 ('sleep' '30'),
    /// which could not be killed: " and why.
    std::vector<std::string> escaped{};  // NOLINT(readability-redundant-member-init)
    /// What failed, empty when nothing did.
    std::string failure{};  // NOLINT(readability-redundant-member-init)
};

/// The processes of one run, from before its child is forked until they have all been reaped.
/// Made before the fork, it notes this process's children so far, and makes this process a
/// child subreaper where it can be one, so that what the child starts and then leaves becomes
/// this process's child; it gives this process its own setting back when it goes. A run's
/// processes are the child, its process group, their descendants, and every process that
/// becomes a child of this one while the run lasts, other than those it had before: no other
/// thread of this process starts one meanwhile. Runs are one at a time; no process that is not
/// the run's is ever signalled or reaped.
class RunProcesses {
public:
    RunProcesses();
    RunProcesses(const RunProcesses&) = delete;
    RunProcesses& operator=(const RunProcesses&) = delete;
    ~RunProcesses();

    /// Stops every process of the run of `child` that is alive with SIGSTOP, as it is found,
    /// until none is left to find, noting each (not the child itself); then kills them, the
    /// child and its process group with SIGKILL. The child and its group are signalled by
    /// number, since the child is not reaped, so that its number stays its group's; every other
    /// process through a descriptor of it (pidfd) taken when it was found, or without one by
    /// number when it is of the child's group or a child of this process, and is otherwise
    /// noted as one that could not be killed. Each killed through its descriptor has ended
    /// when it returns (a zombie, perhaps, waiting for its parent or init), or is noted as one
    /// that did not end, within a bound of seconds.
    void kill(int child);

    /// After kill: reaps `child`, then kills with SIGKILL and reaps every process that has
    /// become a child of this one during the run, until none is left, noting those alive.
    [[nodiscard]] RunEnd reap(int child);

private:
    /// This process's number.
    int self;
    /// This process's children from before the run, never the run's.
    std::vector<int> before;
    /// The run's processes found alive, noted in `end.leftovers` or `end.escaped`.
    std::vector<int> noted;
    /// This process's own subreaper setting, when it could be made one.
    std::optional<int> subreaperBefore;
    RunEnd end;
};
