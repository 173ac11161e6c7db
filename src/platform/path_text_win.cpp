#include "platform/path_text.hpp"

#include "platform/wide_win.hpp"

namespace kest {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(to_wide(text)); }

}  // namespace kest
