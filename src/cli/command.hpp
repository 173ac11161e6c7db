#pragma once
// The tool's command-line definition as data: the root command `kest`, its
// four global options and every subcommand of subcommands.def with the
// options built from its record's fields, in the order help lists them (the
// CliCommand order).

#include "cli/arg_def.hpp"

namespace kest {

// Built once; the same definition serves parsing and help.
const CommandDef& cli_command();

}  // namespace kest
