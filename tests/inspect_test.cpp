// `kest inspect` end to end: the built binary with real npm, real
// `cargo package --list` (its publish dry run faked) and a faked `uv`.

#include <gtest/gtest.h>

#include "support/npm_offline.hpp"
#include "support/run_kest.hpp"
#include "support/sandbox.hpp"
#include "support/tokens.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;
using Argvs = std::vector<std::vector<std::string>>;

// Counts the log entries whose event is "run", which tells whether a command was started: a plan
// is expected to leave none.
std::size_t run_events(const test::Sandbox& box) {
  std::size_t runs = 0;
  for (const auto& line : test::log_lines(box.log_file()))
    if (line["event"] == "run") ++runs;
  return runs;
}

// The same folder is inspected twice: it passes first, then index.js is rewritten to hold a token
// and must be refused for that alone.
TEST(InspectStep, NpmPackageInspectedThenRefusedForASecret) {
  test::Sandbox box;
  test::use_offline_npm(box);
  box.write_file("pkg/package.json", R"({"name":"inspect-e2e","version":"0.3.1","main":"index.js"})");
  box.write_file("pkg/index.js", "module.exports = 1;\n");
  box.write_file("pkg/.vscode/settings.json", "{}\n");
  const auto ok = test::run_kest({"inspect"}, {.cwd = box.root() / "pkg"});
  ASSERT_EQ(ok.code, 0) << ok.stdout_text;
  const Json data = ok.json()["data"];
  EXPECT_EQ(data["publishable"], true);
  EXPECT_EQ(data["package"], "inspect-e2e");
  EXPECT_EQ(data["version"], "0.3.1");
  EXPECT_EQ(data["registry"], "npm");
  // The whole object is compared, so an added or lost key fails the test too. file_count is 3
  // because package.json counts along with index.js and the settings file, which is junk but still
  // listed.
  EXPECT_EQ(data["inspection"],
            (Json{{"files", {".vscode/settings.json", "index.js", "package.json"}},
                  {"file_count", 3},
                  {"junk", {{{"file", ".vscode/settings.json"}, {"reason", "editor settings"}}}},
                  {"scan_skipped", Json::array()},
                  {"dry_run", {{"ok", true}, {"cmds", {"npm publish --dry-run --json --ignore-scripts --access public"}}}}}));
  EXPECT_EQ(ok.json()["risk"], "low");

  box.write_file("pkg/index.js", "const key = \"" + test::fake_github_token() + "\";\n");
  const auto refused = test::run_kest({"inspect", "--registry", "npm"}, {.cwd = box.root() / "pkg"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.json()["error"]["code"], "E_SECRETS_FOUND");
  EXPECT_EQ(refused.json()["error"]["details"]["findings"][0]["file"], "index.js");
  // Searches the complete output, not just the finding, so the token cannot slip out through a
  // message or another field.
  EXPECT_EQ(refused.stdout_text.find(test::fake_github_token()), std::string::npos);
}

TEST(InspectStep, PlanShowsCommandsAndRunsNothing) {
  test::Sandbox box;
  box.write_file("pkg/package.json", R"({"name":"inspect-e2e","version":"0.3.1"})");
  const auto dry = test::run_kest({"inspect", "--dry-run"}, {.cwd = box.root() / "pkg"});
  ASSERT_EQ(dry.code, 0) << dry.stdout_text;
  EXPECT_EQ(dry.json()["dry_run"], true);
  // Order matters in this comparison: the registry dry run, then the packer as a fallback, then
  // the scan. The scan is a skip because it starts no command of its own, so it has no cmd.
  EXPECT_EQ(dry.json()["data"]["plan"],
            (Json{{"actions",
                   {{{"kind", "run"},
                     {"cmd", "npm publish --dry-run --json --ignore-scripts --access public"},
                     {"purpose", "registry dry run (builds the package, uploads nothing); its answer lists the files "
                                 "that would be published"}},
                    {{"kind", "run"},
                     {"cmd", "npm pack --dry-run --json --ignore-scripts"},
                     {"purpose", "list the files that would be published, only when the dry run fails or its answer "
                                 "holds no whole file list"}},
                    {{"kind", "skip"}, {"what", "secret scan"}, {"reason", "runs locally over that file list"}}}}}));
  EXPECT_EQ(run_events(box), 0u);

  // The registry given as JSON input must lead to the same plan as the one found from the folder
  // when no registry is named.
  const auto from_input =
      test::run_kest({"inspect", "--dry-run", "--input", R"({"registry":"npm"})"}, {.cwd = box.root() / "pkg"});
  EXPECT_EQ(from_input.json()["data"], dry.json()["data"]);
}

// What the plan names is what runs: npm's publish dry run lists the files,
// so it runs first and alone, and the plan names it first; the packer it
// names after it runs only when that answer cannot be taken.
TEST(InspectStep, PlanNamesTheCommandsThatRun) {
  test::Sandbox box;
  test::use_offline_npm(box);
  box.write_file("pkg/package.json", R"({"name":"inspect-plan","version":"0.1.0","main":"index.js"})");
  box.write_file("pkg/index.js", "module.exports = 1;\n");
  const auto dry = test::run_kest({"inspect", "--dry-run"}, {.cwd = box.root() / "pkg"});
  ASSERT_EQ(dry.code, 0) << dry.stdout_text;
  std::vector<std::string> planned;
  // The answer gets a name so that it outlives the loop. Before C++23, a temporary at the start of
  // such a chain of subscripts would be destroyed before the first pass.
  const Json answer = dry.json();
  for (const Json& action : answer["data"]["plan"]["actions"])
    if (action["kind"] == "run") planned.push_back(action["cmd"]);

  const auto run = test::run_kest({"inspect"}, {.cwd = box.root() / "pkg"});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  std::vector<std::string> ran;
  for (const auto& line : test::log_lines(box.log_file()))
    if (line["event"] == "run") ran.push_back(line["details"]["cmd"]);
  // Both invocations write to this log, so one entry in total proves two things: the plan started
  // nothing, and the inspection needed no packer after npm publish answered.
  ASSERT_EQ(ran.size(), 1u);
  ASSERT_FALSE(planned.empty()) << dry.stdout_text;
  EXPECT_EQ(planned.front(), ran.front());
  EXPECT_EQ(run.json()["data"]["inspection"]["dry_run"]["cmds"], Json::array({ran.front()}));
}

TEST(InspectStep, RepositoryOnlyProjectHasNothingToInspect) {
  test::Sandbox box;
  box.write_file("pkg/package.json", R"({"name":"inner-tool","version":"1.0.0","private":true})");
  // npm is not even needed.
  box.set_env("PATH", box.bin_dir().string());
  const auto dry = test::run_kest({"inspect", "--dry-run"}, {.cwd = box.root() / "pkg"});
  ASSERT_EQ(dry.code, 0) << dry.stdout_text;
  EXPECT_EQ(dry.json()["data"]["plan"]["actions"],
            (Json{{{"kind", "skip"},
                   {"what", "registry dry run"},
                   {"reason", "the manifest blocks publishing (repo-only project)"}}}));
  const auto run = test::run_kest({"inspect"}, {.cwd = box.root() / "pkg"});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  // Comparing all of data shows that version, registry and inspection are left out altogether
  // here, not set to null.
  EXPECT_EQ(run.json()["data"],
            (Json{{"publishable", false},
                  {"package", "inner-tool"},
                  {"note", "repo-only project: the manifest blocks publishing, so there is no registry dry run"}}));

  // A folder with no manifest is an error even for a plan, unlike the blocked manifest above,
  // which succeeds with a skip.
  fs::create_directories(box.root() / "empty");
  const auto none = test::run_kest({"inspect", "--dry-run"}, {.cwd = box.root() / "empty"});
  EXPECT_EQ(none.json()["error"]["code"], "E_NOT_FOUND");
}

// The fake cargo stands in front of the real one: listing and packing pass through to it, while
// the publish call is answered by the fake. The file list and the packed crate are therefore real,
// and nothing is sent to crates.io.
TEST(InspectStep, RustCrateWithRealPackagingAndAFakePublish) {
  test::Sandbox box;
  box.set_env("CARGO_NET_OFFLINE", "true");
  box.set_env("CARGO_TARGET_DIR", (box.root() / "target").string());
  auto cargo = box.install_fake("cargo");
  cargo.otherwise(test::fake_passthrough("cargo"));
  cargo.on({"publish", "--dry-run", "--allow-dirty"}, {.stderr_text = "warning: aborting upload due to dry run\n"});
  box.write_file("crate/Cargo.toml",
                 "[package]\nname = \"demo-crate\"\nversion = \"0.2.0\"\nedition = \"2021\"\ndescription = \"d\"\n"
                 "license = \"MIT\"\n");
  box.write_file("crate/src/lib.rs", "pub fn a() {}\n");
  const auto run = test::run_kest({"inspect"}, {.cwd = box.root() / "crate"});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  const Json data = run.json()["data"];
  EXPECT_EQ(data["registry"], "crates.io");
  EXPECT_EQ(data["package"], "demo-crate");
  // Two files were written but four are listed: cargo package adds Cargo.lock and Cargo.toml.orig,
  // the latter a copy of the manifest as written.
  EXPECT_EQ(data["inspection"]["files"], (Json{"Cargo.lock", "Cargo.toml", "Cargo.toml.orig", "src/lib.rs"}));
  EXPECT_EQ(data["inspection"]["dry_run"]["cmds"], (Json{"cargo publish --dry-run --allow-dirty"}));
  // The crate is packed into a private folder of the run, scanned, and the
  // folder removed before the dry run.
  const auto argvs = cargo.argvs();
  ASSERT_EQ(argvs.size(), 3u);
  EXPECT_EQ(argvs[0], (std::vector<std::string>{"package", "--list", "--allow-dirty"}));
  ASSERT_EQ(argvs[1].size(), 5u);
  // Just the prefix of the folder's name is known in advance, so the path is taken from the call
  // itself, index 3 being the value after --target-dir, and put back into the expected arguments.
  const fs::path packed = argvs[1][3];
  EXPECT_EQ(argvs[1], (std::vector<std::string>{"package", "--no-verify", "--target-dir", packed.string(), "--allow-dirty"}));
  EXPECT_EQ(packed.parent_path(), box.root());
  EXPECT_TRUE(packed.filename().string().starts_with("kest-cargo-crate-inspect-")) << packed;
  // symlink_status does not follow links, so even a dangling link left at this path would count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(packed)));
  EXPECT_EQ(argvs[2], (std::vector<std::string>{"publish", "--dry-run", "--allow-dirty"}));

  // The plan shows the pack.
  const auto dry = test::run_kest({"inspect", "--dry-run"}, {.cwd = box.root() / "crate"});
  ASSERT_EQ(dry.code, 0) << dry.stdout_text;
  const Json actions = dry.json()["data"]["plan"]["actions"];
  ASSERT_EQ(actions.size(), 4u) << actions;
  EXPECT_TRUE(actions[1]["cmd"].get<std::string>().starts_with("cargo package --no-verify --target-dir ")) << actions;
  EXPECT_EQ(actions[1]["purpose"], "pack the package as the upload packs it, to scan what it holds");
  EXPECT_EQ(actions[2], (Json{{"kind", "skip"},
                              {"what", "secret scan"},
                              {"reason", "runs locally over that file list and the packed package"}}));
}

TEST(InspectStep, PythonProjectWithAFakeUv) {
  test::Sandbox box;
  box.write_file("py/pyproject.toml", "[project]\nname = \"demo-py\"\nversion = \"2.0.0\"\n");
  box.write_file("py/src/demo_py/__init__.py", "x = 1\n");
  auto uv = box.install_fake("uv");
  // Builds a real source archive in the folder passed as $1. Its files lie under demo_py-2.0.0/,
  // the usual top folder of an sdist, and the expected list below shows that this folder is
  // stripped: demo_py-2.0.0/PKG-INFO is reported as PKG-INFO.
  const std::string sdist =
      "set -e; stage=$(mktemp -d); mkdir -p \"$stage/demo_py-2.0.0/src/demo_py\"\n"
      "for f in PKG-INFO pyproject.toml src/demo_py/__init__.py; do echo x > \"$stage/demo_py-2.0.0/$f\"; done\n"
      "tar -czf \"$1/demo_py-2.0.0.tar.gz\" -C \"$stage\" demo_py-2.0.0; rm -rf \"$stage\"\n";
  // With sh -c the word after the script becomes $0, so the second sh is a filler that makes the
  // output folder $1. This prefix and the next differ in their second word, so no call fits both.
  uv.on_prefix({"build", "--sdist", "--out-dir"}, {.run = {"sh", "-c", sdist, "sh", "{after:--out-dir}"}});
  // This archive is one line of text and not a tar file, so the file list checked below has to
  // come from the --sdist build.
  uv.on_prefix({"build", "--out-dir"}, {.run = {"sh", "-c", "echo w > \"$1/demo_py-2.0.0.tar.gz\"", "sh", "{after:--out-dir}"}});
  uv.on_prefix({"publish", "--dry-run"}, {.stderr_text = "Checking 1 file\n"});
  const auto run = test::run_kest({"inspect"}, {.cwd = box.root() / "py"});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  const Json data = run.json()["data"];
  EXPECT_EQ(data["registry"], "pypi");
  EXPECT_EQ(data["inspection"]["files"], (Json{"PKG-INFO", "pyproject.toml", "src/demo_py/__init__.py"}));
  // The dry run reports two commands although uv gets three calls; the sdist build that feeds the
  // file list is not part of it.
  EXPECT_EQ(data["inspection"]["dry_run"]["cmds"].size(), 2u);
  const auto argvs = uv.argvs();
  ASSERT_EQ(argvs.size(), 3u);
  // The dry run's build folder is gone afterwards.
  EXPECT_FALSE(fs::exists(fs::symlink_status(argvs[1].at(2))));
  for (const auto& entry : fs::directory_iterator(box.root()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("kest-")) << entry.path();
}

}  // namespace
}  // namespace kest
