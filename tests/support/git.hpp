#pragma once
// Runs real git in a test folder; a failure fails the test with git's output.
// Asks a repository what a ref names.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "log/log.hpp"
#include "proc/proc.hpp"

namespace kest::test {

inline void git(const std::filesystem::path& dir, std::vector<std::string> args) {
  auto out = proc_run_checked(cmd_with_cwd(cmd_new("git", std::move(args)), dir), Logger{"test", "test", std::nullopt});
  ASSERT_TRUE(out) << out.error().message;
}

// The commit (or tag object) `ref` names in the repository at `git_dir`
// (a bare repository, or a work tree's .git); "" when it names none.
inline std::string git_ref(const std::filesystem::path& git_dir, const std::string& ref) {
  auto out = proc_run(cmd_new("git", {"--git-dir=" + git_dir.string(), "rev-parse", "--verify", "--quiet", ref}),
                      Logger{"test", "test", std::nullopt});
  if (!out || !out->succeeded()) return "";
  return out->stdout_text.substr(0, out->stdout_text.find('\n'));
}

}  // namespace kest::test
