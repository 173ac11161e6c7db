#pragma once
// What `npm pack --dry-run --json` and `npm publish --dry-run --json` say a
// publish would upload.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/error.hpp"

namespace kest {

// The files of the first package in the listing, "/"-separated and sorted
// (duplicates kept). npm may print notices before its JSON and text after
// it; only the first JSON value counts. An output without one, or with a
// syntax error in it, is E_COMMAND_FAILED.
Result<std::vector<std::string>> npm_pack_listing_files(std::string_view output);

// The files of the package that a passed `npm publish --dry-run --json`
// lists, "/"-separated and sorted as above; none when the output holds no
// such list whole (an error object, another shape, an entry without its
// path), so that the caller asks `npm pack` instead.
std::optional<std::vector<std::string>> npm_publish_listing_files(std::string_view output);

}  // namespace kest
