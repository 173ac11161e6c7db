#pragma once
// The platform's null device, for child programs told to write somewhere
// that discards (never a file name that a platform would create).

#include <string_view>

namespace kest {

std::string_view null_device_path();

}  // namespace kest
