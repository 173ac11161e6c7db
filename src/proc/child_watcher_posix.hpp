#pragma once
// kest may end without a word: an agent's tool runner kills it (SIGKILL) at
// its own time-out, often with kest's whole process group. Its children
// lead process groups of their own (so that a kill at the deadline reaches
// what they start), and nothing else ties them to kest's end: a push held by
// origin's hook would still land, a `git add` would keep index.lock. So the
// run's first child also starts a watcher: kest's own program started again
// in a session of its own, that holds nothing of kest's but one end of a
// socket.
// kest tells it each child it starts and forgets; when kest's end closes
// with children still running, the watcher stops them as an interrupted run
// does: SIGTERM (git removes its lock files then), the grace, SIGKILL. A run
// that starts no child (the hook) never starts it. For the POSIX layer's own
// files only.

#include <sys/types.h>

namespace kest::child {

// Before a child is started: starts the run's watcher unless it runs. The
// run goes on without one when it cannot be started.
void watcher_prepare();

// After `pid` started: the watcher stops, when kest ends first, the child's
// process group (`group`), else the child alone (a run on the terminal,
// which stays in kest's own group: that group may hold the caller's own
// processes, a shell's pipeline or the agent's runner, and is never
// signalled).
void watcher_add(pid_t pid, bool group);

// Before `pid` is reaped, or when it is left running on purpose: the
// watcher forgets it. Once reaped, its id (and its group's) may go to
// another process, which must never get the signal.
void watcher_forget(pid_t pid);

// Tests only: the running watcher's process id (-1 when none runs).
pid_t watcher_pid_for_testing();

// Tests only: ends the watcher as kest's own end would (it stops what it
// still watches), waits for it, and lets the next child start another.
void watcher_end_for_testing();

}  // namespace kest::child
