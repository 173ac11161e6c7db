#pragma once
// Runs real git in a test folder; a failure fails the test with git's output.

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

}  // namespace kest::test
