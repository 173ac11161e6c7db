/*
 * Pins what the npm registry object does: its name rules, addresses, status probes, manifest
 * reading, pack and dry-run listings, version bumps, reading of publish output, and the commands
 * it builds. Most tests are tables of inputs and exact results, so message texts and argument
 * order are part of the contract. Files live in a sandbox made anew by the test that needs one;
 * the probes talk to a fake curl, while one test runs the real npm and another runs node. Listing
 * and publish commands are only built here, apart from the real pack and publish dry run, whose
 * lists must agree.
 */
#include "registry/npm/npm_registry.hpp"

#include <gtest/gtest.h>

#include "proc/proc.hpp"
#include "registry/cargo/cargo_registry.hpp"
#include "registry/npm/npm_cmd.hpp"
#include "registry/npm/npm_names.hpp"
#include "registry/npm/npm_pack.hpp"
#include "registry/pypi/pypi_registry.hpp"
#include "settings.hpp"
#include "support/npm_offline.hpp"
#include "support/sandbox.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// The tests share this one object by reference and call it with everything it needs, so no test
// depends on what another did before it.
const NpmRegistry& npm = npm_registry();
// Expected addresses are built from the settings, so a changed base address does not break the
// tests. They are std::string so that literals can be appended with `+`.
const std::string kRegistry(settings::npm_registry_base);
const std::string kWebsite(settings::npm_website_base);

// Takes a string rather than a char because the reported character may be several bytes long, as é
// is in UTF-8.
std::string disallowed(std::string_view ch) {
  return "name contains `" + std::string(ch) + "`; only lowercase letters, digits, `-`, `.`, `_` and `~` are allowed";
}

TEST(NpmNames, Validate) {
  // The texts are compared whole. When a name breaks several rules, only one message comes back,
  // so the order of the rules shows in the table below.
  const std::string length = "name must be 1 to 214 characters";
  const std::string reserved = "name is reserved (a Node.js built-in module or special file)";
  const std::string scoped = "a scoped name must look like @scope/name";
  const std::string empty_part = "name part is empty";
  const std::string leading = "name cannot start with `.` or `_`";
  // No message means the name is valid. The limit is inclusive: 214 characters pass and 215 fail.
  // A scoped name is split at its first slash, so "@acme/a/b" has the scope "acme" and the name
  // "a/b", whose slash is then a disallowed character and not a third part.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"left-pad", std::nullopt},
      {"a.b_c~d-9", std::nullopt},
      {"~tilde", std::nullopt},
      {"@acme/tool", std::nullopt},
      {"@acme/fs", std::nullopt},  // the reserved list applies to the whole name only
      {std::string(214, 'a'), std::nullopt},
      {std::string(215, 'a'), length},
      {"", length},
      {"@" + std::string(215, 'a'), length},  // the length rule comes first
      {"fs", reserved},
      {"node_modules", reserved},
      {"favicon.ico", reserved},
      {"Fs", disallowed("F")},
      {"@acme", scoped},
      {"@", scoped},
      {"@/tool", empty_part},
      {"@acme/", empty_part},
      {"@acme/a/b", disallowed("/")},
      {"@Acme/tool", disallowed("A")},  // the scope is checked first
      {"@acme/Tool", disallowed("T")},
      {"@.acme/tool", leading},
      {".hidden", leading},
      {"_x", leading},
      {"caf\u00e9", disallowed("\u00e9")},  // the whole character, not a byte
      {"a b", disallowed(" ")},
      {"a\"b", disallowed("\"")},
      {"a$(id)", disallowed("$")},
      {"x\n", disallowed("\n")},
  };
  for (const auto& [name, message] : cases) {
    // The member and the free function run through the same table, so the two cannot come to
    // disagree on any row.
    EXPECT_EQ(npm.validate_name(name), message) << name;
    EXPECT_EQ(npm_validate_name(name), message) << name;
  }
  EXPECT_EQ(npm_unscoped_name("@acme/tool"), "tool");
  EXPECT_EQ(npm_unscoped_name("tool"), "tool");
}

TEST(NpmNames, SuggestAndEverySuggestionValidates) {
  // Letters are lowered, each run of other characters becomes one hyphen, and hyphens, dots and
  // underscores at the ends go. "@acme/Tool" thus passes through "-acme-tool" to "acme-tool", and
  // in "Café Crème" the é and the space after it give a single hyphen. If nothing is left the
  // result is "package". The reserved check sees the lowered name, which is why "Node_Modules"
  // gets its "-js".
  const std::pair<std::string, std::string> cases[] = {
      {"My Project", "my-project"},
      {"__init__", "init"},
      {"fs", "fs-js"},
      {"Node_Modules", "node_modules-js"},
      {"---", "package"},
      {"___", "package"},
      {"@acme/Tool", "acme-tool"},
      {"a -- b", "a-b"},
      {"~tilde~", "~tilde~"},
      {"  \u00a0Spaced\u2003 ", "spaced"},       // Unicode white space trimmed at both ends
      {"Caf\u00e9 Cr\u00e8me", "caf-cr-me"},     // non-ASCII letters are not case-mapped or kept
      {"", "package"},
      {"\u00e9\u00e9", "package"},
      {"v1.2.3", "v1.2.3"},
      {".env.", "env"},
      {std::string(300, 'x'), std::string(214, 'x')},
      {std::string(213, 'x') + " y", std::string(213, 'x') + "-"},  // cut to 214 after the rules
  };
  // In the last row the rules give 213 x's and "-y", 215 characters; the cut to 214 leaves a
  // hyphen at the end. That still validates, because only a leading dot or underscore is refused.
  for (const auto& [folder, expected] : cases) {
    const std::string got = npm.suggest_name(folder);
    EXPECT_EQ(got, expected) << folder;
    EXPECT_EQ(npm_validate_name(got), std::nullopt) << folder << " -> " << got;
  }
  // The table holds just two reserved names; this runs the whole list, so a name added to it later
  // is covered too.
  for (const std::string_view reserved : NPM_RESERVED_NAMES)
    EXPECT_EQ(npm_validate_name(npm_suggest_name(reserved)), std::nullopt) << reserved;
}

TEST(NpmNames, Addresses) {
  // A scope's slash is escaped in the registry address, where the whole package name is one path
  // segment. The website address keeps the plain slash.
  EXPECT_EQ(npm.api_url("left-pad"), kRegistry + "/left-pad");
  EXPECT_EQ(npm.api_url("@acme/tool"), kRegistry + "/@acme%2Ftool");
  EXPECT_EQ(npm.version_url("@acme/tool", "1.2.3"), kWebsite + "/package/@acme/tool/v/1.2.3");

  // The last argument says whether the package already exists. It is false here and true in the
  // second call below, and the two answers must agree.
  const TrustedPublisher tp = npm.trusted_publishing("@acme/tool", "acme", "tool", "release.yml", false);
  EXPECT_EQ(tp.settings_url, kWebsite + "/package/@acme/tool/access");
  // The order matters as well as the text: the vectors are compared element by element.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"Publisher", "GitHub Actions"},     {"Organization or user", "acme"}, {"Repository", "tool"},
      {"Workflow filename", "release.yml"}, {"Environment name", "(leave empty)"},
  };
  EXPECT_EQ(tp.values, values);
  // The instructions name the site without its scheme, so everything up to and including "://" is
  // cut off. This relies on the setting having a scheme.
  const std::string domain = kWebsite.substr(kWebsite.find("://") + 3);
  EXPECT_EQ(tp.instructions, "Sign in to " + domain +
                                 ", open the package's Settings page, under Trusted Publisher choose GitHub Actions, "
                                 "enter the values exactly, then save.");
  EXPECT_TRUE(tp.needs_existing_package);
  // Whether the package exists takes no part.
  const TrustedPublisher again = npm.trusted_publishing("@acme/tool", "acme", "tool", "release.yml", true);
  EXPECT_EQ(again.settings_url, tp.settings_url);
  EXPECT_EQ(again.values, tp.values);
}

TEST(NpmNames, ProbesReadTheStatus) {
  test::Sandbox box;
  const Logger logger = logger_new("check-names");
  // The probes start curl as a program and take the HTTP status from its standard output.
  // Replacing curl in the sandbox therefore tests them without a network, and each answer set with
  // `otherwise` holds until the next one is set.
  auto curl = box.install_fake("curl");
  const std::string doc = kRegistry + "/@acme%2Ftool";

  curl.otherwise({.stdout_text = "404"});
  // One status gives opposite answers: 404 means that the name is free, but also that the version
  // is not published. With 200 below, both turn round.
  EXPECT_EQ(*npm.name_available("@acme/tool", logger), true);
  EXPECT_EQ(*npm.version_published("@acme/tool", "1.0.0-rc.1", logger), false);
  const auto calls = curl.argvs();
  // Each probe must cost exactly one curl call. The assertion stops the test before the two
  // elements are indexed.
  ASSERT_EQ(calls.size(), 2u);
  // The address is the last argument. A version is looked up by adding it to the package's
  // address, with the scope's slash still escaped.
  EXPECT_EQ(calls[0].back(), doc);
  EXPECT_EQ(calls[1].back(), doc + "/1.0.0-rc.1");

  curl.otherwise({.stdout_text = "200"});
  EXPECT_EQ(*npm.name_available("@acme/tool", logger), false);
  EXPECT_EQ(*npm.version_published("@acme/tool", "1.0.0", logger), true);

  // Only 200 and 404 are answers. Another status must be an error, since taking a 500 for "free"
  // or "not published" would let a publish go ahead on no evidence.
  for (const char* status : {"500", "301", "garbage"}) {
    curl.otherwise({.stdout_text = status});
    const auto taken = npm.name_available("@acme/tool", logger);
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().code, ErrorCode::E_COMMAND_FAILED);
    // Output that is not a number reads as status 0, so "garbage" is reported as "HTTP 0".
    const std::string shown = std::string(status) == "garbage" ? "0" : status;
    EXPECT_EQ(taken.error().message, doc + " returned HTTP " + shown);
    EXPECT_FALSE(taken.error().details.has_value());
    const auto published = npm.version_published("@acme/tool", "2.0.0", logger);
    ASSERT_FALSE(published.ok());
    EXPECT_EQ(published.error().message, doc + "/2.0.0 returned HTTP " + shown);
  }
  // The probe's own errors pass unchanged.
  curl.otherwise({.stdout_text = "429"});
  // A 429 has its own error code, so a caller can tell a rate limit from a failed lookup.
  EXPECT_EQ(npm.name_available("x", logger).error().code, ErrorCode::E_RATE_LIMITED);
  // Here curl itself exits with a failure, so there is no status to judge.
  curl.otherwise({.code = 6});
  EXPECT_EQ(npm.version_published("x", "1.0.0", logger).error().code, ErrorCode::E_COMMAND_FAILED);
}

TEST(NpmManifest, Read) {
  test::Sandbox box;
  struct Case {
    std::string json;
    Manifest expected;
  };
  // Fills the manifest by position: name, version, bin, repository, description, publishable. The
  // order must follow the fields of Manifest, because several neighbours have the same type and a
  // swap would still compile.
  const auto m = [](std::string name, std::string version, std::optional<std::string> bin,
                    std::optional<std::string> repository, std::optional<std::string> description,
                    bool publishable) {
    return Manifest{std::move(name), std::move(version), std::move(bin), std::move(repository),
                    std::move(description), publishable};
  };
  const Case cases[] = {
      {R"({"name":"demo","version":"1.2.3","description":"A demo"})",
       m("demo", "1.2.3", std::nullopt, std::nullopt, "A demo", true)},
      {R"({"name":"demo"})", m("demo", "0.0.0", std::nullopt, std::nullopt, std::nullopt, false)},
      {R"({"name":"demo","version":1})", m("demo", "0.0.0", std::nullopt, std::nullopt, std::nullopt, false)},
      {R"({"name":"demo","version":"1.0.0","private":true})",
       m("demo", "1.0.0", std::nullopt, std::nullopt, std::nullopt, false)},
      {R"({"name":"demo","version":"1.0.0","private":"true"})",
       m("demo", "1.0.0", std::nullopt, std::nullopt, std::nullopt, true)},
      {R"({"name":"demo","version":"1.0.0","private":false})",
       m("demo", "1.0.0", std::nullopt, std::nullopt, std::nullopt, true)},
      // A bin object's smallest key, not the first written.
      {R"({"name":"demo","version":"1.0.0","bin":{"zeta":"z.js","alpha":"a.js"}})",
       m("demo", "1.0.0", "alpha", std::nullopt, std::nullopt, true)},
      {R"({"name":"@acme/tool","version":"1.0.0","bin":"cli.js"})",
       m("@acme/tool", "1.0.0", "tool", std::nullopt, std::nullopt, true)},
      {R"({"name":"demo","version":"1.0.0","bin":{}})",
       m("demo", "1.0.0", std::nullopt, std::nullopt, std::nullopt, true)},
      {R"({"name":"demo","version":"1.0.0","bin":["x"]})",
       m("demo", "1.0.0", std::nullopt, std::nullopt, std::nullopt, true)},
      {R"({"name":"demo","version":"1.0.0","repository":"git+git+https://github.com/acme/demo.git"})",
       m("demo", "1.0.0", std::nullopt, "https://github.com/acme/demo", std::nullopt, true)},
      {R"({"name":"demo","version":"1.0.0","repository":{"type":"git","url":"git+https://github.com/acme/demo.git"}})",
       m("demo", "1.0.0", std::nullopt, "https://github.com/acme/demo", std::nullopt, true)},
      {R"({"name":"demo","version":"1.0.0","repository":"github:acme/demo"})",
       m("demo", "1.0.0", std::nullopt, "github:acme/demo", std::nullopt, true)},
      {R"({"name":"demo","version":"1.0.0","repository":"https://x/a.git.git"})",
       m("demo", "1.0.0", std::nullopt, "https://x/a.git", std::nullopt, true)},
      {R"({"name":"demo","version":"1.0.0","repository":{"url":7}})",
       m("demo", "1.0.0", std::nullopt, std::nullopt, std::nullopt, true)},
      {R"({"name":"demo","version":"1.0.0","description":null})",
       m("demo", "1.0.0", std::nullopt, std::nullopt, std::nullopt, true)},
      {R"({"name":" Not Validated ","version":"v1"})",
       m(" Not Validated ", "v1", std::nullopt, std::nullopt, std::nullopt, true)},
  };
  const fs::path folder = box.root() / "project";
  for (const auto& c : cases) {
    // Each row overwrites the same file, so the manifest has to be read afresh on each call; a
    // cached one would fail from the second row on.
    box.write_file("project/package.json", c.json);
    const auto got = npm.read_manifest(folder);
    // An assertion and not an expectation: the lines below use the value, which is there only on
    // success.
    ASSERT_TRUE(got.ok()) << c.json << ": " << got.error().message;
    EXPECT_EQ(got->name, c.expected.name) << c.json;
    EXPECT_EQ(got->version, c.expected.version) << c.json;
    EXPECT_EQ(got->bin, c.expected.bin) << c.json;
    EXPECT_EQ(got->repository, c.expected.repository) << c.json;
    EXPECT_EQ(got->description, c.expected.description) << c.json;
    EXPECT_EQ(got->publishable, c.expected.publishable) << c.json;
  }
}

TEST(NpmManifest, ReadErrors) {
  test::Sandbox box;
  const fs::path folder = box.root() / "project";
  // The folder exists but is empty, so the error comes from the missing file and not from a
  // missing folder.
  fs::create_directories(folder);

  auto got = npm.read_manifest(folder);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code, ErrorCode::E_NOT_FOUND);
  // Only the start is compared, up to the colon; the reason that follows is left open.
  EXPECT_TRUE(got.error().message.starts_with("cannot read " + (folder / "package.json").string() + ": "))
      << got.error().message;
  EXPECT_FALSE(got.error().details.has_value());

  // Positions count from 1 and point at the character that broke the parse. In the third text the
  // object ends at column 15 and "trailing" starts at 17; its "tr" still fits the literal `true`,
  // so the error is at the "a", column 19. The later rows are valid JSON, but none has a string as
  // its name, and they all share one message.
  const std::pair<std::string, std::string> invalid[] = {
      {"{\"name\": \"demo\",\n  oops}", "package.json is not valid JSON: syntax error at line 2 column 3"},
      {"", "package.json is not valid JSON: EOF while parsing a value at line 1 column 0"},
      {"{\"name\":\"demo\"} trailing", "package.json is not valid JSON: syntax error at line 1 column 19"},
      {"[]", "package.json has no \"name\""},
      {"\"demo\"", "package.json has no \"name\""},
      {"{\"version\":\"1.0.0\"}", "package.json has no \"name\""},
      {"{\"name\":42}", "package.json has no \"name\""},
  };
  for (const auto& [text, message] : invalid) {
    box.write_file("project/package.json", text);
    // The variable is assigned again for each case, so an earlier result never reaches the checks
    // below.
    got = npm.read_manifest(folder);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().code, ErrorCode::E_PRECONDITION) << text;
    EXPECT_EQ(got.error().message, message);
    EXPECT_FALSE(got.error().details.has_value());
  }

  // A file that is not valid UTF-8 counts as unreadable, not as bad JSON, so the code is that of a
  // missing file.
  box.write_file("project/package.json", "{\"name\":\"d\xff\"}");
  got = npm.read_manifest(folder);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code, ErrorCode::E_NOT_FOUND);

  // The file has to go first, because a directory cannot be created over it. A directory of that
  // name can be found but not read, and gives the same code as no file.
  fs::remove(folder / "package.json");
  fs::create_directory(folder / "package.json");
  EXPECT_EQ(npm.read_manifest(folder).error().code, ErrorCode::E_NOT_FOUND);
}

TEST(NpmPack, ListingIsRead) {
  struct Case {
    std::string output;
    std::vector<std::string> files;
  };
  // README.md is listed twice on purpose: the result is sorted, but duplicates stay.
  const std::string entry = R"([{"id":"demo@1.0.0","files":[{"path":"package.json"},{"path":"README.md"},)"
                            R"({"path":"lib/a.js","size":3},{"path":"README.md"}]}])";
  // The order is by byte value, so upper-case "R" comes before "l" and "p".
  const std::vector<std::string> sorted = {"README.md", "README.md", "lib/a.js", "package.json"};
  // The parser has to find where the JSON begins and stop where it ends, since npm may print
  // notices on either side. The end needs no line break: "garbage" directly after the closing
  // bracket is ignored. An object keyed by name is accepted as well as an array.
  const Case cases[] = {
      {entry, sorted},
      {"npm notice \n> demo@1.0.0 prepack\nnpm warn config x\n" + entry, sorted},  // notices before the JSON
      {entry + "\nnpm notice done [ok] {x}\n", sorted},                             // text after it
      {"  \n" + entry + "garbage", sorted},
      {R"({"z":{"files":[{"path":"z.js"}]},"a":{"files":[{"path":"a.js"}]}})", {"a.js"}},  // smallest key first
      {R"([{"files":[{"path":"b"}]},{"files":[{"path":"a"}]}])", {"b"}},                   // the first package only
      {R"([{"files":[]}])", {}},  // a package that holds nothing is listed as such
      // A backslash is an ordinary file-name character here, never a separator.
      {R"([{"files":[{"path":"lib\\a.js"},{"path":"README.md"}]}])", {"README.md", "lib\\a.js"}},
  };
  for (const auto& c : cases) {
    const auto got = npm_pack_listing_files(c.output);
    ASSERT_TRUE(got.ok()) << c.output << ": " << got.error().message;
    EXPECT_EQ(*got, c.files) << c.output;
  }

  // An answer that lists no package, or lists it in part, is no empty
  // package: the scan would read nothing, or too little, and pass.
  const std::pair<std::string, std::string> errors[] = {
      {"", "no JSON"},
      {" \r\n\t ", "no JSON"},
      {"npm ERR! nothing here", "syntax error at line 1 column 2"},
      {"notice\n[{\"files\": [}]", "syntax error at line 2 column 13"},  // placed in the whole output
      {"[{\"files\": [", "EOF while parsing at line 1 column 12"},
      {"42x", "syntax error at line 1 column 3"},  // a number must end at white space or punctuation
      {"nul", "EOF while parsing at line 1 column 3"},
      {"[]", "no file list"},
      {"{}", "no file list"},
      {R"([{"id":"demo"}])", "no file list"},
      {R"({"error":{"code":"E404","summary":"x"}})", "no file list"},
      {R"([{"files":{"path":"a"}}])", "no file list"},
      {R"([["files"]])", "no file list"},
      {R"([{"files":null}])", "no file list"},
      {"42", "no file list"},
      {"\"text\" and more", "no file list"},
      {"true\n", "no file list"},
      {R"([{"files":[{"path":"a.js"},{"size":3}]}])", "a listed file without its path"},
      {R"([{"files":[{"path":"a.js"},"b.js"]}])", "a listed file without its path"},
      {R"([{"files":[{"path":7}]}])", "a listed file without its path"},
      {R"([{"files":[{"path":null}]}])", "a listed file without its path"},
  };
  for (const auto& [output, why] : errors) {
    const auto got = npm_pack_listing_files(output);
    ASSERT_FALSE(got.ok()) << output;
    EXPECT_EQ(got.error().code, ErrorCode::E_COMMAND_FAILED);
    // The prefix names the command, so the parser's short reason makes sense on its own in a
    // report.
    EXPECT_EQ(got.error().message, "unexpected `npm pack --json` output: " + why) << output;
    EXPECT_FALSE(got.error().details.has_value());
  }
  EXPECT_TRUE(npm.pack_extras().empty());
}

// The publish dry run's answer replaces the packer's listing only when it
// holds the whole list; anything else is none, and the packer is asked.
TEST(NpmPack, PublishListingIsReadWholeOrNotAtAll) {
  // One package's entry as an object. The rows wrap it in the different shapes npm gives it, so
  // that only the shape varies and not the list.
  const std::string entry = R"({"id":"demo@1.0.0","name":"demo","files":[{"path":"package.json","size":3},)"
                            R"({"path":"lib/a.js"},{"path":"README.md"}],"entryCount":3,"bundled":[]})";
  const std::vector<std::string> sorted = {"README.md", "lib/a.js", "package.json"};
  using Got = std::optional<std::vector<std::string>>;
  // No value and an empty vector mean different things here: the first sends the caller to the
  // packer, the second is a full answer for a package without files. Two packages are refused even
  // though their lists are equal, since nothing says which one was meant. In the last row the
  // first and last paths survive, but the cut marker between them breaks the JSON, so the
  // shortened list is not taken for a whole one.
  const std::pair<std::string, Got> cases[] = {
      {R"({"demo":)" + entry + "}", sorted},                            // npm 10 and later: keyed by the name
      {R"({"@acme/demo":)" + entry + "}\n", sorted},                    // a scoped name
      {entry, sorted},                                                   // earlier npm: the entry itself
      {"npm notice x\n{\"demo\":" + entry + "}\nnpm notice done\n", sorted},  // text around the JSON
      {R"({"demo":{"files":[]}})", std::vector<std::string>{}},        // an empty package is listed as such
      {R"({"error":{"summary":"You cannot publish over the previously published versions: 1.0.0.","detail":""}})",
       std::nullopt},
      {R"({"a":)" + entry + R"(,"b":)" + entry + "}", std::nullopt},  // several packages
      {R"({"demo":{"id":"demo@1.0.0"}})", std::nullopt},                 // no list
      {R"({"demo":{"files":{"path":"a"}}})", std::nullopt},
      {R"({"demo":{"files":[{"path":"a"},{"size":3}]}})", std::nullopt},  // an entry without its path
      {R"({"demo":{"files":[{"path":"a"},"b"]}})", std::nullopt},
      {R"({"demo":{"files":[{"path":7}]}})", std::nullopt},
      {R"([)" + entry + "]", std::nullopt},                               // the packer's shape is not this answer
      {"+ demo@1.0.0\n", std::nullopt},                                  // no JSON
      {"", std::nullopt},
      {R"({"demo":{"files":[{"path":"a"},)", std::nullopt},              // cut short
      {R"({"demo":{"files":[{"path":"a"}, [… 1 MiB cut] {"path":"z"}]}})", std::nullopt},  // cut in the middle
  };
  for (const auto& [output, want] : cases) EXPECT_EQ(npm.dry_run_listing(output), want) << output;
  // Only npm's dry run can stand in for a listing. The other registries say so through this flag,
  // and cargo returns nothing even for output that npm's reader would accept.
  EXPECT_TRUE(npm.dry_run_lists_files());
  EXPECT_FALSE(cargo_registry().dry_run_lists_files());
  EXPECT_FALSE(pypi_registry().dry_run_lists_files());
  EXPECT_EQ(cargo_registry().dry_run_listing(R"({"demo":)" + entry + "}"), std::nullopt);
}

TEST(NpmPack, RealNpmListsAFixturePackage) {
  test::Sandbox box;
  // This test starts the npm installed on the machine, so it also notices when a different npm
  // changes its output.
  test::use_offline_npm(box);
  const Logger logger = logger_new("inspect");
  // The prepack script would leave a file behind, which makes it visible if a command forgets to
  // switch scripts off. Listing a package must not run the package's own code.
  box.write_file("pkg/package.json",
                 R"({"name":"fixture","version":"1.0.0","main":"index.js",)"
                 R"("scripts":{"prepack":"touch should-not-run"},"files":["index.js","lib/"]})");
  box.write_file("pkg/index.js", "export const a = 1;\n");
  box.write_file("pkg/lib/util.js", "export const b = 2;\n");
  box.write_file("pkg/README.md", "# fixture\n");
  // Covered by no entry of "files", so it must be missing from the list. README.md and
  // package.json are not named there either, but npm always packs them.
  box.write_file("pkg/notes.txt", "not in files\n");
  box.write_file("pkg/.npmignore", "");
  const auto got = npm.pack_list(box.root() / "pkg", logger);
  ASSERT_TRUE(got.ok()) << got.error().message;
  // The list is sorted and uses paths relative to the package folder, with forward slashes.
  EXPECT_EQ(*got, (std::vector<std::string>{"README.md", "index.js", "lib/util.js", "package.json"}));
  EXPECT_FALSE(fs::exists(box.root() / "pkg" / "should-not-run"));  // scripts are not run

  // The publish dry run lists exactly what the packer lists, so the
  // inspection may take its list instead.
  const auto dry_run = proc_run(npm.dry_run_cmds(box.root() / "pkg").back(), logger);
  // Tests the result before its exit state, because a run that could not start has no output to
  // look at; the message picks its text in the same way.
  ASSERT_TRUE(dry_run && dry_run->succeeded()) << (dry_run ? dry_run->stderr_text : dry_run.error().message);
  // Only standard output is read. Both sides are sorted, so the comparison does not depend on the
  // order in which npm names the files.
  EXPECT_EQ(npm.dry_run_listing(dry_run->stdout_text), *got) << dry_run->stdout_text;
  EXPECT_FALSE(fs::exists(box.root() / "pkg" / "should-not-run"));
  // Checked after both runs, so it covers the pack as well as the dry run.
  EXPECT_TRUE(fs::is_empty(box.root() / "home")) << "npm wrote into the home folder";

  // A folder that npm cannot pack fails with the checked run's error.
  fs::create_directories(box.root() / "empty");
  // The folder has no package.json. The failure must come back as an error, as an empty list would
  // look like a package with nothing in it.
  const auto failed = npm.pack_list(box.root() / "empty", logger);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, ErrorCode::E_COMMAND_FAILED);
}

TEST(NpmBump, EditsOnlyTheVersionStrings) {
  test::Sandbox box;
  const fs::path folder = box.root() / "p";
  // The manifest is handed in as already read; the bump still reads the files themselves to get
  // the text it edits.
  const Manifest current{"demo", "1.0.0", std::nullopt, std::nullopt, std::nullopt, true};
  // The text has CRLF line ends, uneven spacing around the version, a nested key also called
  // "version", and no final line break. Parsing and writing it out again would lose some of that,
  // so the expected text differs in one value only.
  const std::string package =
      "{\r\n  \"name\": \"demo\",\r\n  \"version\":\"1.0.0\" ,\r\n  \"dependencies\": {\"version\": \"9\"}\r\n}";
  const std::string package_bumped =
      "{\r\n  \"name\": \"demo\",\r\n  \"version\":\"1.1.0\" ,\r\n  \"dependencies\": {\"version\": \"9\"}\r\n}";
  box.write_file("p/package.json", package);

  // Without a lock file: one entry.
  auto got = npm.bump_version(folder, current, "1.1.0");
  ASSERT_TRUE(got.ok()) << got.error().message;
  // Each entry pairs a file name relative to the folder with its full new text. Writing them is
  // left to the caller.
  EXPECT_EQ(*got, (std::vector<FileText>{{"package.json", package_bumped}}));

  // The old version stands in three places. The top-level one and the one under the empty key
  // belong to this package and change; the dependency happens to have the same number and must
  // stay. A plain search and replace of "1.0.0" would fail here.
  const std::string lock =
      "{\n  \"name\": \"demo\",\n  \"version\": \"1.0.0\",\n  \"lockfileVersion\": 3,\n  \"packages\": {\n"
      "    \"\": {\n      \"name\": \"demo\",\n      \"version\": \"1.0.0\"\n    },\n"
      "    \"node_modules/dep\": {\n      \"version\": \"1.0.0\"\n    }\n  }\n}\n";
  const std::string lock_bumped =
      "{\n  \"name\": \"demo\",\n  \"version\": \"1.1.0\",\n  \"lockfileVersion\": 3,\n  \"packages\": {\n"
      "    \"\": {\n      \"name\": \"demo\",\n      \"version\": \"1.1.0\"\n    },\n"
      "    \"node_modules/dep\": {\n      \"version\": \"1.0.0\"\n    }\n  }\n}\n";
  box.write_file("p/package-lock.json", lock);
  got = npm.bump_version(folder, current, "1.1.0");
  ASSERT_TRUE(got.ok());
  // The order is fixed: package.json first, then the lock file.
  EXPECT_EQ(*got, (std::vector<FileText>{{"package.json", package_bumped}, {"package-lock.json", lock_bumped}}));
  // Nothing is written.
  EXPECT_EQ(test::read_file(folder / "package.json"), package);
  EXPECT_EQ(test::read_file(folder / "package-lock.json"), lock);

  // A lock file with neither key is still listed, unchanged.
  const std::string bare_lock = "{\"lockfileVersion\": 3, \"packages\": {}}";
  // Unlike package.json, the lock file may lack a version to edit.
  box.write_file("p/package-lock.json", bare_lock);
  got = npm.bump_version(folder, current, "1.1.0");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, (std::vector<FileText>{{"package.json", package_bumped}, {"package-lock.json", bare_lock}}));

  // A lock file that is there but cannot be read stops the bump.
  fs::remove(folder / "package-lock.json");
  // A directory stands in for an unreadable file. The lock file is optional, but only its absence
  // may be passed over; otherwise package.json would move on and the lock file would keep the old
  // version.
  fs::create_directory(folder / "package-lock.json");
  got = npm.bump_version(folder, current, "1.1.0");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code, ErrorCode::E_IO);
  EXPECT_TRUE(got.error().message.starts_with("cannot read " + (folder / "package-lock.json").string() + ": "))
      << got.error().message;
  // Clears the way for the cases below, which would otherwise stop at the lock file before showing
  // their own error.
  fs::remove(folder / "package-lock.json");

  // npm reads the last of two "version" keys; the text edit would change the
  // first: refused, whichever comes first.
  for (const char* twice : {R"({"name":"demo","version":"0.9.0","version":"1.0.0"})",
                            R"({"version":"1.0.0","name":"demo","version":1})"}) {
    // In the first text the edit would give "1.1.0" followed by "1.0.0", which still reads as
    // 1.0.0. In the second the last value is the number 1, so the edited string would not be the
    // one that counts.
    box.write_file("p/package.json", twice);
    got = npm.bump_version(folder, current, "1.1.0");
    ASSERT_FALSE(got.ok()) << twice;
    EXPECT_EQ(got.error().code, ErrorCode::E_PRECONDITION);
    EXPECT_EQ(got.error().message, "the version line of package.json is ambiguous: after the edit the file would not "
                                   "read as version 1.1.0; set the version by hand");
  }

  // The manifest reader accepts this file and reports "0.0.0". A bump cannot, because there is no
  // string to replace.
  box.write_file("p/package.json", "{\"name\":\"demo\",\"version\":1}");
  got = npm.bump_version(folder, current, "1.1.0");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code, ErrorCode::E_PRECONDITION);
  EXPECT_EQ(got.error().message, "package.json has no top-level \"version\" string");

  fs::remove(folder / "package.json");
  got = npm.bump_version(folder, current, "1.1.0");
  ASSERT_FALSE(got.ok());
  // A missing package.json is an I/O error here, while reading the manifest reports it as not
  // found. Callers that branch on the code have to know which of the two they called.
  EXPECT_EQ(got.error().code, ErrorCode::E_IO);
  EXPECT_EQ(got.error().message, "cannot read " + (folder / "package.json").string() + ": " +
                                     std::make_error_code(std::errc::no_such_file_or_directory).message());
}

TEST(NpmPublish, RateLimitAndOneTimePassword) {
  struct Case {
    std::string output;
    bool rate_limited;
    bool otp;
  };
  // The digits 429 also turn up in file sizes, hashes and stack traces, so they count only in the
  // context of an error. The words "one-time password" match in any letter case, but the code EOTP
  // does not.
  const Case cases[] = {
      {"npm error code E429\nnpm error 429 Too Many Requests - PUT x", true, false},
      {"npm ERR! code E429", true, false},
      {"npm error Rate limit exceeded", true, false},
      {"npm notice 429B package.json\nnpm error code E403", false, false},  // a 429-byte file
      {"npm notice integrity: sha512-Ae429x", false, false},
      {"at publish (file.js:429:7)", false, false},
      {"npm error code EOTP\nnpm error This operation requires a one-time password", false, true},
      {"Enter your One-Time Password", false, true},
      {"ONE-TIME PASSWORD required", false, true},
      {"npm error code eotp", false, false},  // the code counts only as npm writes it
      {"npm error code E403 forbidden", false, false},
      {"", false, false},
  };
  // Both checks run on every row, so a rate limit must not also read as a request for a password,
  // nor the other way round.
  for (const auto& c : cases) {
    EXPECT_EQ(npm.is_rate_limited(c.output), c.rate_limited) << c.output;
    EXPECT_EQ(npm.needs_otp(c.output), c.otp) << c.output;
  }
  // The wording is shown to the user, so a changed hint has to be changed here too.
  EXPECT_EQ(npm.otp_hint(),
            "if your npm account uses 2FA, the publish re-runs in a window: press Enter there and approve it in the "
            "browser");
}

// A pre-release goes out under its first identifier, never as `latest`
// (npm refuses one without --tag); a release gets no --tag, so npm keeps
// refusing one below the highest version published, and says so by name.
TEST(NpmPublish, PreReleasesGoOutUnderTheirOwnDistTag) {
  // The tag is what stands between the first hyphen and the next dot or plus sign. "1.0.0-rc-1.2"
  // has the pre-release "rc-1.2", whose first identifier is "rc-1". Build metadata alone, as in
  // "2.0.0+build.1", makes no pre-release, and text that is not a version gets no tag. "v1a" is
  // kept because it is not a range, while "v1" is replaced.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"1.2.3", std::nullopt},           {"2.0.0+build.1", std::nullopt}, {"not a version", std::nullopt},
      {"0.3.0-beta.1", "beta"},          {"1.0.0-rc.2", "rc"},            {"1.0.0-rc-1.2", "rc-1"},
      {"2.0.0-alpha+build.5", "alpha"},  {"1.0.0-v", "v"},                {"1.0.0-v1a", "v1a"},
      // Numeric, or a version range to npm ("v1" is 1.x), or `latest`: next.
      {"1.0.0-1", "next"},               {"1.0.0-0.3", "next"},           {"1.0.0-v1.2", "next"},
      {"1.0.0-vv2", "next"},             {"1.0.0-x.1", "next"},           {"1.0.0-X", "next"},
      {"1.0.0-latest", "next"},          {"1.0.0-latest.1", "next"},
  };
  for (const auto& [version, tag] : cases) EXPECT_EQ(npm_dist_tag(version), tag) << version;

  test::Sandbox box;
  const fs::path folder = box.root() / "p";
  // The dry run is given no version and reads it from this file, hence the tag "beta". The publish
  // below gets its version as an argument, and its tag follows that and not the file: "rc".
  box.write_file("p/package.json", R"({"name":"demo","version":"0.3.0-beta.1"})");
  EXPECT_EQ(npm.dry_run_cmds(folder).at(0).args,
            (std::vector<std::string>{"publish", "--dry-run", "--json", "--ignore-scripts", "--access", "public", "--tag", "beta"}));
  // Index 3 is the upload. It sends the unpacked folder, not the project, and the tag goes last.
  EXPECT_EQ(npm.publish_cmds(folder, "1.0.0-rc.2", false).at(3).args,
            (std::vector<std::string>{"publish", (npm_build_dir(folder, "1.0.0-rc.2") / "package").string(),
                                      "--ignore-scripts", "--access", "public", "--auth-type=web", "--tag", "rc"}));
  // No readable package.json: npm itself says what is wrong.
  EXPECT_EQ(npm.dry_run_cmds(box.root() / "none").at(0).args,
            (std::vector<std::string>{"publish", "--dry-run", "--json", "--ignore-scripts", "--access", "public"}));

  // npm's own advice to pass --tag does not fit here, so this one refusal is put in other words.
  // For other errors there is no value, and npm's text can be shown as it is.
  EXPECT_EQ(npm.publish_refusal("npm error Cannot implicitly apply the \"latest\" tag because previously published "
                                "version 0.4.0 is higher than the new version 0.3.5. You must specify a tag using "
                                "--tag."),
            "npm refuses a version below the highest one already published (it cannot take the `latest` tag); kest "
            "does not publish npm releases below the latest version");
  EXPECT_EQ(npm.publish_refusal("npm error code E403"), std::nullopt);
}

TEST(NpmCommands, EveryBuilder) {
  // Neither path has to exist: the commands are only built and compared, and none of them is
  // started.
  const fs::path folder = "/work/proj";
  const fs::path root = "/tmp/kest-verify/root";
  struct Case {
    std::string what;
    Cmd cmd;
    std::string program;
    std::vector<std::string> args;
    std::optional<fs::path> cwd;
    std::optional<seconds> timeout;
  };
  // Returns a copy, because the vector is a parameter and is gone when the lambda returns; a
  // reference into it would dangle.
  const auto list = [](std::vector<Cmd> cmds, std::size_t i) { return cmds.at(i); };
  const auto check = [&](std::size_t i) { return npm.checks(folder).at(i).cmd; };
  const auto probes = npm.tool_probes();
  // The package name is written into the script twice, once for the import and once for the
  // message.
  const std::string smoke_js = "import('left-pad').then(() => console.log('loaded left-pad'))";
  // Installs, builds and uploads get half an hour, the smoke import two minutes, and the tool
  // probes and the installed program no limit of their own. The pack, the dry run and the upload
  // carry --ignore-scripts; the pack that builds the tarball for a publish does not. The expected
  // arguments are compared in order.
  const Case cases[] = {
      {"probe node", probes.at(0).cmd, "node", {"--version"}, std::nullopt, std::nullopt},
      {"probe npm", probes.at(1).cmd, "npm", {"--version"}, std::nullopt, std::nullopt},
      {"install", check(0), "npm", {"install", "--no-audit", "--no-fund"}, folder, seconds(1800)},
      {"lint", check(1), "npm", {"run", "lint", "--if-present"}, folder, seconds(1800)},
      {"typecheck", check(2), "npm", {"run", "typecheck", "--if-present"}, folder, seconds(1800)},
      {"build", check(3), "npm", {"run", "build", "--if-present"}, folder, seconds(1800)},
      {"test", check(4), "npm", {"run", "test", "--if-present"}, folder, seconds(1800)},
      {"pack", list(npm.pack_plan(folder), 0), "npm", {"pack", "--dry-run", "--json", "--ignore-scripts"}, folder,
       seconds(1800)},
      {"dry run", list(npm.dry_run_cmds(folder), 0), "npm",
       {"publish", "--dry-run", "--json", "--ignore-scripts", "--access", "public"}, folder, seconds(1800)},
      {"publish 1", list(npm.publish_cmds(folder, "9.9.9", true), 0), "npm",
       {"run", "prepublishOnly", "--if-present"}, folder, seconds(1800)},
      {"publish 2", list(npm.publish_cmds(folder, "9.9.9", true), 1), "npm",
       {"pack", "--pack-destination", npm_build_dir(folder, "9.9.9").string()}, folder, seconds(1800)},
      // No manifest to name the tarball: the unpacking names one that is not there.
      {"publish 3", list(npm.publish_cmds(folder, "9.9.9", true), 2), "tar",
       {"-xzf", (npm_build_dir(folder, "9.9.9") / "package-9.9.9.tgz").string(), "-C",
        npm_build_dir(folder, "9.9.9").string()},
       folder, seconds(1800)},
      {"publish 4", list(npm.publish_cmds(folder, "9.9.9", true), 3), "npm",
       {"publish", (npm_build_dir(folder, "9.9.9") / "package").string(), "--ignore-scripts", "--access", "public",
        "--auth-type=web"},
       folder, seconds(1800)},
      {"publish 5", list(npm.publish_cmds(folder, "9.9.9", true), 4), "npm",
       {"run", "publish", "--if-present", "--ignore-scripts"}, folder, seconds(1800)},
      {"publish 6", list(npm.publish_cmds(folder, "9.9.9", true), 5), "npm",
       {"run", "postpublish", "--if-present", "--ignore-scripts"}, folder, seconds(1800)},
      {"verify install", list(npm.verify_install_cmds("@acme/tool", "1.2.3", root), 0), "npm",
       {"install", "--prefix", root.string(), "--no-audit", "--no-fund", "--no-save", "@acme/tool@1.2.3"}, root,
       seconds(1800)},
      {"installed bin", npm.installed_bin_cmd(root, "tool"), (root / "node_modules/.bin/tool").string(), {},
       std::nullopt, std::nullopt},
      {"smoke 1", list(npm.verify_smoke_cmds("left-pad", "1.3.0", root), 0), "npm", {"init", "-y"}, root,
       seconds(1800)},
      {"smoke 2", list(npm.verify_smoke_cmds("left-pad", "1.3.0", root), 1), "npm",
       {"install", "--no-audit", "--no-fund", "left-pad@1.3.0"}, root, seconds(1800)},
      {"smoke 3", list(npm.verify_smoke_cmds("left-pad", "1.3.0", root), 2), "node", {"-e", smoke_js}, root,
       seconds(120)},
      {"local install 1", list(npm.local_install_cmds(folder), 0), "npm", {"install", "--no-audit", "--no-fund"},
       folder, seconds(1800)},
      {"local install 2", list(npm.local_install_cmds(folder), 1), "npm", {"run", "build", "--if-present"}, folder,
       seconds(1800)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.cmd.program, c.program) << c.what;
    EXPECT_EQ(c.cmd.args, c.args) << c.what;
    EXPECT_EQ(c.cmd.cwd, c.cwd) << c.what;
    EXPECT_EQ(c.cmd.timeout, c.timeout) << c.what;
    // No command sets environment variables of its own, so whatever a run needs from its
    // surroundings has to be there already.
    EXPECT_TRUE(c.cmd.env.empty()) << c.what;
  }
  // The names are compared apart from the commands, in the order in which the checks are listed:
  // dependencies are installed before anything uses them.
  std::vector<std::string> names;
  for (const Check& c : npm.checks(folder)) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"install", "lint", "typecheck", "build", "test"}));
  EXPECT_EQ(probes.at(0).tool, "node");
  EXPECT_EQ(probes.at(1).tool, "npm");
  // The table reads single commands by index and would not notice an extra one at the end, so the
  // counts are checked here.
  EXPECT_EQ(npm.verify_smoke_cmds("x", "1", root).size(), 3u);
  EXPECT_EQ(npm.local_install_cmds(folder).size(), 2u);

  // A folder name that is not valid UTF-8 still names the same folder.
  const fs::path odd = "/tmp/caf\xe9";
  // Index 2 is the value after --prefix. The byte 0xe9 must arrive as it is; replacing it, as is
  // done for names meant to be shown, would point npm at another folder.
  EXPECT_EQ(npm.verify_install_cmds("x", "1", odd).at(0).args.at(2), odd.string());
}

// The unpacking names the tarball npm's pack writes (npm's own name for it)
// in the private folder of the version; the two commands before it build it,
// the upload sends what it unpacked, and the package's scripts follow.
TEST(NpmCommands, PublishUploadsTheTarballItPacked) {
  test::Sandbox box;
  // For a scoped package npm drops the `@` and turns the slash into a hyphen, so "@acme/tool" at
  // 2.0.0-rc.1 is packed as "acme-tool-2.0.0-rc.1.tgz".
  const struct {
    std::string name;
    std::string version;
    std::string tarball;
  } cases[] = {
      {"tool", "1.0.0", "tool-1.0.0.tgz"},
      {"@acme/tool", "2.0.0-rc.1", "acme-tool-2.0.0-rc.1.tgz"},
  };
  for (const auto& c : cases) {
    // The manifest must be written before the commands are built, since the tarball's name is
    // taken from it.
    box.write_file("p/package.json", R"({"name":")" + c.name + R"(","version":")" + c.version + R"("})");
    const fs::path folder = box.root() / "p";
    const auto cmds = npm.publish_cmds(folder, c.version, false);
    ASSERT_EQ(cmds.size(), 6u);
    const fs::path out = npm_build_dir(folder, c.version);
    // In the unpacking the archive follows "-xzf", and in the upload the folder follows "publish",
    // so both are at index 1. "package" is the top folder inside an npm tarball.
    EXPECT_EQ(cmds[2].args.at(1), (out / c.tarball).string()) << c.name;
    EXPECT_EQ(cmds[3].args.at(1), (out / "package").string()) << c.name;
    EXPECT_EQ(out.parent_path(), fs::temp_directory_path());
    // rfind with position 0 looks only at the start, so this tests a prefix. The name holds the
    // project folder and the version; what follows the last hyphen is left open.
    EXPECT_EQ(out.filename().string().rfind("kest-npm-p-" + c.version + "-", 0), 0u) << out;
    const auto build = npm.upload_build(folder, c.version);
    ASSERT_TRUE(build);
    // The six commands divide into two that build, the unpacking, the upload, and two that run
    // afterwards. Adding or moving a command means changing these counts as well.
    EXPECT_EQ(build->build_cmds, 2u);
    EXPECT_EQ(build->dir, out);
    EXPECT_EQ(build->archive, std::nullopt);
    EXPECT_EQ(build->after_cmds, 2u);
    // The folder handed out for cleaning up has to be the very one the commands write to, or
    // packed files would stay behind.
    EXPECT_EQ(npm.temp_dirs(folder, c.version), std::vector<fs::path>{out});
  }
  // The inspection's pack and dry run build nothing of their own.
  EXPECT_TRUE(npm.temp_dirs(box.root() / "p", "").empty());
}

TEST(NpmCommands, SmokeLineKeepsTheNameData) {
  // A name that could end the string inside the import line stays a string.
  const auto cmds = npm.verify_smoke_cmds("x');process.exit(7);('", "1.0.0", "/r");
  // The script is the argument after "-e". Each single quote in the name gets a backslash, in the
  // import and in the message alike, so the call to process.exit remains text.
  const std::string line = cmds.at(2).args.at(1);
  EXPECT_EQ(line, "import('x\\');process.exit(7);(\\'').then(() => console.log('loaded x\\');process.exit(7);(\\''))");
  test::Sandbox box;
  const Logger logger = logger_new("verify");
  // `new Function` parses the line without running it, so nothing is imported. The line is passed
  // as an argument and not pasted into the script, which would need quoting of its own. Broken
  // quoting would throw a syntax error and fail the run.
  Cmd check = cmd_new("node", {"-e", "new Function(process.argv[1]); console.log('parsed')", line});
  const auto run = proc_run_checked(check, logger);
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_EQ(run->stdout_text, "parsed\n");
}

TEST(NpmCommands, LocalBinFollowsPackageJson) {
  test::Sandbox box;
  const fs::path checkout = box.root() / "src";
  // The folder is there from the start, so the first row tests a missing file and not a missing
  // checkout.
  fs::create_directories(checkout);
  // A usable `bin` entry gives the script; everything else falls back to bin/tool.js, named after
  // the program asked for. That includes broken JSON, a top level that is not an object, and an
  // entry that is not a string. No row is an error, so a wrong guess shows only when node is
  // started.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "bin/tool.js"},  // no package.json
      {"{not json", "bin/tool.js"},
      {R"({"name":"@acme/tool","bin":"cli/main.js"})", "cli/main.js"},  // a bin string, whatever the name asked
      {R"({"name":"x","bin":{"other":"o.js","tool":"./dist/tool.mjs"}})", "./dist/tool.mjs"},
      {R"({"name":"x","bin":{"other":"o.js"}})", "bin/tool.js"},
      {R"({"name":"x","bin":{"tool":5}})", "bin/tool.js"},
      {"[1,2]", "bin/tool.js"},
  };
  for (const auto& [json, script] : cases) {
    // Clears the file of the row before. Removing one that is not there is no error, so this also
    // works on the first pass.
    fs::remove(checkout / "package.json");
    if (json) box.write_file("src/package.json", *json);
    const Cmd cmd = npm.local_bin_cmd(checkout, "tool");
    EXPECT_EQ(cmd.program, "node");
    // The script's path is joined to the checkout as written, so a leading "./" stays in the
    // argument. It has to include the checkout because the command sets no working folder.
    EXPECT_EQ(cmd.args, (std::vector<std::string>{(checkout / script).string()})) << script;
    EXPECT_FALSE(cmd.cwd.has_value());
    EXPECT_FALSE(cmd.timeout.has_value());
  }
}

}  // namespace
}  // namespace kest
