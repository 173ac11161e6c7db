#pragma once
// A command that runs a shell script, for tests of how children are run.

#include <string>
#include <utility>
#include <vector>

#include "proc/cmd.hpp"

namespace kest::test {

// `sh -c script sh params...`: the script sees the params as $1, $2, ...
inline Cmd sh(std::string script, std::vector<std::string> params = {}) {
  std::vector<std::string> args = {"-c", std::move(script), "sh"};
  args.insert(args.end(), params.begin(), params.end());
  return cmd_new("sh", std::move(args));
}

}  // namespace kest::test
