// The README lines that verify may run: fences, prompts, and the screening
// rules in their order, including the words that would lead outside the
// temporary folder.
#include "readme/readme_commands.hpp"

#include <gtest/gtest.h>

namespace kest {
namespace {

using Words = std::vector<std::vector<std::string>>;
using Skipped = std::vector<SkippedLine>;

// The tests compare these texts whole with the reason of each skipped line, so rewording a reason
// in the screening means changing it here too.
const std::string kNotDemo = "does not start with `demo`";
const std::string kShell = "uses shell syntax";
const std::string kQuotes = "unbalanced quotes";
const std::string kOutward = "looks outward or destructive";
const std::string kOutside = "reaches outside the temp folder";

// The body has to end with its own line feed. Without it the closing backticks would land on the
// last command's line and no longer form a fence line.
std::string in_fence(std::string_view info, std::string_view body) {
  return "```" + std::string(info) + "\n" + std::string(body) + "```\n";
}

// Both lists are compared in each case, because a line outside a shell fence has to be missing
// from the skipped list as well as from the commands.
TEST(ReadmeCommands, FencesDecideWhatIsScreened) {
  struct Case {
    std::string text;
    Words commands;
    Skipped skipped;
  };
  // The name after the backticks is matched without regard to case or surrounding spaces, but as a
  // whole, so "sh-session" is no shell fence. With CRLF text the skipped line is "ls", its
  // carriage return gone.
  const std::vector<Case> cases = {
      {"", {}, {}},
      {"# Demo\n\ndemo --help\n", {}, {}},
      {in_fence("sh", "demo --help\n"), {{"demo", "--help"}}, {}},
      {in_fence("BaSh", "demo a\n") + in_fence(" Console ", "demo b\n") + in_fence("ZSH", "demo c\n") +
           in_fence("shell", "demo d\n"),
       {{"demo", "a"}, {"demo", "b"}, {"demo", "c"}, {"demo", "d"}},
       {}},
      // anything after the name, or no name, opens another fence
      {in_fence("sh title=\"x\"", "demo a\n") + in_fence("sh-session", "demo b\n") + in_fence("sh {x}", "demo c\n") +
           in_fence("", "demo d\n") + "````\ndemo e\n```\n" + "~~~sh\ndemo f\n~~~\n",
       {},
       {}},
      {"   ```sh\n  demo indented\n   ```\n", {{"demo", "indented"}}, {}},
      // a second "```sh" closes the open fence instead of opening a new one
      {"```sh\ndemo a\n```sh\ndemo b\n```\n", {{"demo", "a"}}, {}},
      {"```sh\r\ndemo a\r\nls\r\n```\r\n", {{"demo", "a"}}, {{"ls", kNotDemo}}},
      // an unclosed shell fence runs to the end
      {"```sh\ndemo a\n\ndemo b", {{"demo", "a"}, {"demo", "b"}}, {}},
      {"```text\nls -l\n```\nls -l\n", {}, {}},
  };
  for (const auto& c : cases) {
    const auto got = readme_commands(c.text, "demo");
    EXPECT_EQ(got.commands, c.commands) << c.text;
    EXPECT_EQ(got.skipped, c.skipped) << c.text;
  }
}

// A refused line carries one reason, from the first rule that applies. For "demo rm /tmp/x" that
// is the outward rule, although the path would also break the folder rule.
TEST(ReadmeCommands, ScreeningRulesInOrder) {
  struct Case {
    std::string line;
    std::optional<std::vector<std::string>> words;  // accepted as these words
    std::string reason;                             // else skipped for this
  };
  // The prompt is a dollar sign followed by a space, so "$demo" keeps its dollar and fails the
  // name rule. That rule and the shell rule look at the raw text: a quoted "demo" is no match, and
  // a pipe inside quotes still refuses the line. The later rules see words with their quotes
  // removed, which is why a quoted "publish" is caught. Options match as whole words: -y is
  // refused, --yesterday is not. $HOME stays a literal word.
  const std::vector<Case> cases = {
      {"$ demo --version", std::vector<std::string>{"demo", "--version"}, ""},
      {"$demo --version", std::nullopt, kNotDemo},
      {"$", std::nullopt, kNotDemo},
      {"demo", std::vector<std::string>{"demo"}, ""},
      {"\"demo\" --help", std::nullopt, kNotDemo},
      {"Demo --help", std::nullopt, kNotDemo},
      {"cargo install demo", std::nullopt, kNotDemo},
      {"demo a && demo b", std::nullopt, kShell},
      {"demo 'a|b'", std::nullopt, kShell},
      {"demo $(whoami)", std::nullopt, kShell},
      {"demo ${HOME}", std::nullopt, kShell},
      {"demo > out.txt", std::nullopt, kShell},
      {"demo $HOME", std::vector<std::string>{"demo", "$HOME"}, ""},
      {"demo 'open", std::nullopt, kQuotes},
      {"demo publish --dry-run", std::nullopt, kOutward},
      {"demo \"publish\"", std::nullopt, kOutward},
      {"demo build -y", std::nullopt, kOutward},
      {"demo --yesterday", std::vector<std::string>{"demo", "--yesterday"}, ""},
      {"demo \"hello world\" x", std::vector<std::string>{"demo", "hello world", "x"}, ""},
      {"$   demo   two  ", std::vector<std::string>{"demo", "two"}, ""},
      // words that lead outside the temporary folder, bare or as option values
      {"demo /etc/passwd", std::nullopt, kOutside},
      {"demo ../secret", std::nullopt, kOutside},
      {"demo sub/../../x", std::nullopt, kOutside},
      {"demo ~/.ssh/id", std::nullopt, kOutside},
      {"demo ~", std::nullopt, kOutside},
      {"demo --out=/abs", std::nullopt, kOutside},
      {"demo --config=~/x", std::nullopt, kOutside},
      {"demo -o../x", std::nullopt, kOutside},
      {"demo -o/abs", std::nullopt, kOutside},
      {"demo -o~/x", std::nullopt, kOutside},
      {"demo -o=/abs", std::nullopt, kOutside},
      {"demo \"/quoted/abs\"", std::nullopt, kOutside},
      {"demo C:\\Windows", std::nullopt, kOutside},
      {"demo \\\\server\\share", std::nullopt, kOutside},
      // the outward rule comes first when both apply
      {"demo rm /tmp/x", std::nullopt, kOutward},
      {"demo --out=out/a.txt -v x=~ ./local a.b", std::vector<std::string>{"demo", "--out=out/a.txt", "-v", "x=~", "./local", "a.b"}, ""},
  };
  for (const auto& c : cases) {
    // Each line gets a fence and a call of its own, so one row's result cannot hide in another's.
    const auto got = readme_commands(in_fence("sh", c.line + "\n"), "demo");
    if (c.words) {
      // An accepted line has to yield exactly one command, hence the list of one.
      EXPECT_EQ(got.commands, Words{*c.words}) << c.line;
      EXPECT_TRUE(got.skipped.empty()) << c.line;
    } else {
      EXPECT_TRUE(got.commands.empty()) << c.line;
      // The skipped entry holds the whole line as written, not its split words.
      EXPECT_EQ(got.skipped, (Skipped{{c.line, c.reason}})) << c.line;
    }
  }
}

// The prompt comes off before the comment test: "$ # note" becomes "# note" and is dropped. Tested
// the other way round, it would be reported as not starting with the executable's name.
TEST(ReadmeCommands, CommentsAndBlankLinesAreNeitherRunNorReported) {
  const auto got = readme_commands(in_fence("console", "# install\n$ # note\n\n   \n$ demo\n"), "demo");
  EXPECT_EQ(got.commands, (Words{{"demo"}}));
  EXPECT_TRUE(got.skipped.empty());
}

// The first word is exempt from the outward rule, the rest are not: "publish --help" is accepted,
// while "publish push" is refused for its second word.
TEST(ReadmeCommands, AnExecutableNamedLikeAnOutwardWordIsNotRefusedForIt) {
  const auto got = readme_commands(in_fence("sh", "publish --help\npublish push\n"), "publish");
  EXPECT_EQ(got.commands, (Words{{"publish", "--help"}}));
  EXPECT_EQ(got.skipped, (Skipped{{"publish push", kOutward}}));
  EXPECT_EQ(readme_skipped_to_json(got.skipped[0]), (Json{{"line", "publish push"}, {"reason", kOutward}}));
}

}  // namespace
}  // namespace kest
