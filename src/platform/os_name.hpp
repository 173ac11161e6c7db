#pragma once

#include <string_view>

namespace kest {

// The operating system's own short name, as preflight reports it.
std::string_view platform_os_name();

}  // namespace kest
