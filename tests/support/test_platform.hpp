#pragma once
// What the test support needs of the platform it runs on: the environment,
// the process id, PATH's separator and executable names, and paths given as
// UTF-8 text (std::filesystem reads a narrow string in the local code page
// on Windows, so text with non-ASCII names goes through these).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kest::test {

#ifdef _WIN32
inline constexpr char kPathListSeparator = ';';
inline constexpr std::string_view kExeSuffix = ".exe";
#else
inline constexpr char kPathListSeparator = ':';
inline constexpr std::string_view kExeSuffix = "";
#endif

void set_env_var(const std::string& name, const std::string& value);
void unset_env_var(const std::string& name);
std::optional<std::string> get_env_var(const std::string& name);
// The names of every variable set in this process's environment.
std::vector<std::string> env_var_names();

long test_process_id();

// Whether the process still runs, waiting up to a minute for one that was
// just killed to go (the system ends it a moment later, a loaded machine a
// longer moment). A zombie waiting for its parent counts as gone.
bool process_still_runs(long pid);

// Whether the process has gone (as above) within `limit`: for one that
// another process is to end, however loaded the machine is.
bool process_ends_within(long pid, std::chrono::milliseconds limit);

// Kills the process when it still runs.
void kill_process(long pid);

std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// Whether `path` is a regular file this platform would start as a program.
bool is_program_file(const std::filesystem::path& path);

// Makes `link` a symbolic link to `target` ("/" between names, relative to
// the link's folder), a link to a folder when `folder`. The target must
// exist. False when this system lets the test make none: on Windows an
// unprivileged link needs Developer Mode; under wine, whose own links are
// stubs, the host's `ln` makes a link of the host's, as a Linux folder
// reached from Windows holds one.
bool make_link(const std::filesystem::path& link, const std::string& target, bool folder);

// Removes `folder` and everything in it. Under wine a link the host made
// (make_link) can be removed only by the host, and is not seen at all once
// what it leads to is gone, where the C++ library's removal would go round
// for ever: a folder holding one, or one the library could not remove, is
// removed by the host's `rm`.
void remove_tree(const std::filesystem::path& folder);

}  // namespace kest::test
