/*
 * Appends ".exe" unconditionally, so `bin` must come without the suffix.
 */
#include "registry/cargo/cargo_platform.hpp"

namespace kest {

std::string cargo_executable_file(std::string_view bin) { return std::string(bin) + ".exe"; }

}  // namespace kest
