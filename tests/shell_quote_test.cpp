// Words of a command a person pastes into a shell: each reaches the program
// whole, and nothing of it runs.

#include "util/shell_quote.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "proc/proc.hpp"
#include "support/sandbox.hpp"
#include "support/sh.hpp"
#endif

namespace kest {
namespace {

// U+2018 and U+2019, which PowerShell reads as single quotes.
const std::string kLeft = "\xE2\x80\x98";
const std::string kRight = "\xE2\x80\x99";

TEST(ShellQuote, QuotedForEachShell) {
  struct Case {
    std::string word;
    std::string posix;
    std::string powershell;
  };
  const Case cases[] = {
      {"notes.txt", "'notes.txt'", "'notes.txt'"},
      {"", "''", "''"},
      {"a b;$(touch pwned).txt", "'a b;$(touch pwned).txt'", "'a b;$(touch pwned).txt'"},
      {"-rf", "'-rf'", "'-rf'"},
      {"it's", "'it'\\''s'", "'it''s'"},
      {"''", "''\\'''\\'''", "''''''"},
      {"`whoami`$HOME\\", "'`whoami`$HOME\\'", "'`whoami`$HOME\\'"},
      {kLeft + "q" + kRight, "'" + kLeft + "q" + kRight + "'", "'" + kLeft + kLeft + "q" + kRight + kRight + "'"},
      // The other characters of that block are no quotes.
      {"\xE2\x80\x9C" "x" "\xE2\x80\x9D", "'\xE2\x80\x9C" "x" "\xE2\x80\x9D'", "'\xE2\x80\x9C" "x" "\xE2\x80\x9D'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell_quote_posix(c.word), c.posix) << c.word;
    EXPECT_EQ(shell_quote_powershell(c.word), c.powershell) << c.word;
#ifdef _WIN32
    EXPECT_EQ(shell_quote_for_paste(c.word), c.powershell) << c.word;
#else
    EXPECT_EQ(shell_quote_for_paste(c.word), c.posix) << c.word;
#endif
  }
}

#ifndef _WIN32
// Pasted into a real sh, each quoted word is one argument, as it was.
TEST(ShellQuote, APosixShellGetsEachWordWhole) {
  test::Sandbox box;
  const Logger quiet{"test", "test", std::nullopt};
  const std::string words[] = {"a b;$(touch pwned).txt", "-rf", "it's", "'", "a'\\''b", "`touch pwned`",
                               "$HOME", "line\nbreak", "*", "~", kLeft + "q" + kRight};
  for (const auto& word : words) {
    const auto out = proc_run_checked(
        cmd_with_cwd(test::sh("printf '%s|' " + shell_quote_posix(word) + " " + shell_quote_posix(word)), box.root()),
        quiet);
    ASSERT_TRUE(out) << word;
    EXPECT_EQ(out->stdout_text, word + "|" + word + "|");
  }
  EXPECT_FALSE(std::filesystem::exists(box.root() / "pwned"));
}
#endif

}  // namespace
}  // namespace kest
