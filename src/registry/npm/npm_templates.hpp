#pragma once
// The starting files of a new npm project and the npm parts of its README.

#include <string>
#include <string_view>

namespace kest {

// `text` as a JSON string literal, as the JSON writer renders it (non-ASCII
// characters unchanged), for the generated package.json.
std::string npm_json_quote(std::string_view text);

}  // namespace kest
