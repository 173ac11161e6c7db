/*
 * Moves the values of a parsed command line into the Cli record. Global options are fetched by id;
 * the subcommand's values go through a table of builders, one per CliCommand alternative, each of
 * which fills its record by walking that record's field table. A user's mistake comes back as a
 * ParseFailure, while a disagreement between the command definition and the records stops the
 * program through invariant_stop.
 */
#include "cli/parse.hpp"

#include <array>
#include <utility>

#include "cli/command.hpp"
#include "cli/help.hpp"
#include "platform/path_text.hpp"
#include "util/invariant.hpp"

namespace kest {

namespace {

std::string_view kind_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::Flag: return "a flag";
    case ValueKind::Text: return "a text";
    case ValueKind::Path: return "a path";
    case ValueKind::YesNo: return "a yes/no value";
    case ValueKind::Choice: return "a value list";
    case ValueKind::Number: return "a number";
    case ValueKind::TextList: return "a list of texts";
  }
  // Reached only when the kind holds a number outside the names listed above.
  return "an unknown kind";
}

// A record field and the option that fills it disagree: the definition and
// the record were written apart and no longer match.
[[noreturn]] void field_kind_mismatch(std::string_view record, std::string_view field, ValueKind defined,
                                      std::string_view read_as) {
  invariant_stop("argument `" + std::string(field) + "` of " + std::string(record) + " read as " +
                 std::string(read_as) + ", but it is defined as " + std::string(kind_name(defined)));
}

// The field's C++ type picks the branch at compile time, and the kind given by the definition is
// then checked at run time. std::get alone would not notice every mix-up: a text and a value list
// are both held as std::string, a flag and a yes/no value both as bool.
template <class R, class T>
void take(std::string_view field, ArgValue& value, T& out) {
  const auto expect = [&](ValueKind kind, std::string_view read_as) {
    if (value.kind != kind) field_kind_mismatch(Record<R>::name, field, value.kind, read_as);
  };
  if constexpr (std::is_same_v<T, std::optional<std::string>> || std::is_same_v<T, std::string>) {
    expect(ValueKind::Text, "a text");
    out = std::get<std::string>(std::move(value.data));
  } else if constexpr (std::is_same_v<T, bool>) {
    expect(ValueKind::Flag, "a flag");
    out = std::get<bool>(value.data);
  } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
    expect(ValueKind::YesNo, "a yes/no value");
    out = std::get<bool>(value.data);
  } else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>) {
    expect(ValueKind::Number, "a number");
    out = std::get<std::uint64_t>(value.data);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    expect(ValueKind::TextList, "a list of texts");
    out = std::get<std::vector<std::string>>(std::move(value.data));
  } else {
    using E = typename T::value_type;  // a value list
    expect(ValueKind::Choice, "a value list");
    // A list value arrives as the member's name. A name that E does not know means the definition
    // offered the values of a different list, so it counts as a mismatch and not as a user error.
    const auto member = value_from_name<E>(std::get<std::string>(value.data));
    if (!member) field_kind_mismatch(Record<R>::name, field, value.kind, "another value list");
    out = *member;
  }
}

// Takes record R out of the subcommand's values (moving them). Returns the
// field name of a required argument that is missing, if any.
template <class R>
std::optional<std::string_view> record_from_matches(ArgValues& values, R& record) {
  std::size_t taken = 0;
  for (const auto& field : Record<R>::fields) {
    std::optional<std::string_view> missing;
    // The visit turns the stored member pointer back into its exact type, which take needs to
    // choose its branch.
    std::visit(
        [&](auto ptr) {
          auto& out = record.*ptr;
          auto it = values.find(field.name);
          if (it == values.end()) {
            // An absent value leaves the field at its default. Only a plain std::string field,
            // such as Hook::event, counts as required.
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(out)>, std::string>) missing = field.name;
            return;
          }
          ++taken;
          take<R>(field.name, it->second, out);
        },
        field.ptr);
    if (missing) return missing;
  }
  // With each field name listed once, equal counts mean that every value found its field. Three
  // values with two taken leave one that would be dropped silently, so the loop looks for its id
  // and stops.
  if (taken != values.size()) {
    for (const auto& [id, value] : values) {
      bool known = false;
      for (const auto& field : Record<R>::fields) known = known || field.name == id;
      if (!known) invariant_stop("argument `" + id + "` has no field in " + std::string(Record<R>::name));
    }
  }
  return std::nullopt;
}

using CommandBuilder = std::variant<CliCommand, std::string_view> (*)(ArgValues&);

template <std::size_t I>
std::variant<CliCommand, std::string_view> build_command(ArgValues& values) {
  using R = std::variant_alternative_t<I, CliCommand>;
  R record{};
  if (auto missing = record_from_matches(values, record)) return *missing;
  return CliCommand(std::in_place_index<I>, std::move(record));
}

constexpr auto kBuilders = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<CommandBuilder, sizeof...(I)>{&build_command<I>...};
}(std::make_index_sequence<std::variant_size_v<CliCommand>>{});

// Absent ids give none. The kind is compared before std::get because Path and Text both hold a
// std::string and could otherwise be confused.
template <class T>
std::optional<T> take_global(ArgValues& globals, std::string_view id, ValueKind kind) {
  auto it = globals.find(id);
  if (it == globals.end()) return std::nullopt;
  if (it->second.kind != kind) field_kind_mismatch("Cli", id, it->second.kind, kind_name(kind));
  return std::get<T>(std::move(it->second.data));
}

}  // namespace

std::variant<Cli, ParseFailure> cli_parse(std::span<const std::string> argv) {
  const CommandDef& root = cli_command();
  auto parsed = args_parse(root, argv);
  if (auto* failure = std::get_if<ParseFailure>(&parsed)) return std::move(*failure);
  return cli_from_matches(root, std::get<ArgMatches>(std::move(parsed)));
}

std::variant<Cli, ParseFailure> cli_from_matches(const CommandDef& root, ArgMatches matches) {
  Cli cli;
  if (auto dir = take_global<std::string>(matches.globals, "dir", ValueKind::Path)) cli.dir = path_from_utf8(*dir);
  // A flag that was not given has no entry, which reads as false.
  cli.confirm = take_global<bool>(matches.globals, "confirm", ValueKind::Flag).value_or(false);
  cli.dry_run = take_global<bool>(matches.globals, "dry_run", ValueKind::Flag).value_or(false);
  cli.input = take_global<std::string>(matches.globals, "input", ValueKind::Text);

  // The parser only succeeds with a subcommand chosen.
  if (!matches.subcommand) invariant_stop("a parsed command line names its subcommand");
  const CommandDef& sub = root.subcommands[*matches.subcommand];
  // The size serves as "not found". Searching by name leaves root free to list its subcommands in
  // another order than kCommandNames.
  std::size_t index = kCommandNames.size();
  for (std::size_t i = 0; i < kCommandNames.size(); ++i)
    if (kCommandNames[i] == sub.name) index = i;
  if (index == kCommandNames.size()) invariant_stop("subcommand `" + sub.name + "` has a CliCommand variant");

  // The index comes from kCommandNames but selects a builder by CliCommand position, so both must
  // keep the same order; otherwise a subcommand would be read into another one's record.
  auto command = kBuilders[index](matches.values);
  if (auto* missing = std::get_if<std::string_view>(&command)) {
    // The missing field's name is matched to an argument id so that the error can show the
    // argument as the user types it: for the hook record, "event" is shown as "<EVENT>".
    for (const auto& arg : sub.args)
      if (arg.id == *missing)
        return ParseFailure{ParseFailureKind::UsageError,
                            help_usage_error(root, &sub, args_bin_name(root, matches.program),
                                             "the following required argument was not provided: " +
                                                 help_arg_display(arg))};
    // If no argument has that id, the error falls back to the bare field name.
    return ParseFailure{ParseFailureKind::UsageError,
                        help_usage_error(root, &sub, args_bin_name(root, matches.program),
                                         "the following required argument was not provided: " +
                                             std::string(*missing))};
  }
  cli.command = std::get<CliCommand>(std::move(command));
  return cli;
}

}  // namespace kest
