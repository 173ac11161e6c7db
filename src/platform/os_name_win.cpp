/*
 * Gives the one fixed name that Windows builds report.
 */
#include "platform/os_name.hpp"

namespace kest {

std::string_view platform_os_name() { return "windows"; }

}  // namespace kest
