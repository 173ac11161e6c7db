#pragma once
// The run log: one redacted JSON line per event, appended to kest.log in the
// per-user state folder. Best effort: without a state folder, or when the
// file cannot be written, the run goes on exactly as it would with a log.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/found_programs.hpp"
#include "util/json.hpp"

namespace kest {

struct Logger {
  std::string run;   // the run id, the same on every line of one run
  std::string step;  // step name, "hook" or "self-test"
  std::optional<std::filesystem::path> log_path;  // absent: nothing is written
  // Where this run found the programs it started (shared by the copies);
  // absent: every start looks its program up.
  std::shared_ptr<FoundPrograms> programs = nullptr;
};

// The state folder: KEST_STATE_DIR, else "kest" under LOCALAPPDATA, else under
// XDG_STATE_HOME, else ".local/state/kest" under the user profile; a variable
// with an empty value counts as unset. Reads only the environment.
std::optional<std::filesystem::path> log_state_dir();

// Opens the run's logger, with an empty memo of found programs; creates the
// state folder (private to the user) when there is one. Never fails.
Logger logger_new(std::string_view step);

// Appends {"details","event","run","step","ts"} as one redacted line. Never
// fails; without a log path it does nothing.
void logger_event(const Logger& logger, std::string_view event, Json details);

// "{pid hex}-{unix nanoseconds mod 2^32, hex}"; 0 for a clock before 1970.
std::string log_run_id(long pid, std::chrono::system_clock::time_point now);

// YYYY-MM-DDTHH:MM:SSZ in UTC, whole seconds; 1970-01-01T00:00:00Z for any
// time before 1970.
std::string log_format_utc_timestamp(std::chrono::system_clock::time_point t);

// Today's UTC date, YYYY-MM-DD.
std::string today_date();

}  // namespace kest
