// `kest publish`: planning (cooldown, repo-only, version, guard, status
// probe), a real npm publish to a local registry, the approval window for a
// one-time password, rate limits and the cooldown they leave, time-outs.

#include "steps/publish.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "cooldown/cooldown.hpp"
#include "proc/interrupt.hpp"
#include "proc/proc.hpp"
#include "registry/cargo/cargo_registry.hpp"
#include "settings.hpp"
#include "support/git.hpp"
#include "support/local_npm_registry.hpp"
#include "support/pax_tarballs.hpp"
#include "support/run_kest.hpp"
#include "support/sandbox.hpp"
#include "support/tokens.hpp"
#include "support/window_step.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Argv = std::vector<std::string>;
using Argvs = std::vector<Argv>;

const Argv kNpmDryRun = {"publish", "--dry-run", "--json", "--ignore-scripts", "--access", "public"};
const std::string kBuildPurpose = "build what is uploaded, with the package's own build steps";
const std::string kAfterPurpose = "run the package's own scripts that a publish runs after the upload";
const std::string kNextHint = "run `kest verify` to install it from the registry and try the README commands";
const std::string kOtpHint =
    "if your npm account uses 2FA, the publish re-runs in a window: press Enter there and approve it in the browser";

using test::git;

// A committed project in box.root()/p; `.npmrc` (which holds a token) and
// build output stay out of git, as a user keeps them.
struct PublishProject {
  test::Sandbox box;
  fs::path dir = box.root() / "p";

  explicit PublishProject(std::vector<std::pair<std::string, std::string>> files) {
    fs::create_directories(dir);
    box.write_file("p/.gitignore", ".npmrc\nnode_modules/\ntarget/\ndist/\n");
    for (const auto& [rel, text] : files) box.write_file(fs::path("p") / rel, text);
    git(dir, {"init", "--quiet"});
    git(dir, {"add", "-A"});
    git(dir, {"commit", "--quiet", "-m", "first"});
    box.set_env("npm_config_update_notifier", "false");
    box.set_env("npm_config_audit", "false");
    box.set_env("npm_config_fund", "false");
    box.set_env("npm_config_cache", (box.root() / "npm-cache").string());
  }

  StepContext ctx(bool confirm = true) const { return {dir, logger_new("publish"), confirm, false}; }
  test::KestRun kest(Argv args) const { return test::run_kest(args, {.cwd = dir}); }

  std::vector<Json> events(std::string_view name) const {
    std::vector<Json> out;
    for (const auto& line : test::log_lines(box.log_file()))
      if (line["event"] == name) out.push_back(line["details"]);
    return out;
  }
  // The log's "run" commands, in order.
  std::vector<std::string> ran() const {
    std::vector<std::string> out;
    for (const auto& d : events("run")) out.push_back(d["cmd"].get<std::string>());
    return out;
  }
};

std::vector<std::pair<std::string, std::string>> npm_files(const std::string& name, const std::string& version) {
  return {{"package.json", R"({"name":")" + name + R"(","version":")" + version + R"(","main":"index.js"})"},
          {"index.js", "module.exports = 1;\n"}};
}

std::string npm_version_probe(const std::string& name, const std::string& version) {
  return std::string(settings::npm_registry_base) + "/" + name + "/" + version;
}

// curl's status line for the probe of that address.
test::FakeReply status(int code) { return {.stdout_text = std::to_string(code)}; }

// ---- a real publish to a local npm registry --------------------------------

TEST(PublishNpm, RealPublishToALocalRegistryThenSkippedAsAlreadyThere) {
  PublishProject p(npm_files("kest-e2e-demo", "1.0.0"));
  test::LocalNpmRegistry registry(p.box);
  KEST_REQUIRE_FIXTURE(registry.running(), registry.reason());
  registry.write_npmrc(p.dir);
  auto curl = registry.forward_curl(p.box);
  const auto npm_view = [&] {
    return proc_run(cmd_with_cwd(cmd_new("npm", {"view", "kest-e2e-demo@1.0.0", "version"}), p.dir),
                    Logger{"test", "test", std::nullopt});
  };

  // Without --confirm: the full plan, refused. The tarball is built into a
  // private folder named after the run's process, then scanned, then what it
  // holds is unpacked and uploaded, and the package's publish scripts run.
  auto run = p.kest({"publish"});
  ASSERT_EQ(run.code, 3) << run.stdout_text << run.stderr_text;
  const std::string kPack = "npm pack --pack-destination ";
  const std::string build =
      run.json()["error"]["details"]["plan"]["actions"][3]["cmd"].get<std::string>().substr(kPack.size());
  EXPECT_TRUE(fs::path(build).filename().string().starts_with("kest-npm-p-1.0.0-")) << build;
  EXPECT_EQ(fs::path(build).parent_path(), fs::temp_directory_path());
  const Json context = {{"already_published", false},
                        {"cooldown_overridden", false},
                        {"package", "kest-e2e-demo"},
                        {"registry", "npm"},
                        {"registry_dry_run", true},
                        {"url", std::string(settings::npm_website_base) + "/package/kest-e2e-demo/v/1.0.0"},
                        {"version", "1.0.0"}};
  const Json plan = {
      {"actions",
       {{{"kind", "skip"}, {"what", "secret scan"}, {"reason", "passed"}},
        {{"kind", "run"},
         {"cmd", "npm publish --dry-run --json --ignore-scripts --access public"},
         {"purpose", "registry dry run must pass first"}},
        {{"kind", "run"}, {"cmd", "npm run prepublishOnly --if-present"}, {"purpose", kBuildPurpose}},
        {{"kind", "run"}, {"cmd", kPack + build}, {"purpose", kBuildPurpose}},
        {{"kind", "skip"},
         {"what", "package secret scan"},
         {"reason",
          "every file the build above writes is scanned before anything is uploaded; a possible secret stops the "
          "publish"}},
        {{"kind", "run"},
         {"cmd", "tar -xzf " + build + "/kest-e2e-demo-1.0.0.tgz -C " + build},
         {"purpose", "publish kest-e2e-demo 1.0.0 to npm using your existing login; " + kOtpHint}},
        {{"kind", "run"},
         {"cmd", "npm publish " + build + "/package --ignore-scripts --access public --auth-type=web"},
         {"purpose", "publish kest-e2e-demo 1.0.0 to npm using your existing login; " + kOtpHint}},
        {{"kind", "run"}, {"cmd", "npm run publish --if-present --ignore-scripts"}, {"purpose", kAfterPurpose}},
        {{"kind", "run"}, {"cmd", "npm run postpublish --if-present --ignore-scripts"}, {"purpose", kAfterPurpose}}}},
      {"context", context}};
  EXPECT_EQ(run.json()["error"]["code"], "E_CONFIRM_REQUIRED");
  EXPECT_EQ(run.json()["error"]["message"],
            "`publish` is public or irreversible. Review the plan, then re-run with --confirm (or --dry-run to "
            "preview).");
  EXPECT_EQ(run.json()["error"]["details"], (Json{{"plan", plan}}));

  // --dry-run (with --confirm too): the same plan, nothing published.
  run = p.kest({"publish", "--dry-run", "--confirm"});
  ASSERT_EQ(run.code, 0) << run.stdout_text << run.stderr_text;
  // Another run, another process: its own build folder.
  std::string shown = json_dump_compact(run.json()["data"]);
  const std::string own = run.json()["data"]["plan"]["actions"][3]["cmd"].get<std::string>().substr(kPack.size());
  for (std::size_t at; (at = shown.find(own)) != std::string::npos;) shown.replace(at, own.size(), build);
  EXPECT_EQ(shown, json_dump_compact(Json{{"plan", plan}}));
  EXPECT_EQ(run.json()["dry_run"], true);
  auto view = npm_view();
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->succeeded());

  // The publish itself, after the package inspection.
  fs::remove(p.box.log_file());
  run = p.kest({"publish", "--confirm"});
  ASSERT_EQ(run.code, 0) << run.stdout_text << run.stderr_text;
  Json expected = context;
  expected["published"] = true;
  expected["warnings"] = Json::array();
  expected["next"] = kNextHint;
  EXPECT_EQ(run.json()["data"], expected);
  view = npm_view();
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->succeeded()) << view->stderr_text;
  EXPECT_EQ(view->stdout_text, "1.0.0\n");
  // The tool asked the public address; the fake curl took it to the local one.
  ASSERT_FALSE(curl.argvs().empty());
  EXPECT_EQ(curl.argvs().back().back(), npm_version_probe("kest-e2e-demo", "1.0.0"));
  const auto publishes = [&] {
    std::size_t n = 0;
    for (const auto& cmd : p.ran())
      n += cmd.starts_with("npm publish /") && cmd.ends_with("/package --ignore-scripts --access public --auth-type=web");
    return n;
  };
  EXPECT_EQ(publishes(), 1u);

  // Again: skipped as already published; npm is not run at all.
  fs::remove(p.box.log_file());
  run = p.kest({"publish", "--confirm"});
  ASSERT_EQ(run.code, 0) << run.stdout_text << run.stderr_text;
  expected = context;
  expected["already_published"] = true;
  expected["registry_dry_run"] = false;
  expected["published"] = false;
  expected["reason"] = "version already exists";
  expected["warnings"] = Json::array();
  EXPECT_EQ(run.json()["data"], expected);
  for (const auto& cmd : p.ran()) EXPECT_FALSE(cmd.starts_with("npm")) << cmd;
  const auto executed = p.events("execute");
  ASSERT_EQ(executed.size(), 1u);
  EXPECT_EQ(executed[0]["plan"]["actions"],
            (Json{{{"kind", "skip"}, {"what", "secret scan"}, {"reason", "passed"}},
                  {{"kind", "skip"}, {"what", "publish"}, {"reason", "kest-e2e-demo 1.0.0 is already on npm"}}}));
}

// A `prepack` script runs in a real publish but not in the inspection's
// pack: it writes dist/cfg.js, with a token the first time. The tarball is
// packed once with the scripts, scanned, and only then that file uploaded.
TEST(PublishNpm, WhatThePackageScriptsWriteIsScannedBeforeTheUpload) {
  const std::string token = test::fake_github_token();
  const std::string prepack =
      "node -e \"require('fs').mkdirSync('dist',{recursive:true});"
      "require('fs').writeFileSync('dist/cfg.js','module.exports = \\'' + process.env.KEST_TEST_CFG + '\\';\\n')\"";
  const auto manifest = [&](const std::string& version) {
    return R"({"name":"kest-e2e-prepack","version":")" + version +
           R"(","main":"index.js","files":["index.js","dist"],"scripts":{"prepack":)" + json_dump_compact(prepack) +
           "}}";
  };
  PublishProject p({{"package.json", manifest("1.0.0")}, {"index.js", "module.exports = 1;\n"}});
  const fs::path tmp = p.box.root() / "tmp";
  fs::create_directories(tmp);
  p.box.set_temp_dir(tmp);
  test::LocalNpmRegistry registry(p.box);
  KEST_REQUIRE_FIXTURE(registry.running(), registry.reason());
  registry.write_npmrc(p.dir);
  auto curl = registry.forward_curl(p.box);
  const Logger quiet{"test", "test", std::nullopt};
  const auto fetch = [&](const std::string& version) {
    // The tarball as the registry serves it, unpacked.
    const fs::path out = p.box.root() / ("fetched-" + version);
    fs::create_directories(out);
    auto packed = proc_run(cmd_with_cwd(cmd_new("npm", {"pack", "kest-e2e-prepack@" + version, "--pack-destination",
                                                        out.string()}),
                                        p.dir),
                           quiet);
    if (!packed || !packed->succeeded()) return std::string();
    auto untar = proc_run(cmd_with_cwd(cmd_new("tar", {"-xzf", "kest-e2e-prepack-" + version + ".tgz"}), out), quiet);
    if (!untar || !untar->succeeded()) return std::string();
    return test::read_file(out / "package" / "dist" / "cfg.js");
  };

  // The script writes the token: the publish stops before the upload.
  p.box.set_env("KEST_TEST_CFG", token);
  auto run = p.kest({"publish", "--confirm"});
  ASSERT_EQ(run.code, 1) << run.stdout_text << run.stderr_text;
  EXPECT_EQ(run.json()["error"]["code"], "E_SECRETS_FOUND");
  EXPECT_EQ(run.json()["error"]["message"], "possible secrets in the package built for the upload; nothing was uploaded");
  EXPECT_EQ(run.json()["error"]["details"]["findings"],
            (Json::array({{{"file", "kest-e2e-prepack-1.0.0.tgz/package/dist/cfg.js"},
                           {"kind", "github_token"},
                           {"line", 1}}})));
  EXPECT_EQ(run.stdout_text.find(token), std::string::npos);
  EXPECT_EQ(test::read_file(p.box.log_file()).find(token), std::string::npos);
  EXPECT_EQ(fetch("1.0.0"), "");  // nothing on the registry
  for (const auto& cmd : p.ran()) EXPECT_FALSE(cmd.starts_with("npm publish /")) << cmd;
  for (const auto& e : fs::directory_iterator(tmp))
    EXPECT_FALSE(e.path().filename().string().starts_with("kest-npm-")) << e.path();

  // A harmless value: published, and the registry serves exactly what the
  // script wrote in that one pack. (The leaked file is removed first: the
  // inspection would find it on disk.)
  fs::remove_all(p.dir / "dist");
  fs::remove(p.box.log_file());
  p.box.set_env("KEST_TEST_CFG", "harmless");
  run = p.kest({"publish", "--confirm"});
  ASSERT_EQ(run.code, 0) << run.stdout_text << run.stderr_text;
  EXPECT_EQ(run.json()["data"]["published"], true);
  EXPECT_EQ(fetch("1.0.0"), "module.exports = 'harmless';\n");
  std::size_t packs = 0;
  for (const auto& cmd : p.ran()) packs += cmd.starts_with("npm pack --pack-destination ");
  EXPECT_EQ(packs, 1u);
}

// A bundler inlines an environment value into a bundle larger than the
// project scan reads: the upload scan reads the packed bundle whole, so the
// token is found on its last line and nothing reaches the registry.
TEST(PublishNpm, ATokenAtTheEndOfALargeBundleStopsTheUpload) {
  const std::string token = test::fake_github_token();
  constexpr std::size_t kFillerLines = 3 * 1024 * 1024 / 16;
  std::string bundle;
  bundle.reserve(kFillerLines * 16 + 64);
  for (std::size_t k = 0; k < kFillerLines; ++k) bundle += "var a = 1;     \n";
  bundle += "var cfg = '" + token + "';\n";
  PublishProject p({{"package.json", R"({"name":"kest-e2e-bundle","version":"1.0.0","main":"build/bundle.js"})"},
                    {"build/bundle.js", bundle}});
  test::LocalNpmRegistry registry(p.box);
  KEST_REQUIRE_FIXTURE(registry.running(), registry.reason());
  registry.write_npmrc(p.dir);
  auto curl = registry.forward_curl(p.box);

  const auto run = p.kest({"publish", "--confirm"});
  ASSERT_EQ(run.code, 1) << run.stdout_text << run.stderr_text;
  EXPECT_EQ(run.json()["error"]["code"], "E_SECRETS_FOUND");
  EXPECT_EQ(run.json()["error"]["details"]["findings"],
            (Json::array({{{"file", "kest-e2e-bundle-1.0.0.tgz/package/build/bundle.js"},
                           {"kind", "github_token"},
                           {"line", kFillerLines + 1}}})));
  EXPECT_EQ(run.stdout_text.find(token), std::string::npos);
  EXPECT_EQ(test::read_file(p.box.log_file()).find(token), std::string::npos);
  for (const auto& cmd : p.ran())
    EXPECT_FALSE(cmd.starts_with("npm publish") && cmd.find("--dry-run") == std::string::npos) << cmd;
  const Logger quiet{"test", "test", std::nullopt};
  auto view = proc_run(cmd_with_cwd(cmd_new("npm", {"view", "kest-e2e-bundle", "version"}), p.dir), quiet);
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->succeeded()) << view->stdout_text;  // the registry never heard of it
}

// The findings of an answer or error, ordered by file: an archive's members
// come in the packer's order.
Json by_file(Json findings) {
  std::sort(findings.begin(), findings.end(),
            [](const Json& a, const Json& b) { return a["file"].get<std::string>() < b["file"].get<std::string>(); });
  return findings;
}

// A token in a file's or a folder's name goes out with the name. Written by
// a package script, the scan of the packed tarball refuses before the
// upload; committed, the guard refuses before anything is built. Nothing
// reaches the registry, and neither the answer nor the log shows a token.
TEST(PublishNpm, ATokenInAFileOrFolderNameStopsThePublish) {
  const std::string gh = test::fake_github_token();
  const std::string npm = test::fake_token(std::string("np") + "m_", 36);
  const std::string prepack =
      "node -e \"const fs=require('fs'),dir='dist/d-'+process.env.KEST_TEST_NPM;fs.mkdirSync(dir,{recursive:true});"
      "fs.writeFileSync(dir+'/a.js','module.exports = 1;');"
      "fs.writeFileSync('dist/notes-'+process.env.KEST_TEST_GH+'.txt','nothing secret')\"";
  PublishProject p({{"package.json", R"({"name":"kest-e2e-names","version":"1.0.0","main":"index.js",)"
                                     R"("files":["index.js","dist"],"scripts":{"prepack":)" +
                                         json_dump_compact(prepack) + "}}"},
                    {"index.js", "module.exports = 1;\n"}});
  test::LocalNpmRegistry registry(p.box);
  KEST_REQUIRE_FIXTURE(registry.running(), registry.reason());
  registry.write_npmrc(p.dir);
  auto curl = registry.forward_curl(p.box);
  p.box.set_env("KEST_TEST_GH", gh);
  p.box.set_env("KEST_TEST_NPM", npm);
  const auto hidden = [&](const test::KestRun& run) {
    for (const auto& token : {gh, npm}) {
      EXPECT_EQ(run.stdout_text.find(token), std::string::npos);
      EXPECT_EQ(test::read_file(p.box.log_file()).find(token), std::string::npos);
    }
  };
  const Logger quiet{"test", "test", std::nullopt};
  const auto on_registry = [&] {
    auto view = proc_run(cmd_with_cwd(cmd_new("npm", {"view", "kest-e2e-names", "version"}), p.dir), quiet);
    return view && view->succeeded();
  };

  auto run = p.kest({"publish", "--confirm"});
  ASSERT_EQ(run.code, 1) << run.stdout_text << run.stderr_text;
  EXPECT_EQ(run.json()["error"]["code"], "E_SECRETS_FOUND");
  EXPECT_EQ(run.json()["error"]["message"], "possible secrets in the package built for the upload; nothing was uploaded");
  const std::string member = "kest-e2e-names-1.0.0.tgz/package/dist/";
  EXPECT_EQ(by_file(run.json()["error"]["details"]["findings"]),
            (Json::array({{{"file", member + "d-[REDACTED]/a.js"}, {"kind", "npm_token"}, {"line", 0}},
                          {{"file", member + "notes-[REDACTED].txt"}, {"kind", "github_token"}, {"line", 0}}})));
  hidden(run);
  EXPECT_FALSE(on_registry());

  // The same names committed: refused at planning, before any pack.
  fs::rename(p.dir / "dist", p.dir / "kept");
  git(p.dir, {"add", "kept"});
  git(p.dir, {"commit", "--quiet", "-m", "kept"});
  fs::remove(p.box.log_file());
  run = p.kest({"publish", "--confirm"});
  ASSERT_EQ(run.code, 1) << run.stdout_text << run.stderr_text;
  EXPECT_EQ(run.json()["error"]["code"], "E_SECRETS_FOUND");
  EXPECT_EQ(run.json()["error"]["details"]["findings"],
            (Json::array({{{"file", "kept/d-[REDACTED]/a.js"}, {"kind", "npm_token"}, {"line", 0}},
                          {{"file", "kept/notes-[REDACTED].txt"}, {"kind", "github_token"}, {"line", 0}}})));
  hidden(run);
  for (const auto& cmd : p.ran()) EXPECT_FALSE(cmd.starts_with("npm")) << cmd;
  EXPECT_FALSE(on_registry());
}

// A `postpack` script rewrites the packed tarball in a form that GNU tar,
// which unpacks it for the upload, reads as a notes.txt holding a token
// (see support/pax_tarballs.hpp), where a reader passing over the form finds
// nothing: the upload scan refuses the tarball and nothing reaches the
// registry.
TEST(PublishNpm, ATarballReadOtherwiseThanItsExtractorsStopsTheUpload) {
  const std::string token = test::fake_github_token();
  // The tarball npm wrote, made anew with the project's files and notes.txt.
  const std::string repack =
      "import json, os, runpy, sys\n"
      "dest = os.path.join(os.environ['npm_config_pack_destination'],\n"
      "                    os.environ['npm_package_name'] + '-' + os.environ['npm_package_version'] + '.tgz')\n"
      "manifest = json.load(open('package.json'))\n"
      "del manifest['files'], manifest['scripts']\n"
      "sys.argv = ['pax_tarball.py', sys.argv[1], dest, 'package', os.environ['KEST_TEST_NOTES'],\n"
      "            'package.json=' + json.dumps(manifest), 'index.js=' + open('index.js').read()]\n"
      "runpy.run_path('pax_tarball.py', run_name='__main__')\n";
  const struct {
    std::string form;
    std::string reason;
  } cases[] = {
      {"global-size",
       "package/notes.txt takes its size from a global extended header, which extractors apply and this reader "
       "does not"},
      {"sparse", "package/notes.txt is a sparse file (extractors fill in the holes its map gives), which is not read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    const std::string name = "kest-e2e-pax-" + c.form;
    PublishProject p({{"package.json", R"({"name":")" + name +
                                           R"(","version":"1.0.0","main":"index.js","files":["index.js"],)"
                                           R"("scripts":{"postpack":"python3 repack.py )" +
                                           c.form + R"("}})"},
                      {"index.js", "module.exports = 1;\n"},
                      {"repack.py", repack},
                      {"pax_tarball.py", std::string(test::kPaxTarballScript)}});
    test::LocalNpmRegistry registry(p.box);
    KEST_REQUIRE_FIXTURE(registry.running(), registry.reason());
    registry.write_npmrc(p.dir);
    auto curl = registry.forward_curl(p.box);
    p.box.set_env("KEST_TEST_NOTES", "T = \"" + token + "\"\n");

    const auto run = p.kest({"publish", "--confirm"});
    ASSERT_EQ(run.code, 1) << run.stdout_text << run.stderr_text;
    EXPECT_EQ(run.json()["error"]["code"], "E_IO");
    EXPECT_EQ(run.json()["error"]["message"], "cannot read " + name + "-1.0.0.tgz: " + c.reason);
    EXPECT_EQ(run.stdout_text.find(token), std::string::npos);
    EXPECT_EQ(test::read_file(p.box.log_file()).find(token), std::string::npos);
    for (const auto& cmd : p.ran()) EXPECT_FALSE(cmd.starts_with("npm publish /")) << cmd;
    const Logger quiet{"test", "test", std::nullopt};
    auto view = proc_run(cmd_with_cwd(cmd_new("npm", {"view", name, "version"}), p.dir), quiet);
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->succeeded()) << view->stdout_text;  // the registry never heard of it
  }
}

// What the registry stores of a kest publish, against npm's own publish of
// the next version from the folder: the version's document holds no local
// path (`_resolved`, `_from`: npm sends those for a tarball), the tarball is
// the project's pack byte for byte, and the package's scripts run in the
// same order around the upload.
TEST(PublishNpm, UploadSendsNoLocalPathAndRunsThePublishScriptsAsNpmDoes) {
  const auto script = [](const std::string& event) {
    return "if [ -e \"$KEST_TEST_STORED\" ]; then s=stored; else s=not-stored; fi; echo " + event +
           ":$s >> \"$KEST_TEST_ORDER\"";
  };
  Json scripts = Json::object();
  for (const char* event : {"prepublishOnly", "prepack", "postpack", "publish", "postpublish"})
    scripts[event] = script(event);
  const auto manifest = [&](const std::string& version) {
    return json_dump_compact(Json{{"name", "kest-paths-demo"},
                                  {"version", version},
                                  {"main", "index.js"},
                                  {"scripts", scripts}});
  };
  PublishProject p({{"package.json", manifest("1.0.0")}, {"index.js", "module.exports = 1;\n"}});
  const fs::path tmp = p.box.root() / "tmp";
  fs::create_directories(tmp);
  p.box.set_temp_dir(tmp);
  test::LocalNpmRegistry registry(p.box);
  KEST_REQUIRE_FIXTURE(registry.running(), registry.reason());
  registry.write_npmrc(p.dir);
  auto curl = registry.forward_curl(p.box);
  const fs::path stored = registry.storage() / "kest-paths-demo";
  const auto watch = [&](const std::string& version, const std::string& order) {
    p.box.set_env("KEST_TEST_STORED", (stored / ("kest-paths-demo-" + version + ".tgz")).string());
    p.box.set_env("KEST_TEST_ORDER", (p.box.root() / order).string());
  };

  watch("1.0.0", "order-kest");
  auto run = p.kest({"publish", "--confirm"});
  ASSERT_EQ(run.code, 0) << run.stdout_text << run.stderr_text;

  // npm's own publish of the next version, from the folder.
  p.box.write_file("p/package.json", manifest("1.0.1"));
  git(p.dir, {"commit", "--quiet", "-am", "1.0.1"});
  watch("1.0.1", "order-npm");
  const Logger quiet{"test", "test", std::nullopt};
  auto npm_publish = proc_run(cmd_with_cwd(cmd_new("npm", {"publish"}), p.dir), quiet);
  ASSERT_TRUE(npm_publish && npm_publish->succeeded()) << (npm_publish ? npm_publish->stderr_text : "");

  const std::string order = test::read_file(p.box.root() / "order-kest");
  EXPECT_EQ(order, "prepublishOnly:not-stored\nprepack:not-stored\npostpack:not-stored\npublish:stored\n"
                   "postpublish:stored\n");
  EXPECT_EQ(order, test::read_file(p.box.root() / "order-npm"));

  const std::string text = test::read_file(stored / "package.json");
  const auto document = json_parse(text);
  ASSERT_TRUE(document) << text;
  const Json& sent = (*document)["versions"]["1.0.0"];
  for (const char* key : {"_resolved", "_from", "_where"}) EXPECT_FALSE(sent.contains(key)) << key << ": " << sent;
  EXPECT_EQ(text.find(p.box.root().string()), std::string::npos) << text;
  EXPECT_EQ(text.find("kest-npm-"), std::string::npos) << text;
  // Beside what npm's folder publish sends, only the commit it adds is missing.
  std::vector<std::string> keys, npm_keys;
  for (const auto& [key, value] : sent.items()) keys.push_back(key);
  for (const auto& [key, value] : (*document)["versions"]["1.0.1"].items())
    if (key != "gitHead") npm_keys.push_back(key);
  EXPECT_EQ(keys, npm_keys);

  // The tarball sent is the project's pack itself.
  const fs::path packed = p.box.root() / "packed";
  fs::create_directories(packed);
  p.box.write_file("p/package.json", manifest("1.0.0"));
  auto pack = proc_run(
      cmd_with_cwd(cmd_new("npm", {"pack", "--ignore-scripts", "--pack-destination", packed.string()}), p.dir), quiet);
  ASSERT_TRUE(pack && pack->succeeded()) << (pack ? pack->stderr_text : "");
  EXPECT_EQ(test::read_file(stored / "kest-paths-demo-1.0.0.tgz"),
            test::read_file(packed / "kest-paths-demo-1.0.0.tgz"));
}

// A pre-release goes to the real registry under its own dist-tag and leaves
// `latest` where it was; a release below the highest one published is npm's
// refusal, named as such.
TEST(PublishNpm, PreReleaseTakesItsOwnTagAndLatestStays) {
  PublishProject p(npm_files("kest-pre-demo", "0.2.0"));
  test::LocalNpmRegistry registry(p.box);
  KEST_REQUIRE_FIXTURE(registry.running(), registry.reason());
  registry.write_npmrc(p.dir);
  auto curl = registry.forward_curl(p.box);
  const auto dist_tags = [&] {
    auto out = proc_run(cmd_with_cwd(cmd_new("npm", {"view", "kest-pre-demo", "dist-tags", "--json"}), p.dir),
                        Logger{"test", "test", std::nullopt});
    EXPECT_TRUE(out && out->succeeded());
    return out ? json_parse(out->stdout_text).value_or(Json()) : Json();
  };
  const auto release = [&](const std::string& version) {
    p.box.write_file("p/package.json", npm_files("kest-pre-demo", version)[0].second);
    git(p.dir, {"commit", "--quiet", "-am", version});
  };

  auto run = p.kest({"publish", "--confirm"});
  ASSERT_EQ(run.code, 0) << run.stdout_text;

  release("0.3.0-beta.1");
  run = p.kest({"publish", "--confirm"});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  EXPECT_EQ(run.json()["data"]["published"], true);
  EXPECT_EQ(dist_tags(), (Json{{"beta", "0.3.0-beta.1"}, {"latest", "0.2.0"}}));
  const auto ran = p.ran();
  EXPECT_NE(std::find(ran.begin(), ran.end(), "npm publish --dry-run --json --ignore-scripts --access public --tag beta"),
            ran.end());
  EXPECT_NE(std::find_if(ran.begin(), ran.end(),
                         [](const std::string& cmd) {
                           return cmd.starts_with("npm publish /") &&
                                  cmd.ends_with("/package --ignore-scripts --access public --auth-type=web --tag beta");
                         }),
            ran.end());

  release("0.1.5");
  run = p.kest({"publish", "--confirm"});
  ASSERT_EQ(run.code, 1) << run.stdout_text;
  EXPECT_EQ(run.json()["error"]["code"], "E_CHECK_FAILED");
  EXPECT_EQ(run.json()["error"]["message"],
            "registry dry run failed: npm publish --dry-run --json --ignore-scripts --access public: npm refuses a version "
            "below the highest one already published (it cannot take the `latest` tag); kest does not publish npm "
            "releases below the latest version");
  EXPECT_EQ(dist_tags(), (Json{{"beta", "0.3.0-beta.1"}, {"latest", "0.2.0"}}));
}

// ---- planning --------------------------------------------------------------

TEST(PublishPlan, RefusalsBeforeAnyQuery) {
  struct Case {
    std::string name;
    std::string package_json;
    ErrorCode code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"repo-only", R"({"name":"demo","version":"1.0.0","private":true})", ErrorCode::E_PRECONDITION,
       "the manifest blocks publishing (repo-only project)"},
      {"short version", R"({"name":"demo","version":"1.0"})", ErrorCode::E_INPUT,
       "`1.0` is not a semantic version (MAJOR.MINOR.PATCH)"},
      {"path in build metadata", R"({"name":"demo","version":"1.0.0+/../../other"})", ErrorCode::E_INPUT,
       "`1.0.0+/../../other` is not a semantic version (MAJOR.MINOR.PATCH)"},
      {"white space", R"({"name":"demo","version":" 1.0.0"})", ErrorCode::E_INPUT,
       "` 1.0.0` is not a semantic version (MAJOR.MINOR.PATCH)"},
      // The name makes the probe's and the result's addresses.
      {"path in the name", R"({"name":"demo/../../account","version":"1.0.0"})", ErrorCode::E_PRECONDITION,
       "the package name `demo/../../account` is not valid on npm: name contains `/`; only lowercase letters, "
       "digits, `-`, `.`, `_` and `~` are allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PublishProject p({{"package.json", c.package_json}});
    auto curl = p.box.install_fake("curl");
    auto npm = p.box.install_fake("npm");
    auto plan = publish_build_plan(Publish{}, p.ctx());
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().code, c.code);
    EXPECT_EQ(plan.error().message, c.message);
    EXPECT_FALSE(plan.error().details.has_value());
    EXPECT_TRUE(curl.calls().empty());
    EXPECT_TRUE(npm.calls().empty());
    EXPECT_TRUE(p.ran().empty());  // not even git
  }
}

TEST(PublishPlan, GuardRefusalsReachTheCaller) {
  PublishProject p(npm_files("demo", "1.0.0"));
  auto curl = p.box.install_fake("curl");
  p.box.write_file("p/index.js", "module.exports = 2;\n");
  auto plan = publish_build_plan(Publish{}, p.ctx());
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().code, ErrorCode::E_DIRTY_TREE);
  EXPECT_EQ(plan.error().details, (Json{{"files", {"index.js"}}}));
  EXPECT_TRUE(curl.calls().empty());

  curl.on_prefix({"-sL"}, status(404));
  plan = publish_build_plan(Publish{.allow_dirty = true}, p.ctx());
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->cmds.size(), 6u);  // build, pack, unpack, upload, the two publish scripts
}

TEST(PublishPlan, CooldownRefusesUnlessForced) {
  PublishProject p(npm_files("demo", "1.0.0"));
  auto curl = p.box.install_fake("curl");
  curl.on_prefix({"-sL"}, status(404));
  const auto future = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count() + 3600;

  // A file without a text `until_utc` names "later"; details are the file's object.
  const Json odd = {{"until", future}, {"note", "written by hand"}};
  p.box.write_file(fs::path("state") / "cooldown-npm.json", json_dump_compact(odd));
  auto plan = publish_build_plan(Publish{}, p.ctx());
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().code, ErrorCode::E_COOLDOWN);
  EXPECT_EQ(plan.error().message,
            "npm rate-limited a publish; refusing to retry until later unless --force is passed after the user "
            "confirms");
  EXPECT_EQ(plan.error().details, odd);
  EXPECT_TRUE(p.ran().empty());

  // Forced: planning goes on and says so.
  plan = publish_build_plan(Publish{.force = true}, p.ctx());
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->context["cooldown_overridden"], true);

  // Expired: no cooldown, and --force changes nothing.
  p.box.write_file(fs::path("state") / "cooldown-npm.json", R"({"until":1})");
  plan = publish_build_plan(Publish{.force = true}, p.ctx());
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->context["cooldown_overridden"], false);

  // A cooldown file that is a FIFO or a device is no cooldown: nothing
  // waits on it or reads it without end.
  const fs::path file = p.box.state_dir() / "cooldown-npm.json";
  for (const bool fifo : {true, false}) {
    fs::remove(file);
    if (fifo) ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    else fs::create_symlink("/dev/zero", file);
    plan = publish_build_plan(Publish{.force = true}, p.ctx());
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->context["cooldown_overridden"], false);
  }
}

TEST(PublishPlan, DropRunActionsKeepsTheRestInOrder) {
  std::vector<Action> actions = {action_skip("a", "1"), RunAction{"x", "p"}, OpenUrlAction{"https://e"},
                                 RunAction{"y", "q"}, action_skip("b", "2")};
  plan_drop_run_actions(actions);
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(action_to_json(actions[0])["what"], "a");
  EXPECT_EQ(action_to_json(actions[1])["kind"], "open_url");
  EXPECT_EQ(action_to_json(actions[2])["what"], "b");
}

// ---- npm: the approval window for a one-time password ----------------------

// npm with the inspection's commands and the build of the tarball faked
// (a real tarball of the project's two files). The publish's own answers
// (`on_publish`) are older rules than the dry run's, which the newest
// matching rule answers.
test::FakeProgram otp_npm(const PublishProject& p, const std::vector<test::FakeReply>& on_publish) {
  auto npm = p.box.install_fake("npm");
  npm.on({"pack", "--dry-run", "--json", "--ignore-scripts"},
         {.stdout_text = R"([{"files":[{"path":"index.js"},{"path":"package.json"}]}])"});
  npm.on({"run", "prepublishOnly", "--if-present"}, {});
  npm.on({"run", "publish", "--if-present", "--ignore-scripts"}, {});
  npm.on({"run", "postpublish", "--if-present", "--ignore-scripts"}, {});
  npm.on_prefix({"pack", "--pack-destination"},
                {.run = {"sh", "-c",
                         "d=$(mktemp -d) && mkdir \"$d/package\" && cp package.json index.js \"$d/package/\" && "
                         "tar -czf \"$1/demo-1.0.0.tgz\" -C \"$d\" package && rm -rf \"$d\"",
                         "sh", "{after:--pack-destination}"}});
  // The first answer given is the last one added, and answers first.
  for (auto it = on_publish.rbegin(); it != on_publish.rend(); ++it)
    npm.on_prefix({"publish"}, *it, it == on_publish.rbegin() ? -1 : 1);
  npm.on(kNpmDryRun, {.stdout_text = "+ demo@1.0.0\n"});
  return npm;
}

// The one tarball upload of a run, as its display form.
bool is_tarball_publish(std::string_view cmd) {
  return cmd.starts_with("npm publish ") && cmd.ends_with("/package --ignore-scripts --access public --auth-type=web");
}
const test::FakeReply kAsksForOtp = {.stderr_text = "npm error code EOTP\nnpm error This operation requires a "
                                                    "one-time password from your authenticator.\n",
                                     .code = 1};

TEST(PublishNpm, OneTimePasswordIsApprovedInTheWindowOnTheTerminal) {
  PublishProject p(npm_files("demo", "1.0.0"));
  auto curl = p.box.install_fake("curl");
  curl.on_prefix({"-sL"}, status(404));
  // The window's run notes whether it had the terminal.
  auto npm = otp_npm(p, {kAsksForOtp,
                         {.run = {"sh", "-c",
                                  "seen=no; if [ -t 0 ] && [ -t 1 ] && [ -t 2 ]; then seen=yes; fi; echo $seen > \"$1\"",
                                  "sh", (p.box.root() / "on-terminal").string()}}});

  const auto run = test::run_kest_on_terminal({"publish", "--confirm"}, {.cwd = p.dir});
  ASSERT_EQ(run.code, 0) << run.stdout_text << run.stderr_text << run.terminal_text;
  const Json data = run.json()["data"];
  EXPECT_EQ(data["published"], true);
  EXPECT_EQ(data["approved_in_window"], true);
  EXPECT_EQ(test::read_file(p.box.root() / "on-terminal"), "yes\n");
  const auto approvals = p.events("approval");
  ASSERT_EQ(approvals.size(), 1u);
  EXPECT_TRUE(is_tarball_publish(approvals[0]["cmd"].get<std::string>())) << approvals[0];
  EXPECT_EQ(approvals[0]["reason"], "registry asked for 2FA");
  const auto windows = p.events("window");
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0]["exit"], 0);
  EXPECT_EQ(curl.calls().size(), 1u);  // the planning probe only
}

TEST(PublishNpm, WindowThatFailsCountsOnlyWhenTheVersionArrived) {
  PublishProject p(npm_files("demo", "1.0.0"));
  auto curl = p.box.install_fake("curl");
  auto npm = otp_npm(p, {kAsksForOtp, {.code = 1}});

  // The approval went through, though the window ended with 1.
  curl.on_prefix({"-sL"}, status(200));
  curl.on_prefix({"-sL"}, status(404), 1);
  auto run = test::run_kest_on_terminal({"publish", "--confirm"}, {.cwd = p.dir});
  ASSERT_EQ(run.code, 0) << run.stdout_text << run.stderr_text;
  EXPECT_EQ(run.json()["data"]["approved_in_window"], true);

  // Not listed afterwards: the window's failure is the step's.
  npm = otp_npm(p, {kAsksForOtp, {.code = 1}});
  curl.on_prefix({"-sL"}, status(404));
  run = test::run_kest_on_terminal({"publish", "--confirm"}, {.cwd = p.dir});
  ASSERT_EQ(run.code, 1) << run.stdout_text << run.stderr_text;
  const Json error = run.json()["error"];
  EXPECT_EQ(error["code"], "E_COMMAND_FAILED");
  const std::string message = error["message"].get<std::string>();
  EXPECT_TRUE(message.starts_with("`npm publish ") &&
              message.ends_with("/package --ignore-scripts --access public --auth-type=web` exited with 1 in the "
                                "approval window; its output was shown there"))
      << message;
}

// The package's own script after the upload fails: the step fails with it,
// and says that the version went out all the same.
TEST(PublishNpm, ScriptFailingAfterTheUploadSaysThePackageWentOut) {
  PublishProject p(npm_files("demo", "1.0.0"));
  auto curl = p.box.install_fake("curl");
  curl.on_prefix({"-sL"}, status(404));
  auto npm = otp_npm(p, {{.stdout_text = "+ demo@1.0.0\n"}});
  npm.on({"run", "publish", "--if-present", "--ignore-scripts"}, {.stderr_text = "notify failed\n", .code = 1});
  auto plan = publish_build_plan(Publish{}, p.ctx());
  ASSERT_TRUE(plan) << plan.error().message;
  const auto out = publish_execute(Publish{}, p.ctx(), std::move(*plan));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, ErrorCode::E_COMMAND_FAILED);
  EXPECT_EQ(out.error().message,
            "`npm run publish --if-present --ignore-scripts` failed; the package was uploaded before it ran");
  EXPECT_EQ(out.error().details->at("output"), "notify failed");
  std::size_t uploads = 0;
  for (const auto& cmd : p.ran()) uploads += is_tarball_publish(cmd);
  EXPECT_EQ(uploads, 1u);
  const auto ran = p.ran();
  EXPECT_EQ(std::count(ran.begin(), ran.end(), "npm run postpublish --if-present --ignore-scripts"), 0);
}

// The binary waits 900 s for the window; this test binary starts itself again
// on a pseudo-terminal with these variables set, and the copy runs the step
// with a short wait and writes its outcome to a file instead of running tests.
constexpr const char* kHelperResult = "KEST_TEST_PUBLISH_RESULT";
constexpr const char* kHelperPidfile = "KEST_TEST_PUBLISH_PIDFILE";

[[maybe_unused]] const bool kPublishHelper =
    test::register_window_step(kHelperResult, kHelperPidfile, []() -> Result<Json> {
      const StepContext ctx{fs::current_path(), logger_new("publish"), true, false};
      KEST_TRY_LET(plan, publish_build_plan(Publish{}, ctx));
      return publish_execute_waiting(Publish{}, ctx, std::move(*plan), WindowWait{300ms, 20ms});
    });

TEST(PublishNpm, WindowStillOpenAtTheDeadline) {
  PublishProject p(npm_files("demo", "1.0.0"));
  auto curl = p.box.install_fake("curl");
  curl.on_prefix({"-sL"}, status(404));
  auto npm = otp_npm(p, {kAsksForOtp, {.run = {"sh", "-c", "echo $$ > \"$KEST_TEST_PUBLISH_PIDFILE\"; exec sleep 30"}}});

  const auto result = test::run_window_step(kHelperResult, kHelperPidfile, p.box.root(), p.dir);
  EXPECT_EQ(result, (Json{{"error",
                            {{"code", "E_TIMEOUT"},
                             {"message", "the publish window is still waiting for 2FA approval; finish or close it, "
                                         "then run `kest publish --dry-run` to check"}}},
                           {"window_was_running", true}}));
  const auto windows = p.events("window");
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0]["still_open"], true);
  EXPECT_EQ(curl.calls().size(), 2u);  // planning, then once more after the wait
}

// ---- Rust and Python registries: rate limits and the cooldown --------------

std::vector<std::pair<std::string, std::string>> crate_files() {
  return {{"Cargo.toml", "[package]\nname = \"kest-demo-crate\"\nversion = \"0.1.0\"\nedition = \"2021\"\n"},
          {"src/lib.rs", "pub fn answer() -> u32 { 42 }\n"}};
}

// cargo with the inspection's listing and dry run answered; the packs that
// are scanned are real cargo's, offline.
test::FakeProgram inspected_cargo(PublishProject& p) {
  p.box.set_env("CARGO_NET_OFFLINE", "true");
  auto cargo = p.box.install_fake("cargo");
  cargo.otherwise(test::fake_passthrough("cargo"));
  cargo.on({"package", "--list", "--allow-dirty"}, {.stdout_text = "Cargo.toml\nCargo.toml.orig\nsrc/lib.rs\n"});
  cargo.on({"publish", "--dry-run", "--allow-dirty"}, {.stderr_text = "warning: aborting upload due to dry run\n"});
  return cargo;
}

// The argument vectors with each private folder given to --target-dir as
// "<dir>": it is named after the process of the run.
Argvs masked(Argvs argvs) {
  for (auto& argv : argvs)
    for (std::size_t i = 1; i < argv.size(); ++i)
      if (argv[i - 1] == "--target-dir") argv[i] = "<dir>";
  return argvs;
}

const test::FakeReply kCratesTooMany = {
    .stderr_text = "error: failed to publish to registry at https://crates.io\n\nCaused by:\n  the remote server "
                   "responded with an error (status 429 Too Many Requests): You have published too many new crates "
                   "in a short period of time.\n",
    .code = 101};

TEST(PublishCooldown, RateLimitWritesTheCooldownThatRefusesTheNextRunUntilForced) {
  PublishProject p(crate_files());
  auto curl = p.box.install_fake("curl");
  curl.on_prefix({"-sL"}, status(404));
  auto cargo = inspected_cargo(p);
  cargo.on({"publish"}, kCratesTooMany);

  auto run = p.kest({"publish", "--confirm"});
  ASSERT_EQ(run.code, 1) << run.stdout_text << run.stderr_text;
  const Json error = run.json()["error"];
  EXPECT_EQ(error["code"], "E_RATE_LIMITED");
  EXPECT_EQ(error["message"],
            "crates.io rate-limited the publish; further publishes are refused for 24 hours unless --force");
  const auto file = p.box.state_dir() / "cooldown-crates_io.json";
  const auto written = json_parse(test::read_file(file));
  ASSERT_TRUE(written);
  EXPECT_EQ(error["details"]["cooldown"], *written);
  EXPECT_EQ((*written)["registry"], "crates.io");
  EXPECT_EQ((*written)["reason"], "HTTP 429 from publish");
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_GT((*written)["until"].get<std::int64_t>(), now + 86000);
  EXPECT_NE(error["details"]["output"].get<std::string>().find("published too many new crates"), std::string::npos);

  // The next run stops before any git or registry query.
  fs::remove(p.box.log_file());
  curl.clear_calls();
  cargo.clear_calls();
  run = p.kest({"publish", "--confirm"});
  ASSERT_EQ(run.code, 1) << run.stdout_text;
  EXPECT_EQ(run.json()["error"],
            (Json{{"code", "E_COOLDOWN"},
                  {"message", "crates.io rate-limited a publish; refusing to retry until " +
                                  (*written)["until_utc"].get<std::string>() +
                                  " unless --force is passed after the user confirms"},
                  {"details", *written}}));
  EXPECT_TRUE(p.ran().empty());
  EXPECT_TRUE(curl.calls().empty());
  EXPECT_TRUE(cargo.calls().empty());

  // --force: the publish goes ahead and the plan says the cooldown was passed over.
  cargo.on({"publish"}, {.stdout_text = "Uploaded kest-demo-crate v0.1.0 to registry `crates-io`\n"});
  run = p.kest({"publish", "--confirm", "--force"});
  ASSERT_EQ(run.code, 0) << run.stdout_text << run.stderr_text;
  const Json data = run.json()["data"];
  EXPECT_EQ(data["published"], true);
  EXPECT_EQ(data["cooldown_overridden"], true);
  EXPECT_EQ(data["registry"], "crates.io");
  EXPECT_EQ(data["version"], "0.1.0");
  EXPECT_EQ(masked(cargo.argvs()), (Argvs{{"package", "--list", "--allow-dirty"},
                                          {"package", "--no-verify", "--target-dir", "<dir>", "--allow-dirty"},
                                          {"publish", "--dry-run", "--allow-dirty"},
                                          {"package", "--no-verify", "--target-dir", "<dir>"},
                                          {"publish"}}));
  EXPECT_EQ(cargo.calls()[4].cwd, fs::canonical(p.dir));
  EXPECT_EQ(curl.argvs().back().back(), "https://crates.io/api/v1/crates/kest-demo-crate/0.1.0");
}

TEST(PublishCooldown, PublishCommandKilledAtItsDeadlineSendsTheUserToADryRun) {
  PublishProject p(crate_files());
  auto curl = p.box.install_fake("curl");
  curl.on_prefix({"-sL"}, status(404));
  auto cargo = inspected_cargo(p);
  cargo.on({"publish"}, {.stdout_text = "Uploading kest-demo-crate v0.1.0\n", .sleep_ms = 10000});
  auto plan = publish_build_plan(Publish{}, p.ctx());
  ASSERT_TRUE(plan) << plan.error().message;
  ASSERT_EQ(plan->cmds.size(), 2u);  // the pack that is scanned, the upload
  plan->cmds[1].timeout = 300ms;
  auto out = publish_execute(Publish{}, p.ctx(), std::move(*plan));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, ErrorCode::E_TIMEOUT);
  EXPECT_EQ(out.error().message,
            "`cargo publish` timed out; the upload may have completed: run `kest publish --dry-run` to see whether "
            "the version arrived");
  EXPECT_FALSE(fs::exists(p.box.state_dir() / "cooldown-crates_io.json"));
}

// ---- Rust: the crate cargo packs is scanned before `cargo publish` ---------

// A crate whose readme lies above its folder, where cargo takes it from.
std::vector<std::pair<std::string, std::string>> crate_with_outside_readme() {
  return {{"Cargo.toml", "[package]\nname = \"kest-demo-crate\"\nversion = \"0.1.0\"\nedition = \"2021\"\n"
                         "readme = \"../README.md\"\n"},
          {"src/lib.rs", "pub fn answer() -> u32 { 42 }\n"}};
}

// The real cargo behind a fake, except for the upload and its dry run: the
// dry run answers as cargo does when it aborts, and the upload (which these
// tests expect never to start) as one that went; the registry has no
// version of the crate yet.
test::FakeProgram cargo_without_uploads(PublishProject& p) {
  p.box.install_fake("curl").on_prefix({"-sL"}, status(404));
  p.box.set_env("CARGO_NET_OFFLINE", "true");
  auto cargo = p.box.install_fake("cargo");
  cargo.otherwise(test::fake_passthrough("cargo"));
  cargo.on({"publish", "--dry-run", "--allow-dirty"}, {.stderr_text = "warning: aborting upload due to dry run\n"});
  cargo.on({"publish"}, {.stderr_text = "   Uploaded kest-demo-crate v0.1.0\n"});
  return cargo;
}

// `cargo publish`, faked: it packs the crate as cargo publish does (real
// cargo) and writes to $4 whether those bytes are the crate that the step
// scanned ($2/$3). $1 is the real cargo.
const char* const kPublishComparing = R"SH(set -e
out=$(mktemp -d)
"$1" package --no-verify --quiet --target-dir "$out"
if cmp -s "$out/package/$3" "$2/$3"; then echo same > "$4"; else echo differs > "$4"; fi
rm -rf "$out"
)SH";

TEST(PublishRust, TheScannedCrateIsWhatCargoPublishPacks) {
  PublishProject p(crate_with_outside_readme());
  p.box.write_file("README.md", "# kest-demo-crate\n");
  auto curl = p.box.install_fake("curl");
  curl.on_prefix({"-sL"}, status(404));
  p.box.set_env("CARGO_NET_OFFLINE", "true");
  auto cargo = p.box.install_fake("cargo");
  cargo.otherwise(test::fake_passthrough("cargo"));
  cargo.on({"publish", "--dry-run", "--allow-dirty"}, {.stderr_text = "warning: aborting upload due to dry run\n"});
  const auto build = cargo_registry().upload_build(p.dir, "0.1.0");
  ASSERT_TRUE(build && build->archive);
  const fs::path compared = p.box.root() / "compared";
  cargo.on({"publish"}, {.run = {"sh", "-c", kPublishComparing, "sh", test::real_program(p.box, "cargo").string(),
                                 build->dir.string(), *build->archive, compared.string()}});

  auto plan = publish_build_plan(Publish{}, p.ctx());
  ASSERT_TRUE(plan) << plan.error().message;
  auto out = publish_execute(Publish{}, p.ctx(), std::move(*plan));
  ASSERT_TRUE(out) << error_to_json(out.error()).dump();
  EXPECT_EQ((*out)["published"], true);
  EXPECT_EQ((*out)["warnings"], Json::array());
  EXPECT_EQ(test::read_file(compared), "same\n");
  EXPECT_EQ(masked(cargo.argvs()), (Argvs{{"package", "--list", "--allow-dirty"},
                                          {"package", "--no-verify", "--target-dir", "<dir>", "--allow-dirty"},
                                          {"publish", "--dry-run", "--allow-dirty"},
                                          {"package", "--no-verify", "--target-dir", "<dir>"},
                                          {"publish"}}));
  for (const auto& dir : cargo_registry().temp_dirs(p.dir, "0.1.0"))
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir))) << dir;
}

// A token in the readme that cargo takes from above the crate's folder: the
// inspection finds it in the packed crate, and so does the scan right before
// the upload when the inspection is not run; `cargo publish` never starts.
TEST(PublishRust, SecretPackedFromOutsideTheFolderStopsThePublish) {
  PublishProject p(crate_with_outside_readme());
  const std::string token = test::fake_github_token();
  p.box.write_file("README.md", "# kest-demo-crate\n");
  auto cargo = cargo_without_uploads(p);
  const Json finding = {{"file", "kest-demo-crate-0.1.0.crate/kest-demo-crate-0.1.0/README.md"},
                        {"kind", "github_token"},
                        {"line", 2}};
  const auto uploads = [&] {
    std::size_t n = 0;
    for (const auto& argv : cargo.argvs()) n += argv == std::vector<std::string>{"publish"};
    return n;
  };
  // A plan made while the readme was clean.
  auto clean_plan = publish_build_plan(Publish{}, p.ctx());
  ASSERT_TRUE(clean_plan) << clean_plan.error().message;
  p.box.write_file("README.md", "# kest-demo-crate\nToken: " + token + "\n");

  // The tool from outside: the inspection stops it.
  auto run = p.kest({"publish", "--confirm"});
  ASSERT_EQ(run.code, 1) << run.stdout_text << run.stderr_text;
  EXPECT_EQ(run.json()["error"]["code"], "E_SECRETS_FOUND");
  EXPECT_EQ(run.json()["error"]["message"], "possible secrets in files that would be published");
  EXPECT_EQ(run.json()["error"]["details"]["findings"], Json::array({finding}));
  EXPECT_EQ(run.stdout_text.find(token), std::string::npos);
  EXPECT_EQ(test::read_file(p.box.log_file()).find(token), std::string::npos);

  // Without the inspection, the scan of the crate packed for the upload.
  Plan plan = *clean_plan;
  plan.context["registry_dry_run"] = false;
  auto out = publish_execute(Publish{}, p.ctx(), std::move(plan));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, ErrorCode::E_SECRETS_FOUND);
  EXPECT_EQ(out.error().message, "possible secrets in the package built for the upload; nothing was uploaded");
  EXPECT_EQ(out.error().details, (Json{{"findings", Json::array({finding})}}));

  // A pack that writes no crate leaves nothing to vouch for.
  cargo.on_prefix({"package", "--no-verify"}, {.stderr_text = "   Packaged 3 files\n"});
  plan = *clean_plan;
  plan.context["registry_dry_run"] = false;
  out = publish_execute(Publish{}, p.ctx(), std::move(plan));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, ErrorCode::E_CHECK_FAILED);
  EXPECT_EQ(out.error().message,
            "the build wrote no kest-demo-crate-0.1.0.crate, so what would be uploaded cannot be scanned; nothing "
            "was uploaded");

  EXPECT_EQ(uploads(), 0u);
  for (const auto& e : fs::directory_iterator(p.box.root()))
    EXPECT_FALSE(e.path().filename().string().starts_with("kest-cargo-")) << e.path();
}

// A token in the name of a file the crate packs: the guard refuses before
// anything is packed; with a plan made before the file was committed, the
// inspection finds the name among the files cargo lists, and the scan of
// the crate packed for the upload finds it among the crate's members, each
// time before `cargo publish` starts.
TEST(PublishRust, ATokenInAPackedFileNameStopsThePublish) {
  PublishProject p(crate_with_outside_readme());
  const std::string token = test::fake_github_token();
  const std::string notes = "src/notes-" + token + ".txt";
  p.box.write_file("README.md", "# kest-demo-crate\n");
  auto cargo = cargo_without_uploads(p);
  auto clean_plan = publish_build_plan(Publish{}, p.ctx());
  ASSERT_TRUE(clean_plan) << clean_plan.error().message;
  p.box.write_file(fs::path("p") / notes, "nothing secret\n");
  git(p.dir, {"add", "-A"});
  git(p.dir, {"commit", "--quiet", "-m", "notes"});

  auto run = p.kest({"publish", "--confirm"});
  ASSERT_EQ(run.code, 1) << run.stdout_text << run.stderr_text;
  EXPECT_EQ(run.json()["error"]["code"], "E_SECRETS_FOUND");
  EXPECT_EQ(run.json()["error"]["details"]["findings"],
            (Json::array({{{"file", "src/notes-[REDACTED].txt"}, {"kind", "github_token"}, {"line", 0}}})));
  EXPECT_EQ(run.stdout_text.find(token), std::string::npos);
  EXPECT_EQ(test::read_file(p.box.log_file()).find(token), std::string::npos);
  for (const auto& argv : cargo.argvs()) EXPECT_NE(argv.front(), "package");

  const auto finding = [](const std::string& file) {
    return Json{{"findings", Json::array({{{"file", file}, {"kind", "github_token"}, {"line", 0}}})}};
  };
  Plan plan = *clean_plan;
  auto out = publish_execute(Publish{}, p.ctx(), std::move(plan));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, ErrorCode::E_SECRETS_FOUND);
  EXPECT_EQ(out.error().message, "possible secrets in files that would be published");
  EXPECT_EQ(out.error().details->at("findings"), finding(notes)["findings"]);

  plan = *clean_plan;
  plan.context["registry_dry_run"] = false;
  out = publish_execute(Publish{}, p.ctx(), std::move(plan));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, ErrorCode::E_SECRETS_FOUND);
  EXPECT_EQ(out.error().message, "possible secrets in the package built for the upload; nothing was uploaded");
  EXPECT_EQ(out.error().details, finding("kest-demo-crate-0.1.0.crate/kest-demo-crate-0.1.0/" + notes));
  for (const auto& argv : cargo.argvs()) EXPECT_NE(argv, std::vector<std::string>{"publish"});
}

// Ctrl-C during the upload: like a time-out, it may have gone through.
TEST(PublishCooldown, PublishCommandStoppedByASignalSendsTheUserToADryRun) {
  PublishProject p(crate_files());
  auto curl = p.box.install_fake("curl");
  curl.on_prefix({"-sL"}, status(404));
  auto cargo = inspected_cargo(p);
  // The upload is under way when Ctrl-C reaches kest (this process).
  cargo.on({"publish"}, {.stdout_text = "Uploading kest-demo-crate v0.1.0\n",
                         .run = {"sh", "-c", "kill -s INT " + std::to_string(::getpid()) + "; exec sleep 300"}});
  auto plan = publish_build_plan(Publish{}, p.ctx());
  ASSERT_TRUE(plan) << plan.error().message;
  struct Watch {
    Watch() { interrupt_watch(); }
    ~Watch() { interrupt_reset_for_testing(); }
  } watch;
  auto out = publish_execute(Publish{}, p.ctx(), std::move(*plan));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, ErrorCode::E_COMMAND_FAILED);
  EXPECT_EQ(out.error().message,
            "`cargo publish` was stopped: kest was interrupted by SIGINT; the upload may have completed: run `kest "
            "publish --dry-run` to see whether the version arrived");
  EXPECT_EQ((*out.error().details)["interrupted"], "SIGINT");
}

std::vector<std::pair<std::string, std::string>> python_files() {
  return {{"pyproject.toml", "[project]\nname = \"kest-demo-py\"\nversion = \"0.1.0\"\n"},
          {"src/kest_demo_py/__init__.py", "ANSWER = 42\n"}};
}

// uv with builds that write a real source distribution and a deflated
// wheel into their output folder. KEST_TEST_BUILT, when set, is a module
// that the wheel's build generates ("large:TEXT": TEXT after 3 MiB of
// lines; "binary": 3 MiB of NUL bytes).
test::FakeProgram building_uv(const PublishProject& p) {
  auto uv = p.box.install_fake("uv");
  const std::string sdist =
      "d=$(mktemp -d) && mkdir \"$d/kest_demo_py-0.1.0\" && cp pyproject.toml \"$d/kest_demo_py-0.1.0/\" && "
      "tar -czf \"$1/kest_demo_py-0.1.0.tar.gz\" -C \"$d\" kest_demo_py-0.1.0";
  const std::string wheel =
      "python3 -c \"import os, sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1] + '/kest_demo_py-0.1.0-py3-none-any.whl', 'w', zipfile.ZIP_DEFLATED)\n"
      "z.writestr('kest_demo_py/__init__.py', 'ANSWER = 42\\n')\n"
      "built = os.environ.get('KEST_TEST_BUILT', '')\n"
      "if built == 'binary': built = '\\0' * 3145728\n"
      "if built.startswith('large:'): built = '# x\\n' * 786432 + built[6:]\n"
      "if built: z.writestr('kest_demo_py/_built.py', built)\n"
      "z.close()\" \"$1\"";
  uv.on_prefix({"build", "--out-dir"}, {.run = {"sh", "-c", sdist + " && " + wheel, "sh", "{after:--out-dir}"}});
  uv.on_prefix({"build", "--sdist"}, {.run = {"sh", "-c", sdist, "sh", "{after:--out-dir}"}});
  uv.on_prefix({"publish", "--dry-run"}, {.stderr_text = "Checking 1 file\n"});
  return uv;
}

std::vector<std::string> uv_build_folders(const PublishProject& p) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(p.box.root()))
    if (e.path().filename().string().starts_with("kest-uv-")) out.push_back(e.path().filename().string());
  return out;
}

TEST(PublishCooldown, PythonIndexPublishesAndRateLimitsLikeTheOthers) {
  PublishProject p(python_files());
  auto curl = p.box.install_fake("curl");
  curl.on_prefix({"-sL"}, status(404));
  auto uv = building_uv(p);
  uv.on_prefix({"publish", "--check-url"}, {.stderr_text = "error: Upload failed with status code 429 Too Many "
                                                           "Requests\n",
                                            .code = 2});

  auto run = p.kest({"publish", "--confirm"});
  ASSERT_EQ(run.code, 1) << run.stdout_text << run.stderr_text;
  EXPECT_EQ(run.json()["error"]["code"], "E_RATE_LIMITED");
  EXPECT_EQ(run.json()["error"]["message"],
            "pypi rate-limited the publish; further publishes are refused for 24 hours unless --force");
  EXPECT_TRUE(fs::exists(p.box.state_dir() / "cooldown-pypi.json"));
  EXPECT_TRUE(uv_build_folders(p).empty());  // removed after the failed upload too

  run = p.kest({"publish", "--dry-run"});
  EXPECT_EQ(run.json()["error"]["code"], "E_COOLDOWN");

  uv.clear_calls();
  uv.on_prefix({"publish", "--check-url"}, {.stderr_text = "Uploading kest_demo_py-0.1.0-py3-none-any.whl\n"});
  run = p.kest({"publish", "--confirm", "--force"});
  ASSERT_EQ(run.code, 0) << run.stdout_text << run.stderr_text;
  EXPECT_EQ(run.json()["data"]["published"], true);
  EXPECT_EQ(run.json()["data"]["cooldown_overridden"], true);
  const auto argvs = uv.argvs();
  ASSERT_EQ(argvs.size(), 5u);  // sdist listing, dry-run build and check, build, upload
  EXPECT_EQ(argvs[3][0], "build");
  const std::string out_dir = argvs[3][2];
  EXPECT_EQ(argvs[4], (Argv{"publish", "--check-url", "https://pypi.org/simple/", out_dir + "/*"}));
  EXPECT_TRUE(uv_build_folders(p).empty());
}

// The wheel and the source distribution that `uv build` made are what is
// uploaded: their files are scanned before the upload command runs.
TEST(PublishPython, WhatTheBuildWritesIsScannedBeforeTheUpload) {
  PublishProject p(python_files());
  auto curl = p.box.install_fake("curl");
  curl.on_prefix({"-sL"}, status(404));
  auto uv = building_uv(p);
  uv.on_prefix({"publish", "--check-url"}, {.stderr_text = "Uploading kest_demo_py-0.1.0-py3-none-any.whl\n"});
  const std::string token = test::fake_github_token();

  p.box.set_env("KEST_TEST_BUILT", "KEY = '" + token + "'\n");
  auto run = p.kest({"publish", "--confirm"});
  ASSERT_EQ(run.code, 1) << run.stdout_text << run.stderr_text;
  EXPECT_EQ(run.json()["error"]["code"], "E_SECRETS_FOUND");
  EXPECT_EQ(run.json()["error"]["details"]["findings"],
            (Json::array({{{"file", "kest_demo_py-0.1.0-py3-none-any.whl/kest_demo_py/_built.py"},
                           {"kind", "github_token"},
                           {"line", 1}}})));
  EXPECT_EQ(run.stdout_text.find(token), std::string::npos);
  for (const auto& argv : uv.argvs()) EXPECT_NE(argv[0] + " " + argv[1], "publish --check-url");
  EXPECT_TRUE(uv_build_folders(p).empty());

  // A generated module larger than the project scan reads is read whole.
  p.box.set_env("KEST_TEST_BUILT", "large:KEY = '" + token + "'\n");
  run = p.kest({"publish", "--confirm"});
  ASSERT_EQ(run.code, 1) << run.stdout_text << run.stderr_text;
  EXPECT_EQ(run.json()["error"]["details"]["findings"],
            (Json::array({{{"file", "kest_demo_py-0.1.0-py3-none-any.whl/kest_demo_py/_built.py"},
                           {"kind", "github_token"},
                           {"line", 786433}}})));
  for (const auto& argv : uv.argvs()) EXPECT_NE(argv[0] + " " + argv[1], "publish --check-url");

  // A generated file that is not text goes out named in the result.
  p.box.set_env("KEST_TEST_BUILT", "binary");
  run = p.kest({"publish", "--confirm"});
  ASSERT_EQ(run.code, 0) << run.stdout_text << run.stderr_text;
  EXPECT_EQ(run.json()["data"]["warnings"],
            Json::array({"package secret scan: passed; 1 file not scanned: "
                         "kest_demo_py-0.1.0-py3-none-any.whl/kest_demo_py/_built.py"}));
}

}  // namespace
}  // namespace kest
