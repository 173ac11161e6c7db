/*
 * Checks the help and version texts that the command-line parser gives back, by calling it in
 * process instead of starting the binary. Such pages arrive as a ParseFailure whose kind tells
 * them from usage errors; one helper takes that value out of the parse result and a second insists
 * on the help kind and returns the page. The tests then look up single option lines, compare how
 * pages begin and in what order commands are listed, and at last compare whole pages with a stored
 * file. The expected wording is spelled out here, so a change to a help text has to be made in the
 * tables and in the stored file too.
 */
#include "cli/help.hpp"

#include <gtest/gtest.h>

#include "cli/command.hpp"
#include "cli/parse.hpp"
#include "settings.hpp"
#include "support/sandbox.hpp"
#include "support/text_lines.hpp"
#include "support/version.hpp"

namespace kest {
namespace {

using test::lines_of;
// The short form, shown by `-h`. The long form is built from it, so both begin with the same
// sentence.
const std::string kAbout = "Take a project from a local folder to a GitHub repo and a registry release, safely.";
const std::string kLongAbout =
    kAbout +
    "\n\nEvery command prints one JSON object. Public or irreversible steps (create-repo, release, publish) and "
    "install-tool are refused unless --confirm is passed; every step accepts --dry-run to print exactly what it "
    "would do.";

// Parses the arguments as a command line, with the program name put in front because the parser
// expects it there: {"-V"} is parsed as {"kest", "-V"}. Arguments that parse successfully come
// back as a usage error with the text "<parsed>", so a test that expected help fails with a
// readable reason.
ParseFailure run(std::vector<std::string> args) {
  args.insert(args.begin(), "kest");
  auto result = cli_parse(args);
  if (!std::holds_alternative<ParseFailure>(result)) return {ParseFailureKind::UsageError, "<parsed>"};
  return std::get<ParseFailure>(result);
}

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
// After a wrong kind the text is still returned, and the caller's own comparisons go on with it.
std::string help_of(std::vector<std::string> args) {
  const ParseFailure f = run(std::move(args));
  EXPECT_EQ(f.kind, ParseFailureKind::HelpDisplay) << f.text;
  return f.text;
}

// For an empty or blank line find_first_not_of gives npos, which substr would reject with an
// exception. Taking the smaller of it and the size gives an empty string instead.
std::string trim_left(const std::string& s) { return s.substr(std::min(s.find_first_not_of(' '), s.size())); }

// The line that starts (after its indent) with `left`, with the gap after it
// squeezed out: "--name <NAME>  Package name" -> {"--name <NAME>", "Package name"}.
std::optional<std::string> help_after(const std::string& text, const std::string& left) {
  // The first matching line wins, so `left` must be specific enough for the page it is looked up
  // on.
  for (const auto& line : lines_of(text)) {
    const std::string t = trim_left(line);
    // An option without help text gives an empty string, which callers can tell from the nullopt
    // of an option that is not there.
    if (t == left) return std::string();
    // The space after `left` keeps `--name` from matching a longer option name. A value name is
    // not skipped, though: looking up `--private` where the line reads `--private <PRIVATE>` would
    // return text that starts with "<PRIVATE>", so callers pass the value name as part of `left`.
    if (t.rfind(left + " ", 0) == 0) return trim_left(t.substr(left.size()));
  }
  return std::nullopt;
}

TEST(CliHelp, VersionDisplay) {
  for (const char* flag : {"-V", "--version"}) {
    const ParseFailure f = run({flag});
    EXPECT_EQ(f.kind, ParseFailureKind::VersionDisplay);
    // The page is the version line and one newline, with nothing around it.
    EXPECT_EQ(f.text, test::version_line() + "\n");
  }
}

TEST(CliHelp, RootShortAndLongAbout) {
  const std::string short_help = help_of({"-h"});
  const std::string long_help = help_of({"--help"});
  // Searching backwards from position 0 can only match at the very start, so this is a starts-with
  // test. It is used in the same way throughout these tests.
  EXPECT_EQ(short_help.rfind(kAbout + "\n\nUsage: kest [OPTIONS] <COMMAND>\n", 0), 0u) << short_help;
  // The line above settles the top of the page; this one makes sure that the longer text does not
  // turn up further down either.
  EXPECT_EQ(short_help.find("Every command prints"), std::string::npos);
  EXPECT_EQ(long_help.rfind(kLongAbout + "\n\nUsage: kest [OPTIONS] <COMMAND>\n", 0), 0u) << long_help;
  // The help subcommand shows the long form.
  EXPECT_EQ(help_of({"help"}), long_help);
  EXPECT_EQ(help_after(short_help, "-V, --version"), "Print version");
}

TEST(CliHelp, RootListsTheSubcommandsInOrderWithTheirAboutTexts) {
  // A list of pairs and not a map, because the order of the rows is part of what is tested.
  const std::vector<std::pair<std::string, std::string>> about = {
      {"preflight", "Check git, gh and the registry CLI, logged-in accounts and git identity. Run this first"},
      {"check-names", "Validate the package name and check it and the GitHub repo name are free"},
      {"scaffold", "Create a standard project; never overwrites existing files"},
      {"scan-secrets", "Look for .env files, private keys and tokens in everything that would be committed"},
      {"checks", "Run lint, build and test, stopping at the first failure"},
      {"inspect", "Registry dry run: list files that would be published, flag junk and secrets"},
      {"commit", "git init (main) if needed, refuse on secrets or a failed dry run, then commit"},
      {"create-repo", "[gated] Create the GitHub repo and push, or push if it is already origin"},
      {"add-workflows", "Write ci.yml and release.yml (trusted publishing, no stored tokens)"},
      {"trusted-publishing", "Open the registry's trusted-publishing page and print the exact values to enter"},
      {"bump", "Bump the manifest version and record it in CHANGELOG.md. Does not commit"},
      {"release", "[gated] Tag v<version>, push branch and tag, create the GitHub release"},
      {"watch", "Wait (about 45 s per call) for this commit's workflow runs; failing logs on failure"},
      {"verify", "Install from the real registry (or clone) in a temp folder and run the README's commands"},
      {"publish", "[gated] Publish from the terminal; skipped if the version exists; 24 h cooldown after a 429"},
      {"login", "Open the official login for gh, npm, cargo or pypi in a window; you finish it there"},
      {"install-tool", "[gated] Install gh, git, node or uv with winget (Windows) or Homebrew (macOS)"},
      {"hook", "Claude Code hook entry point: reads the hook event JSON on stdin"},
      {"self-test", "Offline self-test of gating, the hook, redaction and secret scanning"},
  };
  const std::string root = help_of({"--help"});
  std::size_t last = 0;
  for (const auto& [name, text] : about) {
    SCOPED_TRACE(name);
    EXPECT_EQ(help_after(root, name), text);
    // The newline, the indent of two spaces and the space after the name find the row of the list,
    // and not a mention of the same word in the text above, where `release` and `publish` also
    // occur.
    const std::size_t at = root.find("\n  " + name + " ");
    // Must stop here when the row is missing: npos is the largest value, so it would pass the
    // order check below and then make each later command fail it.
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(at, last);  // listed in declaration order
    last = at;

    // Each subcommand's own help starts with its about text; short, long and
    // `help NAME` show the same page.
    const std::string page = help_of({name, "--help"});
    // The about text from the root list is repeated word for word at the top of the command's own
    // page.
    EXPECT_EQ(page.rfind(text + "\n\nUsage: kest " + name + " [OPTIONS]", 0), 0u) << page;
    EXPECT_EQ(help_of({name, "-h"}), page);
    EXPECT_EQ(help_of({"help", name}), page);
  }
}

TEST(CliHelp, GlobalOptionsAreListedOnEveryCommand) {
  const std::vector<std::pair<std::string, std::string>> globals = {
      {"--dir <PATH>", "Project directory (default: current directory)"},
      {"--confirm", "Allow a public or irreversible step to run"},
      {"--dry-run", "Print exactly what would happen and change nothing"},
      {"--input <JSON|FILE|->",
       "Step arguments as a JSON object: inline `{...}`, a file path, or `-` for stdin. Cannot be combined with step "
       "flags. --confirm/--dry-run are never read from JSON"},
  };
  // The root page comes first, followed by one page for each command name, so a newly added
  // command is covered without a change here.
  std::vector<std::vector<std::string>> pages = {{"--help"}};
  for (const auto name : kCommandNames) pages.push_back({std::string(name), "--help"});
  for (const auto& args : pages) {
    const std::string page = help_of(args);
    // A missing option gives nullopt, which equals no string, so this checks both that the option
    // is there and what its text is.
    for (const auto& [left, text] : globals) EXPECT_EQ(help_after(page, left), text) << args[0] << " " << left;
    // Only the presence of the line is checked here; its wording is left to the stored pages.
    EXPECT_TRUE(help_after(page, "-h, --help")) << args[0];
  }
}

TEST(CliHelp, StepOptionsWithTheirValueNamesAndHelpTexts) {
  // Taken from the settings, so that the expected texts follow when the host changes there.
  const std::string cargo(settings::cargo_registry_host);
  struct Row {
    std::string command, left, help;
  };
  // An empty help means that the option must be listed with no text after it, which is not the
  // same as being absent. Positional arguments are looked up in the same way as options, by their
  // bracketed names.
  const std::vector<Row> rows = {
      {"preflight", "--registry <REGISTRY>", "Registry to check (default: detected from the project, else " + cargo + ")"},
      {"check-names", "--name <NAME>", "Package name (default: from the manifest, else the folder name)"},
      {"check-names", "--repo <REPO>", "GitHub repository name (default: the package name)"},
      {"check-names", "--owner <OWNER>", "GitHub owner (default: the active gh account)"},
      {"check-names", "--registry <REGISTRY>", ""},
      {"scaffold", "--name <NAME>", "Package name (default: the folder name, made valid)"},
      {"scaffold", "--description <DESCRIPTION>", "One-line description for the manifest and README"},
      {"scaffold", "--target <TARGET>", "repo: GitHub only (publishing blocked); package; or both"},
      {"scaffold", "--repo-url <REPO_URL>", "GitHub repository URL. When set, CI and release workflows are added"},
      {"scaffold", "--cli", "Add a command-line entry point with --help and --version"},
      {"scaffold", "--private", "The repository will be private: CI runs on Ubuntu only"},
      {"checks", "--registry <REGISTRY>", ""},
      {"inspect", "--registry <REGISTRY>", ""},
      {"commit", "--message <MESSAGE>", "Commit message (default for the first commit: \"Initial commit\")"},
      {"create-repo", "--name <NAME>", "Repository name (default: the package name)"},
      {"create-repo", "--owner <OWNER>", "Owner (default: the active gh account)"},
      {"create-repo", "--private", "Create a private repository (default: public)"},
      {"create-repo", "--description <DESCRIPTION>", ""},
      {"create-repo", "--topics <TOPICS>", "Repository topics, comma-separated"},
      {"create-repo", "--allow-dirty", "Run even if the working tree has uncommitted changes"},
      {"add-workflows", "--no-release", "Only write ci.yml, not release.yml"},
      {"add-workflows", "--private <PRIVATE>", "Treat the repo as private (Ubuntu-only runners). Default: read from GitHub"},
      {"trusted-publishing", "--workflow <WORKFLOW>", "Workflow file that publishes (default: release.yml)"},
      {"trusted-publishing", "--no-open", "Print the values without opening the browser"},
      {"bump", "--level <LEVEL>", "patch, minor or major"},
      {"bump", "--version <VERSION>", "Exact new version instead of --level"},
      {"bump", "--notes <NOTES>", "Release notes (one item per line). Default: the CHANGELOG's Unreleased section"},
      {"release", "--allow-dirty", "Run even if the working tree has uncommitted changes"},
      {"watch", "--commit <COMMIT>", "Commit to watch (default: HEAD)"},
      {"watch", "--workflow <WORKFLOW>", "Only runs of this workflow name or file (e.g. `Release` or `release.yml`)"},
      {"watch", "--timeout <TIMEOUT>", "Seconds to wait before returning (default 45)"},
      {"verify", "--from <FROM>", "registry (default for publishable packages) or repo"},
      {"verify", "--version <VERSION>", "Version to verify (default: the manifest version)"},
      {"verify", "--keep", "Keep the temp folder afterwards (it is always kept on failure)"},
      {"publish", "--allow-dirty", "Run even if the working tree has uncommitted changes"},
      {"publish", "--force", "Ignore an active rate-limit cooldown. Only after the user confirms"},
      {"login", "[TOOL]", "gh, npm, cargo (" + cargo + ") or pypi"},
      {"install-tool", "[TOOL]", "gh, git, node or uv"},
      {"hook", "<EVENT>", "Hook event (only `pre-tool-use` is handled)"},
  };
  // The page is made anew for each row, so the rows do not depend on each other or on their order.
  for (const auto& row : rows) EXPECT_EQ(help_after(help_of({row.command, "--help"}), row.left), row.help)
      << row.command << " " << row.left;

  const std::string check_names = help_of({"check-names", "--help"});
  // This text is checked only by its ending, which names the accepted values. The ASSERT has to
  // come before the optional is read.
  const auto target_help = help_after(check_names, "--target <TARGET>");
  ASSERT_TRUE(target_help);
  EXPECT_TRUE(target_help->ends_with(": repo, package or both")) << *target_help;

  // Square brackets mark an argument that may be left out and angle brackets one that is required:
  // login can run without a tool, while hook needs its event.
  EXPECT_NE(help_of({"login", "--help"}).find("\nUsage: kest login [OPTIONS] [TOOL]\n"), std::string::npos);
  EXPECT_NE(help_of({"hook", "--help"}).find("\nUsage: kest hook [OPTIONS] <EVENT>\n"), std::string::npos);
  // These two commands have no registry option, so the word must not appear anywhere on their
  // pages.
  EXPECT_EQ(help_of({"watch", "--help"}).find("--registry"), std::string::npos);
  EXPECT_EQ(help_of({"scan-secrets", "--help"}).find("--registry"), std::string::npos);
}

// One line per possible value, with the value's help line where it has one.
TEST(CliHelp, PossibleValuesOnePerLine) {
  // Collects the values listed under one option: it finds the option's line, expects the heading
  // right below it and then takes the lines that begin with a dash. An option that is not on the
  // page gives an empty list, which fails the comparison in the caller.
  auto values_after = [](const std::string& page, const std::string& left) {
    const auto lines = lines_of(page);
    std::vector<std::string> items;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (trim_left(lines[i]).rfind(left, 0) != 0) continue;
      // at() throws when the option is the last line of the page, so the test fails instead of
      // reading past the end.
      EXPECT_EQ(trim_left(lines.at(i + 1)), "Possible values:");
      // Starts two lines down, past the option and the heading, and ends at the first line that is
      // not an item.
      for (std::size_t j = i + 2; j < lines.size() && trim_left(lines[j]).rfind("- ", 0) == 0; ++j) {
        std::string item = trim_left(lines[j]).substr(2);
        // squeeze the alignment gap after "name:"
        const auto colon = item.find(':');
        // Values with help are padded into columns, so "repo:     A GitHub" becomes "repo: A
        // GitHub". Only the first colon splits the item, so one in the help text stays. A value
        // without help has no colon and is kept as it is.
        if (colon != std::string::npos) item = item.substr(0, colon + 1) + " " + trim_left(item.substr(colon + 1));
        items.push_back(item);
      }
    }
    return items;
  };
  // One expected list serves both commands that take a target, so their pages cannot drift apart.
  const std::vector<std::string> target = {"repo: A GitHub repository only; the manifest blocks registry publishing",
                                           "package: A registry package only", "both: Both"};
  EXPECT_EQ(values_after(help_of({"check-names", "--help"}), "--target <TARGET>"), target);
  EXPECT_EQ(values_after(help_of({"scaffold", "--help"}), "--target <TARGET>"), target);
  EXPECT_EQ(values_after(help_of({"bump", "--help"}), "--level <LEVEL>"),
            (std::vector<std::string>{"patch", "minor", "major"}));
  EXPECT_EQ(values_after(help_of({"verify", "--help"}), "--from <FROM>"),
            (std::vector<std::string>{"registry: Install from the package registry",
                                      "repo: Clone the GitHub repo and build it"}));
  EXPECT_EQ(values_after(help_of({"add-workflows", "--help"}), "--private <PRIVATE>"),
            (std::vector<std::string>{"true", "false"}));
}

TEST(CliHelp, HelpOfTheHelpSubcommand) {
  // Unlike the other commands, help shows an optional command name and no options in its usage
  // line.
  const std::string page = help_of({"help", "help"});
  EXPECT_EQ(page.rfind("Print this message or the help of the given subcommand(s)\n\nUsage: kest help [COMMAND]\n", 0),
            0u)
      << page;
  EXPECT_EQ(help_of({"help", "--help"}), page);
}

// Every page byte for byte, the column widths and blank lines included,
// which the tests above leave free: the pages are built from the subcommand
// rows and the records' field tables, so a change to either shows here.
TEST(CliHelp, EveryPageMatchesTheGoldenFile) {
  // The root page is taken in both forms because they differ. For the commands one form is enough,
  // as the test of the root list already finds the others equal.
  std::vector<std::vector<std::string>> pages = {{"-h"}, {"--help"}, {"help", "help"}};
  for (const auto name : kCommandNames) pages.push_back({std::string(name), "--help"});
  std::string all;
  for (const auto& args : pages) {
    // Each page gets a heading such as "=== kest help help", so a difference can be traced to its
    // page. The pages are joined in the order of the command names, so reordering the commands
    // changes the stored file as well.
    all += "=== kest";
    for (const auto& arg : args) all += " " + arg;
    all += "\n" + help_of(args);
  }
  EXPECT_EQ(all, test::read_file(std::filesystem::path(KEST_TEST_FIXTURES_DIR) / "cli" / "help_pages.txt"));
}

TEST(CliHelp, QuotedValuesStayOnOneLine) {
  // Newline, tab and escape are written out as visible text. Only the escape byte itself is
  // replaced, so the "[0m" behind it remains.
  EXPECT_EQ(help_quote_value("a\nb\tc\x1b[0m"), "a\\nb\\tc\\u{1b}[0m");
  // The byte 0xff can never occur in UTF-8. It is replaced by U+FFFD, whose UTF-8 form is the
  // three bytes EF BF BD.
  EXPECT_EQ(help_quote_value(std::string("x") + char(0xff)), "x\xEF\xBF\xBD");
  // Valid characters outside ASCII pass through unchanged.
  EXPECT_EQ(help_quote_value("数据"), "数据");
}

}  // namespace
}  // namespace kest
