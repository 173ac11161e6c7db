// The whole Python package road, end to end: from an empty folder to a
// library, published and installed from the index into a fresh virtual
// environment that imports it, then bumped, released and published again.
// Real git with a bare origin, a fake GitHub, and a fake uv whose builds,
// environments and installs are done by python3, venv and pip against a
// folder standing in for the index, which the probes read too.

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

TEST(EndToEndPython, FromAnEmptyFolderToTwoVerifiedReleases) {
  const std::string name = "hello-py";
  test::E2eScenario s(name, "octo");
  test::FakeIndex index(s.box());
  auto curl = index.install_curl();
  auto uv = index.install_uv();
  // The careless user, also with an index token in the environment (so the
  // terminal publish has a login) and in .pypirc.
  s.plant_careless_user();
  const std::string publish_token = s.plant_env("UV_PUBLISH_TOKEN", "pypi-", 60);
  uv.record_env({"UV_PUBLISH_TOKEN"});
  s.plant_file(s.box().home() / ".pypirc", "[pypi]\nusername = __token__\npassword = {token}\n", "pypi-", 60);

  // The release workflow's publish job, as GitHub Actions would run it with
  // no trusted publisher added: it skips a version the index has and fails
  // for another, so each version is published from the terminal first.
  s.github().set_actions_registry("test -e '" +
                                  (index.root() / settings::pypi_index_host / "pypi" / name).string() +
                                  "'/\"$1\"/json");

  const fs::path project_api = fs::path(settings::pypi_index_host) / "pypi" / name;
  const test::E2eScenario::OnRegistry on_index = [&](const std::string& version) {
    return index.has((project_api / version / "json").string());
  };
  const auto verified = [&](const std::string& version) -> EnvelopeCheck {
    return [&, version](const Json& out) {
      EXPECT_EQ(out["data"]["verified"], true);
      EXPECT_EQ(out["data"]["source"], "registry");
      EXPECT_EQ(out["data"]["version"], version);
      const Json& stages = out["data"]["stages"];
      ASSERT_EQ(stages.size(), 3u) << out;
      EXPECT_TRUE(stages[0].get<std::string>().starts_with("uv venv ")) << out;
      EXPECT_EQ(stages[1], "uv pip install " + name + "==" + version);
      EXPECT_TRUE(stages[2].get<std::string>().ends_with("/venv/bin/python -c \"import hello_py; print('imported "
                                                        "hello_py')\""))
          << out;
      EXPECT_EQ(out["data"]["readme_commands"], Json::array());
      EXPECT_EQ(out["data"]["temp_dir"], nullptr);
    };
  };

  s.run_rows(test::rows_of({
      Rows{
          {{"preflight", "--registry", "pypi"}, 0,
           expect_all({expect_at("/data/ready", true), expect_at("/data/problems", Json::array()),
                       expect_at("/data/registry/id", "pypi"),
                       expect_at("/data/registry/login/source", "env:UV_PUBLISH_TOKEN")})},
          {{"check-names", "--registry", "pypi"}, 0,
           expect_all({expect_at("/data/package/name", name), expect_at("/data/all_free", true)})},
          {{"scaffold", "--description", "Says hello", "--registry", "pypi"}, 0, [&](const Json&) {
             EXPECT_TRUE(fs::exists(s.project() / "pyproject.toml"));
             EXPECT_TRUE(fs::exists(s.project() / "hello_py" / "__init__.py"));
           }},
          {{"scan-secrets"}, 0, expect_at("/data/clean", true)},
          {{"checks"}, 0, test::expect_checks_passed({"lint", "build", "test"})},
          {{"inspect"}, 0, expect_all({expect_at("/data/inspection/files",
                                                 Json{".gitattributes", ".gitignore", "CHANGELOG.md", "LICENSE",
                                                      "PKG-INFO", "README.md", "hello_py/__init__.py",
                                                      "pyproject.toml", "tests/__init__.py", "tests/test_basic.py"}),
                                       expect_at("/data/inspection/junk", Json::array()),
                                       expect_at("/data/inspection/dry_run/ok", true)})},
          {{"commit"}, 0, [&](const Json& out) {
             EXPECT_EQ(out["data"]["commit"], s.head());
             EXPECT_EQ(out["data"]["message"], "Initial commit");
             EXPECT_EQ(s.sh("git ls-files .env dist"), "");
           }},
      },
      s.create_repo_rows(),
      s.add_workflows_rows(),
      s.first_publish_rows(on_index),
      Rows{
          {{"verify"}, 0, verified("0.1.0")},
          {{"trusted-publishing", "--no-open"}, 0,
           expect_all({expect_at("/data/published", true), expect_at("/data/status", "values_printed")})},
      },
      s.first_release_rows(),
      s.second_release_from_terminal_rows({"pyproject.toml", "CHANGELOG.md"}, on_index, verified("0.2.0")),
  }));

  // One upload per version, each from its own build folder, with the user's
  // token; and nothing left behind in the temporary folder.
  std::vector<test::FakeCall> uploads;
  for (const auto& call : uv.calls())
    if (call.args.size() > 1 && call.args[0] == "publish" && call.args[1] == "--check-url") uploads.push_back(call);
  ASSERT_EQ(uploads.size(), 2u);
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    const std::string version = i == 0 ? "0.1.0" : "0.2.0";
    const auto& args = uploads[i].args;
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[2], "https://" + std::string(settings::pypi_index_host) + "/simple/");
    const std::string folder = fs::path(args[3]).parent_path().filename().string();
    EXPECT_TRUE(folder.starts_with("kest-uv-" + name + "-" + version + "-")) << args[3];
    EXPECT_EQ(fs::path(args[3]).filename(), "*");
    EXPECT_EQ(uploads[i].env.at("UV_PUBLISH_TOKEN"), publish_token);
  }
  s.expect_no_temp_left();
}

}  // namespace
}  // namespace kest
