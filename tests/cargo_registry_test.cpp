// The Rust crate registry's naming, probes, manifest reading, new-crate files
// and checks. The new-crate files are built, linted and tested by real cargo.

#include "registry/cargo/cargo_registry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "proc/proc.hpp"
#include "registry/cargo/cargo_names.hpp"
#include "registry/probe.hpp"
#include "settings.hpp"
#include "support/sandbox.hpp"
#include "support/template_files.hpp"
#include "util/utf8.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;
using Argvs = std::vector<std::vector<std::string>>;

// The expected addresses and messages below are built from the setting, so a changed host moves
// them along. `kApi` is initialised from this string and has to stay below it, since constants at
// this level are set up in the order they are written.
const std::string kHost(settings::cargo_registry_host);
const std::string kApi = "https://" + kHost + "/api/v1/crates";
const CargoRegistry& cargo = cargo_registry();

// The tail of the forbidden-character message. It starts with `; ` because the cases join it
// straight onto "name contains `x`".
const std::string kCharsRule = "; only ASCII letters, digits, `-` and `_` are allowed";

// `std::nullopt` stands for an accepted name, anything else is the exact message. The cases also
// fix which complaint wins when several apply: 65 dots break the first-letter rule and the
// character rule too, yet only the length is reported.
TEST(CargoNames, Validate) {
  const std::string reserved = "name is reserved on " + kHost;
  // Reserved names match whatever their case, and `proc-macro` and `proc_macro` are both refused.
  // Upper case as such is fine, as `Serde` shows, and so is a name that merely begins like a
  // reserved one, such as `stdx`.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", "name is empty"},
      {std::string(65, 'a'), "name is longer than 64 characters"},
      {std::string(64, 'a'), std::nullopt},
      {"a" + std::string(63, '-'), std::nullopt},
      {"9lives", "name must start with an ASCII letter"},
      {"_x", "name must start with an ASCII letter"},
      {"-x", "name must start with an ASCII letter"},
      {"\u00e9t\u00e9", "name must start with an ASCII letter"},
      {"my.crate", "name contains `.`" + kCharsRule},
      {"my crate", "name contains ` `" + kCharsRule},
      {"caf\u00e9!", "name contains `\u00e9`" + kCharsRule},  // the first offender, whole
      {"a/b.c", "name contains `/`" + kCharsRule},
      {"Core", reserved},
      {"NUL", reserved},
      {"proc-macro", reserved},
      {"proc_macro", reserved},
      {"my_crate-2", std::nullopt},
      {"Serde", std::nullopt},
      {"cargo-edit", std::nullopt},
      {"stdx", std::nullopt},
      // Length is checked before the characters.
      {std::string(65, '.'), "name is longer than 64 characters"},
  };
  for (const auto& [name, message] : cases) EXPECT_EQ(cargo.validate_name(name), message) << name;
  // A long name of multi-byte characters counts characters.
  std::string accents = "a";
  // One `a` and 63 accented letters are 64 characters but 127 bytes. A limit counted in bytes
  // would call this too long; the expected complaint is about the first accented letter.
  for (int i = 0; i < 63; ++i) accents += "\u00e9";
  EXPECT_EQ(cargo.validate_name(accents), "name contains `\u00e9`" + kCharsRule);
  // The 65th character tips the name over the limit, and the length message now takes the place of
  // the character message.
  accents += "\u00e9";
  EXPECT_EQ(cargo.validate_name(accents), "name is longer than 64 characters");

  // The fixed count makes any addition to or removal from the table show up here.
  ASSERT_EQ(CARGO_RESERVED_NAMES.size(), 30u);
  for (const auto name : CARGO_RESERVED_NAMES) {
    EXPECT_EQ(cargo.validate_name(name), reserved) << name;
    EXPECT_EQ(cargo.validate_name(ascii_upper(name)), reserved) << name;
    // Only a whole name is reserved, so one more letter frees it. This also means that no entry of
    // the table may be another entry followed by `x`.
    EXPECT_EQ(cargo.validate_name(std::string(name) + "x"), std::nullopt) << name;
  }
}

// Each suggestion is held to `validate_name`, so the two methods have to change together: a rule
// added there without a matching repair in `suggest_name` fails here.
TEST(CargoNames, SuggestAlwaysValidates) {
  // 80 letters, cut to the first 64 and lowered: 40 `a` followed by 24 `b`.
  const std::string letters80 = std::string(40, 'A') + std::string(40, 'b');
  // Forbidden characters turn into `-`, runs of `-` shrink to one, and dashes at the ends go:
  // `Ünïcode` leaves `n-code`. A result that starts with no letter gets `rs-` in front, a reserved
  // one gets `-rs` behind, and an empty one becomes `rs`. For 63 `a` plus `-b` the cut at 64
  // leaves a dash at the end, which is dropped as well, giving 63 letters.
  const std::pair<std::string, std::string> cases[] = {
      {" My Project! ", "my-project"},
      {"123", "rs-123"},
      {"---", "rs"},
      {"", "rs"},
      {" \t\u00a0", "rs"},  // Unicode white space is trimmed
      {"std", "std-rs"},
      {"CORE", "core-rs"},
      {"proc_macro", "proc_macro-rs"},
      {"Proc Macro", "proc-macro-rs"},
      {"\u00dcn\u00efcode", "n-code"},
      {letters80, ascii_lower(letters80.substr(0, 64))},
      {std::string(63, 'a') + "-b", std::string(63, 'a')},  // the 64th character is "-"
      {std::string(63, 'a') + "!!b", std::string(63, 'a')},
      {"_private", "rs-_private"},
      {"9-", "rs-9"},
      {"my_crate--two", "my_crate-two"},
      {"a.b.c", "a-b-c"},
      {"\u00e9t\u00e9", "t"},
      {"\u00e9", "rs"},
      {"\u00e9 2", "rs-2"},
      {"stdlib", "stdlib"},
  };
  for (const auto& [folder, name] : cases) {
    const std::string got = cargo.suggest_name(folder);
    EXPECT_EQ(got, name) << folder;
    // The table's own expectations are checked too: a wrong name written into it would fail here
    // even if the method returned just that.
    EXPECT_EQ(cargo.validate_name(got), std::nullopt) << folder << " -> " << got;
  }
  for (const auto reserved : CARGO_RESERVED_NAMES) {
    // As written, in upper case and padded with blanks: the reserved check has to see the name
    // after trimming and lowering, or the last two forms would slip past it. Only validity is
    // asked for here; the exact form is fixed by the cases above.
    for (const std::string& folder : {std::string(reserved), ascii_upper(reserved), " " + std::string(reserved) + " "}) {
      const std::string got = cargo.suggest_name(folder);
      EXPECT_EQ(cargo.validate_name(got), std::nullopt) << folder << " -> " << got;
    }
  }
  // Odd folder names, invalid bytes included, still give a valid name.
  const std::string odd[] = {"\xff\xfe", "-", "_", "__", "a" + std::string(70, '-'), "0" + std::string(70, 'x'),
                             "rs",       "RS-", "\u4e2d\u6587", "x\ty", std::string(200, '_')};
  // The 200 underscores and the `0` with 70 letters need something put in front to start with a
  // letter, and the result must still fit in 64 characters, so the length has to hold for the
  // prefixed name.
  for (const auto& folder : odd) {
    const std::string got = cargo.suggest_name(folder);
    EXPECT_EQ(cargo.validate_name(got), std::nullopt) << folder << " -> " << got;
  }
}

// The text printed by the fake curl plays the HTTP status. The same status means opposite things
// to the two questions: 404 makes a name available (true) but a version not published (false), and
// 200 the reverse.
TEST(CargoProbes, AddressesAndAnswers) {
  test::Sandbox box;
  const Logger logger = logger_new("check-names");
  auto curl = box.install_fake("curl");
  EXPECT_EQ(cargo.api_url("demo-crate"), kApi + "/demo-crate");

  curl.otherwise({.stdout_text = "404"});
  auto free = cargo.name_available("demo-crate", logger);
  ASSERT_TRUE(free.ok()) << free.error().message;
  EXPECT_TRUE(*free);
  auto published = cargo.version_published("demo-crate", "1.2.3-rc.1", logger);
  ASSERT_TRUE(published.ok()) << published.error().message;
  EXPECT_FALSE(*published);
  // The whole probe command line, with the address last.
  const Argvs expected = {registry_probe_cmd(kApi + "/demo-crate").args,
                          registry_probe_cmd(kApi + "/demo-crate/1.2.3-rc.1").args};
  // Exactly two calls, in this order, so `api_url` ran nothing. The comparison has to come before
  // the next probes, which would add their own command lines to the list.
  EXPECT_EQ(curl.argvs(), expected);
  EXPECT_EQ(curl.argvs()[1].back(), kApi + "/demo-crate/1.2.3-rc.1");

  curl.otherwise({.stdout_text = "200"});
  EXPECT_FALSE(*cargo.name_available("demo", logger));
  EXPECT_TRUE(*cargo.version_published("demo", "0.1.0", logger));

  // Any other status is a failure naming the address, never a guess.
  for (const auto& [reply, status] : {std::pair<std::string, std::string>{"500", "500"}, {"301", "301"}, {"", "0"}}) {
    // An empty reply carries no status and is reported as 0. A 301 is refused like a 500, because
    // a redirect says neither that the name is taken nor that it is free.
    curl.otherwise({.stdout_text = reply});
    const auto name = cargo.name_available("demo", logger);
    ASSERT_FALSE(name.ok());
    EXPECT_EQ(name.error().code, ErrorCode::E_COMMAND_FAILED);
    EXPECT_EQ(name.error().message, kApi + "/demo returned HTTP " + status);
    // The message already holds the address and the status, so this error comes without details.
    EXPECT_FALSE(name.error().details.has_value());
    const auto version = cargo.version_published("demo", "0.1.0", logger);
    ASSERT_FALSE(version.ok());
    EXPECT_EQ(version.error().message, kApi + "/demo/0.1.0 returned HTTP " + status);
  }

  // The probe's own failures come back unchanged.
  curl.otherwise({.stdout_text = "429"});
  // Rate limiting has an error code of its own, which lets a caller tell "try later" from a probe
  // that went wrong.
  auto limited = cargo.version_published("demo", "0.1.0", logger);
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error().code, ErrorCode::E_RATE_LIMITED);
  EXPECT_EQ(limited.error().message, kApi + "/demo/0.1.0 answered 429 (rate limited); try again later");
  // Here curl itself fails with exit code 6 and there is no HTTP answer, so the message must not
  // speak of a returned status.
  curl.otherwise({.stderr_text = "curl: (6) Could not resolve host\n", .code = 6});
  auto failed = cargo.name_available("demo", logger);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, ErrorCode::E_COMMAND_FAILED);
  EXPECT_EQ(failed.error().message.find("returned HTTP"), std::string::npos);
}

// One manifest and what `read_manifest` should make of it. The defaults describe a publishable
// library at 1.2.3 without executable, repository or description, so a case spells out fields only
// up to the last one that differs. The cases fill the fields by position; a new field belongs at
// the end.
struct ManifestCase {
  std::string label;
  std::string toml;
  // Chooses the source file written beside the manifest: `src/main.rs` if true, `src/lib.rs` if
  // not.
  bool main_rs = false;
  std::string version = "1.2.3";
  bool publishable = true;
  // The expected executable name; `nullopt` means the crate is expected to have none.
  std::optional<std::string> bin{};
  std::optional<std::string> repository{};
  std::optional<std::string> description{};
};

// Each manifest is read from a real folder, since the executable's name can depend on the files
// beside it. The package name is `demo` in every case, so a `[[bin]]` name picked up by mistake as
// the package's would be noticed.
TEST(CargoManifest, Fixtures) {
  test::Sandbox box;
  // Leaves the `[package]` table open, so lines appended to it belong to the package until a case
  // opens another table.
  const std::string head = "[package]\nname = \"demo\"\n";
  const std::string v = "version = \"1.2.3\"\n";
  // A missing or unquoted version reads as `0.0.0` and makes the crate unpublishable, even beside
  // `publish = true`. A `publish` list blocks publishing only when it is empty. The first
  // `[[bin]]` name wins over `src/main.rs`: with both present the answer is `first`, not `demo`.
  // Values are taken as written, so `\"` keeps its backslash, and a `#` inside quotes starts no
  // comment.
  const ManifestCase cases[] = {
      {"plain", head + v},
      {"publish false", head + v + "publish = false\n", false, "1.2.3", false},
      {"publish empty list", head + v + "publish = [ ]\n", false, "1.2.3", false},
      {"publish empty list, tab", head + v + "publish = [\t]\n", false, "1.2.3", false},
      {"publish true", head + v + "publish = true\n"},
      {"publish to a registry list", head + v + "publish = [\"internal\"]\n"},
      {"publish false with a comment", head + v + "publish = false # never\n", false, "1.2.3", false},
      {"no version", head + "publish = true\n", false, "0.0.0", false},
      {"unquoted version", head + "version = 1\n", false, "0.0.0", false},
      {"pre-release version kept as written", head + "version = '2.0.0-beta.1'\n", false, "2.0.0-beta.1"},
      {"quoted version mentioning workspace", head + "version = \"1.0.0-workspace.1\"\n", false,
       "1.0.0-workspace.1"},
      {"root package of a workspace", "[workspace]\nmembers = [\"sub\"]\n\n" + head + v},
      {"bin table", head + v + "\n[[bin]]\nname = \"first\"\n\n[[bin]]\nname = \"second\"\n", true, "1.2.3", true,
       "first"},
      {"single bin table", head + v + "[bin]\nname = 'tool'\n", false, "1.2.3", true, "tool"},
      {"bin table without a name", head + v + "[[bin]]\npath = \"src/x.rs\"\n", true, "1.2.3", true, "demo"},
      {"src/main.rs", head + v, true, "1.2.3", true, "demo"},
      {"library only", head + v},
      {"repository and description",
       head + v + "repository = \"https://github.com/acme/demo\"\ndescription = \"C# tools\" # trailing\n", false,
       "1.2.3", true, std::nullopt, "https://github.com/acme/demo", "C# tools"},
      {"escapes stay as written", head + v + "description = \"say \\\"hi\\\"\"\n", false, "1.2.3", true,
       std::nullopt, std::nullopt, "say \\\"hi\\\""},
      {"unquoted repository", head + v + "repository = { workspace = true }\n"},
      {"keys of other tables", head + v + "\n[dependencies]\nrepository = \"x\"\ndescription = \"y\"\n"},
      {"windows line endings", "[package]\r\nname = \"demo\"\r\nversion = \"1.2.3\"\r\npublish = false\r\n", false,
       "1.2.3", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A folder for each case, as a `src/main.rs` left over from one would give the next an
    // executable.
    const fs::path dir = box.root() / ("m" + std::to_string(n++));
    // `write_file` is given the path below the sandbox's root, while `read_manifest` gets the full
    // one.
    box.write_file(dir.filename() / "Cargo.toml", c.toml);
    if (c.main_rs) box.write_file(dir.filename() / "src" / "main.rs", "fn main() {}\n");
    else box.write_file(dir.filename() / "src" / "lib.rs", "");
    const auto got = cargo.read_manifest(dir);
    ASSERT_TRUE(got.ok()) << c.label << ": " << got.error().message;
    EXPECT_EQ(got->name, "demo") << c.label;
    EXPECT_EQ(got->version, c.version) << c.label;
    EXPECT_EQ(got->publishable, c.publishable) << c.label;
    EXPECT_EQ(got->bin, c.bin) << c.label;
    EXPECT_EQ(got->repository, c.repository) << c.label;
    EXPECT_EQ(got->description, c.description) << c.label;
  }
}

// The manifest has no `[[bin]]` table, so the executable's name rests on `src/main.rs` alone. The
// same folder is read three times while that path changes, which requires the file system to be
// looked at anew on each read.
TEST(CargoManifest, ExecutableFromSrcMainRs) {
  test::Sandbox box;
  box.write_file("p/Cargo.toml", "[package]\nname = \"demo\"\nversion = \"0.1.0\"\n");
  // A folder named main.rs is not a source file; a link to one is.
  fs::create_directories(box.root() / "p" / "src" / "main.rs");
  EXPECT_EQ(cargo.read_manifest(box.root() / "p")->bin, std::nullopt);
  // `fs::remove` takes away an empty folder, and further down the link itself, not the `real.rs`
  // it points to.
  fs::remove(box.root() / "p" / "src" / "main.rs");
  box.write_file("real.rs", "fn main() {}\n");
  fs::create_symlink(box.root() / "real.rs", box.root() / "p" / "src" / "main.rs");
  EXPECT_EQ(cargo.read_manifest(box.root() / "p")->bin, "demo");
  // A link that leads nowhere names no file.
  fs::remove(box.root() / "p" / "src" / "main.rs");
  fs::create_symlink(box.root() / "nowhere.rs", box.root() / "p" / "src" / "main.rs");
  EXPECT_EQ(cargo.read_manifest(box.root() / "p")->bin, std::nullopt);
}

// These manifests can be read but are refused. When `[workspace]` stands beside a `[package]`
// without a name, the workspace message wins over the missing name.
TEST(CargoManifest, Refusals) {
  test::Sandbox box;
  const std::string workspace_version = "workspace-inherited versions are not supported yet";
  // A name counts only when it is quoted and inside `[package]`: one above the table's header, or
  // in `[lib]`, does not. An inherited version is refused in its table form and its dotted form,
  // with or without blanks around `=`, and even if a quoted version follows it.
  const std::pair<std::string, std::string> cases[] = {
      {"[workspace]\nmembers = [\"a\", \"b\"]\n", "Cargo workspaces without a root package are not supported yet"},
      {"[workspace]\nmembers = [\"a\"]\n[package]\nversion = \"1.0.0\"\n",
       "Cargo workspaces without a root package are not supported yet"},
      {"[package]\nversion = \"1.0.0\"\n", "Cargo.toml has no [package] name"},
      {"name = \"demo\"\n[package]\nversion = \"1.0.0\"\n", "Cargo.toml has no [package] name"},
      {"[package]\nname = demo\n", "Cargo.toml has no [package] name"},
      {"[lib]\nname = \"demo\"\n", "Cargo.toml has no [package] name"},
      {"", "Cargo.toml has no [package] name"},
      {"[package]\nname = \"demo\"\nversion = { workspace = true }\n", workspace_version},
      {"[package]\nname = \"demo\"\nversion.workspace = true\n", workspace_version},
      {"[package]\nname = \"demo\"\nversion.workspace=true\nversion = \"1.0.0\"\n", workspace_version},
  };
  int n = 0;
  for (const auto& [toml, message] : cases) {
    const fs::path dir = box.root() / ("r" + std::to_string(n++));
    box.write_file(dir.filename() / "Cargo.toml", toml);
    const auto got = cargo.read_manifest(dir);
    ASSERT_FALSE(got.ok()) << toml;
    // The code sets a manifest with unsupported content apart from one that cannot be read, which
    // is `E_NOT_FOUND` below.
    EXPECT_EQ(got.error().code, ErrorCode::E_PRECONDITION) << toml;
    EXPECT_EQ(got.error().message, message) << toml;
    EXPECT_FALSE(got.error().details.has_value());
  }

  // Unreadable: missing, a folder, not UTF-8.
  const fs::path missing = box.root() / "empty";
  fs::create_directories(missing);
  auto got = cargo.read_manifest(missing);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code, ErrorCode::E_NOT_FOUND);
  EXPECT_TRUE(got.error().message.starts_with("cannot read " + (missing / "Cargo.toml").string() + ": "))
      << got.error().message;
  // Some reason must follow the prefix. Its wording is left open, since it is the system's and may
  // differ between platforms.
  EXPECT_GT(got.error().message.size(), ("cannot read " + (missing / "Cargo.toml").string() + ": ").size());
  EXPECT_FALSE(got.error().details.has_value());
  // A folder that bears the file's name exists but cannot be read as text; it gets the same code
  // as a missing file.
  fs::create_directories(box.root() / "dir" / "Cargo.toml");
  got = cargo.read_manifest(box.root() / "dir");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code, ErrorCode::E_NOT_FOUND);
  // The byte E9 is `é` in Latin-1 but no complete UTF-8 sequence when an `m` follows. The file
  // exists and opens, yet it too counts as unreadable and not as a bad manifest.
  box.write_file("latin1/Cargo.toml", "[package]\nname = \"d\xe9mo\"\nversion = \"1.0.0\"\n");
  got = cargo.read_manifest(box.root() / "latin1");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code, ErrorCode::E_NOT_FOUND);
  EXPECT_EQ(got.error().message, "cannot read " + (box.root() / "latin1" / "Cargo.toml").string() +
                                     ": the file is not valid UTF-8");
}

// The description is awkward on purpose: quotes and a backslash need escaping in TOML and in Rust
// strings, `{name}` looks like a Rust format placeholder, and `é` is not ASCII. Each generated
// file has to carry it through by its own rules.
ScaffoldSettings settings_for(std::string name, bool cli, Target target) {
  return test::scaffold_settings(std::move(name), cli, target, "Says \"hi\" \\ {name} to caf\u00e9s");
}

using test::find_file;

// The whole text is compared, so order and blank lines count too. `authors` and `repository`
// appear only when the settings hold them, which the second half shows by leaving both out.
TEST(CargoScaffold, ManifestForms) {
  ScaffoldSettings s = settings_for("my-tool", true, Target::Both);
  s.author = "Ann \"A\" O\\Neil <ann@example.com>";
  s.repo_url = "https://github.com/acme/my-tool";
  auto files = cargo.scaffold_files(s);
  // The indexes below rely on this count and on the order: the manifest first, and `src/main.rs`
  // last, present only for a command-line project.
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].path, "Cargo.toml");
  EXPECT_EQ(files[0].content,
            "[package]\n"
            "name = \"my-tool\"\n"
            "version = \"0.1.0\"\n"
            "edition = \"2021\"\n"
            "description = \"Says \\\"hi\\\" \\\\ {name} to caf\u00e9s\"\n"
            "license = \"MIT\"\n"
            "readme = \"README.md\"\n"
            "authors = [\"Ann \\\"A\\\" O\\\\Neil <ann@example.com>\"]\n"
            "repository = \"https://github.com/acme/my-tool\"\n"
            "\n"
            "[dependencies]\n");
  EXPECT_EQ(files[1].path, "src/lib.rs");
  EXPECT_EQ(files[2].path, "tests/basic.rs");
  EXPECT_EQ(files[3].path, "src/main.rs");

  // Repository-only: never published, and the crate is read back as such.
  s = settings_for("demo", false, Target::Repo);
  files = cargo.scaffold_files(s);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(find_file(files, "src/main.rs"), nullptr);
  // The `publish = false` line is what `read_manifest` later turns into an unpublishable crate;
  // the comment above it tells the project's owner why.
  EXPECT_EQ(files[0].content,
            "[package]\n"
            "name = \"demo\"\n"
            "version = \"0.1.0\"\n"
            "edition = \"2021\"\n"
            "description = \"Says \\\"hi\\\" \\\\ {name} to caf\u00e9s\"\n"
            "license = \"MIT\"\n"
            "readme = \"README.md\"\n"
            "# Repository-only project: never published to " +
                kHost +
                ".\n"
                "publish = false\n"
                "\n"
                "[dependencies]\n");
  // Only `repo` is repository-only.
  EXPECT_EQ(cargo.scaffold_files(settings_for("demo", false, Target::Package))[0].content.find("publish"),
            std::string::npos);
}

// Whatever git or the user gives, Cargo.toml stays TOML and reads back whole.
TEST(CargoScaffold, ManifestValuesReadBackWhole) {
  // An independent TOML parser, Python's `tomllib` (Python 3.11 or later), decodes the generated
  // manifest. The decoded values are compared with the settings, so any valid way of escaping
  // passes.
  test::Sandbox box;
  ScaffoldSettings s = settings_for("demo", false, Target::Both);
  // TOML allows a raw tab in a quoted string, but not the other control characters or DEL, so the
  // bell and `\x7f` must be escaped or the file no longer parses.
  s.description = "tab\there, bell\x07, del\x7f, \"q\" \\";
  // A raw line break would end the quoted string in the middle of the name.
  s.author = "Ann\nO\"Neil\x01 <ann@example.com>";
  s.repo_url = "https://github.com/acme/x\"y\\z";
  box.write_file("Cargo.toml", cargo.scaffold_files(s)[0].content);
  const auto read = proc_run(
      cmd_with_cwd(cmd_new("/usr/bin/python3", {"-c", "import json, tomllib; p = tomllib.load(open('Cargo.toml', "
                                                      "'rb'))['package']; print(json.dumps([p['description'], "
                                                      "p['authors'], p['repository']]))"}),
                   box.root()),
      logger_new("t"));
  ASSERT_TRUE(read.ok() && read->succeeded()) << (read.ok() ? read->stderr_text : read.error().message);
  // `authors` is a TOML array, so the single author comes back as a list of one.
  EXPECT_EQ(json_parse(read->stdout_text), Json::array({s.description, Json::array({*s.author}), *s.repo_url}));
}

// A crate named `my-tool` is reached from Rust as `my_tool`, because `-` cannot be part of an
// identifier. The command's own name keeps its dash.
TEST(CargoScaffold, Sources) {
  const auto files = cargo.scaffold_files(settings_for("my-tool", true, Target::Both));
  // The description stands here in a doc comment, where quotes and backslashes need no escaping;
  // in the string of `src/main.rs` below they do.
  EXPECT_EQ(find_file(files, "src/lib.rs")->content,
            "//! Says \"hi\" \\ {name} to caf\u00e9s\n"
            "\n"
            "/// Returns a greeting for `name`.\n"
            "///\n"
            "/// ```\n"
            "/// assert_eq!(my_tool::greet(\"world\"), \"Hello, world!\");\n"
            "/// ```\n"
            "pub fn greet(name: &str) -> String {\n"
            "    format!(\"Hello, {name}!\")\n"
            "}\n");
  EXPECT_EQ(find_file(files, "tests/basic.rs")->content,
            "#[test]\n"
            "fn greets_by_name() {\n"
            "    assert_eq!(my_tool::greet(\"Rust\"), \"Hello, Rust!\");\n"
            "}\n");
  const std::string& main_rs = find_file(files, "src/main.rs")->content;
  // The backslash right after the opening quote makes Rust skip the line break, so the help text
  // begins with the tool's name and not with an empty line.
  EXPECT_TRUE(main_rs.starts_with("use std::process::ExitCode;\n\nconst HELP: &str = \"\\\n"
                                  "my-tool - Says \\\"hi\\\" \\\\ {name} to caf\u00e9s\n\n"
                                  "Usage: my-tool [OPTIONS] [NAME]\n"))
      << main_rs;
  EXPECT_NE(main_rs.find("            println!(\"{}\", my_tool::greet(name.unwrap_or(\"world\")));\n"),
            std::string::npos);
  // `{HELP}` puts in the constant's value. The `{name}` from the description is part of that
  // value, not of the format string, so Rust prints it as it is.
  EXPECT_NE(main_rs.find("            eprintln!(\"error: unexpected argument '{flag}'\\n\\n{HELP}\");\n"),
            std::string::npos);
  EXPECT_TRUE(main_rs.ends_with("        }\n    }\n}\n"));
  EXPECT_EQ(main_rs.find("@@"), std::string::npos);
  EXPECT_EQ(cargo.gitignore(), "/target\n");
}

// Three settings shape the text. The target decides whether an install command is offered, `cli`
// chooses `cargo install` over `cargo add` and adds the sentence about the binary, and a missing
// `repo_url` turns the `git clone` line into a comment.
TEST(CargoScaffold, ReadmePieces) {
  ScaffoldSettings s = settings_for("my-tool", true, Target::Both);
  s.repo_url = "https://github.com/acme/my-tool";
  EXPECT_EQ(cargo.readme_install(s),
            "```bash\ncargo install my-tool\n```\n\n"
            "### Build from source\n\n"
            "```\ngit clone https://github.com/acme/my-tool\ncd my-tool\ncargo build --release\n```\n"
            "\nThe binary is written to `target/release/my-tool` (`.exe` on Windows).\n");
  EXPECT_EQ(cargo.readme_usage(s), "```bash\nmy-tool --help\nmy-tool --version\nmy-tool Ferris\n```\n");

  s = settings_for("my-lib", false, Target::Package);
  EXPECT_EQ(cargo.readme_install(s),
            "```bash\ncargo add my-lib\n```\n\n"
            "### Build from source\n\n"
            "```\n# clone the repository, then:\ncd my-lib\ncargo build --release\n```\n");
  EXPECT_EQ(cargo.readme_usage(s), "```rust\nfn main() {\n    println!(\"{}\", my_lib::greet(\"Ferris\"));\n}\n```\n");

  s = settings_for("my-lib", false, Target::Repo);
  EXPECT_EQ(cargo.readme_install(s),
            "This project is not published to a package registry. Clone it and build it with Cargo:\n\n"
            "```\n# clone the repository, then:\ncd my-lib\ncargo build --release\n```\n");
  // Only these two fields change and the target stays `Repo`: even a command-line project gets no
  // `cargo install` line when it is not published.
  s.cli = true;
  s.repo_url = "https://github.com/acme/my-lib";
  EXPECT_EQ(cargo.readme_install(s),
            "This project is not published to a package registry. Clone it and build it with Cargo:\n\n"
            "```\ngit clone https://github.com/acme/my-lib\ncd my-lib\ncargo build --release\n```\n"
            "\nThe binary is written to `target/release/my-lib` (`.exe` on Windows).\n");
}

TEST(CargoChecks, CommandsAndProbes) {
  // This folder need not exist, as the commands are only built here and never run.
  const fs::path dir = "/projects/demo";
  const auto checks = cargo.checks(dir);
  // What follows `--` goes on to the compiler, where `-D warnings` turns each warning into an
  // error, so a lint warning fails the check. The order matters too, as the results are compared
  // by position.
  const std::pair<std::string, std::vector<std::string>> expected[] = {
      {"lint", {"clippy", "--all-targets", "--", "-D", "warnings"}},
      {"build", {"build", "--all-targets"}},
      {"test", {"test"}},
  };
  ASSERT_EQ(checks.size(), std::size(expected));
  for (std::size_t i = 0; i < checks.size(); ++i) {
    EXPECT_EQ(checks[i].name, expected[i].first);
    EXPECT_EQ(checks[i].cmd.program, "cargo");
    EXPECT_EQ(checks[i].cmd.args, expected[i].second);
    EXPECT_EQ(checks[i].cmd.cwd, dir);
    // 1800 seconds, that is 30 minutes, for each check.
    EXPECT_EQ(checks[i].cmd.timeout, std::chrono::milliseconds(1800 * 1000));
    EXPECT_TRUE(checks[i].cmd.env.empty());
  }

  const auto probes = cargo.tool_probes();
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].tool, "cargo");
  EXPECT_EQ(probes[0].cmd.program, "cargo");
  EXPECT_EQ(probes[0].cmd.args, std::vector<std::string>{"--version"});
  // Asking for the version concerns no project, so the probe has no folder, and it sets no time
  // limit of its own.
  EXPECT_FALSE(probes[0].cmd.cwd.has_value());
  EXPECT_FALSE(probes[0].cmd.timeout.has_value());
}

// The checks' commands run in the project folder: a fake cargo records where.
TEST(CargoChecks, RunInTheProjectFolder) {
  test::Sandbox box;
  auto fake = box.install_fake("cargo");
  fake.otherwise({.stdout_text = "ok\n"});
  const fs::path dir = box.root() / "proj";
  fs::create_directories(dir);
  const Logger logger = logger_new("checks");
  for (const auto& check : cargo.checks(dir)) ASSERT_TRUE(proc_run_checked(check.cmd, logger).ok()) << check.name;
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 3u);
  // Both sides are resolved first, since a temporary folder may be reached through a link and the
  // same place would then have two spellings.
  for (const auto& call : calls) EXPECT_EQ(fs::canonical(call.cwd), fs::canonical(dir));
  EXPECT_EQ(fake.argvs(), (Argvs{{"clippy", "--all-targets", "--", "-D", "warnings"}, {"build", "--all-targets"},
                                 {"test"}}));
}

// Writes a new crate's files, runs its checks with real cargo (offline, the
// build output inside the sandbox), and returns the build output folder.
// Sets `linted` to whether clippy could run.
fs::path build_new_crate(test::Sandbox& box, const ScaffoldSettings& s, const fs::path& dir, bool& linted) {
  // The generated manifest lists no dependencies, so cargo has nothing to download and can build
  // offline.
  box.set_env("CARGO_NET_OFFLINE", "true");
  const fs::path target = box.root() / "target";
  box.set_env("CARGO_TARGET_DIR", target.string());
  for (const auto& file : cargo.scaffold_files(s)) {
    EXPECT_EQ(file.path.find('\\'), std::string::npos);
    // `dir` has to lie below the sandbox's root, because `write_file` is given the part of the
    // path after it.
    box.write_file(dir.lexically_relative(box.root()) / file.path, file.content);
  }
  const Logger logger = logger_new("checks");
  // Clippy is an optional part of the Rust toolchain. Without it only the lint check is left out;
  // the build and the tests still run.
  const auto clippy = proc_run(cmd_new("cargo", {"clippy", "--version"}), logger);
  linted = clippy.ok() && clippy->succeeded();
  for (const auto& check : cargo.checks(dir)) {
    if (check.name == "lint" && !linted) continue;
    const auto run = proc_run(check.cmd, logger);
    // A failed check is recorded and the loop goes on, so one run shows them all. The `ASSERT_`
    // macros could not be used here, as they need a function that returns nothing.
    EXPECT_TRUE(run.ok() && run->succeeded())
        << check.name << ":\n"
        << (run.ok() ? run->stdout_text + run->stderr_text : run.error().message);
  }
  return target;
}

TEST(CargoScaffold, LibraryBuildsAndPassesWithRealCargo) {
  test::Sandbox box;
  const fs::path dir = box.root() / "demo-lib";
  const ScaffoldSettings s = settings_for("demo-lib", false, Target::Repo);
  bool linted = false;
  build_new_crate(box, s, dir, linted);
  const auto manifest = cargo.read_manifest(dir);
  ASSERT_TRUE(manifest.ok()) << manifest.error().message;
  EXPECT_EQ(manifest->name, "demo-lib");
  EXPECT_EQ(manifest->version, "0.1.0");
  // The round trip of a repository-only project: the `publish = false` written by `scaffold_files`
  // is understood by `read_manifest`.
  EXPECT_FALSE(manifest->publishable);
  EXPECT_EQ(manifest->bin, std::nullopt);
  // The skip comes last, after the other expectations have been checked. A failure recorded before
  // it still makes the test fail.
  if (!linted) GTEST_SKIP() << "`cargo clippy` is not installed: the lint check was not run (build and test were)";
}

TEST(CargoScaffold, ExecutableBuildsAndAnswersWithRealCargo) {
  test::Sandbox box;
  const fs::path dir = box.root() / "demo-tool";
  ScaffoldSettings s = settings_for("demo-tool", true, Target::Both);
  s.author = "Ann \"A\" O\\Neil <ann@example.com>";
  s.repo_url = "https://github.com/acme/demo-tool";
  bool linted = false;
  const fs::path target = build_new_crate(box, s, dir, linted);

  const auto manifest = cargo.read_manifest(dir);
  ASSERT_TRUE(manifest.ok()) << manifest.error().message;
  EXPECT_EQ(manifest->bin, "demo-tool");
  EXPECT_TRUE(manifest->publishable);
  EXPECT_EQ(manifest->repository, "https://github.com/acme/demo-tool");

  const Logger logger = logger_new("verify");
  // The build check passes no `--release`, so the program ends up in cargo's `debug` folder.
  const std::string exe = (target / "debug" / "demo-tool").string();
  // If the program cannot be started, the failure is recorded and an empty output returned, so the
  // expectations that follow can still look at it.
  auto run = [&](std::vector<std::string> args) {
    auto out = proc_run(cmd_new(exe, std::move(args)), logger);
    EXPECT_TRUE(out.ok());
    return out.ok() ? *out : CmdOutput{};
  };
  // The description appears here in its original form: the escapes written into `src/main.rs` have
  // been undone by the Rust compiler.
  const std::string help =
      "demo-tool - Says \"hi\" \\ {name} to caf\u00e9s\n"
      "\n"
      "Usage: demo-tool [OPTIONS] [NAME]\n"
      "\n"
      "Arguments:\n"
      "  [NAME]  Who to greet [default: world]\n"
      "\n"
      "Options:\n"
      "  -h, --help     Print help\n"
      "  -V, --version  Print version\n";
  for (const char* flag : {"--help", "-h"}) {
    const CmdOutput out = run({flag});
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.stdout_text, help);
  }
  for (const char* flag : {"--version", "-V"}) {
    const CmdOutput out = run({flag});
    EXPECT_EQ(out.code, 0);
    // The number is the version that the generated `Cargo.toml` starts with.
    EXPECT_EQ(out.stdout_text, "demo-tool 0.1.0\n");
  }
  CmdOutput out = run({});
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.stdout_text, "Hello, world!\n");
  out = run({"Ferris"});
  EXPECT_EQ(out.stdout_text, "Hello, Ferris!\n");
  // An unknown option must leave standard output empty, so that a script reading it never takes
  // the help for a result, and must end with code 2.
  out = run({"--bogus"});
  EXPECT_EQ(out.code, 2);
  EXPECT_EQ(out.stdout_text, "");
  // The help text ends with a line break of its own and `eprintln!` adds another, hence the extra
  // `\n`.
  EXPECT_EQ(out.stderr_text, "error: unexpected argument '--bogus'\n\n" + help + "\n");
  if (!linted) GTEST_SKIP() << "`cargo clippy` is not installed: the lint check was not run (build and test were)";
}

}  // namespace
}  // namespace kest
