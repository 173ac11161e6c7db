/*
 * Turns the version read back from edited text into a go-ahead or a refusal.
 */
#include "registry/bump_read_back.hpp"

namespace kest {

std::optional<StepError> bump_read_back(std::string_view file, const std::optional<std::string_view>& read_back,
                                        std::string_view new_version) {
  // An absent read-back compares unequal to every version, so it is refused too.
  if (read_back == new_version) return std::nullopt;
  return StepError(ErrorCode::E_PRECONDITION,
                   "the version line of " + std::string(file) + " is ambiguous: after the edit the file would not read "
                   "as version " + std::string(new_version) + "; set the version by hand");
}

}  // namespace kest
