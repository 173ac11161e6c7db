/*
 * Turns what a kest run leaves behind, its printed text and its log file, into JSON values for the
 * tests to check. A line that does not parse is recorded as a failed expectation and the code goes
 * on, so the caller gets a null value or a shorter list.
 */
#include "support/run_kest.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/sandbox.hpp"

namespace kest::test {

Json KestRun::json() const {
  const auto nl = stdout_text.find('\n');
  EXPECT_TRUE(nl != std::string::npos && nl + 1 == stdout_text.size()) << "expected exactly one line: " << stdout_text;
  auto value = json_parse(stdout_text.substr(0, nl));
  EXPECT_TRUE(value) << stdout_text;
  return value ? *value : Json();
}

std::vector<Json> log_lines(const std::filesystem::path& log_file) {
  std::vector<Json> out;
  const auto text = read_file(log_file);
  // Text after the last newline is left out: of "a\nb" only "a" is parsed.
  for (std::size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    auto value = json_parse(text.substr(start, nl - start));
    EXPECT_TRUE(value) << text.substr(start, nl - start);
    if (value) out.push_back(*value);
  }
  return out;
}

std::vector<std::string> repeated_runs(const std::filesystem::path& log_file) {
  std::map<std::string, int> count;
  for (const auto& line : log_lines(log_file))
    if (line["event"] == "run") ++count[line["details"]["cmd"].get<std::string>()];
  std::vector<std::string> repeated;
  for (const auto& [cmd, n] : count)
    if (n > 1) repeated.push_back(cmd + " (" + std::to_string(n) + " times)");
  return repeated;
}

}  // namespace kest::test
