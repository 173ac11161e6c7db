#pragma once
// The help renderer: help pages, the version line and usage-error texts for
// any CommandDef. Plain text, no styling, no wrapping; every text ends with
// a line feed.

#include <string>
#include <string_view>

#include "cli/arg_def.hpp"

namespace kest {

// The help page of `sub` (a subcommand of `root`), or of the root when `sub`
// is null. `long_help` picks the long about text where one exists.
std::string help_render(const CommandDef& root, const CommandDef* sub, std::string_view bin, bool long_help);

// "{name} {version}\n".
std::string help_version_render(const CommandDef& root);

// A usage error: "error: {problem}\n", then `detail` (zero or more whole
// lines), then the usage line of the command the error belongs to and where
// to find more help.
std::string help_usage_error(const CommandDef& root, const CommandDef* sub, std::string_view bin,
                             std::string_view problem, std::string_view detail = {});

// An argument as help and errors show it: "--dir <PATH>", "--confirm",
// "<EVENT>" (required word) or "[TOOL]" (optional word).
std::string help_arg_display(const ArgDef& arg);

// A user's argument made safe to show inside one line of an error:
// invalid UTF-8 replaced, control characters written as escapes.
std::string help_quote_value(std::string_view raw);

// The built-in `help` subcommand, for listing and for its own help page.
const CommandDef& help_command_def();

}  // namespace kest
