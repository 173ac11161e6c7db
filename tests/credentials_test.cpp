/*
 * Tests how the program finds out, without showing a secret, whether the user is logged in to npm,
 * cargo, the Python package index or GitHub. The registry lookups are driven by tables: a row
 * describes variables and files with placeholders, arrange() builds them in a fresh sandbox, and
 * check_states() then calls the lookup and compares its answer. The arranging must come first,
 * because the lookups read the environment and the files when called. Further tests cover the TOML
 * key search, the tool names a user may type, and login_status, which drops the registries' notes
 * and asks gh by running it.
 */
#include "credentials/credentials.hpp"

#include <gtest/gtest.h>

#include "registry/cargo/cargo_registry.hpp"
#include "registry/npm/npm_registry.hpp"
#include "registry/pypi/pypi_registry.hpp"
#include "settings.hpp"
#include "support/sandbox.hpp"
#include "support/tokens.hpp"
#include "util/utf8.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;

// Taken from the build's setting, so the expected texts and names follow when it changes. It must
// stay above kCargoNote, which is built from it: variables at this level are initialised in the
// order they are written.
const std::string kCargoHost(settings::cargo_registry_host);
// The notes are compared word for word with what the lookups return, so a new wording there needs
// the same edit here.
const std::string kNpmNote =
    "no npm credential found; run `npm login` yourself, or publish with trusted publishing from CI";
const std::string kCargoNote =
    "no " + kCargoHost + " credential found; run `cargo login` yourself, or publish via trusted publishing from CI";
// Goes with `logged_in` false and a source that is set, the one combination in these tables where
// the answer is not a plain yes or no.
const std::string kProviderNote = "a cargo credential provider is configured; its login state cannot be read offline";
const std::string kPypiNote =
    "no local PyPI credential; `kest login pypi` stores one with `uv auth login`, but trusted publishing from CI is "
    "recommended and works even before the first release (pending publisher)";

// The npm registry's host as .npmrc keys name it, from the build's address.
std::string npm_host() {
  std::string_view base = settings::npm_registry_base;
  base.remove_prefix(base.find("://") + 3);
  return std::string(base.substr(0, base.find('/')));
}

// One arrangement of the environment and the files under the sandbox root.
// "{root}" stands for the sandbox root, "{token}" for a token built at run
// time, "{npm}" for the npm registry's host and "{upload}" for the Python
// index's upload host. A variable given "" is set to the empty text.
struct Setup {
  // The empty defaults let a row name only the members it needs. Designated initialisers must
  // follow the order of declaration, so a row gives `.env` before `.files` and `.files` before
  // `.unset`.
  std::vector<std::pair<std::string, std::string>> env{};
  std::vector<std::pair<std::string, std::string>> files{};
  // For variables that the sandbox itself provides, such as HOME. Removing a variable is not the
  // same as giving it the empty text through `env`.
  std::vector<std::string> unset{};
};

// Mirrors the three parts of a LoginState. In the tables `{}` for a source or a note stands for no
// value, which is different from an empty text.
struct Expect {
  bool logged_in;
  std::optional<std::string> source;
  std::optional<std::string> note;
};

// Works on its own copy of the text, so the tables keep their placeholders and can be used again,
// as the Python index test does with a second probe.
std::string fill(std::string text, const test::Sandbox& box, const std::string& token) {
  const std::pair<std::string, std::string> keys[] = {
      {"{root}", box.root().string()},
      {"{token}", token},
      {"{npm}", npm_host()},
      {"{upload}", std::string(settings::pypi_upload_host)},
  };
  // Each key is searched from the start until none is left, so a text may use it several times. A
  // value must not contain its own key, or the loop would not end.
  for (const auto& [key, value] : keys)
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

// Variables are set before the removals, so a name listed in both would end up removed. Only
// contents and values are filled in; file paths are taken as written, relative to the sandbox
// root.
void arrange(test::Sandbox& box, const Setup& setup, const std::string& token) {
  for (const auto& [name, value] : setup.env) box.set_env(name, fill(value, box, token));
  for (const auto& name : setup.unset) box.unset_env(name);
  for (const auto& [path, content] : setup.files) {
    // The content `{folder}` is not a placeholder for fill() but a request for a directory at that
    // path. The lookup then finds something under the expected name that it cannot read as a file.
    if (content == "{folder}") fs::create_directories(box.root() / path);
    else box.write_file(path, fill(content, box, token));
  }
}

// Runs `probe` in a fresh sandbox for every case and compares the state;
// no token value may reach the result.
template <typename Case, typename Probe>
void check_states(const Case& cases, Probe probe) {
  // The binding takes the members by position, so a case type must have exactly a name, a setup
  // and an expectation, in that order.
  for (const auto& [name, setup, expect] : cases) {
    SCOPED_TRACE(name);
    // Made anew inside the loop so that variables and files of one row cannot decide the outcome
    // of the next.
    test::Sandbox box;
    // Built for the row at run time and put in for `{token}`, so that the checks at the end of the
    // loop know which text must not turn up.
    const std::string token = test::fake_token("tok_", 32);
    arrange(box, setup, token);
    // The probe takes no argument: what it sees is the environment and the files that arrange()
    // has just prepared.
    const LoginState got = probe();
    EXPECT_EQ(got.logged_in, expect.logged_in);
    EXPECT_EQ(got.source, expect.source);
    EXPECT_EQ(got.note, expect.note);
    // The first operand guards the second, since there is no text to search when the optional is
    // empty.
    EXPECT_FALSE(got.source && contains(*got.source, token));
    EXPECT_FALSE(got.note && contains(*got.note, token));
  }
}

// The row type shared by the npm, cargo and Python index tables. Its member order is what
// check_states() relies on.
struct StateCase {
  std::string name;
  Setup setup;
  Expect expect;
};

// ---- toml_has_key ------------------------------------------------------------

TEST(TomlHasKey, LineRules) {
  test::Sandbox box;
  // The rows fix how lines are read. Spaces inside the brackets, double brackets, CRLF and a
  // missing last line feed are accepted. In `index = "a#b" # [other]` the first `#` is inside a
  // string and the second starts a comment, so `[other]` is no header and the token on the next
  // line still belongs to `[registry]`.
  const struct {
    std::string text;
    bool found;
  } cases[] = {
      {"[registry]\ntoken = \"x\"\n", true},
      {"[registry]\ntoken=\"x\"", true},
      {"[registry]\r\n\ttoken\t= \"x\"\r\n", true},
      {"  [ registry ]  \n   token = \"x\"   \n", true},
      {"[[registry]]\ntoken = 1\n", true},
      // Every occurrence of a header counts, unlike toml_get.
      {"[registry]\nindex = \"a\"\n[other]\n[registry]\ntoken = \"x\"\n", true},
      {"token = \"x\"\n[registry]\n", false},               // before the first header
      {"[registries.other]\ntoken = \"x\"\n", false},       // the section name must match exactly
      {"[registry.other]\ntoken = \"x\"\n", false},
      {"[registry]\ntokens = \"x\"\n", false},              // the key is compared as a whole
      {"[registry]\ntoken.x = \"x\"\n", false},
      {"[registry]\n# token = \"x\"\n", false},
      {"[registry]\ntoken: \"x\"\n", false},                // TOML has only "="
      {"[registry]\ntoken\n", false},
      {"[registry]\nToken = \"x\"\n", false},
      {"[registry]\n[other]\ntoken = \"x\"\n", false},
      {"", false},
      // Comments as TOML reads them: after a header too, never inside a string.
      {"[registry] # crates.io\ntoken = \"x\"\n", true},
      {"[registry]# crates.io\r\ntoken = \"x\" # mine\r\n", true},
      {"[[registry]]  # one\ntoken = 1\n", true},
      {"[other] # [registry]\ntoken = \"x\"\n", false},
      {"[registry]\nindex = \"a#b\" # [other]\ntoken = \"x\"\n", true},
      {"[registry]\nindex = 'a\"#' # x\ntoken = \"x\"\n", true},
      // A line inside a multi-line string is text, not a key or a header.
      {"[registry]\nnote = \"\"\"\ntoken = \"x\"\n\"\"\"\n", false},
      {"[other]\nnote = '''\n[registry]\n'''\ntoken = \"x\"\n", false},
  };
  // Section and key stay the same throughout; only the text varies, and it is printed when a row
  // fails.
  for (const auto& [text, found] : cases) EXPECT_EQ(toml_has_key(text, "registry", "token"), found) << text;
}

// ---- login_parse_tool --------------------------------------------------------

TEST(LoginParseTool, NamesAndAliases) {
  test::Sandbox box;
  // From a host `a.b` this derives `a-b`, which is an accepted alias, and `ab`, which is not. Both
  // are built from the setting, so the test holds for another host too.
  std::string hyphen = kCargoHost, no_dot;
  for (char& c : hyphen)
    if (c == '.') c = '-';
  for (const char c : kCargoHost)
    if (c != '.') no_dot.push_back(c);
  // The words differ in case on purpose: matching ignores it. The registry's host counts as a name
  // for cargo, and `uv` as one for the Python index.
  const std::pair<std::string, LoginTool> known[] = {
      {"gh", LoginTool::Gh},           {"GitHub", LoginTool::Gh},
      {"GH", LoginTool::Gh},           {"npm", LoginTool::Npm},
      {"NPM", LoginTool::Npm},         {"cargo", LoginTool::Cargo},
      {kCargoHost, LoginTool::Cargo},  {ascii_upper(kCargoHost), LoginTool::Cargo},
      {hyphen, LoginTool::Cargo},      {"pypi", LoginTool::Pypi},
      {"PyPI", LoginTool::Pypi},       {"UV", LoginTool::Pypi},
  };
  for (const auto& [word, tool] : known) {
    const auto got = login_parse_tool(word);
    // An ASSERT, because the next line reads the value, which is only there on success.
    ASSERT_TRUE(got.ok()) << word;
    EXPECT_EQ(*got, tool) << word;
  }
  // Nothing is trimmed; the message quotes the lower-cased word.
  const std::pair<std::string, std::string> unknown[] = {
      {"", ""}, {no_dot, no_dot}, {" gh", " gh"}, {"npm ", "npm "}, {"Rust", "rust"}, {"pip", "pip"},
  };
  // The empty word is in this table too: it counts as an unknown name and is quoted as such. Only
  // a missing argument, tested below, gets the message that asks for a tool.
  for (const auto& [word, quoted] : unknown) {
    const auto got = login_parse_tool(word);
    ASSERT_FALSE(got.ok()) << word;
    EXPECT_EQ(got.error().code, ErrorCode::E_INPUT);
    EXPECT_EQ(got.error().message, "unknown tool `" + quoted + "`; supported: gh, npm, cargo, pypi");
    EXPECT_FALSE(got.error().details.has_value());
  }
  // No word at all, as opposed to an empty one. The error code is the same, but the message names
  // the choices without quoting anything.
  const auto none = login_parse_tool(std::nullopt);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code, ErrorCode::E_INPUT);
  EXPECT_EQ(none.error().message, "name the tool to log in to: gh, npm, cargo or pypi");
  EXPECT_FALSE(none.error().details.has_value());
}

// ---- npm ---------------------------------------------------------------------

TEST(NpmCredentialState, SourcesInOrder) {
  // Placeholders stay in the text until arrange() fills them. The line feed at the end lets rows
  // join it to other lines.
  const std::string line = "//{npm}/:_authToken={token}\n";
  // The expected order is NODE_AUTH_TOKEN, NPM_TOKEN, then .npmrc, and an empty variable counts as
  // absent. A non-empty USERPROFILE alone decides where .npmrc is looked for: if no file is there,
  // HOME is not tried. In the `not UTF-8` row a good token line does not help, because the bytes
  // after it make the whole file count for nothing.
  const StateCase cases[] = {
      {"nothing", {}, {false, {}, kNpmNote}},
      {"NPM_TOKEN", {.env = {{"NPM_TOKEN", "{token}"}}}, {true, "env:NPM_TOKEN", {}}},
      {"empty NPM_TOKEN", {.env = {{"NPM_TOKEN", ""}}}, {false, {}, kNpmNote}},
      {"NODE_AUTH_TOKEN first",
       {.env = {{"NPM_TOKEN", "{token}"}, {"NODE_AUTH_TOKEN", "{token}"}}},
       {true, "env:NODE_AUTH_TOKEN", {}}},
      {"empty NODE_AUTH_TOKEN", {.env = {{"NODE_AUTH_TOKEN", ""}, {"NPM_TOKEN", "{token}"}}}, {true, "env:NPM_TOKEN", {}}},
      {"variable before file",
       {.env = {{"NPM_TOKEN", "{token}"}}, .files = {{"home/.npmrc", line}}},
       {true, "env:NPM_TOKEN", {}}},
      {".npmrc in HOME", {.files = {{"home/.npmrc", "registry=https://{npm}/\n" + line}}}, {true, ".npmrc", {}}},
      {"indented line", {.files = {{"home/.npmrc", " \t" + line}}}, {true, ".npmrc", {}}},
      {"Windows line endings", {.files = {{"home/.npmrc", "color=false\r\n//{npm}/:_authToken={token}\r\n"}}},
       {true, ".npmrc", {}}},
      {"commented with ;", {.files = {{"home/.npmrc", ";" + line}}}, {false, {}, kNpmNote}},
      {"commented with #", {.files = {{"home/.npmrc", "# " + line}}}, {false, {}, kNpmNote}},
      {"another registry", {.files = {{"home/.npmrc", "//npm.example.test/:_authToken={token}\n"}}},
       {false, {}, kNpmNote}},
      {"another key of the registry", {.files = {{"home/.npmrc", "//{npm}/:username=someone\n"}}},
       {false, {}, kNpmNote}},
      {"no slash before the colon", {.files = {{"home/.npmrc", "//{npm}:_authToken={token}\n"}}},
       {false, {}, kNpmNote}},
      {"a folder named .npmrc", {.files = {{"home/.npmrc", "{folder}"}}}, {false, {}, kNpmNote}},
      {"not UTF-8", {.files = {{"home/.npmrc", line + "\xff\xfe\n"}}}, {false, {}, kNpmNote}},
      {"USERPROFILE before HOME",
       {.env = {{"USERPROFILE", "{root}/profile"}}, .files = {{"profile/.npmrc", line}}},
       {true, ".npmrc", {}}},
      {"USERPROFILE hides HOME",
       {.env = {{"USERPROFILE", "{root}/profile"}}, .files = {{"home/.npmrc", line}}},
       {false, {}, kNpmNote}},
      {"empty USERPROFILE", {.env = {{"USERPROFILE", ""}}, .files = {{"home/.npmrc", line}}}, {true, ".npmrc", {}}},
      {"no profile at all", {.files = {{"home/.npmrc", line}}, .unset = {"HOME"}}, {false, {}, kNpmNote}},
  };
  // The lookup itself is the probe, as it takes no argument and returns a LoginState.
  check_states(cases, npm_credential_state);
}

// ---- cargo -------------------------------------------------------------------

TEST(CargoCredentialState, SourcesInOrder) {
  // The same content serves credentials.toml and the older file without an extension, so the
  // source in the result shows which of the two was read.
  const std::string creds = "[registry]\ntoken = \"{token}\"\n";
  const std::string provider = "[registry]\nglobal-credential-providers = [\"cargo:token\"]\n";
  // The expected order is the variable, credentials.toml, credentials, and last a provider in
  // config.toml. A file without the key does not end the search, so an empty `[registry]` in
  // credentials.toml still leads to credentials. A non-empty CARGO_HOME replaces the profile's
  // .cargo folder, and it is enough even when HOME is missing. With neither, the note says that
  // the folder cannot be located.
  const StateCase cases[] = {
      {"nothing", {}, {false, {}, kCargoNote}},
      {"CARGO_REGISTRY_TOKEN", {.env = {{"CARGO_REGISTRY_TOKEN", "{token}"}}}, {true, "env:CARGO_REGISTRY_TOKEN", {}}},
      {"empty CARGO_REGISTRY_TOKEN",
       {.env = {{"CARGO_REGISTRY_TOKEN", ""}}, .files = {{"home/.cargo/credentials", creds}}},
       {true, "credentials", {}}},
      {"variable before file",
       {.env = {{"CARGO_REGISTRY_TOKEN", "{token}"}}, .files = {{"home/.cargo/credentials.toml", creds}}},
       {true, "env:CARGO_REGISTRY_TOKEN", {}}},
      {"credentials.toml", {.files = {{"home/.cargo/credentials.toml", creds}}}, {true, "credentials.toml", {}}},
      {"legacy credentials", {.files = {{"home/.cargo/credentials", creds}}}, {true, "credentials", {}}},
      {"credentials.toml first",
       {.files = {{"home/.cargo/credentials", creds}, {"home/.cargo/credentials.toml", creds}}},
       {true, "credentials.toml", {}}},
      {"credentials.toml without the key falls through",
       {.files = {{"home/.cargo/credentials.toml", "[registry]\n"}, {"home/.cargo/credentials", creds}}},
       {true, "credentials", {}}},
      {"another registry only",
       {.files = {{"home/.cargo/credentials.toml", "[registries.other]\ntoken = \"{token}\"\n"}}},
       {false, {}, kCargoNote}},
      {"commented token",
       {.files = {{"home/.cargo/credentials.toml", "[registry]\n# token = \"{token}\"\n"}}},
       {false, {}, kCargoNote}},
      {"header with a comment",
       {.files = {{"home/.cargo/credentials.toml", "[registry] # crates.io\ntoken = \"{token}\" # login\n"}}},
       {true, "credentials.toml", {}}},
      {"provider header with a comment",
       {.files = {{"home/.cargo/config.toml", "[registry] # how\nglobal-credential-providers = [\"cargo:token\"]\n"}}},
       {false, "credential-provider", kProviderNote}},
      {"credential provider", {.files = {{"home/.cargo/config.toml", provider}}},
       {false, "credential-provider", kProviderNote}},
      {"credentials file before provider",
       {.files = {{"home/.cargo/config.toml", provider}, {"home/.cargo/credentials.toml", creds}}},
       {true, "credentials.toml", {}}},
      {"variable before provider",
       {.env = {{"CARGO_REGISTRY_TOKEN", "{token}"}}, .files = {{"home/.cargo/config.toml", provider}}},
       {true, "env:CARGO_REGISTRY_TOKEN", {}}},
      {"provider in another section",
       {.files = {{"home/.cargo/config.toml", "[registries.x]\nglobal-credential-providers = []\n"}}},
       {false, {}, kCargoNote}},
      {"CARGO_HOME", {.env = {{"CARGO_HOME", "{root}/ch"}}, .files = {{"ch/credentials.toml", creds}}},
       {true, "credentials.toml", {}}},
      {"CARGO_HOME hides the profile's .cargo",
       {.env = {{"CARGO_HOME", "{root}/ch"}}, .files = {{"home/.cargo/credentials.toml", creds}}},
       {false, {}, kCargoNote}},
      {"empty CARGO_HOME",
       {.env = {{"CARGO_HOME", ""}}, .files = {{"home/.cargo/credentials.toml", creds}}},
       {true, "credentials.toml", {}}},
      {"USERPROFILE's .cargo",
       {.env = {{"USERPROFILE", "{root}/profile"}},
        .files = {{"profile/.cargo/credentials", creds}, {"home/.cargo/credentials.toml", creds}}},
       {true, "credentials", {}}},
      {"no home folder", {.unset = {"HOME"}}, {false, {}, "cannot locate CARGO_HOME"}},
      {"CARGO_HOME without a profile",
       {.env = {{"CARGO_HOME", "{root}/ch"}}, .files = {{"ch/config.toml", provider}}, .unset = {"HOME"}},
       {false, "credential-provider", kProviderNote}},
  };
  // Covers the provider rows too, whose notes and sources are both set.
  check_states(cases, cargo_credential_state);
}

// ---- Python package index ----------------------------------------------------

TEST(PypiCredentialState, SourcesInOrder) {
  // Holds no token at all: a service line that names the upload host is what counts as a login,
  // not a secret that could be read from the file.
  const std::string store = "[[credential]]\nservice = \"https://{upload}/legacy/\"\nusername = \"__token__\"\n";
  // The place under HOME that applies when neither APPDATA nor XDG_DATA_HOME has a value.
  const std::string uv_home = "home/.local/share/uv/credentials/credentials.toml";
  // The name `pypi` also appears in the `index-servers` list, where it is a plain value. The
  // password counts because it stands under the `[pypi]` header.
  const std::string pypirc = "[distutils]\nindex-servers =\n    pypi\n\n[pypi]\nusername = __token__\npassword = {token}\n";
  // Shared by the rows that must find nothing, whatever the reason.
  const Expect none{false, {}, kPypiNote};
  // The expected order is UV_PUBLISH_TOKEN, UV_PUBLISH_PASSWORD, the uv store, TWINE_PASSWORD,
  // then .pypirc; the store stands between the variables. Its folder comes from the first
  // non-empty one of APPDATA, XDG_DATA_HOME and HOME, and the later ones are not tried if that
  // folder has no store. An unreadable store is passed over, so the search still reaches .pypirc.
  const StateCase cases[] = {
      {"nothing", {}, none},
      {"UV_PUBLISH_TOKEN first",
       {.env = {{"UV_PUBLISH_TOKEN", "{token}"}, {"UV_PUBLISH_PASSWORD", "{token}"}, {"TWINE_PASSWORD", "{token}"}}},
       {true, "env:UV_PUBLISH_TOKEN", {}}},
      {"UV_PUBLISH_PASSWORD before TWINE_PASSWORD",
       {.env = {{"UV_PUBLISH_PASSWORD", "{token}"}, {"TWINE_PASSWORD", "{token}"}}},
       {true, "env:UV_PUBLISH_PASSWORD", {}}},
      {"empty variables do not count",
       {.env = {{"UV_PUBLISH_TOKEN", ""}, {"UV_PUBLISH_PASSWORD", ""}, {"TWINE_PASSWORD", "{token}"}}},
       {true, "env:TWINE_PASSWORD", {}}},
      {"uv store under HOME", {.files = {{uv_home, store}}}, {true, "uv auth login", {}}},
      {"uv store before TWINE_PASSWORD",
       {.env = {{"TWINE_PASSWORD", "{token}"}}, .files = {{uv_home, store}}},
       {true, "uv auth login", {}}},
      {"uv store under XDG_DATA_HOME",
       {.env = {{"XDG_DATA_HOME", "{root}/data"}}, .files = {{"data/uv/credentials/credentials.toml", store}}},
       {true, "uv auth login", {}}},
      {"XDG_DATA_HOME hides HOME's store", {.env = {{"XDG_DATA_HOME", "{root}/data"}}, .files = {{uv_home, store}}},
       none},
      {"empty XDG_DATA_HOME", {.env = {{"XDG_DATA_HOME", ""}}, .files = {{uv_home, store}}},
       {true, "uv auth login", {}}},
      {"uv store under APPDATA",
       {.env = {{"APPDATA", "{root}/appdata"}, {"XDG_DATA_HOME", "{root}/data"}},
        .files = {{"appdata/uv/credentials/credentials.toml", store}}},
       {true, "uv auth login", {}}},
      {"APPDATA hides the other stores",
       {.env = {{"APPDATA", "{root}/appdata"}, {"XDG_DATA_HOME", "{root}/data"}},
        .files = {{"data/uv/credentials/credentials.toml", store}, {uv_home, store}}},
       none},
      {"empty APPDATA", {.env = {{"APPDATA", ""}}, .files = {{uv_home, store}}}, {true, "uv auth login", {}}},
      {"uv store for another service",
       {.files = {{uv_home, "[[credential]]\nservice = \"https://test.example/legacy/\"\n"}}},
       none},
      {"uv store, indented service line",
       {.files = {{uv_home, "[[credential]]\n  service=\"https://{upload}/legacy/\"\n"}}},
       {true, "uv auth login", {}}},
      {"uv store, host in a comment only",
       {.files = {{uv_home, "[[credential]]\nservice = \"https://test.example/\" # https://{upload}/legacy/\n"}}},
       none},
      {"uv store, host outside a service line",
       {.files = {{uv_home, "# service = \"https://{upload}/legacy/\"\nservices = \"https://{upload}/\"\n"}}},
       none},
      {"TWINE_PASSWORD before .pypirc",
       {.env = {{"TWINE_PASSWORD", "{token}"}}, .files = {{"home/.pypirc", pypirc}}},
       {true, "env:TWINE_PASSWORD", {}}},
      {".pypirc", {.files = {{"home/.pypirc", pypirc}}}, {true, ".pypirc", {}}},
      // INI's other separator: the upload tool reads this password too.
      {".pypirc with password:", {.files = {{"home/.pypirc", "[pypi]\npassword: {token}\n"}}}, {true, ".pypirc", {}}},
      {".pypirc with password :", {.files = {{"home/.pypirc", "[pypi]\r\n  password : {token}\r\n"}}},
       {true, ".pypirc", {}}},
      {".pypirc, test index only",
       {.files = {{"home/.pypirc", "[testpypi]\nusername = __token__\npassword = {token}\n"}}},
       none},
      {".pypirc, username only", {.files = {{"home/.pypirc", "[pypi]\nusername = __token__\n"}}}, none},
      {".pypirc, other key", {.files = {{"home/.pypirc", "[pypi]\npasswords: x\npassword_file = y\n"}}}, none},
      {".pypirc in USERPROFILE",
       {.env = {{"USERPROFILE", "{root}/profile"}}, .files = {{"profile/.pypirc", pypirc}}},
       {true, ".pypirc", {}}},
      {"USERPROFILE hides HOME's .pypirc",
       {.env = {{"USERPROFILE", "{root}/profile"}}, .files = {{"home/.pypirc", pypirc}}},
       none},
      {"unreadable store, then .pypirc",
       {.files = {{uv_home, "{folder}"}, {"home/.pypirc", pypirc}}},
       {true, ".pypirc", {}}},
  };
  // The same table runs twice, here through the full state and below through the source alone, so
  // the two functions cannot drift apart unnoticed.
  check_states(cases, pypi_credential_state);
  // The publish commands read the source alone; it tells the same story.
  check_states(cases, [] {
    // Builds a full state from the source alone, so it can be held against the same expectations.
    // `found` is stored before the source is moved away and then also decides the note. The
    // explicit optional gives both branches of the conditional a common type.
    auto source = pypi_credential_source();
    const bool found = source.has_value();
    return LoginState{found, std::move(source), found ? std::nullopt : std::optional<std::string>(kPypiNote)};
  });
}

// ---- registries and login_status ---------------------------------------------

TEST(CredentialState, RegistriesAskTheirOwnSources) {
  // One sandbox is used throughout and variables are added step by step, so this also shows that a
  // state is read afresh at each call: cargo goes from logged out to logged in.
  test::Sandbox box;
  box.set_env("NPM_TOKEN", test::fake_token("tok_", 20));
  EXPECT_EQ(npm_registry().credential_state().source, "env:NPM_TOKEN");
  // The npm variable is set at this point, and neither of the other two registries may take it for
  // its own.
  EXPECT_FALSE(cargo_registry().credential_state().logged_in);
  EXPECT_FALSE(pypi_registry().credential_state().logged_in);

  box.set_env("CARGO_REGISTRY_TOKEN", test::fake_token("tok_", 20));
  EXPECT_EQ(cargo_registry().credential_state().source, "env:CARGO_REGISTRY_TOKEN");
  box.set_env("UV_PUBLISH_TOKEN", test::fake_token("tok_", 20));
  EXPECT_EQ(pypi_registry().credential_state().source, "env:UV_PUBLISH_TOKEN");
  // A login that is found carries no note; the advice on how to log in belongs to the other case.
  EXPECT_EQ(pypi_registry().credential_state().note, std::nullopt);
}

TEST(LoginStatus, RegistryToolsNeverCarryANote) {
  test::Sandbox box;
  const Logger logger = logger_new("login");
  // The sandbox has no credentials yet. The lookups tested above answer this with a note, so its
  // absence here shows that login_status removes it.
  for (const auto tool : {LoginTool::Npm, LoginTool::Cargo, LoginTool::Pypi}) {
    const auto state = login_status(tool, logger).value();
    EXPECT_FALSE(state.logged_in);
    EXPECT_EQ(state.source, std::nullopt);
    EXPECT_EQ(state.note, std::nullopt);
  }
  // A configured provider keeps its source but loses its note.
  box.write_file("home/.cargo/config.toml", "[registry]\nglobal-credential-providers = [\"cargo:token\"]\n");
  // The source must survive, since it is the only thing left that sets this case apart from having
  // no credential at all.
  const auto provider = login_status(LoginTool::Cargo, logger).value();
  EXPECT_FALSE(provider.logged_in);
  EXPECT_EQ(provider.source, "credential-provider");
  EXPECT_EQ(provider.note, std::nullopt);

  // Written without fill(), so the host is put in directly. The key must match the registry's host
  // exactly, including the slash before the colon, or the line is ignored.
  box.write_file("home/.npmrc", "//" + npm_host() + "/:_authToken=" + test::fake_token("tok_", 20) + "\n");
  box.write_file("home/.pypirc", "[pypi]\npassword = " + test::fake_token("tok_", 20) + "\n");
  for (const auto& [tool, source] : {std::pair{LoginTool::Npm, ".npmrc"}, std::pair{LoginTool::Pypi, ".pypirc"}}) {
    const auto state = login_status(tool, logger).value();
    EXPECT_TRUE(state.logged_in);
    EXPECT_EQ(state.source, source);
    EXPECT_EQ(state.note, std::nullopt);
  }
}

TEST(LoginStatus, GhNeedsAnActiveAccountInGoodState) {
  test::Sandbox box;
  const Logger logger = logger_new("login");
  // Takes the place of gh for this test, so the answers come from the table and no real account is
  // read.
  auto gh = box.install_fake("gh");
  // The exact arguments that login_status must use. The fake answers this list, and the message
  // for a gh that cannot start repeats the same command.
  const std::vector<std::string> status = {"auth", "status", "--json", "hosts"};
  // An account counts only if its state is exactly `success` and `active` is true; a missing
  // `active` or a capital in `Success` rules it out. In the second case `ghe.example.test` comes
  // after `github.com` in the text but before it in alphabetical order, so `earlier` wins. An
  // answer that is not JSON means logged out, not an error.
  const std::pair<std::string, LoginState> cases[] = {
      {R"({"hosts":{"github.com":[
          {"state":"success","active":false,"host":"github.com","login":"first"},
          {"state":"success","active":true,"host":"github.com","login":"second"}]}})",
       {true, "gh: second", {}}},
      // The first usable account in host order wins.
      {R"({"hosts":{"github.com":[{"state":"success","active":true,"login":"later"}],
                    "ghe.example.test":[{"state":"success","active":true,"login":"earlier"}]}})",
       {true, "gh: earlier", {}}},
      {R"({"hosts":{"github.com":[{"state":"error","active":true,"host":"github.com","login":"someone"}]}})",
       {false, {}, {}}},
      {R"({"hosts":{"github.com":[{"state":"Success","active":true,"login":"someone"}]}})", {false, {}, {}}},
      {R"({"hosts":{"github.com":[{"state":"success","login":"someone"}]}})", {false, {}, {}}},
      {R"({"hosts":{}})", {false, {}, {}}},
      {"not json", {false, {}, {}}},
  };
  for (const auto& [answer, expect] : cases) {
    SCOPED_TRACE(answer);
    // Every answer comes with exit code 1, and the first two cases must still count as logged in:
    // the output decides, not the exit code. Setting the same arguments again replaces the answer
    // of the previous case.
    gh.on(status, {.stdout_text = answer, .code = 1});
    const auto state = login_status(LoginTool::Gh, logger).value();
    EXPECT_EQ(state.logged_in, expect.logged_in);
    EXPECT_EQ(state.source, expect.source);
    EXPECT_EQ(state.note, std::nullopt);
  }
  // One call for each case and nothing else, so the status is neither remembered between calls nor
  // asked for twice.
  EXPECT_EQ(gh.argvs(), std::vector<std::vector<std::string>>(std::size(cases), status));

  // Without gh there is no account.
  box.set_env("PATH", box.bin_dir().string());
  std::filesystem::remove(gh.path());
  // A missing gh is an ordinary answer, a state that says logged out, and so differs from the
  // failure tested next.
  const auto missing = login_status(LoginTool::Gh, logger).value();
  EXPECT_FALSE(missing.logged_in);
  EXPECT_EQ(missing.source, std::nullopt);

  // A gh that is there but cannot start gives no answer: not "logged out".
  const auto broken_gh = box.write_file("bin/gh", "#!/kest/no/such/sh\n");
  // Needed for the case to work: without the right to execute, the file would not be a program
  // that could be found and started in the first place.
  std::filesystem::permissions(broken_gh, std::filesystem::perms::owner_all);
  const auto broken = login_status(LoginTool::Gh, logger);
  // An ASSERT, because the lines below read the error, which is only there when the call has
  // failed.
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, ErrorCode::E_IO);
  // Only the beginning is compared, as the reason after the colon is worded by the system.
  EXPECT_TRUE(broken.error().message.starts_with("cannot start `gh auth status --json hosts`: ")) << broken.error().message;
}

}  // namespace
}  // namespace kest
