/*
 * Builds help pages, the version line and usage errors as strings and leaves printing to the
 * caller. Pages and errors share one usage line, so both describe a command alike, and a null
 * subcommand pointer stands for the root. The renderers insert the text they are given unchanged,
 * so command-line values have to go through help_quote_value before they become part of a message.
 */
#include "cli/help.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "redact/redact.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

// One row of a two-column section: what is typed, and what it does.
struct Row {
  std::string left;
  std::string help;
  std::vector<PossibleValue> values;  // listed one per line under the help
};

void render_section(std::string& out, std::string_view title, const std::vector<Row>& rows) {
  // An empty section leaves no title behind, which lets callers pass their lists unchecked.
  if (rows.empty()) return;
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.left.size());
  // Measured in bytes from the widest left part. With `hook` and `self-test` the width is 9 and
  // the column 13, so the line for `hook`, 6 long with its indent, gets 7 spaces. No line exceeds
  // 2 + width here, so the subtraction below cannot wrap.
  const std::size_t column = 2 + width + 2;  // where every help text starts
  out += "\n";
  out += title;
  out += ":\n";
  for (const auto& row : rows) {
    std::string line = "  " + row.left;
    if (!row.help.empty()) {
      line.append(column - line.size(), ' ');
      line += row.help;
    }
    out += line;
    out += '\n';
    if (row.values.empty()) continue;
    const std::string indent(column, ' ');
    out += indent + "Possible values:\n";
    std::size_t name_width = 0;
    for (const auto& v : row.values) name_width = std::max(name_width, v.name.size());
    for (const auto& v : row.values) {
      std::string item = indent + "  - " + std::string(v.name);
      if (!v.help.empty()) {
        item += ':';
        // Lines the help up after the longest name: beside a 5-letter name, a 4-letter one gets 5
        // - 4 + 1 = 2 spaces after its colon.
        item.append(name_width - v.name.size() + 1, ' ');
        item += v.help;
      }
      out += item + '\n';
    }
  }
}

std::string option_left(const ArgDef& arg) {
  // Long-only options line up under the long names of those with a short form.
  return "    " + help_arg_display(arg);
}

// Mirrors what the parser accepts: the command's own options, the globals if it takes them, then
// the built-in ones, with `-V` on the root alone. A change to the lookup rules there needs the
// same change here.
std::vector<Row> option_rows(const CommandDef& root, const CommandDef* sub, bool long_help) {
  const CommandDef& cmd = sub ? *sub : root;
  std::vector<Row> rows;
  auto add = [&](const ArgDef& arg) {
    if (arg.positional()) return;
    Row row{option_left(arg), arg.help, {}};
    if (arg.kind == ValueKind::Choice || arg.kind == ValueKind::YesNo) row.values = arg.choices;
    rows.push_back(std::move(row));
  };
  for (const auto& arg : cmd.args) add(arg);
  if (sub && sub->takes_globals)
    for (const auto& arg : root.args)
      if (arg.global) add(arg);
  // The hint appears only if the long description differs from the short one, and it points at the
  // other page.
  const bool long_differs = !cmd.long_about.empty() && cmd.long_about != cmd.about;
  std::string help_help = "Print help";
  if (long_differs) help_help += long_help ? " (see a summary with '-h')" : " (see more with '--help')";
  rows.push_back({"-h, --help", help_help, {}});
  if (!sub && !root.version.empty()) rows.push_back({"-V, --version", "Print version", {}});
  return rows;
}

std::string usage_line(const CommandDef& root, const CommandDef* sub, std::string_view bin) {
  std::string line(bin);
  if (!sub) {
    if (!root.args.empty()) line += " [OPTIONS]";
    if (!root.subcommands.empty()) line += root.subcommand_required ? " <COMMAND>" : " [COMMAND]";
    return line;
  }
  line += ' ';
  line += sub->name;
  // Globals count here although the root defines them, so a subcommand without options of its own
  // still shows `[OPTIONS]` if it takes them.
  bool has_options = sub->takes_globals && std::any_of(root.args.begin(), root.args.end(), [](const ArgDef& a) {
                       return a.global;
                     });
  for (const auto& arg : sub->args) has_options = has_options || !arg.positional();
  if (has_options) line += " [OPTIONS]";
  for (const auto& arg : sub->args)
    if (arg.positional()) line += " " + help_arg_display(arg);
  return line;
}

void append_hex(std::string& out, char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
  out += buf;
}

}  // namespace

// Gives `--dir <PATH>` for an option with a value and `--confirm` for a flag; a word is `<NAME>`
// when required and `[NAME]` when not.
std::string help_arg_display(const ArgDef& arg) {
  if (arg.positional()) return (arg.required ? "<" : "[") + arg.value_name + (arg.required ? ">" : "]");
  std::string s = "--" + arg.long_name;
  if (arg.takes_value()) s += " <" + arg.value_name + ">";
  return s;
}

std::string help_quote_value(std::string_view raw) {
  // Redacted before escaping: an escape leaves a letter ("\\n") glued to
  // whatever follows, which would hide a token behind it from the redactor.
  const std::string text = utf8_lossy(redact(raw));
  std::string out;
  // Steps by whole characters, so a multi-byte one is copied intact and its trailing bytes are not
  // mistaken for control characters.
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    const char32_t cp = utf8_decode_at(text, i, len);
    switch (cp) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Control characters could end the error's first line early or
        // disturb a terminal; show them as escapes.
        if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) append_hex(out, cp);
        else out.append(text, i, len);
    }
    i += len;
  }
  return out;
}

// One static object, because the parser holds its address and passes it on as the command to
// render.
const CommandDef& help_command_def() {
  static const CommandDef def = [] {
    CommandDef s;
    s.name = "help";
    s.about = "Print this message or the help of the given subcommand(s)";
    ArgDef word;
    word.id = "command";
    word.value_name = "COMMAND";
    word.help = "The subcommand whose help to print";
    s.args.push_back(std::move(word));
    s.takes_globals = false;
    return s;
  }();
  return def;
}

std::string help_render(const CommandDef& root, const CommandDef* sub, std::string_view bin, bool long_help) {
  const CommandDef& cmd = sub ? *sub : root;
  const std::string& about = long_help && !cmd.long_about.empty() ? cmd.long_about : cmd.about;
  std::string out;
  if (!about.empty()) out += about + "\n\n";
  out += "Usage: " + usage_line(root, sub, bin) + "\n";

  if (!sub && !root.subcommands.empty()) {
    std::vector<Row> rows;
    for (const auto& s : root.subcommands) rows.push_back({s.name, s.about, {}});
    // Added by hand, since `help` is not in the root's own list of subcommands.
    rows.push_back({help_command_def().name, help_command_def().about, {}});
    render_section(out, "Commands", rows);
  }
  std::vector<Row> words;
  for (const auto& arg : cmd.args)
    if (arg.positional()) words.push_back({help_arg_display(arg), arg.help, {}});
  render_section(out, "Arguments", words);
  render_section(out, "Options", option_rows(root, sub, long_help));
  return out;
}

std::string help_version_render(const CommandDef& root) { return root.name + " " + root.version + "\n"; }

// `problem` should be a single line, as it completes the first line of the error. `detail` must
// bring its own final newline, as the parser's lists do; without it the blank line before the
// usage would be lost.
std::string help_usage_error(const CommandDef& root, const CommandDef* sub, std::string_view bin,
                             std::string_view problem, std::string_view detail) {
  std::string out = "error: ";
  out += problem;
  out += '\n';
  out += detail;
  out += "\nUsage: " + usage_line(root, sub, bin) + "\n\nFor more information, try '" + std::string(bin);
  if (sub) out += " " + sub->name;
  out += " --help'.\n";
  return out;
}

}  // namespace kest
