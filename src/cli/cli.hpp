#pragma once
// The parsed command line: the global options and the chosen subcommand with
// its record. The runner takes it from cli_parse (cli/command.hpp); step
// variants go on to the step dispatcher.

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "cli/records.hpp"
#include "subcommands/subcommands.hpp"

namespace kest {

// `self-test` takes no arguments.
struct SelfTest {
  bool operator==(const SelfTest&) const = default;
};
template <>
struct Record<SelfTest> {
  static constexpr std::string_view name = "SelfTest";
  static constexpr std::array<Field<SelfTest>, 0> fields{};
};

// One alternative per subcommand, in the rows' order (subcommands.def): the
// steps, then `hook`, then `self-test`.
template <class Void, class... Records>
using CommandVariant = std::variant<Records...>;
#define KEST_SUBCOMMAND(record, ...) , record
using CliCommand = CommandVariant<void
#include "subcommands/subcommands.def"
                                  >;
#undef KEST_SUBCOMMAND

// Subcommand names in CliCommand order; the first kStepCount are the step
// names used for the log, the gate lookup and the envelope's "step".
inline constexpr auto kCommandNames = [] {
  std::array<std::string_view, kSubcommands.size()> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kSubcommands[i].name;
  return names;
}();
static_assert(kCommandNames.size() == std::variant_size_v<CliCommand>);

// The CliCommand index of record type R (its place in kCommandNames).
template <class R>
inline constexpr std::size_t cli_command_index = []<std::size_t... I>(std::index_sequence<I...>) {
  std::size_t found = sizeof...(I);
  (void)((std::is_same_v<R, std::variant_alternative_t<I, CliCommand>> ? (found = I, true) : false) || ...);
  return found;
}(std::make_index_sequence<std::variant_size_v<CliCommand>>{});

template <class R>
inline constexpr std::string_view cli_command_name_of = kCommandNames[cli_command_index<R>];

struct Cli {
  std::optional<std::filesystem::path> dir;  // --dir unchanged; any bytes
  bool confirm = false;
  bool dry_run = false;
  std::optional<std::string> input;  // --input unchanged (present even when empty)
  CliCommand command;

  bool operator==(const Cli&) const = default;
};

// The subcommand's name: for a step variant the kebab-case step name, else
// "hook" or "self-test".
inline std::string_view cli_command_name(const CliCommand& command) { return kCommandNames[command.index()]; }
inline std::string_view cli_step_name(const CliCommand& command) { return cli_command_name(command); }

// True for the step variants (not hook, not self-test).
inline bool cli_is_step(const CliCommand& command) { return command.index() < kStepCount; }

// True when the command line gave any of the step's own options (or the
// tool word of login / install-tool): such a run may not also take --input.
// Always false for scan-secrets, hook and self-test.
bool step_options_given(const CliCommand& command);

}  // namespace kest
