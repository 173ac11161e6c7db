#pragma once
// The two JSON envelopes every run prints, and the one rendering function for
// everything that is printed or logged.

#include <optional>
#include <string>
#include <string_view>

#include "output/error.hpp"
#include "util/json.hpp"
#include "values/gate_class.hpp"

namespace kest {

// {"v":1,"ok":true,"step","risk","dry_run","data"}
Json output_success_envelope(std::string_view step, GateClass cls, bool dry_run, Json data);

// {"v":1,"ok":false,"step" (or null),"error"}
Json output_error_envelope(std::optional<std::string_view> step, const StepError& err);

// Compact JSON with every secret replaced by "[REDACTED]". Every string of the
// value (keys and values) is redacted before serializing, so a token behind a
// JSON escape (a line feed written as \n) cannot slip through, and the
// finished text is redacted once more. Printing and logging both use it.
std::string output_render(const Json& value);

}  // namespace kest
