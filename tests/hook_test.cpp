#include "app/hook.hpp"
#include "util/shell_words.hpp"

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include "support/run_kest.hpp"
#include "support/sandbox.hpp"
#include "support/tokens.hpp"

namespace kest {
namespace {

using Words = std::vector<std::string>;

TEST(ShellWords, Splitting) {
  struct Case {
    std::string text;
    std::optional<Words> words;
  };
  const Case cases[] = {
      {"a  b", Words{"a", "b"}},
      {"", Words{}},
      {"   ", Words{}},
      {"a '' b", Words{"a", "", "b"}},
      {"''", Words{""}},
      {"it's", std::nullopt},
      {"\"open", std::nullopt},
      {"x'y z'", Words{"xy z"}},
      {"a'b c'd", Words{"ab cd"}},
      {"'say \"hi\"'", Words{"say \"hi\""}},
      {"\"it's\"", Words{"it's"}},
      {"C:\\tools\\kest.exe release", Words{"C:\\tools\\kest.exe", "release"}},  // no escapes
      {"a\tb\nc", Words{"a", "b", "c"}},
      {"a\xC2\xA0" "b\xE3\x80\x80" "c", Words{"a", "b", "c"}},  // Unicode white space separates
      {"'a  b'", Words{"a  b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_shell_words(c.text), c.words) << testing::PrintToString(c.text);
  EXPECT_EQ(split_white_space(" a'  b\" \xC2\xA0"), (Words{"a'", "b\""}));
}

const std::string kTail =
    ". First run it with --dry-run and show the user the plan, get their explicit OK in chat, then re-run it with "
    "--confirm.";

// The gate's cases, each denied for its step or allowed. The same tables are
// answered in-process and by the built binary, on every platform.
struct GateCase {
  std::string command;
  std::optional<std::string> step;  // denied for this step, or allowed
};

const GateCase kGateCases[] = {
    {"kest release", "release"},
    {"kest publish", "publish"},
    {"kest create-repo --private", "create-repo"},
    {"kest install-tool uv", "install-tool"},
    {"kest preflight --confirm && kest publish", "publish"},
    {"/c/tools/kest.exe release", "release"},
    {"C:\\tools\\KEST.EXE release", "release"},
    {"kest --dir ./x publish", "publish"},
    {"kest --input '{}' publish", "publish"},
    {"kest PUBLISH", "publish"},
    {"cargo run --bin=kest -- release", "release"},
    {"cargo run --bin kest publish", "publish"},
    {"kest preflight '; kest publish", "publish"},  // found by the plain cut
    {"echo ok; kest release", "release"},
    {"(kest release)", "release"},
    {"x=`kest publish`", "publish"},
    {"kest release --confirm", std::nullopt},
    {"kest publish --dry-run", std::nullopt},
    {"kest --dry-run publish", std::nullopt},
    {"kest preflight", std::nullopt},
    {"kest bump --level patch", std::nullopt},
    {"git push", std::nullopt},
    {"echo 'kest publish'", std::nullopt},
    {"cargo run --bin=kest publish", std::nullopt},
    {"kest preflight kest publish", std::nullopt},  // only the first invocation of a segment counts
    {"kest", std::nullopt},
    {"kest --dir", std::nullopt},
    {"", std::nullopt},
    {"kest '' publish", std::nullopt},  // the empty word is the step word
    {"kest --confirm=yes release", "release"},
};

// Redirections are not words of the command, and a backslash before a line
// end continues the line: both are how agents write commands.
const GateCase kRedirectionCases[] = {
    {"kest publish>out.json", "publish"},
    {"kest publish >>out.json", "publish"},
    {"kest >out.json publish", "publish"},
    {"kest > out.json publish", "publish"},
    {"kest 2>/dev/null publish", "publish"},
    {"kest 2> /dev/null release", "release"},
    {"kest </dev/null publish", "publish"},
    {"kest 2>&1 publish", "publish"},
    {"kest &>log publish", "publish"},
    {"kest &>> log publish", "publish"},
    {"kest >|out 9<&0 publish", "publish"},
    {"kest --dir ./pkg \\\n release", "release"},
    {"kest \\\r\n  publish", "publish"},
    {"kest preflight 2>&1 && kest publish", "publish"},
    {"kest publish --confirm 2>&1", std::nullopt},
    {"kest publish >out.json --dry-run", std::nullopt},
    {"kest > publish", std::nullopt},                 // the file named publish is the target
    {"kest preflight>out.json", std::nullopt},
    {"kest preflight 2>&1 &", std::nullopt},
    {"echo 'kest publish>x'", std::nullopt},
    {"kest preflight \\\n && ls", std::nullopt},
    {"kest a2>x", std::nullopt},                     // "a2" is a word: the step word is "a2"
    // The shell removes a backslash-newline inside a word and inside double
    // quotes, not inside single quotes or $'...', and not after an escaped
    // backslash or quote.
    {"kest pub\\\nlish", "publish"},
    {"k\\\nest publish", "publish"},
    {"kest pub\\\r\nlish", "publish"},
    {"kest \"pub\\\nlish\"", "publish"},
    {"kest publish\\\n", "publish"},
    {"kest publish \\\n--confirm", std::nullopt},
    {"kest 'pub\\\nlish'", std::nullopt},
    {"echo \\' ; kest pub\\\nlish", "publish"},
    {"x=$'\\''; kest pub\\\nlish", "publish"},
    {"echo $'a\\\nb'; kest preflight", std::nullopt},
    // In a comment a quote opens nothing and a backslash continues nothing.
    {"echo a # it's \\\nkest pub\\\nlish", "publish"},
    {"echo a#'\nkest pub\\\nlish '", std::nullopt},  // "a#'" starts no comment: the quote stays open
};

// Events that get no answer at all.
struct QuietCase {
  std::string event;
  std::string input;
};
const std::string kDenyEvent =
    R"({"tool_name":"Bash","tool_input":{"command":"kest release"},"hook_event_name":"PreToolUse"})";
const QuietCase kQuietCases[] = {
    {"pre-tool-use", R"({"tool_input":{"command":"kest preflight"}})"},
    {"post-tool-use", kDenyEvent},   // other events are not acted on
    {"pre-tool-use", "not json"},
    {"pre-tool-use", "[1,2]"},
    {"pre-tool-use", R"({"tool_name":"Bash"})"},
    {"pre-tool-use", R"({"tool_input":{"command":5}})"},
    {"pre-tool-use", R"({"tool_input":"kest publish"})"},
    {"pre-tool-use", R"({"tool_input":{"command":"kest publish"}} trailing)"},
};

// Events that are not plain JSON, answered on `tool_input.command` all the
// same: what follows a NUL byte is not read, a lone surrogate escape is read as
// U+FFFD and a number too large for a double as a number.
struct EventCase {
  std::string input;
  std::optional<std::string> step;  // denied for this step, or no answer
};
const std::string kPublish = R"("tool_input":{"command":"kest publish"})";
const EventCase kEventCases[] = {
    {"{" + kPublish + "}" + std::string("\0junk", 5), "publish"},
    {"{" + kPublish + "}\n" + std::string(1, '\0'), "publish"},
    {R"({"tool_name":"B\ud800",)" + kPublish + "}", "publish"},
    {R"({"tool_input":{"command":"kest release \udc00\ud800 x"}})", "release"},
    {R"({"n":1e400,)" + kPublish + "}", "publish"},
    {R"({"tool_input":{"size":-)" + std::string(401, '9') + R"(,"command":"kest install-tool uv"}})", "install-tool"},
    {R"({"n":[1E+999,"\uDBFF"],"tool_input":{"command":"kest preflight"}})", std::nullopt},
    {std::string("\0", 1) + "{" + kPublish + "}", std::nullopt},  // nothing before the NUL: not JSON
    {"{" + kPublish + ",\"n\":1e400x}", std::nullopt},              // still not JSON
};

std::string expected_reason(const std::string& step) {
  const std::string phrase = step == "install-tool" ? "installs software on this machine" : "is public or irreversible";
  return "`kest " + step + "` " + phrase + kTail;
}

void expect_gate_answers(const GateCase& c) {
  const auto reason = hook_gate_reason(c.command);
  if (!c.step) {
    EXPECT_FALSE(reason) << c.command;
    return;
  }
  ASSERT_TRUE(reason) << c.command;
  EXPECT_EQ(*reason, expected_reason(*c.step)) << c.command;
}

TEST(Hook, GateDecisions) {
  for (const auto& c : kGateCases) expect_gate_answers(c);
}

TEST(Hook, AnswersAndLogs) {
  test::Sandbox box;
  const Logger logger = logger_new("hook");
  const auto line = hook_answer("pre-tool-use", kDenyEvent, logger);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny",)"
                   R"("permissionDecisionReason":"`kest release` is public or irreversible)" + kTail + "\"}}");

  for (const auto& q : kQuietCases) EXPECT_FALSE(hook_answer(q.event, q.input, logger)) << q.input;

  // The deny with its tool, and one line per unreadable input.
  const auto log = test::read_file(box.log_file());
  std::vector<Json> lines;
  for (std::size_t start = 0, nl; (nl = log.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(*json_parse(log.substr(start, nl - start)));
  ASSERT_EQ(lines.size(), 3u);  // the trailing-text input is not JSON either
  EXPECT_EQ(lines[0]["event"], "hook");
  EXPECT_EQ(lines[0]["details"], (Json{{"command", "kest release"}, {"decision", "deny"}, {"tool", "Bash"}}));
  EXPECT_EQ(lines[1]["details"], (Json{{"error", "stdin is not JSON"}}));
  EXPECT_EQ(lines[2]["details"], (Json{{"error", "stdin is not JSON"}}));

  // The events that are not plain JSON.
  for (const auto& e : kEventCases) {
    const auto answer = hook_answer("pre-tool-use", e.input, logger);
    EXPECT_EQ(answer.has_value(), e.step.has_value()) << e.input;
    if (answer && e.step) {
      EXPECT_NE(answer->find(expected_reason(*e.step)), std::string::npos) << *answer;
    }
  }
  const auto logged = test::log_lines(box.log_file());
  EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const Json& line) {
    return line["details"].contains("tool") && line["details"]["tool"] == "B\xEF\xBF\xBD";
  }));

  // No tool_name: null in the log.
  ASSERT_TRUE(hook_answer("pre-tool-use", R"({"tool_input":{"command":"kest publish"}})", logger));
  const auto log2 = test::read_file(box.log_file());
  EXPECT_NE(log2.find(R"("tool":null)"), std::string::npos);
}


TEST(Hook, RedirectionsAndContinuedLines) {
  for (const auto& c : kRedirectionCases) expect_gate_answers(c);
  // The splitter shared with the README screening keeps ">" as a character.
  EXPECT_EQ(split_shell_words("kest publish>out.json"), (Words{"kest", "publish>out.json"}));
}

// The built program answers every case of the tables above as the library
// does: on Windows this is kest.exe, which must answer as the Linux build.
TEST(Hook, TheProgramAnswersEveryCase) {
  test::Sandbox box;
  std::vector<GateCase> cases(std::begin(kGateCases), std::end(kGateCases));
  cases.insert(cases.end(), std::begin(kRedirectionCases), std::end(kRedirectionCases));
  for (const auto& c : cases) {
    const Json event = {{"tool_name", "Bash"}, {"tool_input", {{"command", c.command}}}, {"hook_event_name", "PreToolUse"}};
    const auto run = test::run_kest({"hook", "pre-tool-use"}, {.stdin_text = event.dump()});
    EXPECT_EQ(run.code, 0) << c.command;
    EXPECT_EQ(run.stderr_text, "") << c.command;
    if (!c.step) {
      EXPECT_EQ(run.stdout_text, "") << c.command;
      continue;
    }
    const Json answer = {{"hookSpecificOutput",
                          {{"hookEventName", "PreToolUse"},
                           {"permissionDecision", "deny"},
                           {"permissionDecisionReason", expected_reason(*c.step)}}}};
    EXPECT_EQ(run.stdout_text, answer.dump() + "\n") << c.command;
  }
  for (const auto& q : kQuietCases) {
    const auto run = test::run_kest({"hook", q.event}, {.stdin_text = q.input});
    EXPECT_EQ(run.code, 0) << q.input;
    EXPECT_EQ(run.stdout_text, "") << q.input;
  }
  for (const auto& e : kEventCases) {
    const auto run = test::run_kest({"hook", "pre-tool-use"}, {.stdin_text = e.input});
    EXPECT_EQ(run.code, 0) << e.input;
    if (!e.step) {
      EXPECT_EQ(run.stdout_text, "") << e.input;
      continue;
    }
    ASSERT_FALSE(run.stdout_text.empty()) << e.input;
    EXPECT_EQ(run.json()["hookSpecificOutput"]["permissionDecisionReason"], expected_reason(*e.step)) << e.input;
  }
}

// An event past the limit is denied unread, whatever it holds: its command
// cannot be checked. No more of it is read than tells that it is too long,
// and it is logged as unreadable input is.
TEST(Hook, EventsPastTheLimitAreDeniedUnread) {
  test::Sandbox box;
  const Logger logger = logger_new("hook");
  const std::string mib = std::to_string(kInputMaxMiB) + " MiB";
  const std::string deny =
      Json{{"hookSpecificOutput",
            {{"hookEventName", "PreToolUse"},
             {"permissionDecision", "deny"},
             {"permissionDecisionReason", "the hook event is larger than " + mib +
                                              ", too large to check the command in it; run a shorter command"}}}}
          .dump();
  // A command that passes, padded to the limit: read as any other.
  std::string event = R"({"tool_input":{"command":"kest preflight"}})";
  event.resize(kHookEventMaxBytes, ' ');
  EXPECT_FALSE(hook_answer("pre-tool-use", event, logger));
  event.push_back(' ');
  EXPECT_EQ(hook_answer("pre-tool-use", event, logger), deny);
  EXPECT_FALSE(hook_answer("post-tool-use", event, logger));  // other events are not acted on
  auto lines = test::log_lines(box.log_file());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["event"], "hook");
  EXPECT_EQ(lines[0]["details"], (Json{{"error", "stdin is larger than " + mib}}));

  // The hook road stops reading one byte past the limit of a longer event.
  box.write_file("event.json", event + std::string(65536 * 3 + 7, ' '));
  std::FILE* in = std::fopen((box.root() / "event.json").string().c_str(), "rb");
  std::FILE* out = std::fopen((box.root() / "answer.txt").string().c_str(), "wb");
  ASSERT_TRUE(in && out);
  EXPECT_EQ(hook_run("pre-tool-use", in, out), 0);
  EXPECT_EQ(static_cast<std::size_t>(std::ftell(in)), kHookEventMaxBytes + 1);
  std::fclose(in);
  std::fclose(out);
  EXPECT_EQ(test::read_file(box.root() / "answer.txt"), deny + "\n");

  // The program answers so, on Windows too.
  const auto run = test::run_kest({"hook", "pre-tool-use"}, {.stdin_text = event});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.stdout_text, deny + "\n");
  EXPECT_EQ(run.stderr_text, "");
  lines = test::log_lines(box.log_file());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2]["details"], lines[0]["details"]);
}

// A huge event is read in one pass (segments are views, words are read one
// at a time) and its logged command is redacted, then cut to a fixed size.
TEST(Hook, HugeCommandsAreCutInTheLog) {
  test::Sandbox box;
  const Logger logger = logger_new("hook");
  const auto gh = test::fake_github_token();
  // A token that straddles the cut, then many empty segments, then the step.
  std::string command = std::string(65536 - 20, 'a') + " " + gh + " ";
  command += std::string(2'000'000, ';') + "kest publish";
  const Json tool = std::string(100'000, 't');
  ASSERT_TRUE(hook_answer("pre-tool-use", Json{{"tool_input", {{"command", command}}}, {"tool_name", tool}}.dump(), logger));
  const auto lines = test::log_lines(box.log_file());
  ASSERT_EQ(lines.size(), 1u);
  const std::string logged = lines[0]["details"]["command"];
  EXPECT_LE(logged.size(), 65536u + 64);
  EXPECT_TRUE(logged.starts_with(std::string(65536 - 20, 'a') + " [REDACTED]")) << logged.substr(65500, 40);
  EXPECT_TRUE(logged.ends_with(" bytes cut]")) << logged.substr(logged.size() - 40);
  EXPECT_EQ(logged.find(gh.substr(4, 8)), std::string::npos);
  const std::string logged_tool = lines[0]["details"]["tool"];
  EXPECT_LE(logged_tool.size(), 65536u + 64);
  // A cut between the bytes of one character keeps the character whole.
  const std::string wide = std::string(65535, 'a') + "\xC3\xA9";
  ASSERT_TRUE(hook_answer("pre-tool-use", Json{{"tool_input", {{"command", wide + ";kest publish"}}}}.dump(), logger));
  const std::string logged_wide = test::log_lines(box.log_file()).back()["details"]["command"];
  EXPECT_TRUE(logged_wide.starts_with(std::string(65535, 'a') + "[… ")) << logged_wide.substr(65530);
}

}  // namespace
}  // namespace kest
