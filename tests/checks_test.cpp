// `kest checks` end to end: the built binary runs the registry's quality
// commands with the real tools.

#include "steps/checks.hpp"

#include <gtest/gtest.h>

#include "support/npm_offline.hpp"
#include "support/run_kest.hpp"
#include "support/sandbox.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;

// The crate has no dependencies, so cargo can lint, build and test it without fetching anything.
const char* const kCargoToml =
    "[package]\nname = \"demo\"\nversion = \"0.1.0\"\nedition = \"2021\"\npublish = false\n";

// Writes a one-function library with a unit test. `failing_test` only changes the expected sum of
// 2 + 2 from 4 to 5, so the crate compiles and lints the same either way and only the test check
// can fail.
void write_crate(test::Sandbox& box, const std::string& dir, bool failing_test) {
  box.write_file(dir + "/Cargo.toml", kCargoToml);
  box.write_file(dir + "/src/lib.rs",
                 std::string("/// Adds two numbers.\npub fn add(a: u32, b: u32) -> u32 {\n    a + b\n}\n\n"
                             "#[cfg(test)]\nmod tests {\n    #[test]\n    fn adds() {\n        assert_eq!(super::add(2, 2), ") +
                     (failing_test ? "5" : "4") + ");\n    }\n}\n");
}

// Call this before the kest run whose cargo it should affect. Cargo then refuses network access,
// and its build output goes beside the crate instead of into the project folder.
void offline_cargo(test::Sandbox& box) {
  box.set_env("CARGO_NET_OFFLINE", "true");
  box.set_env("CARGO_TARGET_DIR", (box.root() / "target").string());
}

TEST(ChecksStep, RealCargoPassesThenFailsAtTheTest) {
  test::Sandbox box;
  offline_cargo(box);
  write_crate(box, "crate", false);
  const auto ok = test::run_kest({"checks"}, {.cwd = box.root() / "crate"});
  // Stops here on failure, because the lines below read `data`, which belongs to a successful
  // answer.
  ASSERT_EQ(ok.code, 0) << ok.stdout_text;
  const Json passed = ok.json()["data"]["passed"];
  ASSERT_EQ(passed.size(), 3u);
  EXPECT_EQ(passed[0]["name"], "lint");
  // `-D warnings` turns each clippy warning into an error, so a warning alone is enough to fail
  // the lint check.
  EXPECT_EQ(passed[0]["cmd"], "cargo clippy --all-targets -- -D warnings");
  EXPECT_EQ(passed[1]["name"], "build");
  EXPECT_EQ(passed[2]["name"], "test");
  // Durations differ from run to run, so only their type is checked.
  for (const auto& p : passed) EXPECT_TRUE(p["seconds"].is_number());

  // Rewrites the same crate, now with the wrong sum. Lint and build still pass, which gives the
  // two passed entries expected below.
  write_crate(box, "crate", true);
  const auto failed = test::run_kest({"checks", "--registry", "crates.io"}, {.cwd = box.root() / "crate"});
  EXPECT_EQ(failed.code, 1);
  const Json err = failed.json()["error"];
  EXPECT_EQ(err["code"], "E_CHECK_FAILED");
  EXPECT_EQ(err["message"], "`test` failed: cargo test");
  EXPECT_EQ(err["details"]["passed"].size(), 2u);
  // Cargo itself exits with 101 when a test fails, and the number is passed on unchanged.
  EXPECT_EQ(err["details"]["failed"]["exit"], 101);
  EXPECT_EQ(err["details"]["failed"]["timed_out"], false);
  // Only one word is looked for, as the full panic message differs between Rust releases.
  EXPECT_NE(err["details"]["failed"]["output"].get<std::string>().find("assertion"), std::string::npos);

  // Each check was logged as a run in the project folder.
  std::size_t runs = 0;
  for (const auto& line : test::log_lines(box.log_file()))
    if (line["event"] == "run") ++runs;
  // Three checks from the passing run and three from the failing one: a check that fails is logged
  // as well.
  EXPECT_EQ(runs, 6u);
}

TEST(ChecksStep, DryRunShowsCommandsAndNeedsAManifest) {
  test::Sandbox box;
  write_crate(box, "crate", false);
  // A dry run answers with a plan of actions in place of the `passed` list.
  const auto dry = test::run_kest({"checks", "--dry-run"}, {.cwd = box.root() / "crate"});
  EXPECT_EQ(dry.code, 0);
  const Json actions = dry.json()["data"]["plan"]["actions"];
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[2], (Json{{"cmd", "cargo test"}, {"kind", "run"}, {"purpose", "test"}}));
  EXPECT_FALSE(dry.json()["data"]["plan"].contains("context"));

  // The same arguments from --input.
  const auto from_input = test::run_kest({"checks", "--dry-run", "--input", R"({"registry":"crates.io"})"},
                                         {.cwd = box.root() / "crate"});
  EXPECT_EQ(from_input.code, 0);
  // The first dry run named no registry and this one names crates.io, so equal data shows that the
  // registry found from the manifest gives the same plan.
  EXPECT_EQ(from_input.json()["data"], dry.json()["data"]);

  fs::create_directories(box.root() / "empty");
  // The manifest is needed to choose the commands, so even a dry run fails without one.
  const auto none = test::run_kest({"checks", "--dry-run"}, {.cwd = box.root() / "empty"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.json()["error"]["code"], "E_NOT_FOUND");
  EXPECT_EQ(none.json()["error"]["message"],
            "no Cargo.toml in " + (box.root() / "empty").string() + "; run `kest scaffold` first");
  // An unknown registry is an input error with exit code 2, kept apart from the 1 of a step that
  // failed. It runs in the crate folder so that a missing manifest cannot be the cause.
  const auto unknown = test::run_kest({"checks", "--registry", "maven"}, {.cwd = box.root() / "crate"});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_EQ(unknown.json()["error"]["code"], "E_INPUT");
}

TEST(ChecksStep, MissingToolStopsTheRun) {
  test::Sandbox box;
  write_crate(box, "crate", false);
  // No fake cargo is installed in this folder, so with it as the whole PATH the first check finds
  // no tool to start.
  box.set_env("PATH", box.bin_dir().string());
  const auto run = test::run_kest({"checks"}, {.cwd = box.root() / "crate"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.json()["error"]["code"], "E_TOOL_MISSING");
}

TEST(ChecksStep, ExitCodeDecidesAndOutputIsCleaned) {
  test::Sandbox box;
  write_crate(box, "crate", false);
  auto cargo = box.install_fake("cargo");
  // The word "warning" in the output must not matter, since the check exits with 0.
  cargo.on_prefix({"clippy"}, {.stdout_text = "warning: printed, but exit 0 passes\n"});
  // The reply has a bold and a reset colour code and a CRLF ending. The report below holds plain
  // "error: broken", so all three are stripped, and stderr counts as output.
  cargo.on_prefix({"build"}, {.stderr_text = "\x1b[1merror\x1b[0m: broken\r\n", .code = 3});
  const auto run = test::run_kest({"checks"}, {.cwd = box.root() / "crate"});
  const Json err = run.json()["error"];
  EXPECT_EQ(err["message"], "`build` failed: cargo build --all-targets");
  EXPECT_EQ(err["details"]["failed"],
            (Json{{"cmd", "cargo build --all-targets"}, {"exit", 3}, {"name", "build"}, {"output", "error: broken"},
                  {"timed_out", false}}));
  EXPECT_EQ(err["details"]["passed"][0]["name"], "lint");
  EXPECT_EQ(cargo.argvs().size(), 2u);  // the test check never ran
}

// A check that prints without end must not fill kest's memory. kest runs
// under an address-space limit far below what the check prints: it drains
// the output, keeps its end (where the failure is), and reports the check.
TEST(ChecksStep, AFloodOfOutputStaysWithinAFixedMemory) {
  test::Sandbox box;
  write_crate(box, "crate", false);
  auto cargo = box.install_fake("cargo");
  // The default reply lets lint and build pass, so that the run gets as far as the test check.
  cargo.otherwise({});
  // Each line is 17 bytes with its newline, so 23,000,000 of them make 391,000,000 bytes, well
  // over the 268,435,456 that the limit below allows.
  cargo.on_prefix({"test"}, {.run = {"sh", "-c",
                                     "yes 'test output line' | head -n 23000000; echo 'error: the real failure'; "
                                     "exit 101"}});
  // `ulimit -v` counts in KiB, so 262144 is 256 MiB. The shell gets the kest binary as `$0` and
  // its arguments as `$@`, and `exec` replaces the shell with kest under that limit.
  const auto run = test::run_kest(
      {"checks"}, {.cwd = box.root() / "crate", .wrapper = {"bash", "-c", "ulimit -v 262144; exec \"$0\" \"$@\""}});
  const Json err = run.json()["error"];
  EXPECT_EQ(err["code"], "E_CHECK_FAILED") << run.stdout_text.substr(0, 500) << run.stderr_text;
  EXPECT_EQ(err["details"]["failed"]["exit"], 101);
  const std::string output = err["details"]["failed"]["output"];
  // The last flood line followed by the error shows that the end was kept in order, without its
  // final newline.
  EXPECT_TRUE(output.ends_with("test output line\nerror: the real failure")) << output.substr(0, 200);
}

// Halves go up: 1.25 gives 1.3, where rounding half to even would give 1.2. The comparison is
// exact, so the result must be the very double that the literal stands for.
TEST(ChecksStep, SecondsRoundToOneDecimal) {
  EXPECT_EQ(checks_round_seconds(0.04), 0.0);
  EXPECT_EQ(checks_round_seconds(1.25), 1.3);
  EXPECT_EQ(checks_round_seconds(0.05), 0.1);
  EXPECT_EQ(checks_round_seconds(12.0), 12.0);
}

TEST(ChecksStep, RealNpmRunsTheScriptsThatExist) {
  test::Sandbox box;
  test::use_offline_npm(box);
  // No lint or typecheck script: those checks pass without running anything.
  box.write_file("pkg/package.json", R"({
  "name": "demo-pkg",
  "version": "1.0.0",
  "private": true,
  "scripts": {
    "build": "node -e \"require('fs').writeFileSync('built.txt', 'ok')\"",
    "test": "node test.js"
  }
}
)");
  // The script exits with 1 unless built.txt holds "ok", so a passing test also proves that build
  // ran before it, in the same folder.
  box.write_file("pkg/test.js", "const fs = require('fs');\nif (fs.readFileSync('built.txt', 'utf8') !== 'ok') process.exit(1);\n");
  const auto ok = test::run_kest({"checks"}, {.cwd = box.root() / "pkg"});
  ASSERT_EQ(ok.code, 0) << ok.stdout_text;
  const Json passed = ok.json()["data"]["passed"];
  std::vector<std::string> names;
  for (const auto& p : passed) names.push_back(p["name"]);
  // The two checks without a script are still listed as passed, in their usual places.
  EXPECT_EQ(names, (std::vector<std::string>{"install", "lint", "typecheck", "build", "test"}));
  EXPECT_EQ(passed[0]["cmd"], "npm install --no-audit --no-fund");
  EXPECT_TRUE(fs::exists(box.root() / "pkg" / "built.txt"));

  // A lint script that fails stops the run before build and test.
  box.write_file("pkg/package.json", R"({"name":"demo-pkg","version":"1.0.0","private":true,)"
                                     R"("scripts":{"lint":"node -e \"console.error('lint: 2 problems'); process.exit(2)\"",)"
                                     R"("test":"node test.js"}})");
  const auto failed = test::run_kest({"checks"}, {.cwd = box.root() / "pkg"});
  EXPECT_EQ(failed.code, 1);
  const Json err = failed.json()["error"];
  EXPECT_EQ(err["message"], "`lint` failed: npm run lint --if-present");
  // npm passes on the exit code of the script it ran.
  EXPECT_EQ(err["details"]["failed"]["exit"], 2);
  EXPECT_NE(err["details"]["failed"]["output"].get<std::string>().find("lint: 2 problems"), std::string::npos);
  // Only install came before the failing lint.
  EXPECT_EQ(err["details"]["passed"].size(), 1u);
}

}  // namespace
}  // namespace kest
