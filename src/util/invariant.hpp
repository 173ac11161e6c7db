#pragma once
// A broken internal invariant ends the process at once: the message goes to
// standard error and the exit code is 101. Nothing else in the tool exits.

#include <string_view>

namespace kest {

inline constexpr std::string_view kInvariantStepListed = "step listed in gate::STEPS or gate::HELPERS";
inline constexpr std::string_view kInvariantEveryStepListed = "every step is listed in gate::STEPS or gate::HELPERS";
inline constexpr std::string_view kInvariantJsonSerializes = "JSON values always serialize";

[[noreturn]] void invariant_stop(std::string_view message);

}  // namespace kest
