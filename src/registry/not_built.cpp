/*
 * Builds one sentence from the registry's keyword and the operation's name, then hands it either
 * to a returned E_INTERNAL error or to a process stop, so both ways report the same wording.
 */
#include "registry/not_built.hpp"

#include "util/invariant.hpp"

namespace kest {

std::string registry_not_built_message(const Registry& registry, std::string_view operation) {
  std::string out = "`";
  out += registry.keyword();
  out += "` operation `";
  out += operation;
  out += "` is not available in this build";
  return out;
}

StepError registry_not_built(const Registry& registry, std::string_view operation) {
  return StepError(ErrorCode::E_INTERNAL, registry_not_built_message(registry, operation));
}

void registry_not_built_stop(const Registry& registry, std::string_view operation) {
  invariant_stop(registry_not_built_message(registry, operation));
}

}  // namespace kest
