#pragma once
// Starting and waiting for a child on Windows: the pieces that the captured
// run and the streaming child share. For the Windows layer's own files only.

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "platform/wide_win.hpp"
#include "proc/child.hpp"

namespace kest::child {

ChildFailure io_failure(std::error_code ec);
ChildFailure io_failure(std::errc e);
ChildFailure last_failure();

// The tool's own folder, the system folder, the Windows folder, then PATH;
// ".exe" appended to a name without an extension. None when not found.
std::optional<std::filesystem::path> find_program(const std::string& program);

// False for texts that cannot reach a child unchanged.
bool request_is_passable(const ChildRequest& request);

struct Started {
  Handle process;
  Handle thread;
};

// Creates the child suspended, so that it can be put into a job before it
// runs. `inherit` lists the handles it gets (and only those); with none it
// inherits nothing.
std::variant<Started, ChildFailure> create_process(const ChildRequest& request, const std::filesystem::path& program,
                                                   DWORD flags, const std::vector<HANDLE>& inherit,
                                                   const STARTUPINFOW& base);

// Whether the child has ended: 1 yes, 0 no, -1 when it cannot be asked
// (the error is set).
int try_wait(HANDLE process, std::error_code& error);

int exit_code_of(HANDLE process);

// A job for a child and everything it starts, killed whole at the deadline;
// it ends with the last handle to it, so nothing in it outlives the tool,
// however the tool ends. Empty when the system refuses one.
Handle make_child_job();

// Set once a signal asking the run to stop has come (never reset); null
// while none is watched (interrupt_win.cpp).
HANDLE interrupt_wake_event();

}  // namespace kest::child
