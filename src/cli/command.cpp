#include "cli/command.hpp"

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/cli.hpp"
#include "settings.hpp"
#include "text/template_fill.hpp"
#include "util/name_case.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

constexpr std::string_view kAbout = "Take a project from a local folder to a GitHub repo and a registry release, safely.";
constexpr std::string_view kLongAboutMore =
    "Every command prints one JSON object. Public or irreversible steps (create-repo, release, publish) and "
    "install-tool are refused unless --confirm is passed; every step accepts --dry-run to print exactly what it "
    "would do.";

// Step options are long-only and named after their record field: `--` and
// the field with `_` written as `-`; the value name is the field in capitals.
ArgDef option(std::string_view field, ValueKind kind, std::string help) {
  ArgDef arg;
  arg.id = std::string(field);
  arg.long_name = arg.id;
  for (char& c : arg.long_name)
    if (c == '_') c = '-';
  if (kind != ValueKind::Flag) arg.value_name = ascii_upper(field);
  arg.kind = kind;
  arg.help = std::move(help);
  return arg;
}

ArgDef flag(std::string_view field, std::string help) { return option(field, ValueKind::Flag, std::move(help)); }

// The parser's kind of a record field's value type.
template <class T>
constexpr ValueKind kind_of() {
  if constexpr (std::is_same_v<T, std::optional<std::string>> || std::is_same_v<T, std::string>)
    return ValueKind::Text;
  else if constexpr (std::is_same_v<T, bool>)
    return ValueKind::Flag;
  else if constexpr (std::is_same_v<T, std::optional<bool>>)
    return ValueKind::YesNo;
  else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>)
    return ValueKind::Number;
  else if constexpr (std::is_same_v<T, std::vector<std::string>>)
    return ValueKind::TextList;
  else
    return ValueKind::Choice;
}

// The possible values that help lists for a yes/no or value-list field.
template <class T>
std::vector<PossibleValue> choices_of() {
  if constexpr (std::is_same_v<T, std::optional<bool>>) {
    return {{"true", ""}, {"false", ""}};
  } else if constexpr (kind_of<T>() == ValueKind::Choice) {
    using E = typename T::value_type;  // a value list
    return {ValueList<E>::values.begin(), ValueList<E>::values.end()};
  } else {
    return {};
  }
}

// The option, or the bare word, that fills one field of record R.
template <class R>
ArgDef field_arg(const Field<R>& field) {
  ArgDef arg;
  std::visit(
      [&](auto ptr) {
        using T = std::remove_cvref_t<decltype(std::declval<R&>().*ptr)>;
        arg = option(field.name, kind_of<T>(),
                     template_fill(field.help, {{"CARGO_REGISTRY_HOST", settings::cargo_registry_host}}));
        arg.choices = choices_of<T>();
        arg.required = std::is_same_v<T, std::string>;
      },
      field.ptr);
  if (field.form == FieldForm::Word) arg.long_name.clear();
  return arg;
}

// A subcommand's own options and words, one per field of its record R, in
// the record's order.
template <class R>
std::vector<ArgDef> options() {
  std::vector<ArgDef> args;
  args.reserve(Record<R>::fields.size());
  for (const auto& field : Record<R>::fields) args.push_back(field_arg(field));
  return args;
}

// A list of arguments, moved in: an initializer list would copy each one.
template <class... Args>
std::vector<ArgDef> arg_list(Args&&... args) {
  std::vector<ArgDef> list;
  list.reserve(sizeof...(args));
  (list.push_back(std::forward<Args>(args)), ...);
  return list;
}

// What the parser needs of every record's field table, checked when this
// file compiles: an option's name is its field's in kebab case, so a field
// name is snake case and unique in its record; help is one line; a word is
// a text, and a required text is a word (the parser asks only a word to be
// present).
namespace field_checks {

template <class R>
constexpr bool fields_sound() {
  const auto& fields = Record<R>::fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto& field = fields[i];
    if (!words_joined_by(field.name, '_') || field.help.find('\n') != std::string_view::npos) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (fields[j].name == field.name) return false;
    const bool text = std::holds_alternative<std::optional<std::string> R::*>(field.ptr);
    const bool required = std::holds_alternative<std::string R::*>(field.ptr);
    if (field.form == FieldForm::Word ? !(text || required) : required) return false;
  }
  return true;
}

static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
  return (fields_sound<std::variant_alternative_t<I, CliCommand>>() && ...);
}(std::make_index_sequence<std::variant_size_v<CliCommand>>{}),
              "every record field has a unique snake_case name and one line of help; a word is a text, a required "
              "text a word");

}  // namespace field_checks

// The subcommand of row I: its name and help text (public or irreversible
// ones marked "[gated]") from the row, its options from its record's fields.
template <std::size_t I>
CommandDef subcommand() {
  const SubcommandRow& row = kSubcommands[I];
  CommandDef cmd;
  cmd.name = std::string(row.name);
  cmd.about = row.cls == GateClass::PublicOrIrreversible ? "[gated] " : "";
  cmd.about.append(row.about);
  cmd.args = options<std::variant_alternative_t<I, CliCommand>>();
  return cmd;
}

std::vector<CommandDef> subcommands() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    std::vector<CommandDef> list;
    list.reserve(sizeof...(I));
    (list.push_back(subcommand<I>()), ...);
    return list;
  }(std::make_index_sequence<kSubcommands.size()>{});
}

std::vector<ArgDef> global_options() {
  ArgDef dir = option("dir", ValueKind::Path, "Project directory (default: current directory)");
  dir.value_name = "PATH";
  ArgDef input = option("input", ValueKind::Text,
                         "Step arguments as a JSON object: inline `{...}`, a file path, or `-` for stdin. Cannot be "
                         "combined with step flags. --confirm/--dry-run are never read from JSON");
  input.value_name = "JSON|FILE|-";
  std::vector<ArgDef> globals =
      arg_list(std::move(dir), flag("confirm", "Allow a public or irreversible step to run"),
               flag("dry_run", "Print exactly what would happen and change nothing"), std::move(input));
  for (auto& arg : globals) arg.global = true;
  return globals;
}

CommandDef build() {
  CommandDef root;
  root.name = "kest";
  root.args = global_options();
  root.subcommands = subcommands();
  root.subcommand_required = true;
  root.help_when_no_arguments = true;
  root.version = std::string(settings::kest_version);
  root.about = std::string(kAbout);
  root.long_about = root.about;
  root.long_about.append("\n\n").append(kLongAboutMore);
  return root;
}

}  // namespace

const CommandDef& cli_command() {
  // Never destroyed: the process is about to end when it would be, and the
  // hook, run before every shell command, should not spend its exit freeing
  // a table.
  static const CommandDef& root = *new CommandDef(build());
  return root;
}

}  // namespace kest
