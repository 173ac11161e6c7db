#pragma once
// The check after a manifest's version was edited as text: the edited text,
// read again the way the registry reads the manifest, must give the new
// version before anything is written.

#include <optional>
#include <string>
#include <string_view>

#include "output/error.hpp"

namespace kest {

// None when `read_back` (the version read from the edited text of `file`) is
// `new_version`. Otherwise the E_PRECONDITION that refuses the bump: a
// repeated key, or a look-alike line that the text edit took for the version,
// would have been rewritten while the version that counts stayed.
std::optional<StepError> bump_read_back(std::string_view file, const std::optional<std::string_view>& read_back,
                                        std::string_view new_version);

}  // namespace kest
