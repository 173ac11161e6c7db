#include "platform/own_dir.hpp"

namespace kest {

bool is_own_private_dir(const std::filesystem::path&) { return false; }

}  // namespace kest
