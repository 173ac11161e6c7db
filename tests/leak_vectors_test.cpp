// End to end: every way the built binary echoes a value (an argument, an
// --input value and key, a manifest field, a child's output, the hook's log,
// the help text) with every kind of token, each behind a character that some
// step turns into an escape (or that already is one). Nothing of the token's
// secret part may reach standard output or the log, and the redaction mark
// must show that the value was echoed at all.

#include <gtest/gtest.h>

#include "proc/proc.hpp"
#include "redact/redact.hpp"
#include "support/run_kest.hpp"
#include "support/sandbox.hpp"
#include "support/tokens.hpp"
#include "util/utf8.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;
using test::fake_token;

struct Secret {
  std::string name;    // for messages
  std::string text;    // the whole token as it is written
  std::string hidden;  // the part that must never be shown
};

// One token of each table row, the bearer scheme in other spellings, and a
// PGP private key block.
std::vector<Secret> every_token_kind() {
  std::vector<Secret> out;
  for (const auto& rule : TOKEN_RULES) {
    const std::string_view alphabet =
        rule.cls == redact_is_upper_alnum ? "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789" : "aB3dE5gH7jK9mN1pQ";
    const std::string tok = fake_token(rule.prefix, rule.min_chars, alphabet);
    out.push_back({std::string(rule.kind) + " " + std::string(rule.prefix), tok, tok.substr(rule.prefix.size())});
  }
  const std::string value = fake_token("", 28, "zY8xW7vU6tS5-._~+/");
  for (const std::string scheme : {"bearer ", "BEARER  ", "Bearer\t"}) out.push_back({scheme, scheme + value, value});
  const std::string body = fake_token("", 40, "lQdGVzdGtleWJvZHkK");
  const std::string armour = std::string("PGP PRIVATE") + " KEY BLOCK-----";
  out.push_back({"pgp", "-----BEGIN " + armour + "\n\n" + body + "\n-----END " + armour, body});
  return out;
}

// What the run showed: standard output and the whole log.
std::string shown(const test::KestRun& run, const test::Sandbox& box) {
  return run.stdout_text + "\n" + test::read_file(box.log_file());
}

void expect_hidden(const std::string& out, const Secret& secret, const std::string& path) {
  // Compared without case: one echo path lower-cases the value.
  EXPECT_EQ(ascii_lower(out).find(ascii_lower(secret.hidden)), std::string::npos)
      << path << " leaks " << secret.name << ":\n"
      << out;
  EXPECT_NE(out.find("[REDACTED]"), std::string::npos) << path << " did not echo " << secret.name << ":\n" << out;
}

// Characters that a display turns into an escape, for values that reach the
// tool raw (arguments, parsed JSON strings).
const std::vector<std::string> kRawSeparators = {"\t", "\n", "\r"};
// JSON text whose parsed string holds such a character.
const std::vector<std::string> kJsonSeparators = {"\\n", "\\t", "\\r", "\\u0000"};
// Escapes already written in a text (a child's JSON, a manifest, a shell
// command): the letter or digit in front of the token ends an escape.
const std::vector<std::string> kWrittenEscapes = {"\\n", "\\t", "\\r", "\\0",     "\\\"", "\\\\", "\\/",
                                                  "\\x41", "\\u0041", "%3A", "%22", "%20", "\\b", "\\f"};

// A JSON string literal of `text` (quotes, backslashes and controls escaped).
std::string json_literal(const std::string& text) { return Json(text).dump(); }

TEST(LeakVectors, EveryEchoPathWithEveryTokenKind) {
  test::Sandbox box;
  const auto secrets = every_token_kind();
  box.write_file("crate/src/main.rs", "fn main() {}\n");
  test::FakeProgram cargo = box.install_fake("cargo");
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    const Secret& s = secrets[i];
    const std::string raw_sep = kRawSeparators[i % kRawSeparators.size()];
    const std::string json_sep = kJsonSeparators[i % kJsonSeparators.size()];
    const std::string escape = kWrittenEscapes[i % kWrittenEscapes.size()];
    // Written into one line of text: a key block's line ends as escapes too.
    std::string one_line;
    for (const char c : s.text) one_line += c == '\n' ? std::string("\\n") : std::string(1, c);
    const std::string written = "x" + escape + one_line;

    // An argument, quoted with escapes in the usage error.
    fs::remove(box.log_file());
    expect_hidden(shown(test::run_kest({"x" + raw_sep + s.text}), box), s, "argument");
    // An option's value that the step lower-cases in its message.
    expect_hidden(shown(test::run_kest({"checks", "--registry=" + s.text}), box), s, "registry value");
    // An --input value that the reader quotes, and an --input key.
    const std::string value_input = "{\"private\":" + json_literal("x" + s.text).insert(2, json_sep) + "}";
    expect_hidden(shown(test::run_kest({"create-repo", "--input", value_input}), box), s, "--input value");
    const std::string key_input = "{" + json_literal("x" + s.text).insert(2, json_sep) + ":1}";
    expect_hidden(shown(test::run_kest({"checks", "--input", key_input}), box), s, "--input key");

    // A manifest field holding an escape before the token.
    box.write_file("crate/Cargo.toml", "[package]\nname = \"demo\"\nversion = \"0.1.0\"\n\n[[bin]]\nname = \"" +
                                           written + "\"\n");
    expect_hidden(shown(test::run_kest({"checks"}, {.cwd = box.root() / "crate"}), box), s, "manifest field");

    // A failing check's output: a child that prints JSON.
    box.write_file("crate/Cargo.toml", "[package]\nname = \"demo\"\nversion = \"0.1.0\"\n");
    cargo.otherwise({.stdout_text = "{\"auth\":\"user" + escape + one_line + "\"}\n", .code = 1});
    expect_hidden(shown(test::run_kest({"checks"}, {.cwd = box.root() / "crate"}), box), s, "child output");

    // The hook's log of a denied command.
    fs::remove(box.log_file());
    const std::string command = "printf '" + written + "'; kest publish";
    const auto hook = test::run_kest({"hook", "pre-tool-use"},
                                     {.stdin_text = Json{{"tool_input", {{"command", command}}}}.dump()});
    EXPECT_NE(hook.stdout_text.find("deny"), std::string::npos) << command;
    expect_hidden(test::read_file(box.log_file()), s, "hook log");

    // The help text, which shows the program name the caller chose.
    auto help = proc_run(cmd_new("/bin/bash", {"-c", "exec -a \"$1\" \"$0\" --help", KEST_BINARY, s.text}),
                         Logger{"test", "test", std::nullopt});
    ASSERT_TRUE(help);
    EXPECT_EQ(help->code, 0);
    expect_hidden(help->stdout_text, s, "help");
  }
}

// The user info of an origin address (a deploy user's password is no token
// the redactor knows) is never shown: not in any step's message, not in the
// log, whatever the step does with the address.
TEST(LeakVectors, OriginUserInfoInEveryStepThatReadsTheOrigin) {
  test::Sandbox box;
  const std::string password = fake_token("pw-", 14, "qwertyuiop");
  const auto dir = box.git_project("p");
  // Repository-only, so no registry dry run runs before the origin is read.
  box.write_file("p/package.json", R"({"name":"demo","version":"1.0.0","private":true,"bin":{"demo":"cli.js"}})" "\n");
  for (const char* tool : {"gh", "curl", "npm"}) box.install_fake(tool).otherwise({.code = 1});
  box.write_file("p/CHANGELOG.md", "## [1.0.0]\n\n- first\n");
  box.git(dir, {"add", "-A"});
  box.git(dir, {"commit", "--quiet", "-m", "manifest"});
  const std::vector<std::vector<std::string>> steps = {
      {"verify", "--from", "repo", "--dry-run"}, {"verify", "--from", "repo"},
      {"create-repo", "--dry-run"},              {"release", "--dry-run"},
      {"watch", "--dry-run"},                    {"add-workflows", "--dry-run"},
      {"check-names", "--target", "repo"},
  };
  for (const std::string& origin :
       {"https://deploy:" + password + "@gitlab.example/acme/demo.git",
        "https://deploy:" + password + "@github.com/acme/demo.git", "ssh://deploy:" + password + "@github.com/acme/demo"}) {
    box.git(dir, {"config", "remote.origin.url", origin});
    for (const auto& step : steps) {
      SCOPED_TRACE(origin + " " + step[0]);
      fs::remove(box.log_file());
      const std::string out = shown(test::run_kest(step, {.cwd = dir}), box);
      EXPECT_EQ(out.find(password), std::string::npos) << out;
      EXPECT_EQ(out.find("deploy:"), std::string::npos) << out;
    }
  }
}

}  // namespace
}  // namespace kest
