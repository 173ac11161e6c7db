#pragma once
// Parsing the process arguments into the Cli record.

#include <span>
#include <string>
#include <variant>

#include "cli/arg_parser.hpp"
#include "cli/cli.hpp"

namespace kest {

// `argv` holds the raw process arguments, the program path first. The
// result is the parsed Cli, or a ParseFailure whose kind tells the runner's
// road (help and version displays print `text` and exit 0; the other two
// kinds are usage errors) and whose text is printed as rendered.
std::variant<Cli, ParseFailure> cli_parse(std::span<const std::string> argv);

// Turns a successful parse against `root` (cli_command(), or a definition
// built like it) into the Cli record. A record field read as another kind
// than the definition gave its argument is a broken invariant (exit 101).
std::variant<Cli, ParseFailure> cli_from_matches(const CommandDef& root, ArgMatches matches);

}  // namespace kest
