/*
 * Defines how rules and recorded calls are turned into bytes and back. Writers append
 * length-prefixed fields to a string, and Reader takes them off the front of a text in the same
 * order. Records carry no names or version, so the field order in each put function and its get
 * counterpart has to change together, in both programs that include this. Parsing stops quietly at
 * the first damaged or incomplete record and keeps those before it.
 */
#pragma once
// The files shared by the fake program (tests/fake_program) and its test API
// (fake_program.hpp). Every field is written as "<decimal length>:<bytes>\n",
// so arguments, output and environment values may hold any bytes (NUL, line
// feeds, invalid UTF-8). Header-only and standard-library only, because the
// fake program links nothing else.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kest::test::fake_format {

// File names inside a fake's data folder.
inline constexpr const char* kRulesFile = "rules";        // the scenario table
inline constexpr const char* kEnvNamesFile = "env-names";  // environment names to record
inline constexpr const char* kCallsFile = "calls";        // one record per call, appended
inline constexpr const char* kLockFile = "lock";
inline constexpr const char* kBinDirFile = "bin-dir";     // skipped when a real tool is looked up

// The numbers are written into the rules file, so renumbering changes the format.
enum class Match : int { exact = 0, prefix = 1, any = 2 };

struct Rule {
  Match match = Match::exact;
  std::vector<std::string> args;
  long times = -1;  // how many calls it answers; -1: any number
  std::string stdout_text;
  std::string stderr_text;
  int code = 0;
  long sleep_ms = 0;
  std::vector<std::string> run;  // a real tool to run after writing the output
  std::optional<std::string> stdin_text;
  bool echo_stdin = false;  // copy standard input to standard output as it comes
};

// In `env`, a name without a value was unset, which is distinct from one set to the empty string.
struct Call {
  std::vector<std::string> args;
  std::string cwd;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

// The length counts the bytes of the field alone, not the closing line feed: "gh" is written as
// 2:gh and an empty field as 0: before that line feed.
inline void put(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out.push_back(':');
  out.append(field);
  out.push_back('\n');
}

// The count comes first as a field of its own, so {"a", "bc"} takes three fields: 2, a, bc. An
// empty list is the single field 0.
inline void put_list(std::string& out, const std::vector<std::string>& list) {
  put(out, std::to_string(list.size()));
  for (const auto& item : list) put(out, item);
}

// Holds only a view, so the text must outlive the reader. A failed field is sticky: every later
// read fails too, which lets callers read a whole record and check once at the end.
class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}
  bool at_end() const { return rest_.empty(); }
  bool ok() const { return ok_; }

  std::optional<std::string> field() {
    const auto colon = rest_.find(':');
    // At most 18 digits are accepted, so the length and the sums below stay within a 64-bit size.
    if (!ok_ || colon == std::string_view::npos || colon == 0 || colon > 18) return fail();
    std::size_t len = 0;
    for (char c : rest_.substr(0, colon)) {
      if (c < '0' || c > '9') return fail();
      len = len * 10 + static_cast<std::size_t>(c - '0');
    }
    // The size is checked before the closing line feed is looked at. For "3:abc" plus line feed
    // the colon is at 1, so 1 + 1 + 3 + 1 = 6 bytes are needed.
    if (rest_.size() < colon + 1 + len + 1 || rest_[colon + 1 + len] != '\n') return fail();
    std::string value(rest_.substr(colon + 1, len));
    // Only a good field moves the reader on. After a failure at_end() can stay false, so loops
    // must leave on the failed result.
    rest_.remove_prefix(colon + 1 + len + 1);
    return value;
  }

  std::optional<long> number() {
    auto f = field();
    if (!f || f->empty()) return fail_number();
    long sign = 1;
    std::size_t i = 0;
    if ((*f)[0] == '-') {
      sign = -1;
      i = 1;
    }
    long v = 0;
    for (; i < f->size(); ++i) {
      if ((*f)[i] < '0' || (*f)[i] > '9') return fail_number();
      v = v * 10 + ((*f)[i] - '0');
    }
    return sign * v;
  }

  std::optional<std::vector<std::string>> list() {
    auto n = number();
    // A negative count yields nothing but leaves ok() true, so callers have to test the list
    // itself as well.
    if (!n || *n < 0) return std::nullopt;
    std::vector<std::string> out;
    for (long i = 0; i < *n; ++i) {
      auto f = field();
      if (!f) return std::nullopt;
      out.push_back(std::move(*f));
    }
    return out;
  }

 private:
  std::optional<std::string> fail() {
    ok_ = false;
    return std::nullopt;
  }
  std::optional<long> fail_number() {
    ok_ = false;
    return std::nullopt;
  }

  std::string_view rest_;
  bool ok_ = true;
};

inline void put_rule(std::string& out, const Rule& r) {
  put(out, std::to_string(static_cast<int>(r.match)));
  put_list(out, r.args);
  put(out, std::to_string(r.times));
  put(out, r.stdout_text);
  put(out, r.stderr_text);
  put(out, std::to_string(r.code));
  put(out, std::to_string(r.sleep_ms));
  put_list(out, r.run);
  // The flag keeps "no standard input given" apart from an empty one. The text field is written in
  // both cases, so the number of fields after `run` is fixed.
  put(out, r.stdin_text ? "1" : "0");
  put(out, r.stdin_text.value_or(""));
  put(out, r.echo_stdin ? "1" : "0");
}

inline std::optional<Rule> get_rule(Reader& in) {
  // Each field is read in its own statement because the order of reading is the format.
  Rule r;
  auto match = in.number();
  auto args = in.list();
  auto times = in.number();
  auto out = in.field();
  auto err = in.field();
  auto code = in.number();
  auto sleep_ms = in.number();
  auto run = in.list();
  auto has_stdin = in.number();
  auto stdin_text = in.field();
  auto echo_stdin = in.number();
  if (!in.ok() || !match || !args || !times || !out || !err || !code || !sleep_ms || !run || !has_stdin ||
      !stdin_text || !echo_stdin)
    return std::nullopt;
  r.match = static_cast<Match>(*match);
  r.args = std::move(*args);
  r.times = *times;
  r.stdout_text = std::move(*out);
  r.stderr_text = std::move(*err);
  r.code = static_cast<int>(*code);
  r.sleep_ms = *sleep_ms;
  r.run = std::move(*run);
  if (*has_stdin) r.stdin_text = std::move(*stdin_text);
  r.echo_stdin = *echo_stdin != 0;
  return r;
}

inline std::vector<Rule> get_rules(std::string_view text) {
  std::vector<Rule> rules;
  Reader in(text);
  while (!in.at_end()) {
    auto r = get_rule(in);
    if (!r) break;
    rules.push_back(std::move(*r));
  }
  return rules;
}

inline void put_call(std::string& out, const Call& c) {
  put_list(out, c.args);
  put(out, c.cwd);
  put(out, std::to_string(c.env.size()));
  for (const auto& [name, value] : c.env) {
    put(out, name);
    put(out, value ? "1" : "0");
    put(out, value.value_or(""));
  }
}

inline std::vector<Call> get_calls(std::string_view text) {
  std::vector<Call> calls;
  Reader in(text);
  while (!in.at_end()) {
    Call c;
    auto args = in.list();
    auto cwd = in.field();
    auto n = in.number();
    if (!args || !cwd || !n) break;
    c.args = std::move(*args);
    c.cwd = std::move(*cwd);
    for (long i = 0; i < *n; ++i) {
      auto name = in.field();
      auto set = in.number();
      auto value = in.field();
      // Leaves both loops, so a call whose environment is cut short is not returned in part.
      if (!name || !set || !value) return calls;
      c.env.emplace_back(std::move(*name), *set ? std::optional<std::string>(std::move(*value)) : std::nullopt);
    }
    calls.push_back(std::move(c));
  }
  return calls;
}

// Whether a rule answers a call with these arguments (times aside).
inline bool rule_matches(const Rule& r, const std::vector<std::string>& args) {
  switch (r.match) {
    case Match::exact:
      return r.args == args;
    case Match::prefix:
      // The length test comes first because std::equal would otherwise read past the end of a
      // shorter call. The prefix {"repo", "view"} matches "repo view x" but not "repo".
      return args.size() >= r.args.size() && std::equal(r.args.begin(), r.args.end(), args.begin());
    case Match::any:
      return true;
  }
  return false;
}

}  // namespace kest::test::fake_format
