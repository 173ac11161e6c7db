#pragma once
// Registry operations that this build does not have yet. They never answer
// with a made-up value: an operation that can fail returns E_INTERNAL naming
// itself, and one whose result cannot carry an error stops the program as a
// broken invariant (standard error, exit code 101), since any answer it gave
// (an empty check list, an accepted name, "not rate-limited") would be taken
// for the truth.

#include <string>
#include <string_view>

#include "output/error.hpp"
#include "registry/registry.hpp"

namespace kest {

// "`{keyword}` operation `{operation}` is not available in this build".
std::string registry_not_built_message(const Registry& registry, std::string_view operation);

// E_INTERNAL with that message, no details.
StepError registry_not_built(const Registry& registry, std::string_view operation);

// Writes that message to standard error and ends the process with 101.
[[noreturn]] void registry_not_built_stop(const Registry& registry, std::string_view operation);

}  // namespace kest
