#pragma once
// The definition that the argument parser serves: a root command with its
// options, one level of subcommands with their options and positional words.
// Definitions are plain data (cli/command.cpp builds the tool's own from
// the subcommand rows and the records' field tables); one generic parser
// (cli/arg_parser.hpp) and one help renderer (cli/help.hpp) work from them.

#include <string>
#include <vector>

#include "values/value_lists.hpp"

namespace kest {

// What an argument accepts and what it leaves in the parse result.
enum class ValueKind : std::uint8_t {
  Flag,      // no value; true when given
  Text,      // one value, valid UTF-8 (the empty text included)
  Path,      // one value, any bytes
  YesNo,     // one value, exactly `true` or `false`
  Choice,    // one value, exactly one of `choices`
  Number,    // one value, decimal digits only, within u64
  TextList,  // repeatable; each value split at every comma
};

struct ArgDef {
  std::string id;          // the record field it fills; its key in the parse result
  std::string long_name;   // without "--"; empty for a positional word
  std::string value_name;  // shown in help and errors; empty for a flag
  ValueKind kind = ValueKind::Text;
  std::string help;                    // may be empty
  std::vector<PossibleValue> choices;  // Choice and YesNo, in list order
  bool global = false;                 // root options: also accepted after the subcommand
  bool required = false;               // positional words only

  bool positional() const { return long_name.empty(); }
  bool takes_value() const { return kind != ValueKind::Flag; }
};

struct CommandDef {
  std::string name;
  std::string about;
  std::string long_about;  // shown by --help on this command; empty: the about text
  std::string version;     // root only; enables -V/--version
  std::vector<ArgDef> args;  // options and positional words, in declared order
  std::vector<CommandDef> subcommands;  // root only
  bool subcommand_required = false;
  bool help_when_no_arguments = false;  // a bare run shows help (as a failure)
  bool takes_globals = true;            // subcommands: accepts and lists the root's global options
};

}  // namespace kest
