#pragma once
// A command to run: a program and its argument list, never a shell line.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kest {

// How much of each output stream a run keeps (its beginning and its end)
// unless the command asks for more: a child that prints without end must
// not fill the tool's memory.
inline constexpr std::size_t kOutputKeptBytes = std::size_t{16} << 20;

struct Cmd {
  std::string program;  // name looked up on PATH, or a path
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // added after the fixed pairs
  std::optional<std::filesystem::path> cwd;               // absent: the tool's own folder
  std::optional<std::chrono::milliseconds> timeout;       // absent: 600 s
  std::size_t output_kept = kOutputKeptBytes;             // of each output stream
};

Cmd cmd_new(std::string_view program, std::vector<std::string> args);
Cmd cmd_with_cwd(Cmd cmd, std::filesystem::path cwd);
Cmd cmd_with_virtual_env(Cmd cmd, std::string_view venv);
Cmd cmd_with_timeout(Cmd cmd, std::chrono::milliseconds timeout);

// The program and its arguments joined by spaces, an argument quoted when it
// is empty or holds white space or a double quote; redacted.
std::string proc_display_command(const Cmd& cmd);

}  // namespace kest
