#pragma once
// How the files that cargo builds and installs are named on this platform.

#include <string>
#include <string_view>

namespace kest {

// The file name of the executable `bin` ("bin.exe" where executables carry
// that suffix).
std::string cargo_executable_file(std::string_view bin);

}  // namespace kest
