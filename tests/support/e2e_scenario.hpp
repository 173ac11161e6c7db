#pragma once
// End-to-end scenarios: the built kest walked down a whole release road, as
// a user types it, in one sandbox with a fake GitHub and tokens planted
// where a careless user leaves them.
//
// A scenario is a fixture (E2eScenario: the sandbox, the fake GitHub backed
// by bare repositories, an empty project folder, the planted tokens, and
// whatever registry fakes the test adds) and a table of rows:
//
//   test::E2eScenario s("hello");
//   s.plant_careless_user();
//   s.run_rows({
//       {{"preflight"}, 0, test::expect_at("/data/ready", true)},
//       {{"create-repo"}, 3, test::expect_error("E_CONFIRM_REQUIRED")},
//       {{"create-repo", "--confirm"}, 0, [&](const Json& out) { ... }},
//   });
//
// Every run, whatever its row says, is checked for what each run of kest
// promises: standard output is exactly one line holding one JSON object; its
// keys are those of the envelope the output module renders (success or
// failure), with `v` 1, the row's step name and that step's risk; `ok`
// agrees with the exit code (0, or the code's own exit code on failure);
// every log line is one JSON object, and the run's own lines go from "start"
// to the "ok" or "error" that matches the printed object, under one run id; no planted secret appears, whole or as
// its tail, in standard output, standard error or the log; and every `kest
// ...` command that the answer names in backticks (a hint, a next step) is
// one that kest's parser accepts.
// run_rows stops at the first row whose exit code is not the expected one
// (the rest of the road would only repeat the failure).

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_github.hpp"
#include "support/run_kest.hpp"
#include "support/sandbox.hpp"
#include "util/json.hpp"

namespace kest::test {

// A check of the printed object (the whole envelope), with gtest macros.
using EnvelopeCheck = std::function<void(const Json& envelope)>;

struct ScenarioRow {
  std::vector<std::string> args;   // kest's arguments, without the program name
  int code = 0;                    // the expected exit code; `ok` is code == 0
  EnvelopeCheck check = {};        // optional
  std::function<void()> before = {};  // optional: what the user does first (edit a file, ...)
};

class E2eScenario {
 public:
  // A sandbox, a fake GitHub whose gh is logged in as `github_login`, and an
  // empty project folder box().root()/work/NAME.
  explicit E2eScenario(const std::string& project_name, const std::string& github_login = "octo");
  E2eScenario(const E2eScenario&) = delete;
  E2eScenario& operator=(const E2eScenario&) = delete;

  Sandbox& box() { return box_; }
  FakeGitHub& github() { return github_; }
  const std::filesystem::path& project() const { return project_; }
  const std::string& login() const { return login_; }
  // "LOGIN/NAME", the repository create-repo makes.
  std::string full_name() const;
  // The commit at the project's HEAD.
  std::string head() const;
  // The bare repository that stands behind the project's GitHub address.
  std::filesystem::path origin_repo() const;

  // Checks of a release road, as the user would look on GitHub: `tag` is the
  // answer's tag and names HEAD on GitHub, as does main; no `tag` on GitHub
  // yet; the watch ended in success for HEAD with `runs` runs.
  EnvelopeCheck expect_tagged(const std::string& tag) const;
  EnvelopeCheck expect_no_tag(const std::string& tag) const;
  EnvelopeCheck expect_watched(std::size_t runs) const;

  // ---- the rows every registry's road shares -------------------------------
  // Whether the registry (or its stand-in) holds this version of the project.
  using OnRegistry = std::function<bool(const std::string& version)>;

  // create-repo refused without --confirm (the plan in the error) and its
  // dry run, both leaving GitHub untouched; the repository made with main
  // pushed; a second run that creates nothing and runs nothing.
  std::vector<ScenarioRow> create_repo_rows();
  // add-workflows writing both workflows into a project that has none, and
  // their commit.
  std::vector<ScenarioRow> add_workflows_rows();
  // The first version from the terminal: publish refused without --confirm
  // and its dry run, both leaving the registry empty; 0.1.0 published; a
  // second run that answers the version exists.
  std::vector<ScenarioRow> first_publish_rows(const OnRegistry& on_registry);
  // v0.1.0: release refused without --confirm and its dry run, both leaving
  // no tag; the tag pushed at HEAD with the release left to the workflow; a
  // second run that runs nothing and leaves the tag where it is.
  std::vector<ScenarioRow> first_release_rows();
  // The second version where no trusted publisher was added: the first
  // release's runs watched; 0.2.0 bumped (changing `bumped_files`) and
  // committed; published from the terminal before its tag, so that the
  // release workflow finds it there; v0.2.0 released with v0.1.0 kept; its
  // runs watched; `verified` checks verify's answer.
  std::vector<ScenarioRow> second_release_from_terminal_rows(const std::vector<std::string>& bumped_files,
                                                             const OnRegistry& on_registry, EnvelopeCheck verified);
  // publish's answer for `version`, which the registry now holds.
  static EnvelopeCheck expect_published(const std::string& version, const OnRegistry& on_registry);
  // v0.1.0 on GitHub is still the tag the first release pushed.
  EnvelopeCheck expect_first_tag_kept() const;
  // Nothing named kest-... is left in the temporary folder.
  void expect_no_temp_left() const;

  // Tokens, built at run time from `prefix` and a filler no other planted
  // token shares, and remembered so that every later run is checked for them.
  // An environment variable (for the rest of the test):
  std::string plant_env(const std::string& name, std::string_view prefix, std::size_t filler = 36);
  // A file (created, or appended to when it exists; folders made): `text`
  // with each "{token}" replaced by the token. A relative path is taken
  // below the project folder.
  std::string plant_file(const std::filesystem::path& path, const std::string& text, std::string_view prefix,
                         std::size_t filler = 36);
  // A secret made elsewhere (a fixture's real credential) that must never
  // be printed or logged either.
  void watch_secret(const std::string& secret);
  // What a careless user leaves lying around for every registry: tokens in
  // the environment (GitHub, npm), in the project's `.env` (which the
  // scaffolded .gitignore keeps out of git) and in the home folder's
  // credential files (git's credential store, switched on in the global git
  // configuration, and gh's hosts file). Registry credentials whose presence
  // changes what a step runs (the cargo and Python index variables, cargo's
  // credentials file, `.pypirc`) are left to the registry's own scenario.
  void plant_careless_user();
  const std::vector<std::string>& secrets() const { return secrets_; }

  // Runs kest once in the project folder, checks the row and every run's
  // promises; returns the run. Fails fatally on a wrong exit code.
  KestRun run(const ScenarioRow& row);
  // Runs the rows in order; stops at the first fatal failure.
  void run_rows(const std::vector<ScenarioRow>& rows);

  // Runs a real program in the project folder (a user's own command, e.g.
  // `git log`); fails the test when it fails; returns its standard output.
  std::string sh(const std::string& command) const;

 private:
  std::string next_token(std::string_view prefix, std::size_t filler);
  void check_secrets_absent(const std::string& where, const std::string& text) const;
  void check_named_commands(const Json& printed);

  Sandbox box_;
  std::string login_;
  FakeGitHub github_;
  std::filesystem::path project_;
  std::vector<std::string> secrets_;
  std::set<std::string> parsed_commands_;  // named commands already found acceptable
  int runs_ = 0;
  std::string first_tag_;  // v0.1.0 on GitHub as the first release pushed it
};

// The rows of several tables, one after the other.
std::vector<ScenarioRow> rows_of(std::vector<std::vector<ScenarioRow>> tables);

// ---- checks of the printed object -------------------------------------------

// The value at a JSON pointer into the envelope ("/data/ready") equals `value`.
EnvelopeCheck expect_at(const std::string& pointer, Json value);
// The failure envelope with this error code.
EnvelopeCheck expect_error(const std::string& code);
// A success envelope for a dry run (`dry_run` true, `data.plan` present).
EnvelopeCheck expect_plan();
// checks' answer: these checks passed, in this order.
EnvelopeCheck expect_checks_passed(std::vector<std::string> names);
// Every check, in order.
EnvelopeCheck expect_all(std::vector<EnvelopeCheck> checks);

// ---- commands written in the README ------------------------------------------

// The lines of the fenced code block that follows the line holding `marker`
// in the repository's README.md (comment lines and blank lines kept).
// Fails the test (and answers nothing) when there is no such block.
std::vector<std::string> readme_block(std::string_view marker);

// A command line of that block split into words the way a POSIX shell splits
// a simple command: single and double quotes, backslash escapes, and a `#`
// that starts a word begins a comment. Nothing is expanded.
std::vector<std::string> shell_words(std::string_view line);

// The comment of a command line (after an unquoted `#`, trimmed; "" when none).
std::string shell_comment(std::string_view line);

}  // namespace kest::test
