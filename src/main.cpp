/*
 * Prepares the process, passes its arguments to the command runner, and flushes stdout before
 * returning the runner's exit code.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "app/runner.hpp"
#include "platform/process_info.hpp"

int main(int argc, char** argv) {
  kest::ignore_broken_pipe();
  kest::use_one_heap_for_all_threads();
  kest::hold_closed_standard_streams();
  const std::vector<std::string> args = kest::process_arguments(argc, argv);
  const int code = kest::run_cli(args);
  std::fflush(stdout);
  return code;
}
