/*
 * Parses a whole command line against a CommandDef in one left-to-right pass and returns either
 * the values found or a rendered message. The run loop hands each token to the long-option,
 * short-option or word handler, and a handler that returns a ParseFailure ends the parse. Values
 * go through convert, which checks and types them, then store, which refuses repeats. The chosen
 * subcommand is shared state: it decides which options match, which map receives them and whose
 * usage an error shows. Once the tokens run out, finish checks for what is still absent.
 */
#include "cli/arg_parser.hpp"

#include <filesystem>
#include <limits>
#include <utility>

#include "cli/help.hpp"
#include "redact/redact.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

// The largest std::uint64_t as text, used only in the error message; convert takes the limit
// itself from numeric_limits.
constexpr std::string_view kMaxU64 = "18446744073709551615";

// One parse run: the definition, the arguments and where the parse stands.
class Parser {
 public:
  // Keeps a reference and a span, not copies, so the definition and the arguments must outlive the
  // parser.
  Parser(const CommandDef& root, std::span<const std::string> argv)
      : root_(root), argv_(argv) {}

  // Moves matches_ out when it succeeds, so a Parser is good for one run.
  std::variant<ArgMatches, ParseFailure> run();

 private:
  using Outcome = std::optional<ParseFailure>;  // set when parsing stops here

  // Takes `i` by reference because a value given as the next argument is consumed here, and the
  // run loop must skip it.
  Outcome long_option(std::string_view token, std::size_t& i);
  Outcome short_option(std::string_view token);
  Outcome word(std::string_view token, bool after_dashes, std::size_t i);
  Outcome help_subcommand(std::size_t from);
  Outcome finish();

  // Converts one value by the argument's kind.
  std::variant<ArgValue, ParseFailure> convert(const ArgDef& arg, std::string_view raw) const;
  Outcome store(const ArgDef& arg, ArgValue value, ArgValues& into);

  // Returns null and leaves `into` unchanged when no option matches; otherwise `into` points at
  // the map the value belongs in.
  const ArgDef* find_option(std::string_view name, ArgValues*& into);

  // Uses the subcommand chosen so far, so the same mistake shows the root's usage before the
  // subcommand word and the subcommand's own after it.
  ParseFailure error(std::string_view problem, std::string_view detail = {}) const {
    return {ParseFailureKind::UsageError, help_usage_error(root_, sub_, bin(), problem, detail)};
  }
  // Takes the command explicitly for `help`, which is handled without setting sub_.
  ParseFailure error_in(const CommandDef* cmd, std::string_view problem) const {
    return {ParseFailureKind::UsageError, help_usage_error(root_, cmd, bin(), problem)};
  }
  ParseFailure help(const CommandDef* cmd, bool long_help) const {
    return {ParseFailureKind::HelpDisplay, help_render(root_, cmd, bin(), long_help)};
  }
  ParseFailure invalid_value(const ArgDef& arg, std::string_view raw, std::string_view why) const;

  const CommandDef& root_;
  std::span<const std::string> argv_;
  // The program's name for help and errors only: redacting it is the larger
  // part of a successful parse, which never shows it.
  std::string bin() const { return args_bin_name(root_, argv_); }
  const CommandDef* sub_ = nullptr;  // the chosen subcommand, once a word named it
  std::size_t words_ = 0;             // positional words taken by the current command
  ArgMatches matches_;
};

std::variant<ArgMatches, ParseFailure> Parser::run() {
  if (!argv_.empty()) matches_.program = argv_[0];
  // Also covers an empty argv, where bin() falls back to the root's name. Returning before the
  // loop keeps this case apart from the usage error that finish() gives for a missing subcommand.
  if (argv_.size() <= 1 && root_.help_when_no_arguments)
    return ParseFailure{ParseFailureKind::HelpForMissingArguments, help_render(root_, nullptr, bin(), false)};

  bool after_dashes = false;
  for (std::size_t i = 1; i < argv_.size(); ++i) {
    const std::string_view token = argv_[i];
    Outcome stop;
    // Only the first `--` is swallowed; a later one goes to word() as ordinary text.
    if (!after_dashes && token == "--") {
      after_dashes = true;
      continue;
    }
    if (!after_dashes && token.starts_with("--")) {
      stop = long_option(token, i);
    } else if (!after_dashes && token.size() > 1 && token[0] == '-') {
      stop = short_option(token);
    } else {
      // Reached by plain words, the empty string, a lone `-` and whatever follows `--`.
      stop = word(token, after_dashes, i);
    }
    if (stop) return std::move(*stop);
  }
  if (auto stop = finish()) return std::move(*stop);
  return std::move(matches_);
}

// The subcommand's own options are searched first, so one that shares a name with a global hides
// it. Root options not marked global match only until a subcommand is chosen. A global goes to the
// same map from either position, which lets store() catch `--dir a NAME --dir b` as a repeat.
const ArgDef* Parser::find_option(std::string_view name, ArgValues*& into) {
  if (sub_) {
    for (const auto& arg : sub_->args)
      if (!arg.positional() && arg.long_name == name) {
        into = &matches_.values;
        return &arg;
      }
    if (!sub_->takes_globals) return nullptr;
  }
  for (const auto& arg : root_.args)
    if (!arg.positional() && arg.long_name == name && (arg.global || !sub_)) {
      into = &matches_.globals;
      return &arg;
    }
  return nullptr;
}

Parser::Outcome Parser::long_option(std::string_view token, std::size_t& i) {
  // The first `=` splits the token, so a value may contain another: in `--input=a=b` eq is 7, the
  // name is the 5 characters `input` and the value is `a=b`. eq is at least 2 because the token
  // starts with `--`, so eq - 2 cannot wrap.
  const std::size_t eq = token.find('=');
  const std::string_view name = token.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
  const std::optional<std::string_view> attached =
      eq == std::string_view::npos ? std::nullopt : std::optional(token.substr(eq + 1));

  const bool at_root = sub_ == nullptr;
  // Handled ahead of the lookup, so these names win over a definition's own options. `--version`
  // is built in only on a root with a version set; otherwise it goes through find_option like
  // other names.
  if (name == "help" || (name == "version" && at_root && !root_.version.empty())) {
    if (attached)
      return error("unexpected value '" + help_quote_value(*attached) + "' for '--" + std::string(name) +
                   "' found; no more were expected");
    if (name == "help") return help(sub_, true);
    return ParseFailure{ParseFailureKind::VersionDisplay, help_version_render(root_)};
  }

  ArgValues* into = nullptr;
  const ArgDef* arg = find_option(name, into);
  if (!arg) return error("unexpected argument '" + help_quote_value(token) + "' found");

  if (!arg->takes_value()) {
    // `attached` is set even when its text is empty, so `--confirm=` is refused too.
    if (attached)
      return error("unexpected value '" + help_quote_value(*attached) + "' for '" + help_arg_display(*arg) +
                   "' found; no more were expected");
    return store(*arg, ArgValue{ValueKind::Flag, true}, *into);
  }

  std::string_view raw;
  // `--input=` supplies an empty value here instead of taking the next argument; convert() decides
  // whether empty is acceptable.
  if (attached) {
    raw = *attached;
  } else {
    // A following argument that looks like an option is one: a value that
    // begins with a hyphen must be attached with `=`. A lone `-` is a value.
    const bool next_is_value = i + 1 < argv_.size() && (!argv_[i + 1].starts_with("-") || argv_[i + 1] == "-");
    if (!next_is_value) return error("a value is required for '" + help_arg_display(*arg) + "' but none was supplied");
    // Moves the run loop's index onto the value, so that it is not parsed again as a word.
    raw = argv_[++i];
  }
  // Conversion comes before the repeat check, so a second occurrence with a bad value is reported
  // as an invalid value.
  auto value = convert(*arg, raw);
  if (auto* failure = std::get_if<ParseFailure>(&value)) return std::move(*failure);
  return store(*arg, std::get<ArgValue>(std::move(value)), *into);
}

Parser::Outcome Parser::short_option(std::string_view token) {
  // Tokens are compared whole, so short options cannot be bundled: `-hV` is an unexpected
  // argument. `-h` asks for the short page, `--help` for the long one.
  if (token == "-h") return help(sub_, false);
  if (token == "-V" && !sub_ && !root_.version.empty())
    return ParseFailure{ParseFailureKind::VersionDisplay, help_version_render(root_)};
  return error("unexpected argument '" + help_quote_value(token) + "' found");
}

// Before `--`, the first word must name a subcommand if the root has any. After `--` with none
// chosen, a word is matched against the root's positionals instead, even if it spells a
// subcommand.
Parser::Outcome Parser::word(std::string_view token, bool after_dashes, std::size_t i) {
  if (!sub_ && !root_.subcommands.empty() && !after_dashes) {
    // `help` takes the rest of the line; it always ends the parse.
    if (token == help_command_def().name) return help_subcommand(i + 1);
    for (std::size_t k = 0; k < root_.subcommands.size(); ++k) {
      if (root_.subcommands[k].name == token) {
        // The pointer steers the rest of the parse and the index is what the caller receives, so
        // the two must be set together.
        sub_ = &root_.subcommands[k];
        matches_.subcommand = k;
        words_ = 0;
        return std::nullopt;
      }
    }
    return error("unrecognized subcommand '" + help_quote_value(token) + "'");
  }

  const CommandDef& cmd = sub_ ? *sub_ : root_;
  // Finds the first positional not yet filled. With words_ at 1, the first positional meets seen =
  // 0 and is skipped, and the second meets seen = 1 and takes the token. A surplus word runs out
  // of positionals and reaches the error below.
  std::size_t seen = 0;
  for (const auto& arg : cmd.args) {
    if (!arg.positional()) continue;
    if (seen++ < words_) continue;
    ++words_;
    auto value = convert(arg, token);
    if (auto* failure = std::get_if<ParseFailure>(&value)) return std::move(*failure);
    return store(arg, std::get<ArgValue>(std::move(value)), sub_ ? matches_.values : matches_.globals);
  }
  return error("unexpected argument '" + help_quote_value(token) + "' found");
}

// `help`, `help NAME`: the help page of the root or of that subcommand.
Parser::Outcome Parser::help_subcommand(std::size_t from) {
  const CommandDef* help_cmd = &help_command_def();
  // An empty optional means no name was given; it ends as a null command, which help() renders as
  // the root's page.
  std::optional<const CommandDef*> target;
  for (std::size_t i = from; i < argv_.size(); ++i) {
    const std::string_view token = argv_[i];
    // Applies even after a name, so `help NAME -h` shows the page of `help` itself, not that of
    // NAME.
    if (token == "-h" || token == "--help") return help(help_cmd, token == "--help");
    if (token.size() > 1 && token[0] == '-')
      return error_in(help_cmd, "unexpected argument '" + help_quote_value(token) + "' found");
    if (target) return error_in(help_cmd, "unexpected argument '" + help_quote_value(token) + "' found");
    if (token == help_cmd->name) {
      target = help_cmd;
      continue;
    }
    for (const auto& s : root_.subcommands)
      if (s.name == token) target = &s;
    if (!target) return error_in(help_cmd, "unrecognized subcommand '" + help_quote_value(token) + "'");
  }
  return help(target.value_or(nullptr), true);
}

Parser::Outcome Parser::finish() {
  // Reached when the line held only options, for instance, and so no word chose a subcommand.
  if (!sub_ && root_.subcommand_required && !root_.subcommands.empty()) {
    std::string names;
    for (const auto& s : root_.subcommands) names += (names.empty() ? "" : ", ") + s.name;
    return error("'" + bin() + "' requires a subcommand but one was not provided", "  [subcommands: " + names + "]\n");
  }
  const CommandDef& cmd = sub_ ? *sub_ : root_;
  const ArgValues& have = sub_ ? matches_.values : matches_.globals;
  // Only positionals are checked for presence, which is why command.cpp insists at compile time
  // that a required text is a word.
  for (const auto& arg : cmd.args)
    if (arg.positional() && arg.required && !have.contains(arg.id))
      return error("the following required argument was not provided: " + help_arg_display(arg));
  return std::nullopt;
}

// An empty `why` selects the list of allowed values, so a caller whose argument has no choices
// must pass a reason.
ParseFailure Parser::invalid_value(const ArgDef& arg, std::string_view raw, std::string_view why) const {
  std::string problem = "invalid value '" + help_quote_value(raw) + "' for '" + help_arg_display(arg) + "'";
  std::string detail;
  if (!why.empty()) {
    problem += ": ";
    problem += why;
  } else {
    std::string names;
    for (const auto& v : arg.choices) names += (names.empty() ? "" : ", ") + std::string(v.name);
    detail = "  [possible values: " + names + "]\n";
  }
  return error(problem, detail);
}

std::variant<ArgValue, ParseFailure> Parser::convert(const ArgDef& arg, std::string_view raw) const {
  switch (arg.kind) {
    case ValueKind::Flag:
      return ArgValue{ValueKind::Flag, true};
    case ValueKind::Path:
      // Kept byte for byte, without the UTF-8 check that text gets below.
      return ArgValue{ValueKind::Path, std::string(raw)};
    case ValueKind::YesNo:
      if (raw == "true") return ArgValue{ValueKind::YesNo, true};
      if (raw == "false") return ArgValue{ValueKind::YesNo, false};
      return invalid_value(arg, raw, {});
    case ValueKind::Choice:
      for (const auto& v : arg.choices)
        if (v.name == raw) return ArgValue{ValueKind::Choice, std::string(raw)};
      return invalid_value(arg, raw, {});
    case ValueKind::Number: {
      const std::string_view digits = raw;
      // Digits only: a sign, a space or an empty value is refused, while leading zeros pass, so
      // `007` is 7.
      const bool well_formed = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
      std::uint64_t n = 0;
      bool fits = well_formed;
      for (char c : well_formed ? digits : std::string_view{}) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With n at
        // 1844674407370955161, digit 5 gives the limit 1844674407370955161 and fits; digit 6 gives
        // 1844674407370955160 and is refused.
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
          fits = false;
          break;
        }
        n = n * 10 + d;
      }
      if (!fits) return invalid_value(arg, raw, "expected a whole number from 0 to " + std::string(kMaxU64));
      return ArgValue{ValueKind::Number, n};
    }
    case ValueKind::Text:
    case ValueKind::TextList:
      break;
  }
  if (!utf8_valid(raw)) return error("invalid UTF-8 was found in the value of '" + help_arg_display(arg) + "'");
  if (arg.kind == ValueKind::Text) return ArgValue{ValueKind::Text, std::string(raw)};
  std::vector<std::string> items;
  std::size_t start = 0;
  // Empty items are kept: `a,,b` gives three items, `a,` gives `a` and an empty one, and an empty
  // value gives one empty item.
  for (std::size_t comma; (comma = raw.find(',', start)) != std::string_view::npos; start = comma + 1)
    items.emplace_back(raw.substr(start, comma - start));
  items.emplace_back(raw.substr(start));
  return ArgValue{ValueKind::TextList, std::move(items)};
}

// A repeat is refused even when the value is the same, except for a TextList, whose items are
// appended in command-line order: `a,b` and then `c` give a, b, c.
Parser::Outcome Parser::store(const ArgDef& arg, ArgValue value, ArgValues& into) {
  auto it = into.find(arg.id);
  if (it == into.end()) {
    into.emplace(arg.id, std::move(value));
    return std::nullopt;
  }
  if (arg.kind != ValueKind::TextList)
    return error("the argument '" + help_arg_display(arg) + "' cannot be used multiple times");
  // std::get throws if the variant holds another type; convert() builds a vector for this kind,
  // and the stored value must have come from there too.
  auto& items = std::get<std::vector<std::string>>(it->second.data);
  for (auto& item : std::get<std::vector<std::string>>(value.data)) items.push_back(std::move(item));
  return std::nullopt;
}

}  // namespace

std::string args_bin_name(const CommandDef& root, std::span<const std::string> argv) {
  if (argv.empty()) return root.name;
  return args_bin_name(root, argv[0]);
}

std::string args_bin_name(const CommandDef& root, std::string_view program) {
  // The caller chooses the program name: redacted whole before the folder
  // is cut off, since the last part of a token holding "/" looks like none.
  const std::string redacted = redact(program);
  const std::string_view path = redacted;
  // "\" separates folders only where it is the platform's separator.
  constexpr std::string_view separators = std::filesystem::path::preferred_separator == '\\' ? "/\\" : "/";
  const std::size_t slash = path.find_last_of(separators);
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Empty when the program word is empty or ends in a separator: `bin/` yields the root's name,
  // while `/usr/bin/kest` yields `kest`.
  if (file.empty()) return root.name;
  return help_quote_value(file);
}

// The result owns its text, so argv may go once this returns. The subcommand is an index, so the
// caller still needs `root` to interpret it.
std::variant<ArgMatches, ParseFailure> args_parse(const CommandDef& root, std::span<const std::string> argv) {
  return Parser(root, argv).run();
}

}  // namespace kest
