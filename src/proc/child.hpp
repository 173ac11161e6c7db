#pragma once
// The platform layer under the process runner: finding a program, starting a
// child with a prepared environment, capturing its output under a deadline,
// and running it on the user's terminal. Everything that does not depend on
// the platform (environment pairs, logging, error texts) stays in proc.cpp.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "proc/capture.hpp"
#include "proc/cmd.hpp"

namespace kest::child {

using Clock = std::chrono::steady_clock;

// How often a captured run checks whether its child has ended (it also wakes
// as soon as the child's output pipes close).
inline constexpr std::chrono::milliseconds kPollInterval{25};

// How long output is still read once the child has ended or been killed:
// a grandchild that keeps the pipes open must not hold the run.
inline constexpr std::chrono::milliseconds kDrainGrace{250};

struct ChildRequest {
  std::string program;  // looked up as the platform does it
  // Where the lookup found `program` earlier in the run: started from there
  // without searching again (the child is still given `program` as its
  // name where the platform passes one).
  std::optional<std::filesystem::path> found;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  std::vector<std::string> env_remove;                       // removed from the inherited environment
  std::vector<std::pair<std::string, std::string>> env_set;  // then set in order; a later pair wins
  std::size_t output_kept = kOutputKeptBytes;                // of each captured stream (OutputCapture)
  // How many signals asking the run to stop had come before this child
  // (interrupt_count()): only a further one stops it. 0 for every child but
  // the one question asked after a signal (proc_run_after_interrupt).
  unsigned signals_before = 0;
};

struct ChildFailure {
  enum class Kind { not_found, no_terminal, io };
  Kind kind = Kind::io;
  std::error_code error;  // the system's reason (not for not_found)
  bool started = false;   // the child ran: waiting for it failed, not starting it
  // Where the program was found, when the system refused to start it there
  // (a bad interpreter, no right to execute it, a format it cannot run).
  std::optional<std::filesystem::path> program{};
};

struct CapturedRun {
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool stdout_cut = false;  // more was written than kept
  bool stderr_cut = false;
  std::optional<int> code;
  bool timed_out = false;
  bool interrupted = false;  // stopped because the run was interrupted (interrupt.hpp)
};

// What a run on the user's terminal gave: its exit code, or none when it was
// still running at the deadline (it is left running) or was stopped because
// the run was interrupted.
struct TerminalRun {
  std::optional<int> code;
  bool interrupted = false;
};

// How an interrupted child is stopped: asked to end (on POSIX, SIGTERM to
// its process group), given this long, then killed. A further signal ends
// the wait at once. (A Windows child without a console of ours cannot be
// asked: it is killed at once.)
inline constexpr std::chrono::milliseconds kInterruptGrace{2000};
std::chrono::milliseconds interrupt_grace();

// How many signals asking the run to stop have come (interrupt.hpp); 0
// while none came.
unsigned interrupt_count();

// Where the platform's lookup finds `program` now (the same rules as a
// start: see each platform's file); none when it finds none.
std::optional<std::filesystem::path> locate_program(const std::string& program);
// Why the platform could not start the request at all, for a command line
// longer than it takes: the limit in words ("one argument holds at most
// 131072 bytes"); none when it fits.
std::optional<std::string> command_too_long(const ChildRequest& request);

// Starts the child with stdin from the null device and both output streams
// captured; kills it (and whatever it started: its process group on POSIX,
// its job on Windows) at the deadline, and stops it when the run is
// interrupted.
std::variant<CapturedRun, ChildFailure> run_captured(const ChildRequest& request, Clock::time_point deadline);

// Starts the child where a person can use it (the user's terminal on POSIX,
// a console window of its own on Windows) and waits for it until the
// deadline, checking every `poll`, and stops it when the run is interrupted.
std::variant<TerminalRun, ChildFailure> run_on_terminal(const ChildRequest& request, Clock::time_point deadline,
                                                        std::chrono::milliseconds poll);

// The platform's command that opens a (screened) URL in the browser.
Cmd open_url_command(std::string_view url);

// Tests only: called before every check of whether a child has ended; a
// non-zero return is taken as that check failing with this errno value.
void set_wait_fault_for_testing(std::function<int()> fault);

// Tests only: another grace for interrupted children (none: the usual one).
void set_interrupt_grace_for_testing(std::optional<std::chrono::milliseconds> grace);
// Tests only: the system's default handling of the signals again, nothing
// recorded (interrupt_reset_for_testing).
void interrupt_unwatch();

}  // namespace kest::child
