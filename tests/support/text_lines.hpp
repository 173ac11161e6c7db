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

// `text` (ASCII, or any character of the BMP given as UTF-8) as UTF-16 with
// a byte-order mark, what Windows PowerShell 5's `>` writes.
inline std::string utf16_with_bom(std::string_view text, bool little_endian) {
  std::string out = little_endian ? std::string("\xFF\xFE") : std::string("\xFE\xFF");
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    unsigned unit = c;
    std::size_t len = 1;
    if (c >= 0xE0 && i + 2 < text.size()) {
      unit = ((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
      len = 3;
    } else if (c >= 0xC0 && i + 1 < text.size()) {
      unit = ((c & 0x1F) << 6) | (text[i + 1] & 0x3F);
      len = 2;
    }
    const char hi = static_cast<char>(unit >> 8), lo = static_cast<char>(unit & 0xFF);
    out.push_back(little_endian ? lo : hi);
    out.push_back(little_endian ? hi : lo);
    i += len;
  }
  return out;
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

// The details of the sandbox's log records of one event, in order.
inline std::vector<Json> log_events(const Sandbox& box, std::string_view name) {
  std::vector<Json> out;
  for (auto& line : log_lines(box))
    if (line["event"] == name) out.push_back(line["details"]);
  return out;
}

// The clock's time point `unix_seconds` after 1970.
inline std::chrono::system_clock::time_point at(std::int64_t unix_seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
}

}  // namespace kest::test
