#pragma once
// Small readers of the texts tests compare: lines, and the run log's records.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/sandbox.hpp"
#include "util/json.hpp"

namespace kest::test {

// The lines of `text`, without their line feeds; a last line without one
// counts too.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Every record of the sandbox's run log, in order; an unparsable line fails
// the test.
inline std::vector<Json> log_lines(const Sandbox& box) {
  std::vector<Json> out;
  const auto text = read_file(box.log_file());
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    auto v = json_parse(std::string_view(text).substr(start, nl - start));
    EXPECT_TRUE(v) << "unparsable log line";
    if (v) out.push_back(*v);
  }
  return out;
}

// The clock's time point `unix_seconds` after 1970.
inline std::chrono::system_clock::time_point at(std::int64_t unix_seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
}

}  // namespace kest::test
