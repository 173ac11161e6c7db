/*
 * Checks how registry_select picks a registry, by name or else by the manifests in a folder, and
 * what the cargo, npm and pypi registries answer through the shared Registry interface. It also
 * covers the helpers around them: the text of the release job, the escaping functions, and the
 * probe that turns curl's output into a status or an error. The probe is run against a fake curl
 * first and, outside Windows, with real curl against a loopback server. Folders and fakes live in
 * a sandbox made by each test that needs one.
 */
#include "registry/registry.hpp"

#include <gtest/gtest.h>

#include "platform/null_device.hpp"
#include "registry/cargo/cargo_registry.hpp"
#include "registry/npm/npm_registry.hpp"
#include "registry/probe.hpp"
#include "registry/quote_escape.hpp"
#include "registry/pypi/pypi_registry.hpp"
#include "registry/common_templates.hpp"
#include "registry/replace_chars.hpp"
#include "settings.hpp"
#ifndef _WIN32
#include "support/http_server.hpp"  // a POSIX server process
#endif
#include "support/sandbox.hpp"
#include "support/wine.hpp"
#include "util/utf8.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;

// Taken from the settings, so the expected keyword and error texts follow the configured host.
const std::string kHost(settings::cargo_registry_host);

// Replaces each dot of the host, not just the first: a host "a.b" would give "a-b" for "-" and
// "ab" for an empty replacement. Both spellings have to select the cargo registry.
std::string with_dot(std::string_view replacement) {
  std::string out;
  for (const char c : kHost) {
    if (c == '.') out += replacement;
    else out.push_back(c);
  }
  return out;
}

TEST(Registry, SelectionByName) {
  test::Sandbox box;
  const fs::path folder = box.root();
  box.write_file("package.json", "{}");  // a manifest never outweighs a name
  // Registries are compared by address, so a second instance with the same answers would fail.
  // Names match in any mix of upper and lower case.
  const std::pair<std::string, const Registry*> cases[] = {
      {"rust", &cargo_registry()},       {"CARGO", &cargo_registry()},     {"Rust", &cargo_registry()},
      {kHost, &cargo_registry()},        {ascii_upper(kHost), &cargo_registry()},
      {with_dot("-"), &cargo_registry()}, {with_dot(""), &cargo_registry()},
      {"js", &npm_registry()},           {"NPM", &npm_registry()},         {"Npm", &npm_registry()},
      {"node", &npm_registry()},         {"npmjs", &npm_registry()},       {"JavaScript", &npm_registry()},
      {"uv", &pypi_registry()},          {"pip", &pypi_registry()},        {"PyPI", &pypi_registry()},
      {"python", &pypi_registry()},
  };
  for (const auto& [name, registry] : cases) {
    const auto got = registry_select(name, folder);
    ASSERT_TRUE(got.ok()) << name;
    EXPECT_EQ(*got, registry) << name;
  }
  // Nothing is trimmed; the message quotes the lower-cased name.
  const std::pair<std::string, std::string> unknown[] = {
      {" npm", " npm"}, {"npm ", "npm "}, {"Crates", "crates"}, {"", ""}, {"py", "py"}, {"N\u00c9M", "n\u00c9m"},
  };
  // An empty name is an unknown registry too; only a missing name (nullopt) leads to the
  // manifests. Lower-casing touches ASCII letters alone, so the accented capital keeps its form in
  // the message.
  for (const auto& [name, quoted] : unknown) {
    const auto got = registry_select(name, folder);
    ASSERT_FALSE(got.ok()) << name;
    EXPECT_EQ(got.error().code, ErrorCode::E_INPUT);
    EXPECT_EQ(got.error().message, "unknown registry `" + quoted + "`; supported: " + kHost + ", npm, pypi");
    EXPECT_FALSE(got.error().details.has_value());
  }
}

TEST(Registry, SelectionByManifest) {
  KEST_SKIP_UNDER_WINE("wine cannot create symbolic links");
  test::Sandbox box;
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    const Registry* expected;
  };
  // The rows fix the precedence: Cargo.toml, then package.json, then pyproject.toml, with cargo
  // when none of them is found. A setup.py does not select pypi.
  const Case cases[] = {
      {{}, {}, &cargo_registry()},
      {{"Cargo.toml", "package.json"}, {}, &cargo_registry()},
      {{"package.json", "pyproject.toml"}, {}, &npm_registry()},
      {{"pyproject.toml"}, {"Cargo.toml"}, &pypi_registry()},  // a folder named like a manifest does not count
      {{}, {"package.json"}, &cargo_registry()},
      {{"README.md", "setup.py"}, {}, &cargo_registry()},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh folder for each case (p0, p1 and so on) keeps one row's manifests from deciding the
    // next.
    const fs::path folder = box.root() / ("p" + std::to_string(n++));
    fs::create_directories(folder);
    // write_file takes a path relative to the sandbox root, so only the folder's last part is
    // passed; create_directories needs the full path.
    for (const auto& f : c.files) box.write_file(folder.filename() / f, "x");
    for (const auto& d : c.dirs) fs::create_directories(folder / d);
    const auto got = registry_select(std::nullopt, folder);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.expected) << folder;
  }
  // Links are followed: one to a manifest counts, one that leads nowhere does not.
  const fs::path linked = box.root() / "linked";
  fs::create_directories(linked);
  box.write_file("real.json", "{}");
  fs::create_symlink(box.root() / "real.json", linked / "package.json");
  // Cargo.toml comes first in precedence, so if the dangling link counted, the result would be
  // cargo instead of npm.
  fs::create_symlink(box.root() / "nowhere.toml", linked / "Cargo.toml");
  EXPECT_EQ(*registry_select(std::nullopt, linked), &npm_registry());
  // A folder that does not exist selects the default.
  EXPECT_EQ(*registry_select(std::nullopt, box.root() / "missing"), &cargo_registry());
}

TEST(Registry, NamesAndSharedDefaults) {
  const Registry& pypi = pypi_registry();
  const Registry& npm = npm_registry();
  const Registry& cargo = cargo_registry();
  EXPECT_EQ(pypi.keyword(), "pypi");
  EXPECT_EQ(pypi.tool(), "uv");
  EXPECT_EQ(pypi.manifest_file(), "pyproject.toml");
  EXPECT_EQ(npm.keyword(), "npm");
  EXPECT_EQ(npm.tool(), "npm");
  EXPECT_EQ(npm.manifest_file(), "package.json");
  EXPECT_EQ(cargo.keyword(), kHost);
  EXPECT_EQ(cargo.tool(), "cargo");
  EXPECT_EQ(cargo.manifest_file(), "Cargo.toml");
  // One instance each, handed out by reference.
  EXPECT_EQ(&npm_registry(), &npm);
  // The interface's defaults: no one-time password, no hint.
  for (const Registry* r : {&pypi, &cargo}) {
    // Even output that names a one-time password has to give false from the default. npm is left
    // out of this loop.
    EXPECT_FALSE(r->needs_otp("EOTP one-time password required"));
    EXPECT_EQ(r->otp_hint(), std::nullopt);
  }
  // npm's publish packs into a folder of its own; the Rust registry packs
  // into one for the inspection too, whose packer takes files from elsewhere.
  EXPECT_TRUE(npm.temp_dirs("/p", "").empty());
  // An empty label still gives one folder for cargo, where npm gives none.
  for (const char* label : {"", "1.2.3"}) EXPECT_EQ(cargo.temp_dirs("/p", label).size(), 1u) << label;
  EXPECT_EQ(npm.temp_dirs("/p", "1.2.3").size(), 1u);
  EXPECT_TRUE(cargo.upload_build("/p", "1.2.3").has_value());
  // An empty optional means that the registry has no separate packing command for the inspection.
  for (const Registry* r : {&npm, &pypi}) EXPECT_EQ(r->inspect_pack("/p"), std::nullopt);
  EXPECT_TRUE(registry_no_temp_dirs("/p", "x").empty());
}

TEST(Registry, ReleaseJobWithoutArtifacts) {
  // The text is compared byte for byte, with its leading blank line and the indentation that sets
  // the job under a workflow's jobs key. For tag v1.2.3 the shell strips the v, and awk prints
  // what lies between the heading holding "[1.2.3]" and the next "## [" heading. index() searches
  // literally and the brackets are part of the search, so "[1.2.30]" does not match. If nothing
  // was printed, the -s test fails and the notes become "Release v1.2.3".
  const std::string expected =
      "\n"
      "  github-release:\n"
      "    needs: [test]\n"
      "    runs-on: ubuntu-latest\n"
      "    permissions:\n"
      "      contents: write\n"
      "    steps:\n"
      "      - uses: actions/checkout@v7\n"
      "      - name: Release notes from CHANGELOG.md\n"
      "        shell: bash\n"
      "        run: |\n"
      "          version=\"${GITHUB_REF_NAME#v}\"\n"
      "          awk -v v=\"$version\" '\n"
      "            /^## \\[/ { if (found) exit; if (index($0, \"[\" v \"]\")) { found = 1; next } }\n"
      "            found { print }\n"
      "          ' CHANGELOG.md > notes.md\n"
      "          [ -s notes.md ] || echo \"Release $GITHUB_REF_NAME\" > notes.md\n"
      "      - name: Create the GitHub release (never modifies an existing one)\n"
      "        shell: bash\n"
      "        env:\n"
      "          GH_TOKEN: ${{ github.token }}\n"
      "        run: |\n"
      "          if gh release view \"$GITHUB_REF_NAME\" > /dev/null 2>&1; then\n"
      "            echo \"Release $GITHUB_REF_NAME already exists.\"\n"
      "          else\n"
      "            gh release create \"$GITHUB_REF_NAME\" --verify-tag --title \"$GITHUB_REF_NAME\" --notes-file notes.md\n"
      "          fi\n";
  EXPECT_EQ(registry_release_job({"test"}, std::nullopt), expected);
}

// With artifacts: the job without them plus the download step, the attach
// block and the files named on the create command.
TEST(Registry, ReleaseJobWithArtifacts) {
  const std::vector<std::string> needs = {"test", "build", "publish"};
  std::string expected = registry_release_job(needs, std::nullopt);
  // Inserts at the first place the anchor occurs. ASSERT_NE leaves only the lambda, so after a
  // missing anchor the test goes on with the text unchanged and the final comparison fails as
  // well.
  auto insert_before = [&](const std::string& anchor, const std::string& piece) {
    const auto at = expected.find(anchor);
    ASSERT_NE(at, std::string::npos) << anchor;
    expected.insert(at, piece);
  };
  // The download goes after checkout, which by default cleans the workspace. merge-multiple puts
  // the files of all matching artifacts straight into dist, so the loop over dist meets files and
  // not a folder per artifact.
  insert_before("      - name: Release notes from CHANGELOG.md\n",
                "      - uses: actions/download-artifact@v8\n"
                "        with:\n"
                "          pattern: dist-*\n"
                "          path: dist\n"
                "          merge-multiple: true\n");
  // This lands in the branch for a release that exists already. gh refuses to upload an asset
  // whose name is taken, and the echo after || turns that failure into success, so the loop
  // carries on under bash's stop-on-error mode.
  insert_before("          else\n",
                "            # Attach any missing files; existing assets are never replaced.\n"
                "            for f in dist/*; do\n"
                "              gh release upload \"$GITHUB_REF_NAME\" \"$f\" || echo \"$f is already attached; left "
                "unchanged.\"\n"
                "            done\n");
  // The anchor starts with the line feed that ends the create command, so the file pattern is
  // appended to that command's own line.
  insert_before("\n          fi\n", " dist/*");
  EXPECT_EQ(registry_release_job(needs, "dist-*"), expected);
  EXPECT_NE(expected.find("\n    needs: [test, build, publish]\n"), std::string::npos);
}

// Both given characters turn into the same replacement, one for one: a CR LF pair becomes two
// spaces, not one.
TEST(Registry, ReplaceChars) {
  EXPECT_EQ(registry_replace_chars("a\r\nb", U'\r', U'\n', ' '), "a  b");
  EXPECT_EQ(registry_replace_chars("My-Pkg.name", U'-', U'.', '_'), "My_Pkg_name");
  EXPECT_EQ(registry_replace_chars("", U'a', U'b', 'c'), "");
  // A character of several bytes becomes one byte.
  EXPECT_EQ(registry_replace_chars("x\u00e9y\u20acz", U'\u00e9', U'\u20ac', '-'), "x-y-z");
  // Invalid bytes are kept as they are, even when U+FFFD is asked for.
  EXPECT_EQ(registry_replace_chars("a\xff\u00e9", U'\uFFFD', U'\u00e9', '?'), "a\xff?");
}

// Traced on a backslash followed by a quote: the backslash is doubled, then the quote gets its
// own, which makes three backslashes and a quote. In the reverse order the backslash added for the
// quote would be doubled too, leaving four and a bare quote that ends the string.
TEST(Registry, QuoteEscape) {
  // Backslashes are doubled before quotes get theirs, so a backslash-quote
  // pair cannot close the string early.
  EXPECT_EQ(registry_quote_escape(R"(say "hi" \ \")"), R"(say \"hi\" \\ \\\")");
  // Braces and bytes outside ASCII pass through unchanged.
  EXPECT_EQ(registry_quote_escape("caf\u00e9 {x}"), "caf\u00e9 {x}");
  EXPECT_EQ(registry_quote_escape(""), "");
}

// Quotes and backslashes are treated as in registry_quote_escape; control characters become a
// backslash, u and four upper-case hex digits, so a line feed is written as 000A and not in the
// short form. The second input is built with an explicit length of 10 because its last character
// is a NUL, which would otherwise end it early.
TEST(Registry, TomlEscape) {
  EXPECT_EQ(registry_toml_escape(R"(say "hi" \ \")"), R"(say \"hi\" \\ \\\")");
  // Tab stays; every other control character TOML forbids raw is escaped.
  EXPECT_EQ(registry_toml_escape(std::string("a\tb\nc\r\x01\x1f\x7f\0", 10) + "\u00e9"),
            "a\tb\\u000Ac\\u000D\\u0001\\u001F\\u007F\\u0000\u00e9");
}

TEST(RegistryProbe, StatusText) {
  // Space around the number and a single plus sign are accepted, and the rest has to be digits
  // that fit 16 bits. Anything else gives 0 instead of a wrapped value: 70000 cut to 16 bits would
  // read as 4464. There is no check for the usual HTTP range, so 65535 is returned as it is.
  const std::pair<const char*, std::uint16_t> cases[] = {
      {"200", 200}, {"404\n", 404}, {"", 0},     {"+200", 200}, {"70000", 0}, {"-1", 0},    {"65535", 65535},
      {"65536", 0}, {" 301 ", 301}, {"2 00", 0}, {"++1", 0},    {"+", 0},     {"0404", 404}, {"99999999999999999999", 0},
      {"000", 0},   {"20x", 0},
  };
  for (const auto& [text, status] : cases) EXPECT_EQ(registry_parse_status(text), status) << text;
}

TEST(RegistryProbe, CurlCommandAndAnswers) {
  test::Sandbox box;
  const Logger logger = logger_new("check-names");
  auto curl = box.install_fake("curl");
  const std::string url = "https://registry.test/pkg/demo";
  EXPECT_EQ(USER_AGENT, "kestlab/" + std::string(settings::kest_version) + " (+" + std::string(settings::project_url) + ")");
  // -L follows redirects, -o discards the body and -w prints the final status, so standard output
  // holds just the number to parse. Without -f, curl exits with 0 on a 404, which keeps that an
  // answer and not a failed run.
  const std::vector<std::string> argv = {"-sL", "-o", std::string(null_device_path()), "-w", "%{http_code}",
                                         "--max-time", "20", "-A", USER_AGENT, url};
  const Cmd cmd = registry_probe_cmd(url);
  EXPECT_EQ(cmd.program, "curl");
  EXPECT_EQ(cmd.args, argv);
  // Longer than curl's own limit of 20 seconds, so a slow server normally ends in curl's exit code
  // before the run is cut off.
  EXPECT_EQ(cmd.timeout, std::chrono::milliseconds(30000));
  EXPECT_FALSE(cmd.cwd.has_value());
  EXPECT_TRUE(cmd.env.empty());

  curl.otherwise({.stdout_text = "404"});
  auto status = registry_probe_status(url, logger);
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(*status, 404);
  // Exactly one recorded run: the probe made no second attempt.
  EXPECT_EQ(curl.argvs(), (std::vector<std::vector<std::string>>{argv}));
  // The body goes to the null device: no file is made in the working folder.
  EXPECT_FALSE(fs::exists(fs::current_path() / "NUL"));

  // Output that is no number is still a successful probe, with status 0; callers have to expect
  // that value.
  curl.otherwise({.stdout_text = "garbage"});
  EXPECT_EQ(*registry_probe_status(url, logger), 0);

  // 429 is the status turned into an error here, whereas the 404 above came back as a plain value.
  curl.otherwise({.stdout_text = "429"});
  status = registry_probe_status(url, logger);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, ErrorCode::E_RATE_LIMITED);
  EXPECT_EQ(status.error().message, url + " answered 429 (rate limited); try again later");
  EXPECT_FALSE(status.error().details.has_value());

  // A failed run is the checked run's error, whatever curl printed.
  curl.otherwise({.stdout_text = "200", .code = 7});
  status = registry_probe_status(url, logger);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, ErrorCode::E_COMMAND_FAILED);
}

#ifndef _WIN32
// Repeats the probe with real curl, to show that the arguments have the effect the fake could only
// record.
TEST(RegistryProbe, RealCurlAgainstLoopbackServer) {
  test::Sandbox box;
  // Proxy settings from the surrounding environment could send these requests to a proxy instead
  // of the loopback server, so they are cleared and the address is exempted, in both spellings of
  // the variables.
  box.set_env("no_proxy", "127.0.0.1");
  box.set_env("NO_PROXY", "127.0.0.1");
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) box.unset_env(name);
  const Logger logger = logger_new("check-names");
  test::LoopbackHttpServer server(box.root() / "requests.log");
  EXPECT_EQ(*registry_probe_status(server.url("/ok"), logger), 200);
  EXPECT_EQ(*registry_probe_status(server.url("/missing"), logger), 404);
  EXPECT_EQ(*registry_probe_status(server.url("/moved"), logger), 404);  // the redirect is followed
  const auto busy = registry_probe_status(server.url("/busy"), logger);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().code, ErrorCode::E_RATE_LIMITED);
  EXPECT_EQ(busy.error().message, server.url("/busy") + " answered 429 (rate limited); try again later");
  // One entry per request, as path, tab and user agent, in order of arrival. /moved accounts for
  // two of them, its own and the /missing it redirects to, and /busy for one, so a 429 is not
  // retried.
  const std::vector<std::string> expected = {"/ok\t" + USER_AGENT, "/missing\t" + USER_AGENT, "/moved\t" + USER_AGENT,
                                             "/missing\t" + USER_AGENT, "/busy\t" + USER_AGENT};
  EXPECT_EQ(server.requests(), expected);
  EXPECT_FALSE(fs::exists(fs::current_path() / "NUL"));
}
#endif

// The same promises from every registry: chosen by its manifest, its
// manifest read, its .gitignore lines ending with a line feed, its checks run
// in the project folder with the 1800 s limit.
TEST(RegistryConformance, EveryRegistryKeepsTheSharedPromises) {
  test::Sandbox box;
  struct Fixture {
    std::string folder;
    std::string manifest_file;
    std::string manifest;
    std::string keyword;
    std::string name;
    std::string version;
  };
  // The manifests carry little beyond name and version, and each folder has just one, so selection
  // cannot depend on precedence.
  const Fixture fixtures[] = {
      {"rust", "Cargo.toml", "[package]\nname = \"demo-crate\"\nversion = \"1.2.3\"\nedition = \"2021\"\n",
       kHost, "demo-crate", "1.2.3"},
      {"node", "package.json", "{\n  \"name\": \"demo-pkg\",\n  \"version\": \"0.4.0\"\n}\n", "npm", "demo-pkg",
       "0.4.0"},
      {"python", "pyproject.toml", "[project]\nname = \"demo-py\"\nversion = \"2.0.0\"\n", "pypi", "demo-py", "2.0.0"},
  };
  for (const auto& f : fixtures) {
    const auto dir = box.root() / f.folder;
    box.write_file(f.folder + "/" + f.manifest_file, f.manifest);
    // No name is passed, so the manifest alone decides.
    auto reg = registry_select(std::nullopt, dir);
    ASSERT_TRUE(reg) << f.folder;
    // The first star takes the pointer out of the result, the second follows it to the registry.
    const Registry& r = **reg;
    EXPECT_EQ(r.keyword(), f.keyword);
    EXPECT_EQ(r.manifest_file(), f.manifest_file);
    auto manifest = r.read_manifest(dir);
    ASSERT_TRUE(manifest) << f.folder << ": " << manifest.error().message;
    EXPECT_EQ(manifest->name, f.name);
    EXPECT_EQ(manifest->version, f.version);
    // Text appended after these lines then starts on a line of its own.
    EXPECT_TRUE(r.gitignore().ends_with("\n")) << f.folder;
    const auto checks = r.checks(dir);
    // Without this, a registry with no checks would pass the loop below untested.
    EXPECT_FALSE(checks.empty()) << f.folder;
    for (const auto& check : checks) {
      EXPECT_EQ(check.cmd.cwd, dir) << f.folder << " " << check.name;
      EXPECT_EQ(check.cmd.timeout, std::chrono::milliseconds(1800 * 1000)) << f.folder << " " << check.name;
    }
    // validate_name returns something only when it objects, so false means the name is accepted.
    EXPECT_FALSE(r.validate_name(f.name)) << f.folder;
    // The input has capitals, a space and an exclamation mark; whatever suggest_name makes of it
    // has to satisfy the same registry's own validation.
    EXPECT_FALSE(r.validate_name(r.suggest_name("My Project!"))) << f.folder;
  }
}

}  // namespace
}  // namespace kest
