#include "app/hook.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "util/shell_words.hpp"
#include "gate/gate.hpp"
#include "output/envelope.hpp"
#include "redact/redact.hpp"
#include "util/text_cut.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

bool is_separator_char(char c) {
  switch (c) {
    case '\n': case ';': case '&': case '|': case '(': case ')': case '`':
      return true;
    default:
      return false;
  }
}

// An "&" or "|" that belongs to a redirection (">&", "<&", "&>", ">|") joins
// rather than separates: "kest 2>&1 publish" is one command.
bool is_separator_at(std::string_view text, std::size_t i) {
  const char c = text[i];
  if (!is_separator_char(c)) return false;
  if (c == '|') return !(i > 0 && text[i - 1] == '>');
  if (c != '&') return true;
  if (i > 0 && (text[i - 1] == '>' || text[i - 1] == '<')) return false;
  return !(i + 1 < text.size() && text[i + 1] == '>');
}

// Calls `visit` with each segment, cut at separators outside quotes (quotes
// stay in the text), until it answers true. Segments are views of the text,
// so a command of any length is cut in one pass without copies.
template <class Visit>
bool quote_aware_segments(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (is_separator_at(text, i)) {
      if (visit(text.substr(start, i - start))) return true;
      start = i + 1;
    }
  }
  return visit(text.substr(start));
}

// The same, cut at every separator, quotes ignored: an unbalanced quote must
// not hide a later command from the hook.
template <class Visit>
bool plain_segments(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_separator_at(text, i)) {
      if (visit(text.substr(start, i - start))) return true;
      start = i + 1;
    }
  }
  return visit(text.substr(start));
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + ('a' - 'A'));
    if (x != b[i]) return false;
  }
  return true;
}

bool names_this_tool(std::string_view word) {
  const auto slash = word.find_last_of("/\\");
  const std::string_view last = slash == std::string_view::npos ? word : word.substr(slash + 1);
  return ascii_iequals(last, "kest") || ascii_iequals(last, "kest.exe");
}

// A segment's words, read again from the start as often as needed: the
// shell's words when its quotes are closed, else its white-space-separated
// words with quotes as ordinary characters. Redirections are no words.
class SegmentWords {
 public:
  explicit SegmentWords(std::string_view segment) : segment_(segment), quotes_(shell_quotes_closed(segment)) {}
  ShellWordCursor cursor() const { return ShellWordCursor(segment_, quotes_, true); }

 private:
  std::string_view segment_;
  bool quotes_;
};

// The step of the arguments that `cursor` has left and whether it must be
// denied: the step word (the first argument that is neither an option nor the
// value of --dir or --input) is denied when its class is 2 and no argument
// anywhere is --confirm or --dry-run.
std::optional<std::string> arguments_reason(ShellWordCursor& cursor) {
  std::optional<std::string> step;
  bool confirmed = false;
  bool skip_value = false;
  for (std::string word; cursor.next(word);) {
    if (word == "--confirm" || word == "--dry-run") confirmed = true;
    if (step) continue;
    if (skip_value) {
      skip_value = false;
    } else if (word == "--dir" || word == "--input") {
      skip_value = true;
    } else if (!word.starts_with("-")) {
      step = ascii_lower(word);
    }
  }
  if (!step || confirmed || gate_class_of(*step) != GateClass::PublicOrIrreversible) return std::nullopt;
  std::string reason = "`kest " + *step + "` ";
  reason += gate_risk_phrase(*step);
  reason += ". First run it with --dry-run and show the user the plan, get their explicit OK in chat, then re-run it "
            "with --confirm.";
  return reason;
}

// The program form (the first word naming this tool, its arguments after
// it), else the cargo form ("cargo", "run", "--bin kest" or "--bin=kest"
// anywhere, its arguments after the first "--"). One word at a time.
std::optional<std::string> segment_reason(std::string_view segment) {
  const SegmentWords words(segment);
  auto cursor = words.cursor();
  bool cargo = false, run = false, bin_kest = false, dashes = false, after_bin = false;
  for (std::string word; cursor.next(word);) {
    if (names_this_tool(word)) return arguments_reason(cursor);
    cargo = cargo || word == "cargo";
    run = run || word == "run";
    bin_kest = bin_kest || word == "--bin=kest" || (after_bin && word == "kest");
    after_bin = word == "--bin";
    dashes = dashes || word == "--";
  }
  if (!(cargo && run && bin_kest && dashes)) return std::nullopt;
  auto args = words.cursor();
  for (std::string word; args.next(word);)
    if (word == "--") return arguments_reason(args);
  return std::nullopt;
}

// The shell removes a backslash before a line end (a continued line) from
// the command before it reads words, also in the middle of a word
// ("kest pub\<newline>lish" runs "kest publish") and inside double quotes;
// it stays inside single quotes and $'...', and a backslash that is itself
// escaped continues nothing, nor does one in a comment (a "#" that starts a
// word runs to the line end, and a quote in it opens nothing). Removed so
// before cutting; a carriage return before the line feed goes too, as agents
// on Windows may send it. The text is copied only when it holds a backslash
// before a line end.
std::string_view remove_continued_lines(std::string_view command, std::string& storage) {
  if (command.find("\\\n") == std::string_view::npos && command.find("\\\r\n") == std::string_view::npos)
    return command;
  storage.reserve(command.size());
  enum class Quote { none, single, ansi_c, double_ } quote = Quote::none;
  bool dollar = false;  // the character before is a "$" that escapes nothing
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    const bool after_dollar = std::exchange(dollar, false);
    if (quote == Quote::single || quote == Quote::ansi_c) {
      storage.push_back(c);
      if (c == '\'') quote = Quote::none;
      else if (c == '\\' && quote == Quote::ansi_c && i + 1 < command.size()) storage.push_back(command[++i]);
      continue;
    }
    if (c == '\\') {
      if (command.substr(i + 1, 1) == "\n") {
        i += 1;
      } else if (command.substr(i + 1, 2) == "\r\n") {
        i += 2;
      } else {
        storage.push_back(c);  // with the character it escapes, which opens or closes nothing
        if (i + 1 < command.size()) storage.push_back(command[++i]);
      }
      continue;
    }
    if (c == '#' && quote == Quote::none &&
        (storage.empty() || std::string_view(" \t\r\n;&|()`<>").find(storage.back()) != std::string_view::npos)) {
      const std::size_t end = std::min(command.find('\n', i), command.size());
      storage.append(command.substr(i, end - i));
      i = end - 1;
      continue;
    }
    storage.push_back(c);
    if (c == '"') quote = quote == Quote::double_ ? Quote::none : Quote::double_;
    else if (c == '\'' && quote == Quote::none) quote = after_dollar ? Quote::ansi_c : Quote::single;
    else dollar = c == '$' && quote == Quote::none;
  }
  return storage;
}

// Text values of a logged event are cut to this size: one event must not add
// a hundred megabytes to the log.
constexpr std::size_t kLoggedTextBytes = 65536;

// A logged value redacted and then cut: strings are cut on their own; any
// other value whose text would pass the limit is logged as its cut text.
Json logged_value(const Json& value) {
  if (value.is_string()) return text_cut(redact(value.get_ref<const std::string&>()), kLoggedTextBytes);
  if (value.is_primitive()) return value;
  const std::string dumped = json_dump_compact(value);
  if (dumped.size() <= kLoggedTextBytes) return value;
  return text_cut(redact(dumped), kLoggedTextBytes);
}

std::string deny_answer(const std::string& reason) {
  const Json answer = {{"hookSpecificOutput",
                        {{"hookEventName", "PreToolUse"},
                         {"permissionDecision", "deny"},
                         {"permissionDecisionReason", reason}}}};
  return output_render(answer);
}

}  // namespace

std::optional<std::string> hook_gate_reason(std::string_view command) {
  std::string joined;
  const std::string_view text = remove_continued_lines(command, joined);
  std::optional<std::string> reason;
  const auto examine = [&](std::string_view segment) { return (reason = segment_reason(segment)).has_value(); };
  if (!quote_aware_segments(text, examine)) plain_segments(text, examine);
  return reason;
}

std::optional<std::string> hook_answer(std::string_view event, std::string_view input, const Logger& logger) {
  if (event != "pre-tool-use") return std::nullopt;
  if (input.size() > kHookEventMaxBytes) {
    logger_event(logger, "hook", {{"error", "stdin is larger than " + std::to_string(kInputMaxMiB) + " MiB"}});
    return deny_answer("the hook event is larger than " + std::to_string(kInputMaxMiB) +
                       " MiB, too large to check the command in it; run a shorter command");
  }
  // The event as the agent meant it: what stands after a NUL byte is not
  // read (an event must not escape the decision by being malformed after its
  // value), and a lone surrogate escape or a huge number elsewhere in it does
  // not hide the command.
  auto parsed = json_parse_tolerant(input.substr(0, input.find('\0')));
  if (!parsed) {
    logger_event(logger, "hook", {{"error", "stdin is not JSON"}});
    return std::nullopt;
  }
  std::string command;
  if (parsed->is_object()) {
    const auto ti = parsed->find("tool_input");
    if (ti != parsed->end() && ti->is_object()) {
      const auto c = ti->find("command");
      if (c != ti->end() && c->is_string()) command = std::move(c->get_ref<std::string&>());
    }
  }
  auto reason = hook_gate_reason(command);
  if (!reason) return std::nullopt;
  Json tool = nullptr;
  if (parsed->is_object()) {
    const auto t = parsed->find("tool_name");
    if (t != parsed->end()) tool = std::move(*t);
  }
  logger_event(logger, "hook",
               {{"command", logged_value(command)}, {"decision", "deny"}, {"tool", logged_value(tool)}});
  return deny_answer(*reason);
}

int hook_run(std::string_view event, std::FILE* in, std::FILE* out) {
  // A read error keeps what was read before it; one byte past the limit
  // tells an event too long, and nothing after it is read.
  std::string input;
  char buf[65536];
  for (std::size_t n; input.size() <= kHookEventMaxBytes &&
                      (n = std::fread(buf, 1, std::min(sizeof buf, kHookEventMaxBytes + 1 - input.size()), in)) > 0;)
    input.append(buf, n);
  if (input.size() <= kHookEventMaxBytes && !utf8_valid(input)) input.clear();
  const Logger logger = logger_new("hook");
  if (auto line = hook_answer(event, input, logger)) {
    line->push_back('\n');
    std::fwrite(line->data(), 1, line->size(), out);
  }
  return 0;
}

}  // namespace kest
