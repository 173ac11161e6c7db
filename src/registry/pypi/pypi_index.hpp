#pragma once
// Addresses on the Python package index's web host.

#include <string>
#include <string_view>

namespace kest {

// "https://{index host}{path}"; `path` begins with "/".
std::string pypi_index_url(std::string_view path);

}  // namespace kest
