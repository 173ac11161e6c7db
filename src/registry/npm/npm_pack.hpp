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
// (duplicates kept); an empty list only when npm lists none. npm may print
// notices before its JSON and text after it; only the first JSON value
// counts. An output without one, with a syntax error in it, without the
// package's file list or with an entry of it that does not name its path is
// E_COMMAND_FAILED.
Result<std::vector<std::string>> npm_pack_listing_files(std::string_view output);

// The files of the package that a passed `npm publish --dry-run --json`
// lists, "/"-separated and sorted as above; none when the output holds no
// such list whole (an error object, another shape, an entry without its
// path), so that the caller asks `npm pack` instead.
std::optional<std::vector<std::string>> npm_publish_listing_files(std::string_view output);

}  // namespace kest
