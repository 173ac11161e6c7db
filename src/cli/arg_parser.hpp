#pragma once
// The generic argument parser. It parses a whole argument vector against a
// CommandDef and returns either the values it found or a failure that
// carries its kind and the fully rendered text.
//
// Rules it enforces (the same for every definition):
// - no abbreviations: option and subcommand names match exactly;
// - a value follows as the next argument or after `=`; a next argument that
//   begins with `-` (other than `-` alone) is an option, never a value;
// - a flag given a value (`--confirm=yes`) is refused;
// - every option may be given once (a TextList option may repeat); a global
//   option counts once whether given before or after the subcommand;
// - `-h`/`--help` everywhere, `-V`/`--version` on the root, and a `help`
//   subcommand (alone, or followed by a subcommand name);
// - `--` ends the options: what follows is positional words.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "cli/arg_def.hpp"

namespace kest {

struct ArgValue {
  ValueKind kind = ValueKind::Text;
  // Flag, YesNo: bool; Text, Path, Choice: the text (Choice: its spelling);
  // Number: the number; TextList: the items across all occurrences.
  std::variant<bool, std::string, std::uint64_t, std::vector<std::string>> data;
};

using ArgValues = std::map<std::string, ArgValue, std::less<>>;

struct ArgMatches {
  std::string program;                   // the command line's program word, as given (see args_bin_name)
  ArgValues globals;                     // the root's options, wherever given
  std::optional<std::size_t> subcommand; // index into the root's subcommands
  ArgValues values;                      // the subcommand's own arguments
};

enum class ParseFailureKind : std::uint8_t {
  HelpDisplay,              // -h, --help or `help`: print the text, exit 0
  VersionDisplay,           // -V or --version: print the text, exit 0
  HelpForMissingArguments,  // a run without arguments: the root's help, a usage failure
  UsageError,               // anything else that does not parse
};

struct ParseFailure {
  ParseFailureKind kind = ParseFailureKind::UsageError;
  std::string text;  // as it is to be printed; a usage error's first line is "error: " + the problem

  bool operator==(const ParseFailure&) const = default;
};

// True for the two kinds that are displays rather than failures.
inline bool parse_failure_is_display(ParseFailureKind kind) {
  return kind == ParseFailureKind::HelpDisplay || kind == ParseFailureKind::VersionDisplay;
}

// `argv` holds the raw arguments, the program path first.
std::variant<ArgMatches, ParseFailure> args_parse(const CommandDef& root, std::span<const std::string> argv);

// The program's name in usage lines: the file name of argv[0], or the root's
// name when there is none.
std::string args_bin_name(const CommandDef& root, std::span<const std::string> argv);
std::string args_bin_name(const CommandDef& root, std::string_view program);

}  // namespace kest
