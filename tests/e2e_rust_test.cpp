// The whole Rust crate road, end to end: from an empty folder to a crate
// with a command, published and installed from the registry, then bumped,
// released and published again. Real git with a bare origin, real cargo
// (offline) for everything but what needs crates.io, a fake GitHub, and a
// folder standing in for crates.io that the probes, the publish and the
// install share.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "settings.hpp"
#include "support/e2e_scenario.hpp"
#include "support/fake_index.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;
using test::EnvelopeCheck;
using test::expect_all;
using test::expect_at;
using Rows = std::vector<test::ScenarioRow>;

TEST(EndToEndRust, FromAnEmptyFolderToTwoVerifiedReleases) {
  const std::string name = "hello-crate";
  test::E2eScenario s(name, "octo");
  s.box().set_env("CARGO_NET_OFFLINE", "true");
  test::FakeIndex index(s.box());
  auto curl = index.install_curl();
  auto cargo = index.install_cargo();
  // The careless user, also with a crates.io token in the environment (so
  // the terminal publish has a login) and in cargo's credentials file.
  s.plant_careless_user();
  const std::string publish_token = s.plant_env("CARGO_REGISTRY_TOKEN", "cio", 32);
  cargo.record_env({"CARGO_REGISTRY_TOKEN"});
  s.plant_file(s.box().home() / ".cargo" / "credentials.toml", "[registry]\ntoken = \"{token}\"\n", "cio", 32);

  // The release workflow's publish job, as GitHub Actions would run it with
  // no trusted publisher added: it skips a version the registry has and fails
  // for another, so each version is published from the terminal first.
  s.github().set_actions_registry("test -e '" + (index.root() / settings::cargo_registry_host / "api" / "v1" /
                                                 "crates" / name).string() +
                                  "'/\"$1\"");

  const fs::path crate_api = fs::path(settings::cargo_registry_host) / "api" / "v1" / "crates" / name;
  const test::E2eScenario::OnRegistry on_index = [&](const std::string& version) {
    return index.has((crate_api / version).string());
  };
  const auto verified = [&](const std::string& version) -> EnvelopeCheck {
    return [&, version](const Json& out) {
      EXPECT_EQ(out["data"]["verified"], true);
      EXPECT_EQ(out["data"]["source"], "registry");
      EXPECT_EQ(out["data"]["version"], version);
      ASSERT_EQ(out["data"]["stages"].size(), 1u) << out;
      EXPECT_TRUE(out["data"]["stages"][0].get<std::string>().starts_with("cargo install " + name + " --version =" +
                                                                           version + " --root "))
          << out;
      const Json& ran = out["data"]["readme_commands"];
      ASSERT_EQ(ran.size(), 3u) << out;
      EXPECT_EQ(ran[1], (Json{{"cmd", name + " --version"}, {"output", name + " " + version}}));
      EXPECT_EQ(ran[2]["output"], "Hello, Ferris!");
      EXPECT_EQ(out["data"]["temp_dir"], nullptr);
    };
  };

  s.run_rows(test::rows_of({
      Rows{
          {{"preflight", "--registry", "crates.io"}, 0,
           expect_all({expect_at("/data/ready", true), expect_at("/data/problems", Json::array()),
                       expect_at("/data/registry/id", "crates.io"),
                       expect_at("/data/registry/login/source", "env:CARGO_REGISTRY_TOKEN")})},
          {{"check-names", "--registry", "crates.io"}, 0,
           expect_all({expect_at("/data/package/name", name), expect_at("/data/all_free", true)})},
          {{"scaffold", "--description", "Says hello", "--cli", "--registry", "crates.io"}, 0, [&](const Json&) {
             EXPECT_TRUE(fs::exists(s.project() / "Cargo.toml"));
             EXPECT_TRUE(fs::exists(s.project() / "src" / "main.rs"));
           }},
          {{"scan-secrets"}, 0, expect_at("/data/clean", true)},
          {{"checks"}, 0, test::expect_checks_passed({"lint", "build", "test"})},
          {{"inspect"}, 0, expect_all({expect_at("/data/inspection/files",
                                                 Json{"CHANGELOG.md", "Cargo.lock", "Cargo.toml", "Cargo.toml.orig",
                                                      "LICENSE", "README.md", "src/lib.rs", "src/main.rs",
                                                      "tests/basic.rs"}),
                                       expect_at("/data/inspection/junk", Json::array()),
                                       expect_at("/data/inspection/dry_run/ok", true)})},
          {{"commit"}, 0, [&](const Json& out) {
             EXPECT_EQ(out["data"]["commit"], s.head());
             EXPECT_EQ(out["data"]["message"], "Initial commit");
             EXPECT_EQ(s.sh("git ls-files .env target"), "");
           }},
      },
      s.create_repo_rows(),
      s.add_workflows_rows(),
      // crates.io takes a trusted publisher only for a crate that exists:
      // the first version goes out from the terminal.
      Rows{{{"trusted-publishing", "--no-open"}, 0, expect_at("/data/status", "package_not_published_yet")}},
      s.first_publish_rows(on_index),
      Rows{
          // cargo now refuses a dry run of 0.1.0; the inspection says why instead of failing.
          {{"inspect"}, 0, [](const Json& out) {
             EXPECT_EQ(out["data"]["inspection"]["dry_run"]["ok"], true);
             EXPECT_TRUE(out["data"]["inspection"]["dry_run"].contains("note")) << out;
           }},
          {{"verify"}, 0, verified("0.1.0")},
          {{"trusted-publishing", "--no-open"}, 0,
           expect_all({expect_at("/data/published", true), expect_at("/data/status", "values_printed")})},
      },
      s.first_release_rows(),
      s.second_release_from_terminal_rows({"Cargo.toml", "Cargo.lock", "CHANGELOG.md"}, on_index, verified("0.2.0")),
  }));

  // One upload per version, from the project folder, with the user's token;
  // and nothing left behind in the temporary folder.
  std::vector<test::FakeCall> uploads;
  for (const auto& call : cargo.calls())
    if (call.args == std::vector<std::string>{"publish"}) uploads.push_back(call);
  ASSERT_EQ(uploads.size(), 2u);
  for (const auto& call : uploads) {
    EXPECT_EQ(call.cwd, fs::canonical(s.project()));
    EXPECT_EQ(call.env.at("CARGO_REGISTRY_TOKEN"), publish_token);
  }
  s.expect_no_temp_left();
}

}  // namespace
}  // namespace kest
