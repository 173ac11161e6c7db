/*
 * Walks the kest program through tables of command lines and checks what each run prints, logs and
 * changes. The row builders produce arguments, an exit code and a check; run() executes one row,
 * searches the output and log for planted tokens, applies the shared envelope, log and hint
 * checks, and calls the row's own check last. Many checks capture `this` and read HEAD or the bare
 * repository when they run, so the scenario must outlive its rows. Order matters between tables:
 * the first release stores a tag that later rows compare with.
 */
#include "support/e2e_scenario.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "gate/gate.hpp"
#include "output/envelope.hpp"
#include "output/error.hpp"
#include "proc/proc.hpp"
#include "settings.hpp"
#include "support/git.hpp"
#include "support/text_lines.hpp"
#include "support/tokens.hpp"
#include "values/gate_class.hpp"

namespace kest::test {

namespace fs = std::filesystem;

namespace {

// Long enough that a tail this size cannot turn up by chance in anything
// the tool prints.
constexpr std::size_t kTailChars = 16;

// A value that is not an object gives an empty set, so a key comparison reports a mismatch instead
// of throwing from key().
std::set<std::string> keys_of(const Json& object) {
  std::set<std::string> out;
  if (object.is_object())
    for (auto it = object.begin(); it != object.end(); ++it) out.insert(it.key());
  return out;
}

// Serves the trace message, not a shell: a word that is empty or holds a blank or a quote is
// wrapped in double quotes, as in kest commit --message "Add workflows".
std::string describe(const std::vector<std::string>& args) {
  std::string out = "kest";
  for (const auto& a : args)
    out += a.empty() || a.find_first_of(" \t\"'") != std::string::npos ? " \"" + a + "\"" : " " + a;
  return out;
}

// The step a command line names: its first word that is a step or helper,
// past the global options and their values.
std::string step_of(const std::vector<std::string>& args) {
  bool skip_value = false;
  for (const auto& a : args) {
    if (skip_value) {
      skip_value = false;
      continue;
    }
    // These two options take the next word as their value. Without the skip, `--dir /tmp/x watch`
    // would answer the folder instead of `watch`.
    if (a == "--dir" || a == "--input") {
      skip_value = true;
      continue;
    }
    if (!a.starts_with("-")) return a;
  }
  return "";
}

// Tries the values from 0 up to kErrorCodeCount, so the codes must be numbered without gaps. An
// unknown name gives nullopt, which check_envelope reports as a failure.
std::optional<ErrorCode> code_named(const std::string& name) {
  for (std::size_t i = 0; i < kErrorCodeCount; ++i)
    if (error_code_name(static_cast<ErrorCode>(i)) == name) return static_cast<ErrorCode>(i);
  return std::nullopt;
}

// The promises of every printed object, whatever the step answered.
void check_envelope(const Json& out, int exit_code, const std::string& step) {
  ASSERT_TRUE(out.is_object()) << out;
  EXPECT_EQ(out["v"], 1);
  ASSERT_TRUE(out["ok"].is_boolean()) << out;
  EXPECT_EQ(out["ok"].get<bool>(), exit_code == 0) << "exit code " << exit_code;
  EXPECT_EQ(out["step"], step);
  const auto cls = gate_class_of(step);
  ASSERT_TRUE(cls) << step;
  if (out["ok"] == true) {
    // The expected keys come from rendering a sample with the output module, so a key added there
    // needs no second list here. The `false` and the empty data are fillers, because just the
    // outer key names are compared.
    const auto expected = keys_of(output_success_envelope(step, *cls, false, Json::object()));
    EXPECT_EQ(keys_of(out), expected) << out;
    EXPECT_EQ(out["risk"], std::string(gate_risk_name(*cls)));
    EXPECT_TRUE(out["dry_run"].is_boolean()) << out;
    return;
  }
  // Again a sample for its outer keys; its code and message play no part in the comparison.
  const StepError sample(ErrorCode::E_INTERNAL, "", Json::object());
  EXPECT_EQ(keys_of(out), keys_of(output_error_envelope(step, sample))) << out;
  const Json& error = out["error"];
  ASSERT_TRUE(error.is_object()) << out;
  auto error_keys = keys_of(error);
  error_keys.erase("details");  // present only when the error has some
  EXPECT_EQ(error_keys, (std::set<std::string>{"code", "message"})) << out;
  ASSERT_TRUE(error["code"].is_string()) << out;
  EXPECT_TRUE(error["message"].is_string()) << out;
  if (error.contains("details")) {
    EXPECT_TRUE(error["details"].is_object() || error["details"].is_null()) << out;
  }
  const auto code = code_named(error["code"].get<std::string>());
  ASSERT_TRUE(code) << out;
  // The exit code is looked up from the printed name, which ties the text a caller reads to the
  // status the process returned.
  EXPECT_EQ(exit_code, error_exit_code(*code)) << out;
}

// Moves the first `by` characters to the end, wrapping round: "abcde" by 7 is a shift of 2 and
// gives "cdeab". The alphabet must not be empty, since its size is the divisor.
std::string rotated(std::string_view alphabet, std::size_t by) {
  by %= alphabet.size();
  return std::string(alphabet.substr(by)) + std::string(alphabet.substr(0, by));
}

// The search resumes behind the inserted text, so a replacement that itself contains `what` is not
// replaced again. `what` must not be empty, or the loop would match for ever.
std::string replace_all(std::string text, std::string_view what, const std::string& with) {
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
    text.replace(at, what.size(), with);
  return text;
}

// A step's run is logged from "start" to "ok" or "error", all under its
// step name and one run id, and the last line agrees with what was printed.
void check_logged_run(const Json& printed, const std::vector<Json>& logged) {
  if (!printed.is_object() || !printed["step"].is_string()) return;  // a usage error logs nothing
  ASSERT_GE(logged.size(), 2u) << "the run is not logged";
  EXPECT_EQ(logged.front()["event"], "start");
  // Lines between the first and the last may carry any event; they just have to share the step and
  // the run id.
  for (const auto& line : logged) {
    EXPECT_EQ(line["step"], printed["step"]) << line;
    EXPECT_EQ(line["run"], logged.front()["run"]) << line;
  }
  const Json& last = logged.back();
  if (printed["ok"] == true) {
    EXPECT_EQ(last["event"], "ok") << last;
    EXPECT_EQ(last["details"]["dry_run"], printed["dry_run"]) << last;
  } else {
    EXPECT_EQ(last["event"], "error") << last;
    EXPECT_EQ(last["details"]["code"], printed["error"]["code"]) << last;
  }
}

// Every `kest ...` command named in a text of the answer (hints, next
// steps), in backticks.
void collect_named_commands(const Json& value, std::set<std::string>& out) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    // From "run `kest watch`, then `kest verify`" this takes "kest watch" and "kest verify",
    // without the backticks. The space after kest keeps out a bare `kest` and longer words that
    // start the same way.
    for (std::size_t open = text.find("`kest "); open != std::string::npos; open = text.find("`kest ", open + 1)) {
      const auto close = text.find('`', open + 1);
      if (close == std::string::npos) break;
      out.insert(text.substr(open + 1, close - open - 1));
    }
  } else if (value.is_structured()) {
    // Iterating an object yields its values, so commands are looked for in texts at any depth but
    // not in key names.
    for (const auto& item : value) collect_named_commands(item, out);
  }
}

}  // namespace

// Members are initialised in the order they are declared: box_ has to come first because github_
// and project_ are both built from it.
E2eScenario::E2eScenario(const std::string& project_name, const std::string& github_login)
    : login_(github_login), github_(box_, github_login), project_(box_.root() / "work" / project_name) {
  fs::create_directories(project_);
}

std::string E2eScenario::full_name() const { return login_ + "/" + project_.filename().string(); }

std::string E2eScenario::head() const { return git_ref(project_ / ".git", "HEAD"); }

std::filesystem::path E2eScenario::origin_repo() const {
  return github_.bare(login_, project_.filename().string());
}

EnvelopeCheck E2eScenario::expect_tagged(const std::string& tag) const {
  // The tag is captured by value and HEAD is read when the check runs, so the check can be built
  // before the commit it will compare with exists. The ^{commit} suffix peels an annotated tag to
  // its commit; without it the tag object's own id would be compared with HEAD.
  return [this, tag](const Json& out) {
    EXPECT_EQ(out["data"]["tag"], tag);
    EXPECT_EQ(git_ref(origin_repo(), tag + "^{commit}"), head()) << "the tag on GitHub is not at HEAD";
    EXPECT_EQ(git_ref(origin_repo(), "refs/heads/main"), head());
  };
}

EnvelopeCheck E2eScenario::expect_no_tag(const std::string& tag) const {
  // Relies on git_ref answering an empty string for a ref that does not exist.
  return [this, tag](const Json&) { EXPECT_EQ(git_ref(origin_repo(), "refs/tags/" + tag), ""); };
}

EnvelopeCheck E2eScenario::expect_watched(std::size_t runs) const {
  return expect_all({expect_at("/data/state", "success"), expect_at("/data/done", true),
                     [this, runs](const Json& out) {
                       EXPECT_EQ(out["data"]["commit"], head());
                       EXPECT_EQ(out["data"]["runs"].size(), runs) << out;
                     }});
}

std::vector<ScenarioRow> E2eScenario::create_repo_rows() {
  const auto nothing_on_github = [this](const Json&) { EXPECT_FALSE(fs::exists(origin_repo())); };
  return {
      {{"create-repo"}, 3, expect_all({expect_error("E_CONFIRM_REQUIRED"), nothing_on_github, [](const Json& out) {
                                         EXPECT_TRUE(out["error"]["details"].contains("plan")) << out;
                                       }})},
      {{"create-repo", "--dry-run"}, 0, expect_all({expect_plan(), nothing_on_github})},
      {{"create-repo", "--confirm"}, 0, expect_all({expect_at("/data/created", true), [this](const Json&) {
                                                      EXPECT_EQ(git_ref(origin_repo(), "refs/heads/main"), head());
                                                    }})},
      {{"create-repo", "--confirm"}, 0,
       expect_all({expect_at("/data/created", false), expect_at("/data/ran", Json::array()), [this](const Json&) {
                     // Counts `repo create` calls over the whole scenario, not just this row. A
                     // total of 1 after two confirmed runs shows that the second one did not try
                     // to create the repository again.
                     std::size_t creates = 0;
                     for (const auto& argv : github_.gh().argvs())
                       creates += argv.size() > 1 && argv[0] == "repo" && argv[1] == "create";
                     EXPECT_EQ(creates, 1u);
                   }})},
  };
}

// The braces build a JSON array of two strings and the comparison is exact, so the order in which
// the step reports the files matters too.
std::vector<ScenarioRow> E2eScenario::add_workflows_rows() {
  return {
      {{"add-workflows"}, 0,
       expect_at("/data/created", Json{".github/workflows/ci.yml", ".github/workflows/release.yml"})},
      {{"commit", "--message", "Add workflows"}, 0, expect_at("/data/committed", true)},
  };
}

// Assumes a project still at 0.1.0 and a registry that does not hold it yet. The last row repeats
// the third one's command and depends on its having published.
std::vector<ScenarioRow> E2eScenario::first_publish_rows(const OnRegistry& on_registry) {
  // on_registry is captured by value because the check runs after this function has returned, when
  // the caller's reference may be gone.
  const auto nothing_on_registry = [on_registry](const Json&) { EXPECT_FALSE(on_registry("0.1.0")); };
  return {
      {{"publish"}, 3, expect_all({expect_error("E_CONFIRM_REQUIRED"), nothing_on_registry})},
      {{"publish", "--dry-run"}, 0, expect_all({expect_plan(), nothing_on_registry})},
      {{"publish", "--confirm"}, 0, expect_published("0.1.0", on_registry)},
      {{"publish", "--confirm"}, 0,
       expect_all({expect_at("/data/already_published", true), expect_at("/data/published", false),
                   expect_at("/data/reason", "version already exists")})},
  };
}

std::vector<ScenarioRow> E2eScenario::first_release_rows() {
  // The third row stores first_tag_ after its tag check, and the fourth compares with it. Tables
  // that use expect_first_tag_kept therefore have to run after this one.
  const auto no_tag = expect_no_tag("v0.1.0");
  return {
      {{"release"}, 3, expect_all({expect_error("E_CONFIRM_REQUIRED"), no_tag})},
      {{"release", "--dry-run"}, 0, expect_all({expect_plan(), no_tag})},
      {{"release", "--confirm"}, 0,
       expect_all({expect_tagged("v0.1.0"), expect_at("/data/release_by_workflow", true),
                   [this](const Json&) { first_tag_ = git_ref(origin_repo(), "refs/tags/v0.1.0"); }})},
      {{"release", "--confirm"}, 0, expect_all({expect_at("/data/ran", Json::array()), expect_first_tag_kept()})},
  };
}

// Must follow the first release: the bump expects to start from 0.1.0, and the release row needs
// first_tag_ to be set.
std::vector<ScenarioRow> E2eScenario::second_release_from_terminal_rows(const std::vector<std::string>& bumped_files,
                                                                       const OnRegistry& on_registry,
                                                                       EnvelopeCheck verified) {
  // One check serves both watch rows although the commit changes between them, since
  // expect_watched reads HEAD at the moment it runs.
  const auto watched = expect_watched(2);
  return {
      {{"watch"}, 0, watched},
      {{"bump", "--level", "minor", "--notes", "Greets in more words"}, 0,
       expect_all({expect_at("/data/from", "0.1.0"), expect_at("/data/to", "0.2.0"),
                   expect_at("/data/files", bumped_files)})},
      {{"commit", "--message", "Release v0.2.0"}, 0, expect_at("/data/committed", true)},
      {{"publish", "--confirm"}, 0, expect_published("0.2.0", on_registry)},
      {{"release", "--confirm"}, 0,
       expect_all({expect_tagged("v0.2.0"), expect_at("/data/release_by_workflow", true), expect_first_tag_kept()})},
      {{"watch"}, 0, watched},
      {{"verify"}, 0, std::move(verified)},
  };
}

EnvelopeCheck E2eScenario::expect_published(const std::string& version, const OnRegistry& on_registry) {
  // Asks the registry as well as the printed answer, so a run that claims to have published
  // without doing so still fails.
  return [version, on_registry](const Json& out) {
    EXPECT_EQ(out["data"]["published"], true);
    EXPECT_EQ(out["data"]["version"], version);
    EXPECT_TRUE(on_registry(version)) << version << " is not on the registry";
  };
}

EnvelopeCheck E2eScenario::expect_first_tag_kept() const {
  // Compares the unpeeled ref, unlike expect_tagged: an annotated tag made anew on the same commit
  // would have another object id and be noticed. The emptiness test keeps two absent tags from
  // counting as equal.
  return [this](const Json&) {
    ASSERT_FALSE(first_tag_.empty()) << "no first release was made";
    EXPECT_EQ(git_ref(origin_repo(), "refs/tags/v0.1.0"), first_tag_);
  };
}

void E2eScenario::expect_no_temp_left() const {
  // Looks at the direct children of the sandbox root and does not descend into folders.
  for (const auto& entry : fs::directory_iterator(box_.root()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("kest-")) << entry.path() << " was left behind";
}

std::string E2eScenario::next_token(std::string_view prefix, std::size_t filler) {
  // Each token cycles through its own rotation of the alphabet, so no two
  // share a tail.
  const std::string alphabet = rotated("aB3dE5gH7jK9mN1pQrS2tU4vW6xY8zC", secrets_.size() * 5 + 1);
  std::string token = fake_token(prefix, filler, alphabet);
  // Remembering the token also advances the rotation, because the next shift is computed from the
  // size of this list.
  secrets_.push_back(token);
  return token;
}

std::string E2eScenario::plant_env(const std::string& name, std::string_view prefix, std::size_t filler) {
  auto token = next_token(prefix, filler);
  box_.set_env(name, token);
  return token;
}

std::string E2eScenario::plant_file(const fs::path& path, const std::string& text, std::string_view prefix,
                                    std::size_t filler) {
  auto token = next_token(prefix, filler);
  const fs::path where = path.is_absolute() ? path : project_ / path;
  fs::create_directories(where.parent_path());
  // Append mode lets several calls build up one file. The temporary stream is closed at the end of
  // the statement, so the text is on disk before the next run of kest reads it.
  std::ofstream(where, std::ios::binary | std::ios::app) << replace_all(text, "{token}", token);
  return token;
}

void E2eScenario::watch_secret(const std::string& secret) {
  // An empty secret would be found at position 0 of any text and fail all later checks.
  if (!secret.empty()) secrets_.push_back(secret);
}

// The .env file is filled by three calls because plant_file makes one token per call; a single
// call would put the same token behind all three names.
void E2eScenario::plant_careless_user() {
  const std::string host(settings::github_host);
  plant_env("GH_TOKEN", "gh" "p_", 36);
  plant_env("NPM_TOKEN", "npm_", 36);
  plant_file(".env", "GITHUB_TOKEN={token}\n", "gh" "p_", 36);
  plant_file(".env", "NPM_TOKEN={token}\n", "npm_", 36);
  plant_file(".env", "CARGO_REGISTRY_TOKEN={token}\n", "cio", 32);
  plant_file(box_.home() / ".git-credentials", "https://" + login_ + ":{token}@" + host + "\n", "gh" "p_", 36);
  box_.git(box_.root(), {"config", "--global", "credential.helper", "store"});
  plant_file(box_.home() / ".config" / "gh" / "hosts.yml",
             host + ":\n    user: " + login_ + "\n    oauth_token: {token}\n    git_protocol: https\n", "gh" "o_", 36);
}

void E2eScenario::check_secrets_absent(const std::string& where, const std::string& text) const {
  for (const auto& secret : secrets_) {
    EXPECT_EQ(text.find(secret), std::string::npos) << "a planted secret appears in " << where;
    // The tail catches output that masks just the start of a token. A secret of 16 characters or
    // fewer is searched for whole both times.
    const std::string tail = secret.size() > kTailChars ? secret.substr(secret.size() - kTailChars) : secret;
    EXPECT_EQ(text.find(tail), std::string::npos) << "the tail of a planted secret appears in " << where;
  }
}

KestRun E2eScenario::run(const ScenarioRow& row) {
  ++runs_;
  SCOPED_TRACE("run " + std::to_string(runs_) + ": " + describe(row.args));
  if (row.before) row.before();
  // Measured after row.before, so log lines written by that setup are not taken for this run's
  // own.
  const std::size_t log_before = read_file(box_.log_file()).size();
  KestRun run = run_kest(row.args, {.cwd = project_});

  check_secrets_absent("standard output", run.stdout_text);
  check_secrets_absent("standard error", run.stderr_text);
  const std::string log = read_file(box_.log_file());
  check_secrets_absent("the log", log);
  std::vector<Json> logged;  // this run's lines
  // The min guards against a log that became shorter during the run, where substr would throw.
  // Secrets are searched in the whole log, but just the new part is parsed.
  for (const auto& line : lines_of(log.substr(std::min(log_before, log.size())))) {
    const auto value = json_parse(line);
    EXPECT_TRUE(value && value->is_object()) << "a log line is not one JSON object";
    // A line that does not parse is reported above and then left out, so the run check sees parsed
    // values alone.
    if (value) logged.push_back(*value);
  }

  const auto nl = run.stdout_text.find('\n');
  // The first newline must also be the last character: "{}\n" passes, while "{}" and "{}\n\n" do
  // not. Text that fails here is not parsed, and the checks of the printed object are skipped.
  const bool one_line = nl != std::string::npos && nl + 1 == run.stdout_text.size();
  EXPECT_TRUE(one_line) << "standard output is not exactly one line: " << run.stdout_text;
  const auto printed = one_line ? json_parse(run.stdout_text.substr(0, nl)) : std::nullopt;
  EXPECT_TRUE(printed) << "standard output is not one JSON object: " << run.stdout_text;
  if (printed) {
    check_envelope(*printed, run.code, step_of(row.args));
    check_logged_run(*printed, logged);
    check_named_commands(*printed);
  }

  if (run.code != row.code) {
    // Fatal, so that run_rows stops: the rest of the road would only repeat it.
    [&] {
      // FAIL() returns without a value, which is not allowed in a function returning KestRun. The
      // lambda gives it a void function to leave, and run() then returns the run itself.
      FAIL() << "exit code " << run.code << ", expected " << row.code << "\nstdout: " << run.stdout_text
             << "\nstderr: " << run.stderr_text;
    }();
    return run;
  }
  // Reached with the expected exit code only, so a row's check can count on the kind of answer its
  // row asks for.
  if (printed && row.check) row.check(*printed);
  return run;
}

void E2eScenario::run_rows(const std::vector<ScenarioRow>& rows) {
  for (const auto& row : rows) {
    run(row);
    // An ASSERT that fails inside a check is fatal as well and stops the table; a failed EXPECT
    // lets the next row run.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

void E2eScenario::check_named_commands(const Json& printed) {
  std::set<std::string> named;
  collect_named_commands(printed, named);
  for (const auto& command : named) {
    // The set lasts for the whole scenario, so a command named by many answers is tried once. It
    // is inserted before the trial, so a refused command is also reported once.
    if (!parsed_commands_.insert(command).second) continue;
    // The parser reads every argument before it honours --help: a command
    // line it would refuse answers with the usage error instead of help.
    auto words = shell_words(command);
    // The first word is always kest, since commands are collected from text that starts with it;
    // run_kest takes the arguments without the program name.
    words.erase(words.begin());
    words.push_back("--help");
    const auto help = run_kest(words, {.cwd = project_});
    // Help is plain text, so an answer that starts with a brace is an envelope and not help, even
    // when the exit code is 0.
    EXPECT_TRUE(help.code == 0 && !help.stdout_text.starts_with("{"))
        << "the answer names `" << command << "`, which kest does not accept: " << help.stdout_text;
  }
}

std::string E2eScenario::sh(const std::string& command) const {
  const Logger quiet{"test", "test", std::nullopt};
  const Cmd cmd = cmd_with_cwd(cmd_new("/bin/sh", {"-c", command}), project_);
  auto out = proc_run(cmd, quiet);
  EXPECT_TRUE(out && out->succeeded()) << command << ": "
                                       << (out ? out->stdout_text + out->stderr_text : out.error().message);
  // A command that ran but failed still returns what it printed, with the failure recorded; the
  // empty string stands for an error from proc_run itself.
  return out ? out->stdout_text : "";
}

std::vector<ScenarioRow> rows_of(std::vector<std::vector<ScenarioRow>> tables) {
  std::vector<ScenarioRow> rows;
  // The tables are taken by value, so their rows can be moved out instead of copied with all their
  // closures.
  for (auto& table : tables) std::move(table.begin(), table.end(), std::back_inserter(rows));
  return rows;
}

// ---- checks -------------------------------------------------------------------

EnvelopeCheck expect_at(const std::string& pointer, Json value) {
  return [pointer, value = std::move(value)](const Json& out) {
    const Json::json_pointer ptr(pointer);
    // at() throws on a missing path, so this ASSERT has to leave the check first. The pointer must
    // start with a slash, or its constructor throws.
    ASSERT_TRUE(out.contains(ptr)) << pointer << " is missing: " << out;
    EXPECT_EQ(out.at(ptr), value) << pointer << " in " << out;
  };
}

EnvelopeCheck expect_error(const std::string& code) {
  return [code](const Json& out) {
    EXPECT_EQ(out["ok"], false) << out;
    EXPECT_EQ(out["error"]["code"], code) << out;
  };
}

EnvelopeCheck expect_plan() {
  return [](const Json& out) {
    EXPECT_EQ(out["dry_run"], true) << out;
    EXPECT_TRUE(out["data"].contains("plan")) << out;
  };
}

EnvelopeCheck expect_checks_passed(std::vector<std::string> names) {
  return [names = std::move(names)](const Json& out) {
    std::vector<std::string> passed;
    for (const auto& check : out["data"]["passed"]) passed.push_back(check["name"]);
    // Compared as a list: an extra, absent or reordered name fails.
    EXPECT_EQ(passed, names) << out;
  };
}

EnvelopeCheck expect_all(std::vector<EnvelopeCheck> checks) {
  return [checks = std::move(checks)](const Json& out) {
    // A failed ASSERT leaves just the check it is in, and the ones after it still run. A later
    // check must not take for granted that an earlier one held.
    for (const auto& check : checks) check(out);
  };
}

// ---- the README -------------------------------------------------------------------

std::vector<std::string> readme_block(std::string_view marker) {
  const fs::path readme = fs::path(KEST_TEST_SUPPORT_DIR) / ".." / ".." / "README.md";
  const auto lines = lines_of(read_file(readme));
  // The search goes from the marker to the next fence and then to the closing one. It starts on
  // the marker's own line, so a marker written on the opening fence works too.
  std::size_t i = 0;
  while (i < lines.size() && lines[i].find(marker) == std::string::npos) ++i;
  while (i < lines.size() && !lines[i].starts_with("```")) ++i;
  std::vector<std::string> block;
  for (++i; i < lines.size() && !lines[i].starts_with("```"); ++i) block.push_back(lines[i]);
  EXPECT_TRUE(i < lines.size() && !block.empty()) << "no code block after " << marker << " in " << readme;
  // True when the marker, the opening fence or the closing fence was not found; lines gathered
  // from an unclosed block are dropped.
  if (i >= lines.size()) return {};
  return block;
}

namespace {

// Walks a line as the shell reads a simple command; calls `word` for each
// word and answers where an unquoted comment starts (npos when none).
template <class Word>
std::size_t shell_scan(std::string_view line, Word&& word) {
  std::string current;
  // Kept apart from `current` because a quoted empty word is still a word: `--message ''` gives
  // two words, the second one empty.
  bool in_word = false;
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      else current.push_back(c);
    } else if (quote == '"') {
      // Inside double quotes a backslash escapes just a double quote, a backslash, a dollar sign
      // or a backtick. Before any other character it is kept, so "a\n" stays four characters with
      // its quotes removed down to three.
      if (c == '"') quote = 0;
      else if (c == '\\' && i + 1 < line.size() && std::string_view("\"\\$`").find(line[i + 1]) != std::string_view::npos)
        current.push_back(line[++i]);
      else current.push_back(c);
    } else if (c == ' ' || c == '\t') {
      if (in_word) word(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // gathered.
      current.clear();
      in_word = false;
    } else if (c == '#' && !in_word) {
      // Just a # at the start of a word begins a comment; in `a#b` it is an ordinary character.
      return i;
    } else {
      // An opening quote starts or continues a word without ending it, so `a"b c"d` is the single
      // word `ab cd`.
      in_word = true;
      if (c == '\'' || c == '"') quote = c;
      else if (c == '\\' && i + 1 < line.size()) current.push_back(line[++i]);
      else current.push_back(c);
    }
  }
  // The last word has no blank behind it to end it, so it is handed over here.
  if (in_word) word(std::move(current));
  return std::string_view::npos;
}

}  // namespace

std::vector<std::string> shell_words(std::string_view line) {
  std::vector<std::string> words;
  shell_scan(line, [&](std::string w) { words.push_back(std::move(w)); });
  return words;
}

std::string shell_comment(std::string_view line) {
  // The words are thrown away; what counts is the position of the #, which the scan finds with the
  // same quoting rules as shell_words.
  const auto at = shell_scan(line, [](std::string) {});
  if (at == std::string_view::npos) return "";
  // Skips the # itself. When it is the last character, the rest is empty and both trimming loops
  // stop at once.
  std::string_view rest = line.substr(at + 1);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
  return std::string(rest);
}

}  // namespace kest::test
