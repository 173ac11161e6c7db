/*
 * Runs command lines through cli_parse and compares the outcome with hand-written expectations.
 * The result is a variant: a Cli for a line that parses, or a ParseFailure with a kind and a text,
 * so the tests check which one they hold or read it directly with std::get. Two large tables cover
 * accepted and rejected lines, with argv_of adding the program name and make building the expected
 * Cli. Other tests compare the definition from cli_command() with the command records and
 * kCommandNames, because the order of variant alternatives, names, subcommands and fields has to
 * agree among them. The last ones cover a definition that contradicts its record, and which
 * commands count as having step options.
 */
#include "cli/parse.hpp"

#include <gtest/gtest.h>

#include "cli/command.hpp"
#include "platform/path_text.hpp"
#include "settings.hpp"
#include "support/cli_print.hpp"
#include "support/version.hpp"

namespace kest {
namespace {

// cli_parse takes the first element as the program name, so the tables can list just what follows
// it. The parameter is a copy, so the insert leaves the table row as it was for later messages.
std::vector<std::string> argv_of(std::vector<std::string> args) {
  args.insert(args.begin(), "kest");
  return args;
}

// Builds the text that identifies a row in a failure message. It adds no quotes, so an empty
// argument shows up as nothing more than a space: {"commit", "--message", ""} becomes "commit
// --message " with a trailing space.
std::string join(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

// Expected values of the options that every subcommand accepts. It has to stay an aggregate for
// the designated initializers in the tables, and C++ requires those to follow declaration order:
// {.confirm = true, .dry_run = true} compiles, the reverse does not.
struct Globals {
  std::optional<std::string> dir{};
  bool confirm = false;
  bool dry_run = false;
  std::optional<std::string> input{};
};

// A record such as Publish{} converts to the matching CliCommand alternative at the call, so a row
// names just the record and the globals that differ from their defaults. Anything a row leaves out
// is still compared, since the whole Cli is checked for equality.
Cli make(CliCommand command, Globals g = {}) {
  Cli cli;
  // An absent dir leaves the member as Cli itself initializes it. When present, the bytes go
  // through path_from_utf8, so the row with the 0xff byte expects the parser to arrive at the same
  // path as that function does for text that is not valid UTF-8.
  if (g.dir) cli.dir = path_from_utf8(*g.dir);
  cli.confirm = g.confirm;
  cli.dry_run = g.dry_run;
  cli.input = g.input;
  cli.command = std::move(command);
  return cli;
}

// Without a newline, find returns npos and substr gives back the whole text, so a one-line message
// needs no special case.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Command lines that parse, and the Cli each must give, field by field.
TEST(CliParse, CommandLinesThatParse) {
  // The byte 0xff never occurs in valid UTF-8. A directory that contains it must still parse,
  // while the same byte in a text value is a usage error in the table of failing lines.
  const std::string bad_utf8_dir = std::string("pr") + char(0xff) + "oj";
  // Each row pairs the arguments after the program name with the complete Cli. Empty and absent
  // are kept apart: "--registry=" gives an empty string, no option gives an unset field. Splitting
  // keeps empty pieces, so "a,,b" gives the three topics "a", "" and "b", and repeated --topics
  // append: "cli,tool" then "json" gives three entries in that order.
  const std::vector<std::pair<std::vector<std::string>, Cli>> cases = {
      // Global options before or after the subcommand land in the same place.
      {{"--dir", "proj", "--confirm", "publish"}, make(Publish{}, {.dir = "proj", .confirm = true})},
      {{"publish", "--dir", "proj", "--confirm"}, make(Publish{}, {.dir = "proj", .confirm = true})},
      {{"--dry-run", "publish", "--confirm"}, make(Publish{}, {.confirm = true, .dry_run = true})},
      {{"self-test", "--dry-run"}, make(SelfTest{}, {.dry_run = true})},
      {{"--dir=-odd", "checks"}, make(Checks{}, {.dir = "-odd"})},
      {{"checks", "--dir", bad_utf8_dir}, make(Checks{}, {.dir = bad_utf8_dir})},
      {{"checks", "--input", "-"}, make(Checks{}, {.input = "-"})},
      {{"checks", "--input="}, make(Checks{}, {.input = ""})},
      {{"--input", R"({"registry":"npm"})", "checks"}, make(Checks{}, {.input = R"({"registry":"npm"})"})},
      {{"--input= {}", "checks"}, make(Checks{}, {.input = " {}"})},
      // hook: any event word reaches the runner unchanged.
      {{"hook", "pre-tool-use"}, make(Hook{"pre-tool-use"})},
      {{"hook", "post-tool-use", "--dir", "x"}, make(Hook{"post-tool-use"}, {.dir = "x"})},
      // preflight, checks, inspect
      {{"preflight"}, make(Preflight{})},
      {{"preflight", "--registry", "npm"}, make(Preflight{.registry = "npm"})},
      {{"preflight", "--registry="}, make(Preflight{.registry = ""})},
      {{"inspect", "--registry=crates.io"}, make(Inspect{.registry = "crates.io"})},
      // check-names: option order does not matter; --target absent is none.
      {{"check-names", "--owner", "acme", "--name", "demo"}, make(CheckNames{.name = "demo", .owner = "acme"})},
      {{"check-names", "--name", "demo", "--owner", "acme"}, make(CheckNames{.name = "demo", .owner = "acme"})},
      {{"check-names", "--target", "both"}, make(CheckNames{.target = Target::Both})},
      {{"check-names", "--repo", "r", "--registry", "npm"}, make(CheckNames{.repo = "r", .registry = "npm"})},
      // scaffold
      {{"scaffold", "--target", "repo"}, make(Scaffold{.target = Target::Repo})},
      {{"scaffold", "--name", "demo", "--description", "A demo tool", "--target=package", "--repo-url",
        "https://github.com/acme/demo", "--cli", "--private", "--registry", "npm"},
       make(Scaffold{.name = "demo",
                     .description = "A demo tool",
                     .target = Target::Package,
                     .repo_url = "https://github.com/acme/demo",
                     .cli = true,
                     .private_ = true,
                     .registry = "npm"})},
      {{"scaffold", "--name", "数据"}, make(Scaffold{.name = "数据"})},
      {{"scan-secrets"}, make(ScanSecrets{})},
      {{"scan-secrets", "--dry-run"}, make(ScanSecrets{}, {.dry_run = true})},
      // commit: no default message from the parser.
      {{"commit"}, make(Commit{})},
      {{"commit", "--message", ""}, make(Commit{.message = ""})},
      {{"commit", "--message", "Initial commit"}, make(Commit{.message = "Initial commit"})},
      // create-repo: --topics repeats and splits at every comma.
      {{"create-repo", "--topics", "cli,tool", "--topics", "json"},
       make(CreateRepo{.topics = {"cli", "tool", "json"}})},
      {{"create-repo"}, make(CreateRepo{})},
      {{"create-repo", "--topics", "a,,b"}, make(CreateRepo{.topics = {"a", "", "b"}})},
      {{"create-repo", "--private", "--allow-dirty", "--name", "n", "--owner", "o", "--description", "d"},
       make(CreateRepo{.name = "n", .owner = "o", .private_ = true, .description = "d", .allow_dirty = true})},
      // add-workflows: none, true and false are three values.
      {{"add-workflows"}, make(AddWorkflows{})},
      {{"add-workflows", "--private", "false"}, make(AddWorkflows{.private_ = false})},
      {{"add-workflows", "--private=true", "--no-release"}, make(AddWorkflows{.no_release = true, .private_ = true})},
      {{"trusted-publishing"}, make(TrustedPublishing{})},
      {{"trusted-publishing", "--workflow", "release.yml", "--no-open", "--registry", "npm"},
       make(TrustedPublishing{.workflow = "release.yml", .no_open = true, .registry = "npm"})},
      // bump: --version is the record's field, not the program's version.
      {{"bump", "--level", "patch"}, make(Bump{.level = BumpLevel::Patch})},
      {{"bump", "--level", "minor", "--version", "2.0.0"}, make(Bump{.level = BumpLevel::Minor, .version = "2.0.0"})},
      {{"bump", "--notes=-x"}, make(Bump{.notes = "-x"})},
      {{"bump", "--notes", "one\ntwo"}, make(Bump{.notes = "one\ntwo"})},
      {{"bump", "--level=major", "--registry", "npm"}, make(Bump{.level = BumpLevel::Major, .registry = "npm"})},
      {{"release", "--allow-dirty"}, make(Release{.allow_dirty = true})},
      // watch: 0 differs from none; the whole u64 range; decimal digits only.
      {{"watch", "--timeout", "0"}, make(Watch{.timeout = 0})},
      {{"watch", "--timeout", "18446744073709551615"}, make(Watch{.timeout = 18446744073709551615ULL})},
      {{"watch", "--timeout", "007"}, make(Watch{.timeout = 7})},
      {{"watch", "--commit", "abc1234", "--workflow", "release.yml"},
       make(Watch{.commit = "abc1234", .workflow = "release.yml"})},
      {{"watch"}, make(Watch{})},
      // verify
      {{"verify"}, make(Verify{})},
      {{"verify", "--from", "repo", "--keep"}, make(Verify{.from = VerifySource::Repo, .keep = true})},
      {{"verify", "--keep", "--from", "repo"}, make(Verify{.from = VerifySource::Repo, .keep = true})},
      {{"verify", "--version", "1.2.3", "--registry", "npm"}, make(Verify{.version = "1.2.3", .registry = "npm"})},
      {{"publish", "--allow-dirty", "--force"}, make(Publish{.allow_dirty = true, .force = true})},
      // login / install-tool: one optional bare word.
      {{"login", "gh"}, make(Login{.tool = "gh"})},
      {{"login"}, make(Login{})},
      {{"login", "-"}, make(Login{.tool = "-"})},
      {{"login", "--", "-x"}, make(Login{.tool = "-x"})},
      {{"install-tool", "uv", "--confirm"}, make(InstallTool{.tool = "uv"}, {.confirm = true})},
      {{"--confirm", "install-tool", "gh"}, make(InstallTool{.tool = "gh"}, {.confirm = true})},
  };
  for (const auto& [args, expected] : cases) {
    const auto argv = argv_of(args);
    auto result = cli_parse(argv);
    // ASSERT rather than EXPECT, because std::get<Cli> below would throw on a failure; the price
    // is that the remaining rows are not run. Reading the ParseFailure in the message is fine,
    // since the streamed part is evaluated only when the assertion fails.
    ASSERT_TRUE(std::holds_alternative<Cli>(result))
        << join(args) << "\n" << std::get<ParseFailure>(result).text;
    // Compares command and globals together, so a value that lands in the wrong field or a flag
    // set by accident also fails the row.
    EXPECT_EQ(std::get<Cli>(result), expected) << join(args);
  }
}

// Command lines that do not parse: the failure's kind and its first line.
TEST(CliParse, CommandLinesThatFail) {
  using K = ParseFailureKind;
  // A string of exactly one byte that can't be decoded as UTF-8.
  const std::string ff(1, char(0xff));
  // The UTF-8 form of U+FFFD, the replacement character. An undecodable value for a choice option
  // is quoted in the message with this in place of the bad byte, whereas text options report
  // invalid UTF-8 without quoting the value.
  const std::string replacement = "\xEF\xBF\xBD";
  // The member first_line has the same name as the helper function. The member is visible only
  // through a Case object, so the plain call first_line(...) in the loop below still reaches the
  // function.
  struct Case {
    std::vector<std::string> args;
    K kind;
    std::string first_line;
  };
  // Several rows come in pairs that differ in one detail. Arguments are taken from left to right:
  // "-h --bogus" shows help, "--bogus -h" is an error. A hyphen value needs the equals sign to
  // count as a value: "--timeout -1" reports a missing value, "--timeout=-1" an invalid one. The
  // timeout 18446744073709551616 is 2^64, one more than the largest accepted number. -V and
  // --version ask for the program version only before the subcommand; after preflight they are
  // unexpected arguments.
  const std::vector<Case> cases = {
      {{"--dry-run"}, K::UsageError, "error: 'kest' requires a subcommand but one was not provided"},
      {{"--dir", "a"}, K::UsageError, "error: 'kest' requires a subcommand but one was not provided"},
      {{"-V"}, K::VersionDisplay, test::version_line()},
      {{"--version"}, K::VersionDisplay, test::version_line()},
      {{"--dir", "a", "-V", "preflight"}, K::VersionDisplay, test::version_line()},
      {{"preflight", "-V"}, K::UsageError, "error: unexpected argument '-V' found"},
      {{"preflight", "--version"}, K::UsageError, "error: unexpected argument '--version' found"},
      {{"--version=1"}, K::UsageError, "error: unexpected value '1' for '--version' found; no more were expected"},
      {{"-h"}, K::HelpDisplay, std::string(cli_command().about)},
      {{"--help"}, K::HelpDisplay, std::string(cli_command().about)},
      {{"help"}, K::HelpDisplay, std::string(cli_command().about)},
      {{"inspect", "--help"}, K::HelpDisplay,
       "Registry dry run: list files that would be published, flag junk and secrets"},
      {{"help", "inspect"}, K::HelpDisplay,
       "Registry dry run: list files that would be published, flag junk and secrets"},
      {{"--confirm", "help", "self-test"}, K::HelpDisplay,
       "Offline self-test of gating, the hook, redaction and secret scanning"},
      {{"publish", "-h", "--bogus"}, K::HelpDisplay,
       "[gated] Publish from the terminal; skipped if the version exists; 24 h cooldown after a 429"},
      {{"publish", "--bogus", "-h"}, K::UsageError, "error: unexpected argument '--bogus' found"},
      {{"help", "nope"}, K::UsageError, "error: unrecognized subcommand 'nope'"},
      {{"help", "inspect", "commit"}, K::UsageError, "error: unexpected argument 'commit' found"},
      {{"--help=x"}, K::UsageError, "error: unexpected value 'x' for '--help' found; no more were expected"},
      // No abbreviations; no subcommand words that are not declared.
      {{"pre"}, K::UsageError, "error: unrecognized subcommand 'pre'"},
      {{"Preflight"}, K::UsageError, "error: unrecognized subcommand 'Preflight'"},
      {{"preflight", "--reg", "npm"}, K::UsageError, "error: unexpected argument '--reg' found"},
      {{"--", "preflight"}, K::UsageError, "error: unexpected argument 'preflight' found"},
      {{"-x", "preflight"}, K::UsageError, "error: unexpected argument '-x' found"},
      // An option given twice, also once at the root and once after the subcommand.
      {{"--dir", "a", "--dir", "b", "preflight"}, K::UsageError,
       "error: the argument '--dir <PATH>' cannot be used multiple times"},
      {{"--dir", "a", "preflight", "--dir", "a"}, K::UsageError,
       "error: the argument '--dir <PATH>' cannot be used multiple times"},
      {{"--confirm", "publish", "--confirm"}, K::UsageError,
       "error: the argument '--confirm' cannot be used multiple times"},
      {{"--input", "{}", "checks", "--input", "{}"}, K::UsageError,
       "error: the argument '--input <JSON|FILE|->' cannot be used multiple times"},
      {{"create-repo", "--private", "--private"}, K::UsageError,
       "error: the argument '--private' cannot be used multiple times"},
      {{"publish", "--force", "--force"}, K::UsageError, "error: the argument '--force' cannot be used multiple times"},
      {{"bump", "--level", "patch", "--level", "patch"}, K::UsageError,
       "error: the argument '--level <LEVEL>' cannot be used multiple times"},
      // Flags take no value.
      {{"--confirm=yes", "publish"}, K::UsageError,
       "error: unexpected value 'yes' for '--confirm' found; no more were expected"},
      {{"publish", "--allow-dirty=true"}, K::UsageError,
       "error: unexpected value 'true' for '--allow-dirty' found; no more were expected"},
      {{"scaffold", "--cli="}, K::UsageError, "error: unexpected value '' for '--cli' found; no more were expected"},
      {{"verify", "--keep=1"}, K::UsageError, "error: unexpected value '1' for '--keep' found; no more were expected"},
      // Values: missing, or beginning with a hyphen as a separate argument.
      {{"verify", "--version"}, K::UsageError, "error: a value is required for '--version <VERSION>' but none was supplied"},
      {{"bump", "--notes", "-x"}, K::UsageError, "error: a value is required for '--notes <NOTES>' but none was supplied"},
      {{"watch", "--timeout", "-1"}, K::UsageError,
       "error: a value is required for '--timeout <TIMEOUT>' but none was supplied"},
      {{"add-workflows", "--private"}, K::UsageError,
       "error: a value is required for '--private <PRIVATE>' but none was supplied"},
      {{"--dir", "--confirm", "checks"}, K::UsageError,
       "error: a value is required for '--dir <PATH>' but none was supplied"},
      // Value lists and yes/no: exact spellings only.
      {{"scaffold", "--target", "Repo"}, K::UsageError, "error: invalid value 'Repo' for '--target <TARGET>'"},
      {{"bump", "--level", "Patch"}, K::UsageError, "error: invalid value 'Patch' for '--level <LEVEL>'"},
      {{"bump", "--level", "PATCH"}, K::UsageError, "error: invalid value 'PATCH' for '--level <LEVEL>'"},
      {{"verify", "--from", "git"}, K::UsageError, "error: invalid value 'git' for '--from <FROM>'"},
      {{"add-workflows", "--private", "yes"}, K::UsageError, "error: invalid value 'yes' for '--private <PRIVATE>'"},
      {{"add-workflows", "--private", "True"}, K::UsageError, "error: invalid value 'True' for '--private <PRIVATE>'"},
      {{"check-names", "--target", "x\ny"}, K::UsageError, "error: invalid value 'x\\ny' for '--target <TARGET>'"},
      {{"check-names", "--target", ff}, K::UsageError,
       "error: invalid value '" + replacement + "' for '--target <TARGET>'"},
      // --timeout: decimal digits within u64.
      {{"watch", "--timeout", "18446744073709551616"}, K::UsageError,
       "error: invalid value '18446744073709551616' for '--timeout <TIMEOUT>': expected a whole number from 0 to "
       "18446744073709551615"},
      {{"watch", "--timeout", "1.5"}, K::UsageError,
       "error: invalid value '1.5' for '--timeout <TIMEOUT>': expected a whole number from 0 to 18446744073709551615"},
      {{"watch", "--timeout=-1"}, K::UsageError,
       "error: invalid value '-1' for '--timeout <TIMEOUT>': expected a whole number from 0 to 18446744073709551615"},
      {{"watch", "--timeout="}, K::UsageError,
       "error: invalid value '' for '--timeout <TIMEOUT>': expected a whole number from 0 to 18446744073709551615"},
      {{"watch", "--timeout=+45"}, K::UsageError,
       "error: invalid value '+45' for '--timeout <TIMEOUT>': expected a whole number from 0 to 18446744073709551615"},
      {{"watch", "--timeout", "+"}, K::UsageError,
       "error: invalid value '+' for '--timeout <TIMEOUT>': expected a whole number from 0 to 18446744073709551615"},
      {{"watch", "--timeout", "++1"}, K::UsageError,
       "error: invalid value '++1' for '--timeout <TIMEOUT>': expected a whole number from 0 to 18446744073709551615"},
      {{"watch", "--timeout", " 5"}, K::UsageError,
       "error: invalid value ' 5' for '--timeout <TIMEOUT>': expected a whole number from 0 to 18446744073709551615"},
      {{"watch", "--timeout", "0x10"}, K::UsageError,
       "error: invalid value '0x10' for '--timeout <TIMEOUT>': expected a whole number from 0 to 18446744073709551615"},
      // Text values must be UTF-8 (only --dir takes any bytes).
      {{"commit", "--message", "a" + ff}, K::UsageError,
       "error: invalid UTF-8 was found in the value of '--message <MESSAGE>'"},
      {{"--input", ff, "checks"}, K::UsageError, "error: invalid UTF-8 was found in the value of '--input <JSON|FILE|->'"},
      {{"create-repo", "--topics", ff}, K::UsageError,
       "error: invalid UTF-8 was found in the value of '--topics <TOPICS>'"},
      {{"hook", ff}, K::UsageError, "error: invalid UTF-8 was found in the value of '<EVENT>'"},
      {{"login", ff}, K::UsageError, "error: invalid UTF-8 was found in the value of '[TOOL]'"},
      // Options belong to their subcommand.
      {{"scan-secrets", "--registry", "x"}, K::UsageError, "error: unexpected argument '--registry' found"},
      {{"scaffold", "--repo_url", "x"}, K::UsageError, "error: unexpected argument '--repo_url' found"},
      {{"watch", "--registry", "x"}, K::UsageError, "error: unexpected argument '--registry' found"},
      {{"release", "--force"}, K::UsageError, "error: unexpected argument '--force' found"},
      {{"preflight", "--name", "x"}, K::UsageError, "error: unexpected argument '--name' found"},
      {{"--registry", "x", "preflight"}, K::UsageError, "error: unexpected argument '--registry' found"},
      // Bare words: one optional tool word for login and install-tool, none elsewhere.
      {{"login", "--tool", "gh"}, K::UsageError, "error: unexpected argument '--tool' found"},
      {{"login", "gh", "npm"}, K::UsageError, "error: unexpected argument 'npm' found"},
      {{"install-tool", "gh", "git"}, K::UsageError, "error: unexpected argument 'git' found"},
      {{"checks", "extra"}, K::UsageError, "error: unexpected argument 'extra' found"},
      {{"self-test", "now"}, K::UsageError, "error: unexpected argument 'now' found"},
      {{"hook"}, K::UsageError, "error: the following required argument was not provided: <EVENT>"},
      {{"hook", "a", "b"}, K::UsageError, "error: unexpected argument 'b' found"},
  };
  for (const auto& c : cases) {
    const auto argv = argv_of(c.args);
    auto result = cli_parse(argv);
    // Stops the test here when the line parsed after all, as the std::get that follows would
    // throw.
    ASSERT_TRUE(std::holds_alternative<ParseFailure>(result)) << join(c.args);
    const auto& failure = std::get<ParseFailure>(result);
    // The full failure text is added to the message, because a wrong kind is easier to trace from
    // what the parser actually said.
    EXPECT_EQ(failure.kind, c.kind) << join(c.args) << "\n" << failure.text;
    // Only the first line is compared; the usage and hint lines below it are checked in full by
    // UsageErrorTextCarriesTheUsageOfItsCommand.
    EXPECT_EQ(first_line(failure.text), c.first_line) << join(c.args);
  }
}

// No arguments at all has a kind of its own, although the text is the same as for -h. The kind is
// what lets a caller tell a request for help from an incomplete command line.
TEST(CliParse, RunWithoutArgumentsIsTheHelpForMissingArguments) {
  // The second vector is empty, without even a program name. It must give the same text as a run
  // named "kest", so the parser may not read the first element unconditionally.
  for (const std::vector<std::string>& argv : {std::vector<std::string>{"kest"}, std::vector<std::string>{}}) {
    auto result = cli_parse(argv);
    ASSERT_TRUE(std::holds_alternative<ParseFailure>(result));
    const auto& failure = std::get<ParseFailure>(result);
    EXPECT_EQ(failure.kind, ParseFailureKind::HelpForMissingArguments);
    // Unlike HelpDisplay, this help was not asked for and does not count as display output.
    EXPECT_FALSE(parse_failure_is_display(failure.kind));
    // The root's short help: its first line is the about text.
    EXPECT_EQ(failure.text, std::get<ParseFailure>(cli_parse(argv_of({"-h"}))).text);
    // Pins the about text literally. The help rows in the failing table compare with
    // cli_command().about, so they would follow any change of wording; this line does not.
    EXPECT_EQ(first_line(failure.text), "Take a project from a local folder to a GitHub repo and a registry release, safely.");
  }
}

// Compares whole messages, including blank lines and the final newline, so a change in layout
// shows up here even if the first line stays the same.
TEST(CliParse, UsageErrorTextCarriesTheUsageOfItsCommand) {
  auto result = cli_parse(argv_of({"scaffold", "--target", "Repo"}));
  // An invalid choice lists the possible values in an indented line under the error. The usage
  // line and the help hint both name the subcommand, because scaffold had already been recognized
  // when the value was rejected.
  EXPECT_EQ(std::get<ParseFailure>(result).text,
            "error: invalid value 'Repo' for '--target <TARGET>'\n"
            "  [possible values: repo, package, both]\n"
            "\n"
            "Usage: kest scaffold [OPTIONS]\n"
            "\n"
            "For more information, try 'kest scaffold --help'.\n");

  // No subcommand was recognized, so usage and hint fall back to the root command and there is no
  // list of values.
  result = cli_parse(argv_of({"bogus"}));
  EXPECT_EQ(std::get<ParseFailure>(result).text,
            "error: unrecognized subcommand 'bogus'\n"
            "\n"
            "Usage: kest [OPTIONS] <COMMAND>\n"
            "\n"
            "For more information, try 'kest --help'.\n");

  // The program is named by the file name of the first argument.
  result = cli_parse(std::vector<std::string>{"/opt/tools/kest-dev", "hook"});
  // The newlines on both sides make the search match a complete line. The directory part of the
  // path is gone, and <EVENT> appears because hook cannot run without that argument.
  EXPECT_NE(std::get<ParseFailure>(result).text.find("\nUsage: kest-dev hook [OPTIONS] <EVENT>\n"), std::string::npos);
  result = cli_parse(std::vector<std::string>{"/opt/tools/kest-dev", "-V"});
  // The version line is the same whatever the program file is called: kest-dev gives the text that
  // the rows run as "kest" expect, plus one newline.
  EXPECT_EQ(std::get<ParseFailure>(result).text, test::version_line() + "\n");
}

// The kind HelpForMissingArguments is checked in the test for a run without arguments.
TEST(CliParse, DisplayKinds) {
  EXPECT_TRUE(parse_failure_is_display(ParseFailureKind::HelpDisplay));
  EXPECT_TRUE(parse_failure_is_display(ParseFailureKind::VersionDisplay));
  EXPECT_FALSE(parse_failure_is_display(ParseFailureKind::UsageError));
}

// Ties three lists together by position: the literal names here, kCommandNames and the subcommands
// of the definition. Adding or moving a command means changing all of them alike.
TEST(CliCommandNames, StepNamesFollowTheVariantOrder) {
  const std::vector<std::string> steps = {
      "preflight", "check-names", "scaffold", "scan-secrets", "checks",  "inspect", "commit",       "create-repo",
      "add-workflows", "trusted-publishing", "bump", "release", "watch", "verify",  "publish", "login", "install-tool",
  };
  // The sizes must agree before the loop compares by index. The steps take the first kStepCount
  // entries of kCommandNames; hook and self-test have names too but are not steps.
  ASSERT_EQ(steps.size(), kStepCount);
  for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(kCommandNames[i], steps[i]);
  EXPECT_EQ(cli_step_name(CliCommand(CheckNames{})), "check-names");
  EXPECT_EQ(cli_step_name(CliCommand(InstallTool{})), "install-tool");
  // Hook and SelfTest are looked up with cli_command_name, not cli_step_name, since cli_is_step is
  // false for both.
  EXPECT_EQ(cli_command_name(CliCommand(Hook{"x"})), "hook");
  EXPECT_EQ(cli_command_name(CliCommand(SelfTest{})), "self-test");
  EXPECT_TRUE(cli_is_step(CliCommand(Publish{})));
  EXPECT_FALSE(cli_is_step(CliCommand(Hook{})));
  EXPECT_FALSE(cli_is_step(CliCommand(SelfTest{})));

  // The definition declares the subcommands in the same order.
  const auto& root = cli_command();
  ASSERT_EQ(root.subcommands.size(), kCommandNames.size());
  for (std::size_t i = 0; i < kCommandNames.size(); ++i) EXPECT_EQ(root.subcommands[i].name, kCommandNames[i]);
}

// Each subcommand's arguments are exactly its record's fields, in field
// order, each of the kind that the field holds; options are named after the
// field (`_` written `-`) with the field in capitals as value name.
template <class R>
void expect_definition_matches_record(const CommandDef& sub) {
  // The same lines run for every record type, so without the trace a failure would not say which
  // subcommand it belongs to.
  SCOPED_TRACE(sub.name);
  const auto& fields = Record<R>::fields;
  // A failed ASSERT returns from this function only, so the other records are still checked. It
  // also keeps sub.args[i] within range in the loop.
  ASSERT_EQ(sub.args.size(), fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const ArgDef& arg = sub.args[i];
    EXPECT_EQ(arg.id, fields[i].name);
    // Global options are declared on the root alone; a subcommand's own arguments must not be
    // marked as global.
    EXPECT_FALSE(arg.global);
    // The fields have different types, so each pointer to member is held in a variant. Visiting it
    // gives the lambda the concrete pointer type, from which the field's type can be read at
    // compile time.
    std::visit(
        [&](auto ptr) {
          using T = std::remove_cvref_t<decltype(std::declval<R&>().*ptr)>;
          // Text is the expectation for every type not named below, so a field with a new enum
          // type has to be added to the Choice branch. The same option name may differ by record:
          // --private is a plain bool in Scaffold and thus a Flag, but an optional bool in
          // AddWorkflows and thus YesNo, which requires a value.
          ValueKind want = ValueKind::Text;
          if constexpr (std::is_same_v<T, bool>) want = ValueKind::Flag;
          else if constexpr (std::is_same_v<T, std::optional<bool>>) want = ValueKind::YesNo;
          else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>) want = ValueKind::Number;
          else if constexpr (std::is_same_v<T, std::vector<std::string>>) want = ValueKind::TextList;
          else if constexpr (std::is_same_v<T, std::optional<Target>> || std::is_same_v<T, std::optional<BumpLevel>> ||
                             std::is_same_v<T, std::optional<VerifySource>>)
            want = ValueKind::Choice;
          EXPECT_EQ(arg.kind, want) << arg.id;
        },
        fields[i].ptr);
    // A bare word has no option name, so only its value name is checked and the rest of the loop
    // body is skipped.
    if (arg.positional()) {
      EXPECT_EQ(arg.value_name, arg.id == "tool" ? "TOOL" : "EVENT");
      continue;
    }
    // The names come from the field table, not from the C++ member: repo_url gives repo-url here
    // and REPO_URL below. The member private_ must therefore be listed as "private", or the
    // trailing underscore would turn into a hyphen.
    std::string long_name(fields[i].name);
    std::replace(long_name.begin(), long_name.end(), '_', '-');
    EXPECT_EQ(arg.long_name, long_name);
    std::string value_name;
    // A flag takes no value, so its expected value name stays empty. The cast to unsigned char is
    // needed because std::toupper is undefined for negative char values.
    if (arg.kind != ValueKind::Flag)
      for (char c : fields[i].name) value_name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(arg.value_name, value_name);
  }
}

TEST(CliCommandDefinition, EverySubcommandMatchesItsRecord) {
  const auto& root = cli_command();
  // The index sequence supplies every position in CliCommand at compile time, and the comma fold
  // calls the check once for each, in order. A plain loop could not do this, as the record type is
  // a template argument.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (expect_definition_matches_record<std::variant_alternative_t<I, CliCommand>>(root.subcommands[I]), ...);
  }(std::make_index_sequence<std::variant_size_v<CliCommand>>{});

  std::vector<std::string> globals;
  for (const auto& arg : root.args) {
    EXPECT_TRUE(arg.global);
    // long_name is stored without the leading hyphens, so they are added for the comparison.
    globals.push_back("--" + arg.long_name);
  }
  // The order counts as well as the set. The extra parentheses keep the preprocessor from
  // splitting the braced list at its commas into several macro arguments.
  EXPECT_EQ(globals, (std::vector<std::string>{"--dir", "--confirm", "--dry-run", "--input"}));
  EXPECT_EQ(root.version, std::string(settings::kest_version));
}

// A record and its definition that disagree stop the program (exit 101)
// with a message that names the field.
TEST(CliParseDeathTest, FieldReadAsAnotherKindIsABrokenInvariant) {
  // A copy, so the edits below do not reach the definition that cli_command() hands to the other
  // tests.
  CommandDef root = cli_command();
  for (auto& sub : root.subcommands)
    if (sub.name == "verify")
      for (auto& arg : sub.args)
        if (arg.id == "keep") {
          // The field keep in Verify is still a bool, but the definition now says it takes text.
          // That lets "--keep yes" parse and moves the conflict to the step that fills the record.
          arg.kind = ValueKind::Text;
          arg.value_name = "KEEP";
        }
  auto parsed = args_parse(root, argv_of({"verify", "--keep", "yes"}));
  // Parsing with the altered definition must succeed, otherwise the exit below would not be shown
  // to come from cli_from_matches.
  ASSERT_TRUE(std::holds_alternative<ArgMatches>(parsed));
  // The statement runs in a child process, so the exit does not end the test program, and the move
  // does not empty parsed in the parent. The last argument is a pattern matched against what the
  // child writes to stderr.
  EXPECT_EXIT((void)cli_from_matches(root, std::get<ArgMatches>(std::move(parsed))), testing::ExitedWithCode(101),
              "argument `keep` of Verify");
}

// An option counts as given by being present, not by its value: "--private false" and "--timeout
// 0" both give true. The global options are stored in Cli, outside the command, and so never
// count. Hook gives false even with its event filled in, and it is not a step.
TEST(CliStepOptions, GivenWhenAnyFieldHoldsSomething) {
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"checks"}, false},
      {{"checks", "--dir", "x", "--confirm", "--dry-run", "--input", "{}"}, false},
      {{"checks", "--registry", ""}, true},  // the empty text counts as given
      {{"create-repo", "--topics", "a"}, true},
      {{"create-repo", "--allow-dirty"}, true},
      {{"add-workflows", "--private", "false"}, true},
      {{"watch", "--timeout", "0"}, true},
      {{"verify", "--from", "repo"}, true},
      {{"login", "gh"}, true},
      {{"login"}, false},
      {{"scan-secrets", "--input", "{}"}, false},
      {{"hook", "pre-tool-use"}, false},
      {{"self-test"}, false},
  };
  for (const auto& [args, given] : cases) {
    auto result = cli_parse(argv_of(args));
    // Guards the std::get on the next line, which would throw if the row did not parse.
    ASSERT_TRUE(std::holds_alternative<Cli>(result)) << join(args);
    EXPECT_EQ(step_options_given(std::get<Cli>(result).command), given) << join(args);
  }
}

}  // namespace
}  // namespace kest
