/*
 * On POSIX systems npm's program, launchers and listed paths keep their plain names unchanged.
 */
#include "registry/npm/npm_platform.hpp"

namespace kest {

std::string_view npm_program() { return "npm"; }

std::string npm_bin_launcher(std::string_view bin) { return std::string(bin); }

std::string npm_pack_listing_path(std::string_view listed) { return std::string(listed); }

}  // namespace kest
