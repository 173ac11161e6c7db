/*
 * Runs each sample of tool output through output_reports_rate_limit twice, once with
 * npm_error_code set and once with the default options, and compares both answers with the row's
 * expected values. The two answers differ in one row, the bare E429 line.
 */
#include "registry/rate_limit.hpp"

#include <gtest/gtest.h>

namespace kest {
namespace {

TEST(RateLimit, OnlyAStatusOrThePhrasesCount) {
  struct Case {
    std::string output;
    bool npm, plain;  // with npm's E429 code recognised, and without
  };
  // A 429 counts when it stands alone, as in "error (429)" or "status 429,"; a digit, letter, dot
  // or colon joined to it, as in 4290, x429 or 1.429.0, rules it out.
  const Case cases[] = {
      {"npm ERR! code E429", true, false},
      {"npm error code E429\nnpm error 429 Too Many Requests - PUT https://x/y", true, true},
      {"HTTP 429", true, true},
      {"429 Too Many Requests", true, true},
      {"error (429)", true, true},
      {"status 429, retry later", true, true},
      {"Too Many Requests", true, true},
      {"you hit the RATE LIMIT", true, true},
      {"npm notice 429B package.json", false, false},   // a 429-byte file
      {"integrity sha512-ae429f0", false, false},       // a hash
      {"shasum: 3de429 ", false, false},                // a hash holding e429
      {"at file.js:429:7", false, false},               // a line number
      {"version 1.429.0", false, false},
      {"took 429ms", false, false},
      {"error 4290", false, false},
      {"x429", false, false},
      {"", false, false},
      {"upload failed: 400 Bad Request", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(output_reports_rate_limit(c.output, {.npm_error_code = true}), c.npm) << c.output;
    EXPECT_EQ(output_reports_rate_limit(c.output), c.plain) << c.output;
  }
}

}  // namespace
}  // namespace kest
