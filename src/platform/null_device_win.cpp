/*
 * Gives the null device's name, a constant with static lifetime.
 */
#include "platform/null_device.hpp"

namespace kest {

std::string_view null_device_path() { return "NUL"; }

}  // namespace kest
