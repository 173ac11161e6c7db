#pragma once
// Whether a failed registry command's output reports a rate limit. A wrong
// yes hides the real error and blocks publishing for a day, so "429" counts
// only where it reads as an HTTP status, not inside a size, a hash or a line
// number.

#include <string_view>

namespace kest {

struct RateLimitWords {
  bool npm_error_code = false;  // also "E429", npm's own code for the status
};

// True when the output holds "too many requests" or "rate limit" (any ASCII
// case), or a "429" that stands alone: at the start, or after a space or "("
// (or directly after "e"/"E" when `words.npm_error_code`), and not followed
// by a letter, a digit, "." or ":".
bool output_reports_rate_limit(std::string_view output, RateLimitWords words = {});

}  // namespace kest
