#include "app/hook.hpp"

#include <cstdio>
#include <vector>

#include "app/shell_words.hpp"
#include "gate/gate.hpp"
#include "output/envelope.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

bool is_separator(char c) {
  switch (c) {
    case '\n': case ';': case '&': case '|': case '(': case ')': case '`':
      return true;
    default:
      return false;
  }
}

// Segments cut at separators outside quotes; quotes stay in the text.
std::vector<std::string_view> quote_aware_segments(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (is_separator(c)) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(text.substr(start));
  return out;
}

// Segments cut at every separator, quotes ignored: an unbalanced quote must
// not hide a later command from the hook.
std::vector<std::string_view> plain_segments(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_separator(text[i])) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(text.substr(start));
  return out;
}

bool names_this_tool(std::string_view word) {
  const auto slash = word.find_last_of("/\\");
  const std::string last = ascii_lower(slash == std::string_view::npos ? word : word.substr(slash + 1));
  return last == "kest" || last == "kest.exe";
}

bool has_word(const std::vector<std::string>& words, std::string_view w) {
  for (const auto& x : words)
    if (x == w) return true;
  return false;
}

// The arguments given to this tool in one segment, or none when the segment
// does not run it.
std::optional<std::vector<std::string>> tool_arguments(const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size(); ++i)
    if (names_this_tool(words[i])) return std::vector<std::string>(words.begin() + static_cast<long>(i) + 1, words.end());

  bool bin_kest = has_word(words, "--bin=kest");
  for (std::size_t i = 0; !bin_kest && i + 1 < words.size(); ++i) bin_kest = words[i] == "--bin" && words[i + 1] == "kest";
  if (!(has_word(words, "cargo") && has_word(words, "run") && bin_kest)) return std::nullopt;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i] == "--") return std::vector<std::string>(words.begin() + static_cast<long>(i) + 1, words.end());
  return std::nullopt;
}

std::optional<std::string> step_word(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--dir" || args[i] == "--input") {
      ++i;
      continue;
    }
    if (args[i].starts_with("-")) continue;
    return ascii_lower(args[i]);
  }
  return std::nullopt;
}

std::optional<std::string> segment_reason(std::string_view segment) {
  auto split = split_shell_words(segment);
  const std::vector<std::string> words = split ? std::move(*split) : split_white_space(segment);
  if (words.empty()) return std::nullopt;
  const auto args = tool_arguments(words);
  if (!args) return std::nullopt;
  const auto step = step_word(*args);
  if (!step) return std::nullopt;
  const auto cls = gate_class_of(*step);
  if (cls != GateClass::PublicOrIrreversible || has_word(*args, "--confirm") || has_word(*args, "--dry-run"))
    return std::nullopt;
  std::string reason = "`kest " + *step + "` ";
  reason += gate_risk_phrase(*step);
  reason += ". First run it with --dry-run and show the user the plan, get their explicit OK in chat, then re-run it "
            "with --confirm.";
  return reason;
}

}  // namespace

std::optional<std::string> hook_gate_reason(std::string_view command) {
  for (const auto& cut : {quote_aware_segments(command), plain_segments(command)})
    for (const auto segment : cut)
      if (auto reason = segment_reason(segment)) return reason;
  return std::nullopt;
}

std::optional<std::string> hook_answer(std::string_view event, std::string_view input, const Logger& logger) {
  if (event != "pre-tool-use") return std::nullopt;
  const auto parsed = json_parse(input);
  if (!parsed) {
    logger_event(logger, "hook", {{"error", "stdin is not JSON"}});
    return std::nullopt;
  }
  std::string command;
  if (parsed->is_object()) {
    const auto ti = parsed->find("tool_input");
    if (ti != parsed->end() && ti->is_object()) {
      const auto c = ti->find("command");
      if (c != ti->end() && c->is_string()) command = c->get<std::string>();
    }
  }
  auto reason = hook_gate_reason(command);
  if (!reason) return std::nullopt;
  Json tool = nullptr;
  if (parsed->is_object()) {
    const auto t = parsed->find("tool_name");
    if (t != parsed->end()) tool = *t;
  }
  logger_event(logger, "hook", {{"command", command}, {"decision", "deny"}, {"tool", tool}});
  const Json answer = {{"hookSpecificOutput",
                        {{"hookEventName", "PreToolUse"},
                         {"permissionDecision", "deny"},
                         {"permissionDecisionReason", *reason}}}};
  return output_render(answer);
}

int hook_run(std::string_view event) {
  // A read error keeps what was read before it.
  std::string input;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) input.append(buf, n);
  if (!utf8_valid(input)) input.clear();
  const Logger logger = logger_new("hook");
  if (auto line = hook_answer(event, input, logger)) {
    line->push_back('\n');
    std::fwrite(line->data(), 1, line->size(), stdout);
  }
  return 0;
}

}  // namespace kest
