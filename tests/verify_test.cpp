// `kest verify`: a real clone and cargo build from a GitHub-shaped origin, a
// real npm install from a loopback registry, the Rust registry's install and
// smoke commands against fakes, the temporary folder's life, and the names
// that are refused before any command line is built.
#include "steps/verify.hpp"

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "proc/proc.hpp"
#include "support/local_npm_registry.hpp"
#include "support/run_kest.hpp"
#include "support/sandbox.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;
using Argvs = std::vector<Argv>;

// The folder named in a result or error, which must still exist.
fs::path kept_folder(const Json& temp_dir) {
  EXPECT_TRUE(temp_dir.is_string()) << temp_dir;
  if (!temp_dir.is_string()) return {};
  const fs::path dir = temp_dir.get<std::string>();
  EXPECT_TRUE(fs::is_directory(dir)) << dir;
  EXPECT_TRUE(dir.filename().string().starts_with("kest-verify-")) << dir;
  return dir;
}

StepContext context(const fs::path& dir) { return {dir, logger_new("verify"), false, false}; }

// ---- repo source: real git clone and cargo build --------------------------

// A binary crate that prints its arguments (and, for "pwd", its working
// folder) and fails with 3 for "fail".
void write_cli_crate(const test::Sandbox& box, const fs::path& rel) {
  box.write_file(rel / "Cargo.toml",
                 "[package]\nname = \"demo\"\nversion = \"0.1.0\"\nedition = \"2021\"\npublish = false\n");
  box.write_file(rel / "src/main.rs",
                 "fn main() {\n"
                 "    let args: Vec<String> = std::env::args().skip(1).collect();\n"
                 "    if args.first().map(|a| a == \"fail\").unwrap_or(false) { eprintln!(\"boom\"); std::process::exit(3); }\n"
                 "    if args.first().map(|a| a == \"pwd\").unwrap_or(false) {\n"
                 "        println!(\"{}\", std::env::current_dir().unwrap().display()); return; }\n"
                 "    println!(\"args: {}\", args.join(\"|\"));\n"
                 "}\n");
  box.write_file(rel / ".gitignore", "/target\n");
}

const std::string kTaggedReadme =
    "# demo\n\n```sh\n$ demo --version\ndemo greet \"hello world\"\ndemo pwd\ndemo publish\nls -l\n"
    "demo --out=/etc/x\ndemo -o../x\n```\n\n```text\ndemo fail\n```\n";

TEST(VerifyRepo, ClonesTheTagBuildsWithCargoAndRunsTheReadme) {
  test::Sandbox box;
  box.set_env("CARGO_NET_OFFLINE", "true");
  box.unset_env("CARGO_TARGET_DIR");
  const fs::path dir = box.git_project("demo");
  write_cli_crate(box, "demo");
  box.write_file("demo/README.md", kTaggedReadme);
  box.git(dir, {"add", "-A"});
  box.git(dir, {"commit", "-q", "-m", "crate"});
  box.git(dir, {"tag", "v0.1.0"});
  // After the tag, main gains a README command that fails: only a clone of
  // the default branch would run it.
  box.write_file("demo/README.md", kTaggedReadme + "```sh\ndemo fail\n```\n");
  box.git(dir, {"commit", "-q", "-am", "later"});
  box.add_github_origin(dir, "acme", "demo");
  box.git(dir, {"push", "-q", "origin", "main", "v0.1.0"});

  // The plan: placeholders for the folder; README commands of the project's
  // own README.
  auto run = test::run_kest({"verify", "--dry-run"}, {.cwd = dir});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  const Json run_action = {{"kind", "run"}};
  EXPECT_EQ(run.json()["data"]["plan"]["actions"],
            (Json{{{"kind", "skip"}, {"what", "temp folder"}, {"reason", "a new empty folder under the system temp directory"}},
                  {{"kind", "run"}, {"cmd", "git clone --depth 1 https://github.com/acme/demo src"}, {"purpose", "clone the public repo"}},
                  {{"kind", "run"}, {"cmd", "cargo build --release"}, {"purpose", "build it"}},
                  {{"kind", "run"}, {"cmd", "demo --version"}, {"purpose", "README command"}},
                  {{"kind", "run"}, {"cmd", "demo greet hello world"}, {"purpose", "README command"}},
                  {{"kind", "run"}, {"cmd", "demo pwd"}, {"purpose", "README command"}},
                  {{"kind", "run"}, {"cmd", "demo fail"}, {"purpose", "README command"}}}))
      << run.stdout_text;
  EXPECT_EQ(run.json()["data"]["plan"]["context"],
            (Json{{"source", "repo"}, {"package", "demo"}, {"version", "0.1.0"}, {"bin", "demo"}}));

  // The tag exists on origin: it is cloned, built and its README run in work.
  run = test::run_kest({"verify", "--keep"}, {.cwd = dir});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  Json data = run.json()["data"];
  const fs::path temp = kept_folder(data["temp_dir"]);
  EXPECT_EQ(data["stages"], (Json{"git clone --depth 1 --branch v0.1.0 https://github.com/acme/demo src",
                                  "cargo build --release"}));
  EXPECT_EQ(data["readme_commands"],
            (Json{{{"cmd", "demo --version"}, {"output", "args: --version"}},
                  {{"cmd", "demo greet hello world"}, {"output", "args: greet|hello world"}},
                  {{"cmd", "demo pwd"}, {"output", (temp / "work").string()}}}));
  EXPECT_EQ(data["readme_skipped"],
            (Json{{{"line", "demo publish"}, {"reason", "looks outward or destructive"}},
                  {{"line", "ls -l"}, {"reason", "does not start with `demo`"}},
                  {{"line", "demo --out=/etc/x"}, {"reason", "reaches outside the temp folder"}},
                  {{"line", "demo -o../x"}, {"reason", "reaches outside the temp folder"}}}));
  EXPECT_EQ(data["source"], "repo");
  EXPECT_EQ(data["package"], "demo");
  EXPECT_EQ(data["version"], "0.1.0");
  EXPECT_EQ(data["verified"], true);
  EXPECT_TRUE(fs::is_regular_file(temp / "src" / "target" / "release" / "demo"));
  fs::remove_all(temp);

  // No tag for that version: the default branch is cloned, its README's
  // failing command ends the step, and the folder stays for a look.
  run = test::run_kest({"verify", "--version", "0.2.0"}, {.cwd = dir});
  ASSERT_EQ(run.code, 1) << run.stdout_text;
  const Json error = run.json()["error"];
  EXPECT_EQ(error["code"], "E_CHECK_FAILED");
  EXPECT_EQ(error["message"], "README command failed: demo fail");
  const fs::path failed = kept_folder(error["details"]["temp_dir"]);
  EXPECT_EQ(error["details"]["stage"], "readme");
  EXPECT_EQ(error["details"]["exit"], 3);
  EXPECT_EQ(error["details"]["output"], "boom");
  EXPECT_EQ(error["details"]["passed"].size(), 3u);
  std::vector<std::string> clones;
  for (const auto& line : test::log_lines(box.log_file()))
    if (line["event"] == "run" && line["details"]["cmd"].get<std::string>().starts_with("git clone"))
      clones.push_back(line["details"]["cmd"]);
  EXPECT_EQ(clones.back(), "git clone --depth 1 https://github.com/acme/demo src");
  fs::remove_all(failed);
}

TEST(VerifyRepo, OriginMustBeOnGitHub) {
  test::Sandbox box;
  const fs::path dir = box.git_project("demo");
  write_cli_crate(box, "demo");
  for (const bool dry_run : {true, false}) {
    auto run = test::run_kest(dry_run ? Argv{"verify", "--dry-run"} : Argv{"verify"}, {.cwd = dir});
    EXPECT_EQ(run.json()["error"], (Json{{"code", "E_PRECONDITION"},
                                         {"message", "no GitHub origin; run `kest create-repo` first"}}));
  }
  // The user info of the address is never shown.
  box.git(dir, {"remote", "add", "origin", "https://deploy:hunter2-pw@example.com/acme/demo.git"});
  auto run = test::run_kest({"verify"}, {.cwd = dir});
  EXPECT_EQ(run.json()["error"], (Json{{"code", "E_PRECONDITION"},
                                       {"message", "origin `https://example.com/acme/demo.git` is not a GitHub repository"}}));
  // Owner and name that are not GitHub's never make a clone address.
  box.git(dir, {"remote", "set-url", "origin", "https://github.com/../demo.git"});
  run = test::run_kest({"verify", "--dry-run"}, {.cwd = dir});
  EXPECT_EQ(run.json()["error"]["code"], "E_INPUT") << run.stdout_text;
}

// ---- registry source: npm from a loopback registry --------------------------

TEST(VerifyRegistry, InstallsFromARealNpmRegistryAndRunsTheReadme) {
  test::Sandbox box;
  box.set_env("npm_config_update_notifier", "false");
  box.set_env("npm_config_audit", "false");
  box.set_env("npm_config_fund", "false");
  box.set_env("npm_config_cache", (box.root() / "npm-cache").string());
  test::LocalNpmRegistry registry(box);
  KEST_REQUIRE_FIXTURE(registry.running(), registry.reason());
  const fs::path dir = box.root() / "p";
  box.write_file("p/package.json",
                 R"({"name":"kest-verify-demo","version":"1.0.0","bin":{"kest-verify-demo":"bin/cli.js"}})");
  box.write_file("p/bin/cli.js", "#!/usr/bin/env node\nconsole.log('got ' + process.argv.slice(2).join(','));\n");
  box.write_file("p/README.md", "```console\n$ kest-verify-demo hello there\n$ npm i -g kest-verify-demo\n```\n");
  registry.write_npmrc(dir);
  // npm runs the install in the temporary folder: the registry and token
  // come from the user's configuration there.
  box.set_env("npm_config_userconfig", (dir / ".npmrc").string());
  auto curl = registry.forward_curl(box);
  const Logger quiet{"test", "test", std::nullopt};
  auto published = proc_run(cmd_with_cwd(cmd_new("npm", {"publish"}), dir), quiet);
  ASSERT_TRUE(published && published->succeeded()) << (published ? proc_output_tail(*published, 20) : "");

  auto run = test::run_kest({"verify", "--keep"}, {.cwd = dir});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  const Json data = run.json()["data"];
  const fs::path temp = kept_folder(data["temp_dir"]);
  EXPECT_EQ(data["stages"], (Json{"npm install --prefix " + (temp / "root").string() +
                                  " --no-audit --no-fund --no-save kest-verify-demo@1.0.0"}));
  EXPECT_EQ(data["readme_commands"], (Json{{{"cmd", "kest-verify-demo hello there"}, {"output", "got hello,there"}}}));
  EXPECT_EQ(data["readme_skipped"],
            (Json{{{"line", "npm i -g kest-verify-demo"}, {"reason", "does not start with `kest-verify-demo`"}}}));
  EXPECT_TRUE(fs::exists(temp / "root" / "node_modules" / "kest-verify-demo" / "bin" / "cli.js"));
  fs::remove_all(temp);

  // A version the registry does not have: nothing is installed, and the
  // still empty folder is named.
  run = test::run_kest({"verify", "--version", "2.0.0"}, {.cwd = dir});
  ASSERT_EQ(run.code, 1) << run.stdout_text;
  const Json error = run.json()["error"];
  EXPECT_EQ(error["code"], "E_NOT_FOUND");
  EXPECT_EQ(error["message"], "kest-verify-demo 2.0.0 is not on npm yet");
  const fs::path empty = kept_folder(error["details"]["temp_dir"]);
  EXPECT_TRUE(fs::is_empty(empty));
  EXPECT_EQ(error["details"].size(), 1u);
  fs::remove_all(empty);
}

// ---- registry source: the Rust registry's commands, against fakes -----------

struct CargoProject {
  test::Sandbox box;
  fs::path dir = box.root() / "demo";
  test::FakeProgram curl = box.install_fake("curl");
  test::FakeProgram cargo = box.install_fake("cargo");

  explicit CargoProject(bool executable) {
    box.write_file("demo/Cargo.toml", "[package]\nname = \"demo\"\nversion = \"0.1.0\"\nedition = \"2021\"\n");
    box.write_file(executable ? "demo/src/main.rs" : "demo/src/lib.rs", "\n");
    box.write_file("demo/README.md", "```sh\ndemo say hi\ncargo install demo\n```\n");
    curl.otherwise({.stdout_text = "200"});
    cargo.otherwise({});
  }
};

TEST(VerifyRegistry, CargoInstallsTheExactVersionAndRunsItsExecutable) {
  CargoProject p(true);
  // The fake install leaves an executable where cargo would put it.
  p.cargo.on_prefix({"install"},
                    {.run = {"sh", "-c",
                             "mkdir -p \"$6/bin\" && printf '#!/bin/sh\\necho \"said $*\"\\n' > \"$6/bin/demo\" && "
                             "chmod +x \"$6/bin/demo\"",
                             "sh", "{args}"}});
  auto result = verify_execute(Verify{.keep = true}, context(p.dir), Plan{});
  ASSERT_TRUE(result) << result.error().message;
  const fs::path temp = kept_folder((*result)["temp_dir"]);
  const fs::path root = temp / "root";
  EXPECT_EQ(p.cargo.argvs(), (Argvs{{"install", "demo", "--version", "=0.1.0", "--root", root.string()}}));
  EXPECT_EQ(p.cargo.calls()[0].cwd, root);
  EXPECT_EQ((*result)["stages"], (Json{"cargo install demo --version =0.1.0 --root " + root.string()}));
  EXPECT_EQ((*result)["readme_commands"], (Json{{{"cmd", "demo say hi"}, {"output", "said say hi"}}}));
  EXPECT_EQ((*result)["readme_skipped"].size(), 1u);
  EXPECT_TRUE(fs::is_directory(temp / "work"));
  fs::remove_all(temp);
}

TEST(VerifyRegistry, LibrarySmokeTestAndTheFolderRemovedAfterSuccess) {
  CargoProject p(false);
  const fs::path tmp = p.box.root() / "tmp";
  fs::create_directories(tmp);
  p.box.set_env("TMPDIR", tmp.string());
  auto result = verify_execute(Verify{}, context(p.dir), Plan{});
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_EQ(p.cargo.calls().size(), 3u);
  const fs::path temp = p.cargo.calls()[0].cwd;
  EXPECT_EQ(temp.parent_path(), tmp);
  EXPECT_EQ(p.cargo.argvs(),
            (Argvs{{"init", "--vcs", "none", "--name", "kest-verify-probe"}, {"add", "demo@=0.1.0"}, {"build"}}));
  for (const auto& call : p.cargo.calls()) EXPECT_EQ(call.cwd, temp);
  EXPECT_EQ(*result, (Json{{"verified", true},
                           {"source", "registry"},
                           {"package", "demo"},
                           {"version", "0.1.0"},
                           {"stages", {"cargo init --vcs none --name kest-verify-probe", "cargo add demo@=0.1.0", "cargo build"}},
                           {"readme_commands", Json::array()},
                           {"readme_skipped", Json::array()},
                           {"temp_dir", nullptr}}));
  EXPECT_FALSE(fs::exists(temp));

  // A failing stage stops there; its details name the kept folder.
  p.cargo.on_prefix({"add"}, {.stderr_text = "no such version\n", .code = 101});
  result = verify_execute(Verify{}, context(p.dir), Plan{});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, ErrorCode::E_CHECK_FAILED);
  EXPECT_EQ(result.error().message, "verify failed at library smoke test: cargo add demo@=0.1.0");
  Json details = *result.error().details;
  const fs::path kept = kept_folder(details["temp_dir"]);
  details.erase("temp_dir");
  EXPECT_EQ(details, (Json{{"stage", "library smoke test"},
                           {"cmd", "cargo add demo@=0.1.0"},
                           {"exit", 101},
                           {"output", "no such version"}}));
  EXPECT_EQ(p.cargo.calls().size(), 5u);  // the build never ran
  fs::remove_all(kept);
}

TEST(VerifyRegistry, PlanShowsTheInstallIntoThePlaceholderFolder) {
  CargoProject p(true);
  auto plan = verify_build_plan(Verify{.version = "0.2.0"}, context(p.dir));
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan_to_json(*plan),
            (Json{{"actions",
                   {{{"kind", "skip"}, {"what", "temp folder"}, {"reason", "a new empty folder under the system temp directory"}},
                    {{"kind", "run"}, {"cmd", "cargo install demo --version =0.2.0 --root <temp>/root"}, {"purpose", "install from the real registry"}},
                    {{"kind", "run"}, {"cmd", "demo say hi"}, {"purpose", "README command"}}}},
                  {"context", {{"source", "registry"}, {"package", "demo"}, {"version", "0.2.0"}, {"bin", "demo"}}}}));
  EXPECT_TRUE(p.curl.calls().empty());  // no status probe while planning
  EXPECT_TRUE(p.cargo.calls().empty());
}

// A name that the registry refuses, or that begins with "-", never reaches a
// command line: refused in the plan and again before anything runs.
TEST(VerifyStep, RefusesNamesThatCouldBeReadAsOptions) {
  struct Case {
    std::string manifest_file;
    std::string manifest;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"package.json", R"({"name":"-demo","version":"1.0.0"})",
       "the package name `-demo` begins with `-` and would be read as an option"},
      {"package.json", R"({"name":"demo","version":"1.0.0","bin":{"-x":"cli.js"}})",
       "the executable name `-x` begins with `-` and would be read as an option"},
      {"package.json", R"({"name":"Demo Pkg","version":"1.0.0"})", ""},
      {"Cargo.toml", "[package]\nname = \"1demo\"\nversion = \"0.1.0\"\n",
       "the package name `1demo` is not valid on crates.io: name must start with an ASCII letter"},
  };
  for (const auto& c : cases) {
    test::Sandbox box;
    auto curl = box.install_fake("curl");
    auto npm = box.install_fake("npm");
    auto cargo = box.install_fake("cargo");
    box.write_file(fs::path("p") / c.manifest_file, c.manifest);
    const fs::path dir = box.root() / "p";
    auto plan = verify_build_plan(Verify{}, context(dir));
    auto executed = verify_execute(Verify{}, context(dir), Plan{});
    ASSERT_FALSE(plan) << c.manifest;
    ASSERT_FALSE(executed) << c.manifest;
    for (const auto* result : {&plan.error(), &executed.error()}) {
      EXPECT_EQ(result->code, ErrorCode::E_PRECONDITION) << c.manifest;
      if (!c.message.empty()) EXPECT_EQ(result->message, c.message);
      else EXPECT_TRUE(result->message.starts_with("the package name `Demo Pkg` is not valid on npm: ")) << result->message;
      EXPECT_FALSE(result->details) << c.manifest;  // raised before the folder exists
    }
    EXPECT_TRUE(curl.calls().empty() && npm.calls().empty() && cargo.calls().empty()) << c.manifest;
  }
}

// A --version that is not a semantic version as written never reaches an
// install spec or a status probe: npm would install "name@https://..." or a
// local folder, and "../other" would move the probe to another package.
TEST(VerifyStep, VersionMustBeASemanticVersionBeforeAnythingRuns) {
  test::Sandbox box;
  auto curl = box.install_fake("curl");
  auto npm = box.install_fake("npm");
  auto git = box.install_fake("git");
  box.write_file("p/package.json", R"({"name":"demo","version":"1.0.0","bin":{"demo":"cli.js"}})");
  const fs::path dir = box.root() / "p";
  for (const std::string version :
       {"https://evil.example/x.tgz", "file:../other", "git+https://evil.example/x.git", "../other",
        "1.0.0/../../other", "1.0.0+/../x", "v1.0.0", " 1.0.0", "latest", "1.0.0 --registry=x"}) {
    for (const auto source : {VerifySource::Registry, VerifySource::Repo}) {
      SCOPED_TRACE(version);
      const Verify args{.from = source, .version = version};
      auto plan = verify_build_plan(args, context(dir));
      auto executed = verify_execute(args, context(dir), Plan{});
      ASSERT_FALSE(plan);
      ASSERT_FALSE(executed);
      for (const auto* err : {&plan.error(), &executed.error()}) {
        EXPECT_EQ(err->code, ErrorCode::E_INPUT);
        EXPECT_EQ(err->message, "`" + version + "` is not a semantic version (MAJOR.MINOR.PATCH)");
        EXPECT_FALSE(err->details);  // raised before the folder exists
      }
    }
  }
  EXPECT_TRUE(curl.calls().empty() && npm.calls().empty() && git.calls().empty());

  auto plan = verify_build_plan(Verify{.version = "1.2.3-rc.1+build.5"}, context(dir));
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->context["version"], "1.2.3-rc.1+build.5");
}

}  // namespace
}  // namespace kest
