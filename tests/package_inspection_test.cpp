// The package inspection before going public: the junk rules, which listed
// entries are package files, and the whole inspection with real npm, real
// `cargo package --list` (its publish dry run faked) and a faked `uv`.

#include "steps/package_inspection.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "proc/proc.hpp"
#include "registry/cargo/cargo_registry.hpp"
#include "registry/npm/npm_registry.hpp"
#include "registry/pypi/pypi_registry.hpp"
#include "support/local_npm_registry.hpp"
#include "support/npm_offline.hpp"
#include "support/run_kest.hpp"
#include "support/sandbox.hpp"
#include "support/tokens.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;
using Argvs = std::vector<std::vector<std::string>>;

StepContext context_in(const fs::path& root) { return StepContext{root, logger_new("inspect"), false, false}; }

// The commands the run logged, in order.
std::vector<std::string> logged_runs(const test::Sandbox& box) {
  std::vector<std::string> out;
  for (const auto& line : test::log_lines(box.log_file()))
    if (line["event"] == "run") out.push_back(line["details"]["cmd"]);
  return out;
}

TEST(InspectJunk, RulesInOrder) {
  test::Sandbox box;
  const fs::path dir = box.root() / "p";
  box.write_file("p/exact.txt", std::string(1048576, 'a'));
  box.write_file("p/over.txt", std::string(1048577, 'a'));
  box.write_file("p/node_modules/huge.js", std::string(1048577, 'a'));
  box.write_file("p/big.log", std::string(2 * 1048576, 'a'));
  fs::create_symlink("over.txt", dir / "link-to-over.txt");
  using R = std::optional<std::string>;
  const std::pair<std::string, R> cases[] = {
      {".env", "sensitive file (env_file)"},
      {"config/.env.production", "sensitive file (env_file)"},
      {"keys/id_rsa", "sensitive file (ssh_private_key_file)"},
      {"target/debug/x", "build output"},
      {"src/target/x.rs", "build output"},
      {"Target/x", "build output"},
      {"mytarget/x.rs", std::nullopt},
      {"node_modules/huge.js", "installed dependencies"},  // the folder rule comes before the size
      {".idea/workspace.xml", "editor settings"},
      {"a/.vscode/settings.json", "editor settings"},
      {"docs/.github/notes.md", "CI configuration; not needed in the package"},
      {".github/workflows/ci.yml", "CI configuration; not needed in the package"},
      {".claude/settings.json", "local Claude Code settings"},
      {"Thumbs.db", "OS metadata"},
      {"sub/.DS_Store", "OS metadata"},
      {"Desktop.ini", "OS metadata"},
      {"notes.LOG", "temporary or log file"},
      {"notes.md~", "temporary or log file"},
      {"a.tmp", "temporary or log file"},
      {"b.swp", "temporary or log file"},
      {"c.bak", "temporary or log file"},
      {"big.log", "temporary or log file"},  // before the size
      {"log/readme.md", std::nullopt},
      {"exact.txt", std::nullopt},
      {"over.txt", "large file (1024 KiB)"},
      {"link-to-over.txt", "large file (1024 KiB)"},
      {"missing.txt", std::nullopt},
      {"src/lib.rs", std::nullopt},
  };
  for (const auto& [path, reason] : cases) EXPECT_EQ(inspect_exclude_reason(path, dir), reason) << path;
}

TEST(InspectPackageFiles, OnlyRegularFilesOfTheFolder) {
  test::Sandbox box;
  const fs::path dir = box.root() / "p";
  box.write_file("p/a.txt", "a\n");
  box.write_file("p/sub/b.txt", "b\n");
  fs::create_symlink("a.txt", dir / "link.txt");
  fs::create_symlink("gone.txt", dir / "dangling");
  const std::vector<std::string> listing = {"a.txt", "sub", "missing.txt", "link.txt", "dangling",
                                            "Cargo.lock", "sub/b.txt"};
  auto all = [&] {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (auto f = inspect_next_package_file(listing, pos, dir)) out.push_back(*f);
    EXPECT_EQ(pos, listing.size());
    return out;
  };
  // A name the packer generates is not in the folder and is passed over...
  EXPECT_EQ(all(), (std::vector<std::string>{"a.txt", "link.txt", "sub/b.txt"}));
  // ...but the project's own file of that name is what gets packed.
  box.write_file("p/Cargo.lock", "# own\n");
  EXPECT_EQ(all(), (std::vector<std::string>{"a.txt", "link.txt", "Cargo.lock", "sub/b.txt"}));

  const std::vector<std::string> files = {"a.txt", "x.log", "ok.md", ".idea/y"};
  std::size_t pos = 0;
  EXPECT_EQ(inspect_next_junk_entry(files, pos, dir), (Json{{"file", "x.log"}, {"reason", "temporary or log file"}}));
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(inspect_next_junk_entry(files, pos, dir), (Json{{"file", ".idea/y"}, {"reason", "editor settings"}}));
  EXPECT_EQ(inspect_next_junk_entry(files, pos, dir), std::nullopt);
}

// A dependency-free npm package with junk, a binary file and a large file.
fs::path write_npm_package(const test::Sandbox& box) {
  box.write_file("pkg/package.json", R"({"name":"inspect-demo","version":"1.2.0","main":"index.js"})");
  box.write_file("pkg/index.js", "module.exports = require('./lib/util');\n");
  box.write_file("pkg/lib/util.js", "module.exports = { one: 1 };\n");
  box.write_file("pkg/debug.log", "started\n");
  box.write_file("pkg/data.bin", std::string("\x01\x00\x02", 3));
  box.write_file("pkg/assets/big.txt", std::string(1048577, 'x'));
  return box.root() / "pkg";
}

TEST(InspectPackage, RealNpmListsScansAndDryRuns) {
  test::Sandbox box;
  test::use_offline_npm(box);
  const fs::path dir = write_npm_package(box);
  const auto got = inspect_package(npm_registry(), dir, context_in(dir));
  ASSERT_TRUE(got.ok()) << got.error().message << "\n" << error_to_json(got.error()).dump();
  const Json& inspection = *got;
  const Json files = {"assets/big.txt", "data.bin", "debug.log", "index.js", "lib/util.js", "package.json"};
  EXPECT_EQ(inspection["files"], files);
  EXPECT_EQ(inspection["file_count"], 6);
  EXPECT_EQ(inspection["junk"], (Json{{{"file", "assets/big.txt"}, {"reason", "large file (1024 KiB)"}},
                                      {{"file", "debug.log"}, {"reason", "temporary or log file"}}}));
  // What the scan could not read is named, so nothing passes unseen.
  EXPECT_EQ(inspection["scan_skipped"], (Json{{{"file", "data.bin"}, {"reason", "binary"}}}));
  EXPECT_EQ(inspection["dry_run"],
            (Json{{"ok", true}, {"cmds", {"npm publish --dry-run --json --ignore-scripts --access public"}}}));
  // The dry run's answer lists the files: the package is packed once.
  EXPECT_EQ(logged_runs(box), (std::vector<std::string>{"npm publish --dry-run --json --ignore-scripts --access public"}));
}

// Taking the list from the dry run changes no answer: secrets in the listed
// files are found, and nothing of the dry run's verdict comes first.
TEST(InspectPackage, SecretsInTheListedFilesFailTheInspection) {
  test::Sandbox box;
  test::use_offline_npm(box);
  const fs::path dir = write_npm_package(box);
  box.write_file("pkg/lib/util.js", "module.exports = {\n  token: '" + test::fake_github_token() + "',\n};\n");
  const auto got = inspect_package(npm_registry(), dir, context_in(dir));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code, ErrorCode::E_SECRETS_FOUND);
  EXPECT_EQ(got.error().message, "possible secrets in files that would be published");
  const Json& details = *got.error().details;
  ASSERT_EQ(details["findings"].size(), 1u);
  EXPECT_EQ(details["findings"][0]["file"], "lib/util.js");
  EXPECT_EQ(details["findings"][0]["line"], 2);
  EXPECT_EQ(details["files"].size(), 6u);
  EXPECT_EQ(test::read_file(box.log_file()).find(test::fake_github_token()), std::string::npos);
  EXPECT_EQ(logged_runs(box), (std::vector<std::string>{"npm publish --dry-run --json --ignore-scripts --access public"}));
}

// A version already on the registry: npm refuses its dry run, so the list
// comes from `npm pack`, and the inspection answers as it always has (the
// refusal noted as no verdict on the package; secrets before anything).
// Real npm against the loopback registry.
TEST(InspectPackage, RefusedDryRunFallsBackToThePacker) {
  test::Sandbox box;
  test::use_offline_npm(box);
  box.set_env("npm_config_offline", "false");
  test::LocalNpmRegistry registry(box);
  KEST_REQUIRE_FIXTURE(registry.running(), registry.reason());
  auto curl = registry.forward_curl(box);
  box.write_file("pkg/package.json", R"({"name":"kest-fallback-demo","version":"1.2.0","main":"index.js"})");
  box.write_file("pkg/index.js", "module.exports = 1;\n");
  box.write_file("pkg/notes.bak", "old\n");
  const fs::path dir = box.root() / "pkg";
  registry.write_npmrc(dir);
  const Json files = {"index.js", "notes.bak", "package.json"};
  const std::string dry_run = "npm publish --dry-run --json --ignore-scripts --access public";

  // Not published yet: the dry run passes and lists the files itself.
  auto first = inspect_package(npm_registry(), dir, context_in(dir));
  ASSERT_TRUE(first.ok()) << error_to_json(first.error()).dump();
  EXPECT_EQ((*first)["files"], files);
  EXPECT_EQ((*first)["dry_run"], (Json{{"ok", true}, {"cmds", {dry_run}}}));
  EXPECT_EQ(logged_runs(box), (std::vector<std::string>{dry_run}));

  auto published = proc_run(cmd_with_cwd(cmd_new("npm", {"publish"}), dir), Logger{"test", "test", std::nullopt});
  ASSERT_TRUE(published && published->succeeded()) << (published ? published->stderr_text : "");

  fs::remove(box.log_file());
  auto again = inspect_package(npm_registry(), dir, context_in(dir));
  ASSERT_TRUE(again.ok()) << error_to_json(again.error()).dump();
  EXPECT_EQ((*again)["files"], files);
  EXPECT_EQ((*again)["file_count"], 3);
  EXPECT_EQ((*again)["junk"], (Json{{{"file", "notes.bak"}, {"reason", "temporary or log file"}}}));
  EXPECT_EQ((*again)["dry_run"],
            (Json{{"ok", true},
                  {"cmds", {dry_run}},
                  {"note", "kest-fallback-demo 1.2.0 is already on npm, which refuses a dry run of a published "
                           "version; bump the version before the next publish"}}));
  // The dry run, the packer, then the probe of the published version.
  const auto runs = logged_runs(box);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], dry_run);
  EXPECT_EQ(runs[1], "npm pack --dry-run --json --ignore-scripts");
  EXPECT_TRUE(runs[2].starts_with("curl ")) << runs[2];

  // Secrets in the packed files still come first.
  box.write_file("pkg/index.js", "module.exports = '" + test::fake_github_token() + "';\n");
  auto refused = inspect_package(npm_registry(), dir, context_in(dir));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ErrorCode::E_SECRETS_FOUND);
  EXPECT_EQ(refused.error().details->at("files"), files);
}

// An answer that lists no file is no empty package: the scan would read
// nothing and pass. npm itself always lists package.json, so only a fake
// answers so.
TEST(InspectPackage, AnAnswerWithoutAFileListFailsTheInspection) {
  test::Sandbox box;
  const fs::path dir = write_npm_package(box);
  auto npm = box.install_fake("npm");
  const std::vector<std::string> dry_run = {"publish", "--dry-run", "--json", "--ignore-scripts", "--access", "public"};
  const std::vector<std::string> pack = {"pack", "--dry-run", "--json", "--ignore-scripts"};
  npm.on(dry_run, {.stdout_text = R"({"inspect-demo":{"id":"inspect-demo@1.2.0"}})"});
  const std::pair<std::string, std::string> answers[] = {
      {R"([{"id":"inspect-demo@1.2.0","entryCount":6}])", "no file list"},
      {R"([{"files":[{"path":"index.js"},{"size":9}]}])", "a listed file without its path"},
  };
  for (const auto& [answer, why] : answers) {
    npm.on(pack, {.stdout_text = answer});
    const auto got = inspect_package(npm_registry(), dir, context_in(dir));
    ASSERT_FALSE(got.ok()) << answer;
    EXPECT_EQ(got.error().code, ErrorCode::E_CHECK_FAILED);
    EXPECT_EQ(got.error().message, "could not list package files: unexpected `npm pack --json` output: " + why);
  }
  EXPECT_EQ(npm.argvs(), (Argvs{dry_run, pack, dry_run, pack}));
}

TEST(InspectPackage, PackerFailuresBecomeCheckFailures) {
  test::Sandbox box;
  test::use_offline_npm(box);
  fs::create_directories(box.root() / "empty");
  const auto failed = inspect_package(npm_registry(), box.root() / "empty", context_in(box.root() / "empty"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, ErrorCode::E_CHECK_FAILED);
  EXPECT_TRUE(failed.error().message.starts_with(
      "could not list package files: `npm pack --dry-run --json --ignore-scripts` exited with Some("))
      << failed.error().message;
  ASSERT_TRUE(failed.error().details.has_value());
  EXPECT_TRUE(failed.error().details->contains("output"));

  box.set_env("PATH", box.bin_dir().string());
  const auto missing = inspect_package(npm_registry(), box.root() / "empty", context_in(box.root() / "empty"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ErrorCode::E_CHECK_FAILED);
  EXPECT_EQ(missing.error().message, "could not list package files: `npm` is not installed or not on PATH");
  EXPECT_EQ(missing.error().details, Json({{"tool", "npm"}}));
}

// Real `cargo package --list`; only the publish dry run, which needs the crate
// index, is answered by the fake.
test::FakeProgram cargo_with_fake_publish(test::Sandbox& box, test::FakeReply publish) {
  box.set_env("CARGO_NET_OFFLINE", "true");
  box.set_env("CARGO_TARGET_DIR", (box.root() / "target").string());
  auto cargo = box.install_fake("cargo");
  cargo.otherwise(test::fake_passthrough("cargo"));
  cargo.on_prefix({"publish"}, std::move(publish));
  return cargo;
}

fs::path write_crate(const test::Sandbox& box) {
  box.write_file("crate/Cargo.toml",
                 "[package]\nname = \"demo\"\nversion = \"0.1.0\"\nedition = \"2021\"\ndescription = \"d\"\n"
                 "license = \"MIT\"\n");
  box.write_file("crate/src/lib.rs", "pub fn a() {}\n");
  return box.root() / "crate";
}

TEST(InspectPackage, CargoScansTheProjectsOwnLockFile) {
  test::Sandbox box;
  auto cargo = cargo_with_fake_publish(box, {.stderr_text = "   Packaging demo v0.1.0\nwarning: aborting upload due to dry run\n"});
  const fs::path dir = write_crate(box);

  // Cargo.lock is generated by the packer: listed, counted, not scanned.
  const auto got = inspect_package(cargo_registry(), dir, context_in(dir));
  ASSERT_TRUE(got.ok()) << error_to_json(got.error()).dump();
  EXPECT_EQ((*got)["files"], (Json{"Cargo.lock", "Cargo.toml", "Cargo.toml.orig", "src/lib.rs"}));
  EXPECT_EQ((*got)["file_count"], 4);
  EXPECT_EQ((*got)["junk"], Json::array());
  EXPECT_EQ((*got)["dry_run"], (Json{{"ok", true}, {"cmds", {"cargo publish --dry-run --allow-dirty"}}}));
  EXPECT_EQ((*got)["scan_skipped"], Json::array());
  const fs::path packed = cargo_registry().temp_dirs(dir, "").at(0);
  EXPECT_EQ(cargo.argvs(), (Argvs{{"package", "--list", "--allow-dirty"},
                                  {"package", "--no-verify", "--target-dir", packed.string(), "--allow-dirty"},
                                  {"publish", "--dry-run", "--allow-dirty"}}));
  for (const auto& call : cargo.calls()) EXPECT_EQ(call.cwd, dir);

  // The project's own Cargo.lock is what gets packed, and it is scanned.
  box.write_file("crate/Cargo.lock", "# " + test::fake_github_token() + "\nversion = 4\n\n[[package]]\nname = \"demo\"\n"
                                     "version = \"0.1.0\"\n");
  cargo.clear_calls();
  const auto refused = inspect_package(cargo_registry(), dir, context_in(dir));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ErrorCode::E_SECRETS_FOUND);
  EXPECT_EQ(refused.error().details->at("findings")[0]["file"], "Cargo.lock");
  EXPECT_EQ(cargo.argvs(), (Argvs{{"package", "--list", "--allow-dirty"}}));  // no pack, no dry run
}

// What cargo packs from outside the crate's folder: a readme or license file
// above it, a value the manifest takes from the workspace's manifest. The
// folder's files are clean; the packed crate is not, and nothing of the dry
// run runs.
TEST(InspectPackage, CargoScansWhatItPacksFromOutsideTheFolder) {
  const std::string token = test::fake_github_token();
  const struct {
    const char* what;
    std::string manifest;  // the rest of [package]
    std::string above;     // a file in the folder above the crate
    std::string above_text;
    std::string member;  // the packed file that holds the token
    Json files;
  } cases[] = {
      {"readme", "readme = \"../README.md\"\n", "README.md", "Token: " + token + "\n", "README.md",
       {"Cargo.lock", "Cargo.toml", "Cargo.toml.orig", "README.md", "src/lib.rs"}},
      {"license file", "license-file = \"../LICENSE\"\n", "LICENSE", token + "\n", "LICENSE",
       {"Cargo.lock", "Cargo.toml", "Cargo.toml.orig", "LICENSE", "src/lib.rs"}},
      {"workspace value", "description.workspace = true\n", "Cargo.toml",
       "[workspace]\nmembers = [\"crate\"]\n\n[workspace.package]\ndescription = \"" + token + "\"\n", "Cargo.toml",
       {"Cargo.lock", "Cargo.toml", "Cargo.toml.orig", "src/lib.rs"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::Sandbox box;
    auto cargo = cargo_with_fake_publish(box, {.stderr_text = "warning: aborting upload due to dry run\n"});
    box.write_file("ws/crate/Cargo.toml",
                   "[package]\nname = \"demo\"\nversion = \"0.1.0\"\nedition = \"2021\"\n" + c.manifest);
    box.write_file("ws/crate/src/lib.rs", "pub fn a() {}\n");
    box.write_file("ws/" + c.above, c.above_text);
    const fs::path dir = box.root() / "ws" / "crate";

    const auto got = inspect_package(cargo_registry(), dir, context_in(dir));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().code, ErrorCode::E_SECRETS_FOUND);
    EXPECT_EQ(got.error().message, "possible secrets in files that would be published");
    const Json& details = *got.error().details;
    ASSERT_EQ(details["findings"].size(), 1u) << details;
    EXPECT_EQ(details["findings"][0]["file"], "demo-0.1.0.crate/demo-0.1.0/" + c.member);
    EXPECT_EQ(details["findings"][0]["kind"], "github_token");
    EXPECT_EQ(details["files"], c.files);
    const auto argvs = cargo.argvs();
    ASSERT_EQ(argvs.size(), 2u);  // the listing and the pack; no dry run
    EXPECT_EQ(argvs[1].at(1), "--no-verify");
    EXPECT_FALSE(fs::exists(fs::symlink_status(cargo_registry().temp_dirs(dir, "").at(0))));
    EXPECT_EQ(test::read_file(box.log_file()).find(token), std::string::npos);
  }
}

// What the scan could not read is named once: a file of the folder by its
// path, a file cargo takes from elsewhere by its place in the crate.
TEST(InspectPackage, CargoNamesWhatItCouldNotScanOnce) {
  test::Sandbox box;
  auto cargo = cargo_with_fake_publish(box, {.stderr_text = "warning: aborting upload due to dry run\n"});
  box.write_file("ws/crate/Cargo.toml", "[package]\nname = \"demo\"\nversion = \"0.1.0\"\nedition = \"2021\"\n"
                                        "readme = \"../README.md\"\n");
  box.write_file("ws/crate/src/lib.rs", "pub fn a() {}\n");
  box.write_file("ws/crate/assets/logo.bin", std::string("\x89PNG\0\0", 6));
  box.write_file("ws/README.md", std::string("# demo\0", 7));
  const fs::path dir = box.root() / "ws" / "crate";
  const auto got = inspect_package(cargo_registry(), dir, context_in(dir));
  ASSERT_TRUE(got.ok()) << error_to_json(got.error()).dump();
  EXPECT_EQ((*got)["files"],
            (Json{"Cargo.lock", "Cargo.toml", "Cargo.toml.orig", "README.md", "assets/logo.bin", "src/lib.rs"}));
  EXPECT_EQ((*got)["scan_skipped"], (Json{{{"file", "assets/logo.bin"}, {"reason", "binary"}},
                                          {{"file", "demo-0.1.0.crate/demo-0.1.0/README.md"}, {"reason", "binary"}}}));
  EXPECT_EQ((*got)["dry_run"]["ok"], true);
}

TEST(InspectPackage, FailedDryRunReportsTheOutputAndTheFiles) {
  test::Sandbox box;
  auto cargo = cargo_with_fake_publish(
      box, {.stderr_text = "error: failed to publish\nCaused by:\n  the remote server said no\n", .code = 101});
  box.install_fake("curl").otherwise({.stdout_text = "404"});  // the version is not published
  const fs::path dir = write_crate(box);
  box.write_file("crate/notes.bak", "old\n");
  const auto got = inspect_package(cargo_registry(), dir, context_in(dir));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code, ErrorCode::E_CHECK_FAILED);
  EXPECT_EQ(got.error().message, "registry dry run failed: cargo publish --dry-run --allow-dirty");
  EXPECT_EQ(*got.error().details,
            (Json{{"output", "error: failed to publish\nCaused by:\n  the remote server said no"},
                  {"files", {"Cargo.lock", "Cargo.toml", "Cargo.toml.orig", "notes.bak", "src/lib.rs"}},
                  {"junk", {{{"file", "notes.bak"}, {"reason", "temporary or log file"}}}}}));
}

// A fake `uv build --sdist` that writes a real archive; the real tar lists it.
// KEST_TEST_SDIST_EXTRA names more files that the build generates.
const std::string kBuildSdist =
    "set -e; out=\"$1\"; stage=$(mktemp -d)\n"
    "for f in PKG-INFO pyproject.toml src/demo/__init__.py $KEST_TEST_SDIST_EXTRA; do\n"
    "  mkdir -p \"$(dirname \"$stage/demo-1.0/$f\")\"; echo x > \"$stage/demo-1.0/$f\"\n"
    "done\n"
    "tar -czf \"$out/demo-1.0.tar.gz\" -C \"$stage\" demo-1.0\n"
    "rm -rf \"$stage\"\n";

// The dry run's `uv build`: refuses a folder that is not new and private.
const std::string kBuildWheel =
    "out=\"$1\"\n"
    "[ \"$(stat -c %a \"$out\")\" = 700 ] || { echo \"not private: $out\" >&2; exit 3; }\n"
    "[ -z \"$(ls -A \"$out\")\" ] || { echo \"not empty: $out\" >&2; exit 4; }\n"
    "echo w > \"$out/demo-1.0-py3-none-any.whl\"\n";

struct PythonProject {
  fs::path dir;
  test::FakeProgram uv;
  std::vector<fs::path> temp;  // the registry's temporary folders for inspect
};

PythonProject python_project(test::Sandbox& box, test::FakeReply publish = {}) {
  box.write_file("py/pyproject.toml", "[project]\nname = \"demo\"\nversion = \"1.0\"\n");
  box.write_file("py/src/demo/__init__.py", "x = 1\n");
  auto uv = box.install_fake("uv");
  uv.on_prefix({"build", "--sdist", "--out-dir"}, {.run = {"sh", "-c", kBuildSdist, "sh", "{after:--out-dir}"}});
  uv.on_prefix({"build", "--out-dir"}, {.run = {"sh", "-c", kBuildWheel, "sh", "{after:--out-dir}"}});
  uv.on_prefix({"publish", "--dry-run"}, std::move(publish));
  const fs::path dir = box.root() / "py";
  return {dir, uv, pypi_registry().temp_dirs(dir, "")};
}

TEST(InspectPackage, PythonBuildFolderIsPrivateAndRemoved) {
  test::Sandbox box;
  auto py = python_project(box);
  ASSERT_EQ(py.temp.size(), 2u);
  EXPECT_EQ(py.temp[0].parent_path(), box.root());  // the shared temporary folder

  // PKG-INFO is generated by the packer here: listed, not scanned.
  const auto got = inspect_package(pypi_registry(), py.dir, context_in(py.dir));
  ASSERT_TRUE(got.ok()) << error_to_json(got.error()).dump();
  EXPECT_EQ((*got)["files"], (Json{"PKG-INFO", "pyproject.toml", "src/demo/__init__.py"}));
  const std::string out = py.temp[0].string();
  EXPECT_EQ((*got)["dry_run"]["cmds"],
            (Json{"uv build --out-dir " + out, "uv publish --dry-run --trusted-publishing never " + out + "/*"}));
  const auto argvs = py.uv.argvs();
  ASSERT_EQ(argvs.size(), 3u);
  EXPECT_EQ(argvs[1], (std::vector<std::string>{"build", "--out-dir", out}));
  for (const auto& dir : py.temp) EXPECT_FALSE(fs::exists(fs::symlink_status(dir))) << dir;

  // A leftover of this user's own earlier run is emptied, not uploaded.
  fs::create_directory(py.temp[0]);
  fs::permissions(py.temp[0], fs::perms::owner_all);
  box.write_file(py.temp[0].filename() / "demo-0.9.tar.gz", "stale");
  py.uv.clear_calls();
  const auto again = inspect_package(pypi_registry(), py.dir, context_in(py.dir));
  ASSERT_TRUE(again.ok()) << error_to_json(again.error()).dump();
  EXPECT_FALSE(fs::exists(py.temp[0]));

  // The project's own PKG-INFO is packed, so it is scanned.
  box.write_file("py/PKG-INFO", "Metadata-Version: 2.1\nSummary: " + test::fake_github_token() + "\n");
  py.uv.clear_calls();
  const auto refused = inspect_package(pypi_registry(), py.dir, context_in(py.dir));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ErrorCode::E_SECRETS_FOUND);
  EXPECT_EQ(refused.error().details->at("findings")[0]["file"], "PKG-INFO");
  EXPECT_EQ(py.uv.argvs().size(), 1u);  // the listing only
}

// A listed file that the folder lacks (the build generated it) was not
// scanned, and the inspection says so.
TEST(InspectPackage, ListedFileMissingFromTheFolderIsNamedAsNotScanned) {
  test::Sandbox box;
  auto py = python_project(box);
  box.set_env("KEST_TEST_SDIST_EXTRA", "src/demo.egg-info/SOURCES.txt");
  const auto got = inspect_package(pypi_registry(), py.dir, context_in(py.dir));
  ASSERT_TRUE(got.ok()) << error_to_json(got.error()).dump();
  EXPECT_EQ((*got)["files"],
            (Json{"PKG-INFO", "pyproject.toml", "src/demo.egg-info/SOURCES.txt", "src/demo/__init__.py"}));
  // PKG-INFO is the packer's own name: generated, as expected.
  EXPECT_EQ((*got)["scan_skipped"],
            (Json{{{"file", "src/demo.egg-info/SOURCES.txt"}, {"reason", "not a file in the project folder"}}}));
}

TEST(InspectPackage, ForeignBuildFolderStopsTheDryRun) {
  struct Case {
    const char* what;
    std::size_t which;  // the index of the folder that is planted
    std::function<void(const fs::path&, const fs::path&)> plant;
  };
  std::vector<Case> cases = {
      {"open to others", 0,
       [](const fs::path& dir, const fs::path&) {
         fs::create_directory(dir);
         fs::permissions(dir, fs::perms::all);
       }},
      {"a link to another folder", 0, [](const fs::path& dir, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, dir); }},
      {"a file", 0, [](const fs::path& dir, const fs::path&) { std::ofstream(dir) << "x"; }},
      {"the second folder", 1,
       [](const fs::path& dir, const fs::path&) {
         fs::create_directory(dir);
         fs::permissions(dir, fs::perms::owner_all | fs::perms::group_write);
       }},
  };
  if (::geteuid() == 0) {
    cases.push_back({"another user's", 0, [](const fs::path& dir, const fs::path&) {
                       fs::create_directory(dir);
                       fs::permissions(dir, fs::perms::owner_all);
                       ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
                     }});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::Sandbox box;
    auto py = python_project(box);
    const fs::path elsewhere = box.root() / "elsewhere";
    fs::create_directory(elsewhere);
    box.write_file("elsewhere/planted.whl", "evil");
    const fs::path planted = py.temp[c.which];
    c.plant(planted, elsewhere);
    if (fs::is_directory(fs::symlink_status(planted))) box.write_file(planted.filename() / "planted.whl", "evil");

    const auto got = inspect_package(pypi_registry(), py.dir, context_in(py.dir));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().code, ErrorCode::E_IO);
    EXPECT_EQ(got.error().message, "build folder " + planted.string() +
                                       " already exists and is not this user's private folder; remove it, then run "
                                       "again");
    EXPECT_EQ(py.uv.argvs().size(), 1u);  // the listing only: nothing built, nothing uploaded
    EXPECT_TRUE(fs::exists(fs::symlink_status(planted)));  // left alone
    EXPECT_TRUE(fs::exists(elsewhere / "planted.whl"));
    if (c.which == 1) {
      EXPECT_FALSE(fs::exists(py.temp[0]));  // the one made here is removed again
    }
  }
}

// A registry that refuses the dry run of a version it already has leaves
// the package unjudged, not failed: after a publish the next commit must go
// through. Any other failure stands.
TEST(InspectPackage, DryRunRefusedForAPublishedVersionPassesWithANote) {
  const struct {
    const char* status;
    bool passes;
  } cases[] = {{"200", true}, {"404", false}, {"503", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    test::Sandbox box;
    auto cargo = cargo_with_fake_publish(
        box, {.stderr_text = "error: crate demo@0.1.0 already exists on crates.io index\n", .code = 101});
    auto curl = box.install_fake("curl");
    curl.otherwise({.stdout_text = c.status});
    const fs::path dir = write_crate(box);
    const auto got = inspect_package(cargo_registry(), dir, context_in(dir));
    ASSERT_EQ(curl.argvs().size(), 1u);
    if (!c.passes) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().code, ErrorCode::E_CHECK_FAILED);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ((*got)["dry_run"],
              (Json{{"ok", true},
                    {"cmds", {"cargo publish --dry-run --allow-dirty"}},
                    {"note", "demo 0.1.0 is already on crates.io, which refuses a dry run of a published version; "
                             "bump the version before the next publish"}}));
  }
}

TEST(InspectPackage, FoldersAreRemovedAfterAFailedDryRun) {
  test::Sandbox box;
  auto py = python_project(box, {.stderr_text = "error: upload refused\n", .code = 2});
  box.install_fake("curl").otherwise({.stdout_text = "404"});
  const auto got = inspect_package(pypi_registry(), py.dir, context_in(py.dir));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code, ErrorCode::E_CHECK_FAILED);
  EXPECT_TRUE(got.error().message.starts_with("registry dry run failed: uv publish --dry-run"));
  EXPECT_EQ(got.error().details->at("output"), "error: upload refused");
  EXPECT_EQ(py.uv.argvs().size(), 3u);
  for (const auto& dir : py.temp) EXPECT_FALSE(fs::exists(fs::symlink_status(dir))) << dir;
}

}  // namespace
}  // namespace kest
