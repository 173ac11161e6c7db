#pragma once
// Starting and waiting for a child on POSIX: the pieces that the captured run
// and the streaming child share. For the POSIX layer's own files only.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "platform/fd_posix.hpp"
#include "proc/child.hpp"

namespace kest::child {

ChildFailure io_failure(int err);

// A pipe whose ends close themselves; both ends are close-on-exec, so only
// the ends a child is given on purpose reach it.
struct Pipe {
  Fd read;
  Fd write;
};

// The errno value when the pipe cannot be made.
std::optional<int> make_pipe(Pipe& p);

// Our own PATH search (see child_posix.cpp); none when not found.
std::optional<std::string> find_program(const std::string& program);

// False for texts that cannot reach a child unchanged.
bool request_is_passable(const ChildRequest& request);

// Where the child's standard streams go: stdin from `in` (the null device
// when negative), stdout and stderr to `out` and `err`.
struct Stdio {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts the child. With `own_group` it leads a process group of its own, so
// a kill at the deadline reaches everything it started.
std::variant<pid_t, ChildFailure> spawn_child(const ChildRequest& request, const std::string& path, Stdio stdio,
                                              bool own_group);

// Waits for the child to end; false when it cannot be waited for.
bool reap(pid_t pid, int& status);

// Whether the child has ended, without blocking: 1 yes, 0 no, -1 with errno
// on failure.
int try_wait(pid_t pid, int& status);

// The code a run reports for a wait status (see child_posix.cpp).
int exit_code_of(int status, bool killed_by_us);

// Readable once a signal asking the run to stop has come since the last
// interrupt_count(); -1 while none is watched (interrupt_posix.cpp).
int interrupt_wake_fd();

// Stops a child because the run was interrupted: SIGTERM to its process
// group (with `group`; else to the child alone, which shares the tool's),
// then the grace, during which `wait(ms)` is called to wait at most that
// long (reading the child's output, waking on its end or a signal), until
// the child has ended or another signal comes; then SIGKILL to whatever is
// left, and the child is reaped into `status`. `killed` tells whether the
// SIGKILL found it still running. False when it cannot be waited for.
bool stop_interrupted(pid_t pid, bool group, int& status, bool& killed, const std::function<void(int)>& wait);

}  // namespace kest::child
