#include "support/run_kest.hpp"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "proc/proc.hpp"
#include "support/sandbox.hpp"

namespace kest::test {

Json KestRun::json() const {
  const auto nl = stdout_text.find('\n');
  EXPECT_TRUE(nl != std::string::npos && nl + 1 == stdout_text.size()) << "expected exactly one line: " << stdout_text;
  auto value = json_parse(stdout_text.substr(0, nl));
  EXPECT_TRUE(value) << stdout_text;
  return value ? *value : Json();
}

KestRun run_kest(const std::vector<std::string>& args, const KestOptions& options) {
  // A shell only redirects standard input; the arguments reach kest as they are.
  std::vector<std::string> argv = {"-c", "exec \"$0\" \"$@\" < \"$KEST_TEST_STDIN\""};
  argv.insert(argv.end(), options.wrapper.begin(), options.wrapper.end());
  argv.push_back(KEST_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  Cmd cmd = cmd_new("/bin/sh", argv);  // a path: tests may empty PATH
  std::filesystem::path stdin_file = "/dev/null";
  if (options.stdin_text) {
    stdin_file = std::filesystem::temp_directory_path() / ("kest-stdin-" + std::to_string(::getpid()));
    std::ofstream(stdin_file, std::ios::binary) << *options.stdin_text;
  }
  cmd.env.emplace_back("KEST_TEST_STDIN", stdin_file.string());
  if (options.cwd) cmd.cwd = *options.cwd;
  cmd.timeout = std::chrono::seconds(120);
  const Logger quiet{"test", "test", std::nullopt};
  auto out = proc_run(cmd, quiet);
  if (options.stdin_text) std::filesystem::remove(stdin_file);
  EXPECT_TRUE(out) << (out ? "" : out.error().message);
  if (!out) return {};
  // The child also saw the eight non-interactive pairs; kest itself does not
  // depend on them.
  return KestRun{out->stdout_text, out->stderr_text, out->code.value_or(-1)};
}

std::vector<Json> log_lines(const std::filesystem::path& log_file) {
  std::vector<Json> out;
  const auto text = read_file(log_file);
  for (std::size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    auto value = json_parse(text.substr(start, nl - start));
    EXPECT_TRUE(value) << text.substr(start, nl - start);
    if (value) out.push_back(*value);
  }
  return out;
}

}  // namespace kest::test
