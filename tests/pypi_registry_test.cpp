/*
 * Checks the PyPI registry from name rules to the listing of a built archive, mostly by looping
 * over tables that pair an input with the exact result. The commands for checks, publishing and
 * installing are built and compared as data, while a few tests start processes: a fake `curl` or
 * `uv` placed in a sandbox, or the real Python and tar. A sandbox has to exist before temporary
 * paths are computed or commands are built, because it redirects the temporary folder and holds
 * the environment that credentials are looked up in. Expected folder names end in this process's
 * id, which the code under test shares because it runs in the same process.
 */
#include "registry/pypi/pypi_registry.hpp"

#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "proc/proc.hpp"
#include "registry/pypi/pypi_names.hpp"
#include "registry/pypi/pypi_pack_list.hpp"
#include "registry/pypi/pypi_paths.hpp"
#include "settings.hpp"
#include "support/sandbox.hpp"
#include "support/tokens.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// One registry object serves all the tests. The upload tests change the environment between calls
// and expect different commands, so the registry has to look credentials up on each call and must
// not keep an earlier answer.
const PypiRegistry& pypi = pypi_registry();

// Built from the configured host, so the expectations pin the paths and follow the host setting if
// it changes.
const std::string kIndex = "https://" + std::string(settings::pypi_index_host);

std::string pid() { return std::to_string(::getpid()); }

// ---- names -----------------------------------------------------------------

TEST(PypiNames, Validation) {
  // The `{}` here is filled in by char_message below with the offending character; for "a/b" the
  // expected text starts "name contains `/`;".
  const std::string chars = "name contains `{}`; only ASCII letters, digits, `-`, `.` and `_` are allowed";
  auto char_message = [&](std::string_view c) {
    std::string out = chars;
    out.replace(out.find("{}"), 2, c);
    return out;
  };
  const std::string length = "name must be 1 to 100 characters";
  const std::string ends = "name must start and end with a letter or digit";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"demo", std::nullopt},
      {"My_Pkg.core-2", std::nullopt},
      {"a", std::nullopt},
      {std::string(100, 'a'), std::nullopt},
      {"", length},
      {std::string(101, 'a'), length},
      {"my pkg", char_message(" ")},
      {"caf\u00e9", char_message("\u00e9")},  // two bytes: within the length rule
      {"a/b", char_message("/")},
      {"-demo", ends},
      {"demo.", ends},
      {"_", ends},
      {"-a b", char_message(" ")},  // the character rule comes first
      {std::string(99, 'a') + "\u00e9", length},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(pypi.validate_name(name), expected) << name;
}

TEST(PypiNames, SuggestionsAlwaysValidate) {
  const std::string hundred(100, 'a');
  const std::pair<std::string, std::string> cases[] = {
      {"  My Project!  ", "my-project"},
      {"a - b", "a-b"},
      {"__word__", "word"},
      {"---", "package"},
      {"!?", "package"},
      {"", "package"},
      {"Caf\u00e9 Bar", "caf-bar"},
      {"a.b_c", "a.b_c"},
      {std::string(150, 'A'), hundred},
      // The cut at 100 ends on "-" or "."; trimming again keeps it valid.
      {std::string(99, 'x') + " tail", std::string(99, 'x')},
      {std::string(98, 'x') + "._tail", std::string(98, 'x')},
      {"\t" + std::string(99, 'y') + "!z", std::string(99, 'y')},
  };
  for (const auto& [folder, expected] : cases) {
    const std::string got = pypi.suggest_name(folder);
    EXPECT_EQ(got, expected) << folder;
    // Feeds the suggestion back into the validator, so a change to either set of rules that makes
    // them disagree fails here.
    EXPECT_EQ(pypi.validate_name(got), std::nullopt) << got;
  }
}

TEST(PypiNames, ModuleNames) {
  // Hyphens and dots both become underscores, so a dot in a package name does not turn into a
  // submodule.
  EXPECT_EQ(pypi_module_name("My-Pkg.Core"), "my_pkg_core");
  EXPECT_EQ(pypi_module_name("demo"), "demo");
  EXPECT_EQ(pypi_module_name("\u00c9t\u00e9"), "\u00c9t\u00e9");  // only ASCII capitals are lowered
  const std::pair<std::string, bool> cases[] = {
      {"demo", true},       {"my_pkg", true},     {"_private", true},    {"pkg.sub", true},
      {"a1.b2.c3", true},   {"", false},          {"3d_tools", false},   {"pkg.", false},
      {".pkg", false},      {"a..b", false},      {"class", false},      {"pkg.import", false},
      {"caf\u00e9", false}, {"os; x", false},     {"x')\nimport os", false}, {"a-b", false},
  };
  for (const auto& [module, valid] : cases) EXPECT_EQ(pypi_module_path_valid(module), valid) << module;
}

// ---- index addresses and probes ----------------------------------------------

TEST(PypiIndex, AddressesAndTrustedPublisher) {
  EXPECT_EQ(pypi.api_url("demo"), kIndex + "/pypi/demo/json");
  EXPECT_EQ(pypi.version_url("demo", "1.2.0"), kIndex + "/project/demo/1.2.0/");

  // The last argument says whether the project already exists. It selects the settings page, the
  // instructions and whether the project name is among the values to enter.
  const TrustedPublisher existing = pypi.trusted_publishing("demo", "acme", "demo-repo", "release.yml", true);
  EXPECT_EQ(existing.settings_url, kIndex + "/manage/project/demo/settings/publishing/");
  using Values = std::vector<std::pair<std::string, std::string>>;
  // Order counts as well as content, since the vectors are compared whole. The environment entry
  // is a hint to leave the field blank, not a value to type.
  const Values four = {{"Owner", "acme"},
                       {"Repository name", "demo-repo"},
                       {"Workflow name", "release.yml"},
                       {"Environment name", "(leave empty)"}};
  EXPECT_EQ(existing.values, four);
  EXPECT_EQ(existing.instructions,
            "Sign in to PyPI, open the project's Publishing settings, add a GitHub publisher with the values exactly, "
            "then click Add.");
  EXPECT_FALSE(existing.needs_existing_package);

  // Without an existing project there is no project page to configure, so the address moves to the
  // account settings.
  const TrustedPublisher pending = pypi.trusted_publishing("demo", "acme", "demo-repo", "release.yml", false);
  EXPECT_EQ(pending.settings_url, kIndex + "/manage/account/publishing/");
  Values five = {{"PyPI Project Name", "demo"}};
  // The pending form asks for the same four values in the same order, with the project name in
  // front.
  five.insert(five.end(), four.begin(), four.end());
  EXPECT_EQ(pending.values, five);
  EXPECT_EQ(pending.instructions,
            "Sign in to PyPI, open Publishing in your account settings, add a pending GitHub publisher with the "
            "values exactly, then click Add. The first tagged release then creates the project.");
  // False in both modes: a pending publisher can be set up before the first release exists.
  EXPECT_FALSE(pending.needs_existing_package);
}

TEST(PypiIndex, ProbesJudgeTheStatus) {
  test::Sandbox box;
  const Logger logger = logger_new("check-names");
  // The fake prints a status code as its whole output, which is what the probes parse. Each call
  // to `otherwise` sets the reply for the calls that follow.
  auto curl = box.install_fake("curl");
  const std::string project = kIndex + "/pypi/demo/json";
  const std::string release = kIndex + "/pypi/demo/1.2.0/json";

  curl.otherwise({.stdout_text = "404"});
  // The two probes read the same status in opposite ways: 404 means the name is free, but also
  // that the version is not published.
  EXPECT_EQ(*pypi.name_available("demo", logger), true);
  EXPECT_EQ(*pypi.version_published("demo", "1.2.0", logger), false);
  curl.otherwise({.stdout_text = "200"});
  EXPECT_EQ(*pypi.name_available("demo", logger), false);
  EXPECT_EQ(*pypi.version_published("demo", "1.2.0", logger), true);
  const auto calls = curl.argvs();
  // Four probes made four curl runs, so each asks once and does not retry. The address is the last
  // argument, which is why `back()` finds it.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].back(), project);
  EXPECT_EQ(calls[1].back(), release);

  // Any other status is a failure to ask, never an answer.
  for (const auto& [out, status] : {std::pair{"500", "500"}, std::pair{"garbage", "0"}, std::pair{"301", "301"}}) {
    // Output that is not a number is reported as status 0. A 301 is neither 200 nor 404, so it is
    // an error too and says nothing about the name.
    curl.otherwise({.stdout_text = out});
    const auto free = pypi.name_available("demo", logger);
    ASSERT_FALSE(free.ok());
    EXPECT_EQ(free.error().code, ErrorCode::E_COMMAND_FAILED);
    // The message names the address that was asked, which differs between the two probes: the
    // project for a name, the release for a version.
    EXPECT_EQ(free.error().message, project + " returned HTTP " + status);
    EXPECT_FALSE(free.error().details.has_value());
    const auto published = pypi.version_published("demo", "1.2.0", logger);
    ASSERT_FALSE(published.ok());
    EXPECT_EQ(published.error().message, release + " returned HTTP " + status);
  }
  // The probe's own failures come back unchanged.
  curl.otherwise({.stdout_text = "429"});
  EXPECT_EQ(pypi.name_available("demo", logger).error().code, ErrorCode::E_RATE_LIMITED);
  EXPECT_EQ(pypi.version_published("demo", "1.2.0", logger).error().message,
            release + " answered 429 (rate limited); try again later");
  // Here curl itself fails, so there is no status to judge. Exit code 6 is curl's code for a host
  // that could not be resolved.
  curl.otherwise({.code = 6});
  EXPECT_EQ(pypi.name_available("demo", logger).error().code, ErrorCode::E_COMMAND_FAILED);
}

// ---- manifest ----------------------------------------------------------------

struct ManifestCase {
  // Label printed with a failed comparison, since the loop runs all cases from the same source
  // lines.
  const char* what;
  std::string text;
  Manifest expected;
};

// Compares field by field so that a failure shows which one differs. A field added to Manifest
// goes unchecked until it gets a line here.
void expect_manifest(const Manifest& got, const Manifest& want, const char* what) {
  EXPECT_EQ(got.name, want.name) << what;
  EXPECT_EQ(got.version, want.version) << what;
  EXPECT_EQ(got.bin, want.bin) << what;
  EXPECT_EQ(got.repository, want.repository) << what;
  EXPECT_EQ(got.description, want.description) << what;
  EXPECT_EQ(got.publishable, want.publishable) << what;
}

TEST(PypiManifest, Fixtures) {
  test::Sandbox box;
  using std::nullopt;
  // A version that is absent or unquoted reads as "0.0.0" and makes the package unpublishable
  // instead of failing the read. Link keys are ranked by name, not by position: Source wins over
  // Homepage even when Homepage comes first in the file, a Repository without a quoted value is
  // passed over, and lowercase `homepage` does not count. The bin is the first script key found. A
  // `#` inside quotes belongs to the value, so "C# tools" survives while trailing comments are
  // dropped.
  const ManifestCase cases[] = {
      {"full",
       "[project]\n"
       "name = \"demo\"  # the name\n"
       "version = \"1.2.0\"\n"
       "description = \"C# tools\"\n"
       "dynamic = [\"readme\"]\n"
       "\n[project.urls]\n"
       "Homepage = \"https://example.com\"\n"
       "Source = \"https://example.com/src\"\n"
       "Repository = \"https://github.com/acme/demo\"\n"
       "\n[project.scripts]\n"
       "demo = \"demo.cli:main\"\n"
       "other = \"demo.other:main\"\n",
       {"demo", "1.2.0", "demo", "https://github.com/acme/demo", "C# tools", true}},
      {"unquoted version: repository-only",
       "[project]\nname = 'demo'\nversion = 1.2\n",
       {"demo", "0.0.0", nullopt, nullopt, nullopt, false}},
      {"no version: repository-only",
       "[project]\nname = \"demo\"\n",
       {"demo", "0.0.0", nullopt, nullopt, nullopt, false}},
      {"classifier, even in a comment, makes it repository-only",
       "[project]\nname = \"demo\"\nversion = \"1.0.0\"\n# classifiers = [\"Private :: Do Not Upload\"]\n",
       {"demo", "1.0.0", nullopt, nullopt, nullopt, false}},
      {"urls: the first key in order with a quoted value",
       "[project]\nname = \"demo\"\nversion = \"1.0.0\"\n"
       "[project.urls]\nRepository = { bad = 1 }\nhomepage = \"https://lower.example\"\n"
       "Homepage = \"https://home.example\"\nSource = \"https://src.example\"\n",
       {"demo", "1.0.0", nullopt, "https://src.example", nullopt, true}},
      {"urls: only the home page",
       "[project]\nname = \"demo\"\nversion = \"1.0.0\"\n[project.urls]\nHomepage = \"https://home.example\"\n",
       {"demo", "1.0.0", nullopt, "https://home.example", nullopt, true}},
      {"quoted script key, double-bracket header with blanks",
       "[project]\nname = \"demo\"\nversion = \"1.0.0\"\n[[ project.scripts ]]\n# demo = \"x\"\nnot a key\n"
       "\"my-tool\" = \"demo.cli:main\"\n",
       {"demo", "1.0.0", "my-tool", nullopt, nullopt, true}},
      {"scripts: every header counts, a repeated one too",
       "[project.scripts]\n[project]\nname = \"demo\"\nversion = \"1.0.0\"\n[project.scripts]\n"
       "  tool = \"demo:main\"  # comment\n",
       {"demo", "1.0.0", "tool", nullopt, nullopt, true}},
      {"comments and a second [project] header are not read",
       "# name = \"commented\"\n[project]\n# version = \"9.9.9\"\nname = \"demo\" # trailing\n"
       "version = \"2.0.0\" # pinned\n[project]\ndescription = \"late\"\n",
       {"demo", "2.0.0", nullopt, nullopt, nullopt, true}},
      {"windows line endings",
       "[project]\r\nname = \"demo\"\r\nversion = \"1.0.0\"\r\ndescription = \"d\"\r\n",
       {"demo", "1.0.0", nullopt, nullopt, "d", true}},
      {"multi-line dynamic list: only its first line is seen",
       "[project]\nname = \"demo\"\ndynamic = [\n  \"version\",\n]\n",
       {"demo", "0.0.0", nullopt, nullopt, nullopt, false}},
  };
  for (const auto& c : cases) {
    const fs::path dir = box.root() / "p";
    fs::create_directories(dir);
    // Each case overwrites the same file, so the registry must read it afresh on each call.
    box.write_file("p/pyproject.toml", c.text);
    const auto got = pypi.read_manifest(dir);
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().message;
    expect_manifest(*got, c.expected, c.what);
  }
}

TEST(PypiManifest, Refusals) {
  test::Sandbox box;
  const fs::path dir = box.root() / "p";
  fs::create_directories(dir);
  // An unquoted name counts as absent, and so does a name placed before [project] or in another
  // table. A dynamic list that names "version" on its own line is refused even when a plain
  // version follows, while a list with only "readme" is accepted in the fixtures above.
  const std::pair<std::string, std::string> cases[] = {
      {"[project]\nversion = \"1.0.0\"\n", "pyproject.toml has no [project] name"},
      {"[project]\nname = demo\n", "pyproject.toml has no [project] name"},
      {"name = \"demo\"\n[project]\n", "pyproject.toml has no [project] name"},
      {"[tool.x]\nname = \"demo\"\n", "pyproject.toml has no [project] name"},
      {"[project]\nname = \"demo\"\ndynamic = [\"version\"]\nversion = \"1.0.0\"\n",
       "dynamic versions are not supported yet; set [project] version"},
      {"[project]\nname = \"demo\"\ndynamic = [\"readme\", \"version\"]\n",
       "dynamic versions are not supported yet; set [project] version"},
  };
  for (const auto& [text, message] : cases) {
    box.write_file("p/pyproject.toml", text);
    const auto got = pypi.read_manifest(dir);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().code, ErrorCode::E_PRECONDITION) << text;
    EXPECT_EQ(got.error().message, message) << text;
    EXPECT_FALSE(got.error().details.has_value());
  }

  // Unreadable: missing, a folder, not UTF-8.
  const fs::path file = dir / "pyproject.toml";
  // The steps below reuse one path in turn as a missing file, a folder and a file with bad bytes,
  // so each one has to clear what the previous one left.
  fs::remove(file);
  auto missing = pypi.read_manifest(dir);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ErrorCode::E_NOT_FOUND);
  // The reason is taken from the standard error code, so the test does not depend on the wording
  // of the platform's message.
  EXPECT_EQ(missing.error().message, "cannot read " + file.string() + ": " +
                                         std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_FALSE(missing.error().details.has_value());
  // Creates a folder that is itself named pyproject.toml, so the path exists but cannot be read as
  // a file.
  fs::create_directories(file);
  EXPECT_EQ(pypi.read_manifest(dir).error().code, ErrorCode::E_NOT_FOUND);
  fs::remove(file);
  // The byte 0xFF cannot occur in UTF-8. Only the start of the message is checked below, which
  // leaves the wording of the reason free.
  box.write_file("p/pyproject.toml", "[project]\nname = \"d\xff\"\nversion = \"1\"\n");
  const auto binary = pypi.read_manifest(dir);
  ASSERT_FALSE(binary.ok());
  EXPECT_EQ(binary.error().code, ErrorCode::E_NOT_FOUND);
  EXPECT_TRUE(binary.error().message.starts_with("cannot read " + file.string() + ": "));
}

TEST(PypiManifest, BumpRewritesOneLine) {
  test::Sandbox box;
  const fs::path dir = box.root() / "p";
  fs::create_directories(dir);
  // Passed unchanged to each bump below, whatever the file on disk says.
  const Manifest current{"demo", "1.0.0", std::nullopt, std::nullopt, std::nullopt, true};
  // The text mixes line endings, indents the version, uses single quotes and has no final newline.
  // The edit must keep the indent and the "\r\n", turn `version='1.0.0'` into `version = "1.1.0"`,
  // and leave the version of [tool.other] alone.
  box.write_file("p/pyproject.toml",
                 "[tool.other]\nversion = \"9\"\n[project]\r\nname = \"demo\"\r\n  version='1.0.0'\r\n# end");
  const auto bumped = pypi.bump_version(dir, current, "1.1.0");
  ASSERT_TRUE(bumped.ok()) << bumped.error().message;
  const std::vector<FileText> expected = {
      {"pyproject.toml",
       "[tool.other]\nversion = \"9\"\n[project]\r\nname = \"demo\"\r\n  version = \"1.1.0\"\r\n# end"}};
  // The result holds the path relative to the package folder and the full new text, so the caller
  // has everything needed to write the file.
  EXPECT_EQ(*bumped, expected);
  // Nothing is written.
  EXPECT_EQ(test::read_file(dir / "pyproject.toml"),
            "[tool.other]\nversion = \"9\"\n[project]\r\nname = \"demo\"\r\n  version='1.0.0'\r\n# end");

  // A comment after the version stays as it was.
  box.write_file("p/pyproject.toml", "[project]\nname = \"demo\"\nversion = \"1.0.0\"  # pinned\n");
  EXPECT_EQ(pypi.bump_version(dir, current, "1.1.0")->at(0).content,
            "[project]\nname = \"demo\"\nversion = \"1.1.0\"  # pinned\n");
  // A line the edit would take while the reader reads another (here a
  // repeated header, which the reader never searches) refuses the bump.
  box.write_file("p/pyproject.toml", "[project]\nname = \"demo\"\n[project]\nversion = \"1.0.0\"\n");
  // The version line sits under the second header. The reader stops at that header and would still
  // report "0.0.0" after the edit, not 1.1.0, so the bump is refused rather than returned.
  const auto ambiguous = pypi.bump_version(dir, current, "1.1.0");
  ASSERT_FALSE(ambiguous.ok());
  EXPECT_EQ(ambiguous.error().code, ErrorCode::E_PRECONDITION);
  EXPECT_EQ(ambiguous.error().message, "the version line of pyproject.toml is ambiguous: after the edit the file "
                                       "would not read as version 1.1.0; set the version by hand");

  // Neither text has a version line inside [project]. The dynamic one gets the bump's own message,
  // not the one read_manifest gives for dynamic versions.
  for (const char* text : {"[project]\nname = \"demo\"\ndynamic = [\"version\"]\n", "[tool]\nversion = \"1\"\n"}) {
    box.write_file("p/pyproject.toml", text);
    const auto refused = pypi.bump_version(dir, current, "1.1.0");
    ASSERT_FALSE(refused.ok()) << text;
    EXPECT_EQ(refused.error().code, ErrorCode::E_PRECONDITION);
    EXPECT_EQ(refused.error().message, "pyproject.toml has no plain `version = \"...\"` line in [project]");
    EXPECT_FALSE(refused.error().details.has_value());
  }
  fs::remove(dir / "pyproject.toml");
  EXPECT_EQ(pypi.bump_version(dir, current, "1.1.0").error().code, ErrorCode::E_NOT_FOUND);
}

// ---- commands ------------------------------------------------------------------

struct Expected {
  std::string id;
  Cmd got;
  std::string program;
  std::vector<std::string> args;
  std::optional<fs::path> cwd;
  std::optional<std::string> virtual_env;
  std::optional<seconds> timeout;
};

TEST(PypiCommands, EveryCommand) {
  test::Sandbox box;  // no upload credential: uv publishes
  const fs::path dir = "/work/demo";
  const fs::path root = "/tmp/kest-verify-1/root";
  // Read after the sandbox is created, because the sandbox changes what the temporary folder is.
  const fs::path tmp = fs::temp_directory_path();
  const std::string dry = (tmp / ("kest-uv-demo-dry-run-" + pid())).string();
  const std::string pub = (tmp / ("kest-uv-demo-1.2.0-" + pid())).string();
  // Thirty minutes, the limit for steps that build, test, install or upload. Quick commands such
  // as `uv --version` are expected to carry no limit.
  const seconds long_run{1800};

  // These calls only build commands, so /work/demo does not have to exist.
  const auto checks = pypi.checks(dir);
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[0].name, "lint");
  EXPECT_EQ(checks[1].name, "build");
  EXPECT_EQ(checks[2].name, "test");
  const auto probes = pypi.tool_probes();
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].tool, "uv");
  const auto plan = pypi.pack_plan(dir);
  const auto dry_run = pypi.dry_run_cmds(dir);
  const auto publish = pypi.publish_cmds(dir, "1.2.0", false);
  const auto install = pypi.verify_install_cmds("My-Pkg", "1.2.0", root);
  const auto smoke = pypi.verify_smoke_cmds("My-Pkg", "1.2.0", root);
  const auto local = pypi.local_install_cmds(dir);
  // The sizes are asserted before the table indexes into the lists, since reading past the end of
  // a vector is undefined.
  for (const auto* list : {&plan, &dry_run, &publish, &install, &local}) ASSERT_EQ(list->size(), 2u);
  ASSERT_EQ(smoke.size(), 3u);

  const std::string venv = (root / "venv").string();
  const std::string local_venv = (dir / ".kest-venv").string();
  const Expected table[] = {
      {"T1", probes[0].cmd, "uv", {"--version"}, {}, {}, {}},
      {"C1", checks[0].cmd, "uv",
       {"run", "python", "-m", "compileall", "-q", "-x", "(\\.venv|build|dist)", "."}, dir, {}, long_run},
      {"C2", checks[1].cmd, "uv", {"build"}, dir, {}, long_run},
      {"C3", checks[2].cmd, "uv",
       {"run", "python", "-m", "unittest", "discover", "-s", "tests", "-t", "."}, dir, {}, long_run},
      {"P1", plan[0], "uv", {"build", "--sdist", "--out-dir", "<temp>"}, dir, {}, long_run},
      {"P2", plan[1], "tar", {"-tzf", "<temp>/<sdist>.tar.gz"}, {}, {}, {}},
      {"D1", dry_run[0], "uv", {"build", "--out-dir", dry}, dir, {}, long_run},
      {"D2", dry_run[1], "uv",
       {"publish", "--dry-run", "--trusted-publishing", "never", dry + "/*"}, dir, {}, long_run},
      {"U1", publish[0], "uv", {"build", "--out-dir", pub}, dir, {}, long_run},
      {"U2b", publish[1], "uv", {"publish", "--check-url", kIndex + "/simple/", pub + "/*"}, dir, {}, long_run},
      {"V1", install[0], "uv", {"venv", venv}, root, {}, long_run},
      {"V2", install[1], "uv", {"pip", "install", "My-Pkg==1.2.0"}, root, venv, long_run},
      {"V1 (smoke)", smoke[0], "uv", {"venv", venv}, root, {}, long_run},
      {"V2 (smoke)", smoke[1], "uv", {"pip", "install", "My-Pkg==1.2.0"}, root, venv, long_run},
      {"V3", smoke[2], venv + "/bin/python", {"-c", "import my_pkg; print('imported my_pkg')"}, root, {}, {}},
      {"B1", pypi.installed_bin_cmd(root, "demo"), venv + "/bin/demo", {}, {}, {}, {}},
      {"I1", local[0], "uv", {"venv", local_venv}, dir, {}, long_run},
      {"I2", local[1], "uv", {"pip", "install", "."}, dir, local_venv, long_run},
      {"B2", pypi.local_bin_cmd(dir, "demo"), local_venv + "/bin/demo", {}, {}, {}, {}},
  };
  for (const auto& e : table) {
    SCOPED_TRACE(e.id);
    EXPECT_EQ(e.got.program, e.program);
    EXPECT_EQ(e.got.args, e.args);
    EXPECT_EQ(e.got.cwd, e.cwd);
    using Env = std::vector<std::pair<std::string, std::string>>;
    Env env;
    if (e.virtual_env) env.emplace_back("VIRTUAL_ENV", *e.virtual_env);
    // The whole list is compared, so a command that sets any further variable fails, as does one
    // that sets VIRTUAL_ENV where none is expected.
    EXPECT_EQ(e.got.env, env);
    // The table holds seconds and the command milliseconds, so 1800 becomes 1800000; a row without
    // a limit must match an unset timeout.
    EXPECT_EQ(e.got.timeout, e.timeout ? std::optional<milliseconds>(*e.timeout) : std::nullopt);
  }
  // The lint pattern is one argument of nineteen characters with one backslash.
  EXPECT_EQ(checks[0].cmd.args[6].size(), 19u);

  // The build output folders are the ones the step removes afterwards; the
  // publish commands do not depend on allow_dirty.
  EXPECT_EQ(pypi.temp_dirs(dir, "1.2.0"), (std::vector<fs::path>{dry, pub}));
  // An empty version still gives a well-formed name, with two hyphens where the version would
  // stand.
  EXPECT_EQ(pypi.temp_dirs(dir, ""), (std::vector<fs::path>{dry, tmp / ("kest-uv-demo--" + pid())}));
  const auto dirty = pypi.publish_cmds(dir, "1.2.0", true);
  ASSERT_EQ(dirty.size(), 2u);
  EXPECT_EQ(dirty[1].args, publish[1].args);
  // The begin and end iterators come from two separate calls, so pack_extras has to hand out the
  // same storage each time.
  EXPECT_EQ(std::vector<std::string_view>(pypi.pack_extras().begin(), pypi.pack_extras().end()),
            std::vector<std::string_view>{"PKG-INFO"});
}

// The upload tool follows the credential: twine reads .pypirc and
// TWINE_PASSWORD, uv everything else.
TEST(PypiCommands, UploadFollowsTheCredentialSource) {
  const std::string pub_glob = "/*";
  // `arrange` receives the sandbox as an argument because the loop creates a new one for each
  // case, after this table has been built.
  struct Case {
    const char* source;
    std::function<void(test::Sandbox&)> arrange;
    bool twine;
  };
  // The same text goes into the environment or .pypirc and is then searched for in the finished
  // commands.
  const std::string token = test::fake_token(std::string("py") + "pi-", 40);
  const Case cases[] = {
      {"none", [](test::Sandbox&) {}, false},
      {"env:UV_PUBLISH_TOKEN", [&](test::Sandbox& b) { b.set_env("UV_PUBLISH_TOKEN", token); }, false},
      {"env:UV_PUBLISH_PASSWORD", [&](test::Sandbox& b) { b.set_env("UV_PUBLISH_PASSWORD", token); }, false},
      {"uv auth login",
       [](test::Sandbox& b) {
         b.set_env("APPDATA", (b.root() / "appdata").string());
         b.write_file("appdata/uv/credentials/credentials.toml",
                      "[[credential]]\nservice = \"https://" + std::string(settings::pypi_upload_host) +
                          "/legacy/\"\nusername = \"__token__\"\n");
       },
       false},
      {"env:TWINE_PASSWORD", [&](test::Sandbox& b) { b.set_env("TWINE_PASSWORD", token); }, true},
      {".pypirc",
       [&](test::Sandbox& b) {
         b.write_file("home/.pypirc", "[pypi]\nusername = __token__\npassword = " + token + "\n");
       },
       true},
      {"env:UV_PUBLISH_TOKEN", [&](test::Sandbox& b) {  // uv's own variable wins over twine's
         b.set_env("UV_PUBLISH_TOKEN", token);
         b.set_env("TWINE_PASSWORD", token);
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // A new sandbox for each case keeps one case's variables and files out of the next. It must be
    // filled before publish_cmds runs, as that call chooses the upload tool.
    test::Sandbox box;
    c.arrange(box);
    const fs::path dir = "/work/demo";
    const std::string out = (fs::temp_directory_path() / ("kest-uv-demo-2.0.0-" + pid())).string();
    const auto cmds = pypi.publish_cmds(dir, "2.0.0", false);
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].args, (std::vector<std::string>{"build", "--out-dir", out}));
    // Twine is started through `uv tool run`, so the program is `uv` in both branches and only the
    // arguments tell them apart. `--non-interactive` stops twine from waiting for input, and
    // `--check-url` belongs to `uv publish` alone.
    const std::vector<std::string> expected =
        c.twine ? std::vector<std::string>{"tool", "run", "twine", "upload", "--non-interactive", out + pub_glob}
                : std::vector<std::string>{"publish", "--check-url", kIndex + "/simple/", out + pub_glob};
    EXPECT_EQ(cmds[1].args, expected);
    EXPECT_EQ(cmds[1].program, "uv");
    EXPECT_EQ(cmds[1].cwd, dir);
    EXPECT_EQ(cmds[1].timeout, milliseconds(1800000));
    // The credential itself never reaches a command.
    for (const auto& cmd : cmds)
      for (const auto& arg : cmd.args) EXPECT_EQ(arg.find(token), std::string::npos);
  }
}

TEST(PypiCommands, SmokeTestRefusesModuleNamesThatAreNotIdentifiers) {
  const fs::path root = "/tmp/v";
  // The first becomes "3d_tools", which starts with a digit, and "class" is a keyword. The other
  // two carry extra statements that would run if pasted after `import`.
  for (const std::string name : {"3d-tools", "class", "x;import os", "a'); import os; print('"}) {
    SCOPED_TRACE(name);
    const auto cmds = pypi.verify_smoke_cmds(name, "1.0.0", root);
    ASSERT_EQ(cmds.size(), 3u);
    // Installs still name the package; the import never holds the name.
    EXPECT_EQ(cmds[1].args.back(), name + "==1.0.0");
    // A refused name gives three arguments where a valid one gives two. The module name travels as
    // a separate argument after the code, so Python receives it as data.
    ASSERT_EQ(cmds[2].args.size(), 3u);
    EXPECT_EQ(cmds[2].args[0], "-c");
    EXPECT_EQ(cmds[2].args[1].find(pypi_module_name(name)), std::string::npos);
    EXPECT_EQ(cmds[2].args[2], pypi_module_name(name));
  }
}

// The smoke test's Python runs for real: a valid module is imported and
// named; a refused one fails with a message, and its text is never code.
TEST(PypiCommands, SmokeTestCodeRunsInPython) {
  test::Sandbox box;
  const Logger logger = logger_new("verify");
  // An empty `__init__.py` is enough to make my_pkg importable.
  box.write_file("site/my_pkg/__init__.py", "");
  // Swaps only the program and working folder, keeping the arguments under test. With `-c`, Python
  // searches the current folder for modules, so running in `site` lets it find my_pkg without an
  // install.
  auto python_of = [&](Cmd cmd) {
    cmd.program = "/usr/bin/python3";
    cmd.cwd = box.root() / "site";
    return cmd;
  };
  // Index 2 is the import step; the venv and install commands before it are not run.
  const auto ok = proc_run(python_of(pypi.verify_smoke_cmds("My-Pkg", "1.0.0", box.root())[2]), logger);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->code, 0) << ok->stderr_text;
  EXPECT_EQ(ok->stdout_text, "imported my_pkg\n");

  // As code this name would write a file into the working folder.
  const std::string hostile = "os;open('touched','w')";
  const fs::path marker = box.root() / "site" / "touched";
  const auto refused = proc_run(python_of(pypi.verify_smoke_cmds(hostile, "1.0.0", box.root())[2]), logger);
  // A program that exits with an error code still counts as a successful run; the code is checked
  // separately on the next line.
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->code, 1);
  // Comparing the whole of stderr also rules out a Python traceback.
  EXPECT_EQ(refused->stderr_text,
            "cannot import module `" + pypi_module_name(hostile) + "`: not a valid Python module name\n");
  EXPECT_FALSE(fs::exists(marker));
}

TEST(PypiCommands, RateLimitReading) {
  // The number has to stand alone: "a429", "4295af" and "429.5" do not count, though 429 followed
  // by a colon or at the end of the text does. The phrases "too many requests" and "rate limit"
  // match in any letter case.
  const std::pair<const char*, bool> cases[] = {
      {"HTTP Error 429: Too Many Requests", true},
      {"error: upload failed with status 429", true},
      {"TOO MANY requests", true},
      {"Rate Limit exceeded", true},
      {"429 Client Error", true},
      {"file a429 uploaded", false},
      {"HTTP Error 400: bad request", false},
      {"sha256 4295af uploaded 429.5 kB", false},
      {"", false},
  };
  for (const auto& [output, limited] : cases) EXPECT_EQ(pypi.is_rate_limited(output), limited) << output;
}

// ---- build output folders ------------------------------------------------------

TEST(PypiTempDir, NamesStayInsideTheTemporaryFolder) {
  test::Sandbox box;
  const fs::path tmp = fs::temp_directory_path();
  const std::string p = pid();
  const std::tuple<fs::path, std::string, std::string> cases[] = {
      {"/work/demo", "1.2.0", "kest-uv-demo-1.2.0-" + p},
      {"/work/demo", "", "kest-uv-demo--" + p},
      {"/work/demo/.", "dry-run", "kest-uv-demo-dry-run-" + p},
      {"/work/demo/", "x", "kest-uv-demo-x-" + p},
      {"/", "1.0", "kest-uv--1.0-" + p},
      {"/work/demo/..", "1.0", "kest-uv--1.0-" + p},
      {".", "1.0", "kest-uv--1.0-" + p},
      {"/work/my demo", "../../etc", "kest-uv-my_demo-.._.._etc-" + p},
      {"/work/caf\u00e9", "1.0/../x", "kest-uv-caf_-1.0_.._x-" + p},
      {"/work/d\xff", "1 0\\n", "kest-uv-d_-1_0_n-" + p},
      {"/work/..x", "..", "kest-uv-..x-..-" + p},
  };
  for (const auto& [dir, label, name] : cases) {
    const fs::path got = pypi_temp_dir(dir, label);
    EXPECT_EQ(got, tmp / name) << dir << " " << label;
    // Fails if a separator survives in the name, since the parent would then be a deeper folder.
    EXPECT_EQ(got.parent_path(), tmp);
  }
}

// ---- package listing -------------------------------------------------------------

TEST(PypiPackList, EntriesOfTheListing) {
  // The archive's top folder is removed from each entry, and lines ending in a slash are folders,
  // which are left out. Surrounding blanks and a carriage return are trimmed first. A line without
  // a slash has no top folder to remove, so it gives no entry.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"demo-1.0/", std::nullopt},
      {"demo-1.0/src/", std::nullopt},
      {"demo-1.0/PKG-INFO", "PKG-INFO"},
      {"  demo-1.0/src/demo/__init__.py \r", "src/demo/__init__.py"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"stray", std::nullopt},
      // On POSIX a backslash is part of a file name, never a separator.
      {"demo-1.0/odd\\name.py", "odd\\name.py"},
      {"demo-1.0\\x", std::nullopt},
  };
  for (const auto& [line, entry] : cases) EXPECT_EQ(pypi_sdist_entry(line), entry) << line;
}

// A fake `uv build --sdist` that writes a real archive; the real tar lists it.
const std::string kBuildSdist =
    "set -e; out=\"$1\"; stage=$(mktemp -d)\n"
    "mkdir -p \"$stage/demo-1.0/src/demo/sub\" \"$stage/demo-1.0/tests\"\n"
    "for f in PKG-INFO pyproject.toml src/demo/__init__.py src/demo/sub/z.py tests/test_basic.py README.md; do\n"
    "  echo x > \"$stage/demo-1.0/$f\"\n"
    "done\n"
    "tar -czf \"$out/demo-1.0.tar.gz\" -C \"$stage\" demo-1.0\n"
    "rm -rf \"$stage\"\n";

// Looks in the sandbox root because that is the temporary folder during these tests; a match means
// a listing folder was left behind.
std::vector<fs::path> listing_folders(const test::Sandbox& box) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(box.root()))
    if (e.path().filename().string().starts_with("kest-sdist")) out.push_back(e.path());
  return out;
}

TEST(PypiPackList, ListsTheBuiltArchiveAndRemovesTheFolder) {
  test::Sandbox box;
  const Logger logger = logger_new("inspect");
  const fs::path dir = box.root() / "demo";
  fs::create_directories(dir);
  auto uv = box.install_fake("uv");
  // The argument after `--out-dir` is substituted for `{after:--out-dir}`. In `sh -c`, the word
  // after the script becomes `$0`, so the extra "sh" is needed for the folder to arrive as `$1`.
  uv.on_prefix({"build", "--sdist", "--out-dir"}, {.run = {"sh", "-c", kBuildSdist, "sh", "{after:--out-dir}"}});

  const auto listed = pypi.pack_list(dir, logger);
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  // The entries come back sorted by byte value, which puts capitals first, and not in the order
  // the script created them. The archive's folders are absent.
  EXPECT_EQ(*listed, (std::vector<std::string>{"PKG-INFO", "README.md", "pyproject.toml", "src/demo/__init__.py",
                                               "src/demo/sub/z.py", "tests/test_basic.py"}));
  const auto calls = uv.calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].args.size(), 4u);
  EXPECT_EQ(calls[0].cwd, dir);
  // Index 3 is the value of `--out-dir`, the folder pack_list chose for this run.
  const fs::path out = calls[0].args[3];
  EXPECT_EQ(out.parent_path(), box.root());  // the system temporary folder
  EXPECT_TRUE(out.filename().string().starts_with("kest-sdist-"));
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(listing_folders(box).empty());
}

TEST(PypiPackList, FailuresLeaveNothingBehind) {
  // An empty `message` means that only the error code is checked, because the text comes with the
  // failing tool's output.
  struct Case {
    const char* what;
    test::FakeReply reply;
    ErrorCode code;
    std::optional<std::string> message;
  };
  // In the first case uv succeeds but writes only a wheel. In the second it leaves a .tar.gz and
  // exits with 2, so the exit code has to be judged before looking for an archive. In the third a
  // file with the right name exists, but tar cannot read it.
  const Case cases[] = {
      {"no sdist", {.run = {"sh", "-c", "echo x > \"$1/demo-1.0.whl\"", "sh", "{after:--out-dir}"}},
       ErrorCode::E_COMMAND_FAILED, "uv build produced no sdist"},
      {"uv fails", {.run = {"sh", "-c", "echo x > \"$1/part.tar.gz\"; echo boom >&2; exit 2", "sh",
                            "{after:--out-dir}"}},
       ErrorCode::E_COMMAND_FAILED, std::nullopt},
      {"not an archive", {.run = {"sh", "-c", "echo x > \"$1/demo-1.0.tar.gz\"", "sh", "{after:--out-dir}"}},
       ErrorCode::E_COMMAND_FAILED, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::Sandbox box;
    const Logger logger = logger_new("inspect");
    auto uv = box.install_fake("uv");
    uv.on_prefix({"build", "--sdist", "--out-dir"}, c.reply);
    const auto listed = pypi.pack_list(box.root(), logger);
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().code, c.code);
    if (c.message) {
      EXPECT_EQ(listed.error().message, *c.message);
      EXPECT_FALSE(listed.error().details.has_value());
    }
    // Asserted first because the next line indexes into this call to find the folder that must be
    // gone.
    ASSERT_EQ(uv.calls().size(), 1u);
    EXPECT_FALSE(fs::exists(uv.calls()[0].args[3]));
    EXPECT_TRUE(listing_folders(box).empty());
  }
  // uv missing altogether.
  test::Sandbox box;
  // The search path is narrowed to the sandbox's own tool folder, where this sandbox has installed
  // no fake `uv`, so a copy on the machine cannot be found.
  box.set_env("PATH", box.bin_dir().string());
  const auto missing = pypi.pack_list(box.root(), logger_new("inspect"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ErrorCode::E_TOOL_MISSING);
  EXPECT_TRUE(listing_folders(box).empty());
}

}  // namespace
}  // namespace kest
