#pragma once
// The version the build was configured with, as `kest --version` prints it;
// tests compare against this instead of repeating the number.

#include <string>

#include "settings.hpp"

namespace kest::test {

// "kest 0.3.0" for version 0.3.0.
inline std::string version_line() { return "kest " + std::string(settings::kest_version); }

}  // namespace kest::test
